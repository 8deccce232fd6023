// Measures how fast a waiting `quorl poll` reports a message, and how often an idle one
// wakes up. Linux only (posix_spawn, /proc).
//
//   bench_poll_latency latency QUORL [SENDS]
//       Starts `QUORL poll bench listen --pulse-interval 86400` in a fresh home, then SENDS
//       times (default 200), after a pause of 20 to 120 ms (uniform, fixed seed, so that
//       sends do not fall into step with a listener that looks on a fixed tick): runs
//       `QUORL send bench m{i}` (posix_spawn + waitpid) and waits for the listener's next
//       "MESSAGE_TRIGGER" line. Prints, in
//       milliseconds, the median, 90th percentile and worst of
//         latency   from the start of send to the line's arrival on the listener's pipe
//         send      the run time of send itself, measured in the same round
//         margin    latency - send, round by round
//   bench_poll_latency idle QUORL [SECONDS]
//       Starts the same listener, lets it settle for a second, and prints how many
//       context switches (voluntary + involuntary, summed over its threads in
//       /proc/{pid}/task/*/status) it made in the next SECONDS (default 10):
//         wakeups <n> seconds <s>
//
// The home is a temporary directory with HOME, USERPROFILE and QZT_HOME (<home>/.qzt)
// pointing into it and every switch of the tool removed from the environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "os/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The environment of every run: the caller's, without the tool's switches, with the home.
std::vector<std::string> tool_environment(const fs::path& home) {
  // Every variable of the tool's own (QZT_*, QUORL_*) and the homes are dropped, whatever
  // the caller's shell holds.
  const auto dropped = [](const std::string& name) {
    return name == "HOME" || name == "USERPROFILE" || name.starts_with("QZT_") ||
           name.starts_with("QUORL_");
  };
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (!dropped(name)) env.push_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("USERPROFILE=" + home.string());
  env.push_back("QZT_HOME=" + (home / ".qzt").string());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts)
    result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Starts `args` with `env`; standard output to `out` when given, else /dev/null.
pid_t start(std::vector<std::string> args, std::vector<std::string> env, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status;
}

// A listener in a home of its own; ended by SIGTERM when destroyed.
class Listener {
 public:
  explicit Listener(const std::string& quorl)
      : quorl_(quorl), env_(tool_environment(home_.path())) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_end_ = ends[0];
    pid_ = start({quorl, "poll", "bench", "listen", "--pulse-interval", "86400"}, env_, ends[1]);
    ::close(ends[1]);
    // Registered once its record names it; the wait after it is its own start-up.
    const fs::path record = home_.path() / ".qzt" / "quorlery" / "bench" / "info.json";
    const std::string own = "\"pid\":" + std::to_string(pid_) + ",";
    for (int i = 0; i < 1000; ++i) {
      std::ifstream file(record);
      std::string text;
      std::getline(file, text);
      if (text.find(own) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ~Listener() {
    ::kill(pid_, SIGTERM);
    wait_for(pid_);
    ::close(read_end_);
  }

  pid_t pid() const { return pid_; }
  const std::vector<std::string>& env() const { return env_; }
  const std::string& quorl() const { return quorl_; }

  // Waits for the next line starting with "MESSAGE_TRIGGER" and returns when it came.
  Clock::time_point next_trigger() {
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (line.rfind("MESSAGE_TRIGGER", 0) == 0) return line_time_;
        continue;
      }
      pollfd fd{read_end_, POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0) throw std::runtime_error("no MESSAGE_TRIGGER in 10 s");
      char buffer[4096];
      const ssize_t got = ::read(read_end_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("the listener ended");
      // The time the bytes arrived: the trigger line comes first in its burst.
      line_time_ = Clock::now();
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  os::TempDir home_;
  std::string quorl_;
  std::vector<std::string> env_;
  pid_t pid_ = 0;
  int read_end_ = -1;
  std::string pending_;
  Clock::time_point line_time_;
};

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double at(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void print(const char* what, const std::vector<double>& values) {
  std::printf("%-8s median %7.2f  p90 %7.2f  worst %7.2f  (ms, %zu rounds)\n", what,
              at(values, 0.5), at(values, 0.9), at(values, 1.0), values.size());
}

int latency(const std::string& quorl, int sends) {
  Listener listener(quorl);
  std::vector<double> latencies, send_times, margins;
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> pause_ms(20, 120);
  for (int i = 0; i < sends; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    const auto started = Clock::now();
    const pid_t sender =
        start({quorl, "send", "bench", "m" + std::to_string(i)}, listener.env(), -1);
    const int status = wait_for(sender);
    const auto sent = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("send failed");
    const auto heard = listener.next_trigger();
    latencies.push_back(ms(heard - started));
    send_times.push_back(ms(sent - started));
    margins.push_back(ms(heard - started) - ms(sent - started));
  }
  print("latency", latencies);
  print("send", send_times);
  print("margin", margins);
  return 0;
}

unsigned long long context_switches(pid_t pid) {
  unsigned long long total = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::stoull(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

int idle(const std::string& quorl, int seconds) {
  Listener listener(quorl);
  const unsigned long long before = context_switches(listener.pid());
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const unsigned long long after = context_switches(listener.pid());
  std::printf("wakeups %llu seconds %d\n", after - before, seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc >= 3 && std::string(argv[1]) == "latency") {
      return latency(argv[2], argc > 3 ? std::atoi(argv[3]) : 200);
    }
    if (argc >= 3 && std::string(argv[1]) == "idle") {
      return idle(argv[2], argc > 3 ? std::atoi(argv[3]) : 10);
    }
    std::fprintf(stderr, "usage: bench_poll_latency latency|idle QUORL [COUNT]\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_poll_latency: %s\n", e.what());
    return 1;
  }
}
