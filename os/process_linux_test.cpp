// What the runner leaves alone and what it ends, on Linux: a child's child that runs on in
// the background (a process the test can ask whether it is still there) after its run or
// its serving child is over, and when a serving child that was never waited for goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/error.hpp"
#include "os/handle.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

os::Command child(const char* role, std::vector<std::string> args = {}) {
  os::Command cmd = harness::child_role_command(role);
  cmd.args = std::move(args);
  return cmd;
}

void write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Two named pipes, "ping" and "pong" in a directory of their own, through which a test
/// asks a process of process_background_echo whether it still runs. This side holds
/// "ping" for reading and writing (so the other side's open for reading does not wait) and
/// "pong" for reading only, so that "pong" reads end-of-file once that process is gone.
/// Closing "ping" lets that process end by itself. One thread uses it.
class EchoLine {
 public:
  EchoLine() {
    for (const char* name : {"ping", "pong"}) {
      // Named, so that a process that inherits none of this one's descriptors opens them.
      if (::mkfifo((dir_.path() / name).c_str(), 0600) != 0) throw os::Error::last("mkfifo");
    }
    ping_.reset(::open((dir_.path() / "ping").c_str(), O_RDWR | O_CLOEXEC));
    if (!ping_) throw os::Error::last("open ping");
    // Without O_NONBLOCK the open would wait for a writer; blocking again for the reads.
    pong_.reset(::open((dir_.path() / "pong").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!pong_ || ::fcntl(pong_.get(), F_SETFL, 0) != 0) throw os::Error::last("open pong");
  }

  /// The directory to hand to process_background_echo.
  std::string dir() const { return dir_.path().string(); }

  /// Whether the process at the other end answers: it echoes a byte (true), or "pong"
  /// reads end-of-file because it has ended (false). Call only once it has said "ready",
  /// when it holds "pong" open. Blocks until one or the other.
  bool answers() {
    write_raw(ping_.get(), "x");
    char byte = 0;
    for (;;) {
      const ssize_t n = ::read(pong_.get(), &byte, 1);
      if (n == 1) return byte == 'x';
      if (n == 0) return false;
      if (errno != EINTR) throw os::Error::last("read pong");
    }
  }

 private:
  os::TempDir dir_;
  os::UniqueHandle ping_;
  os::UniqueHandle pong_;
};

/// What `served` writes to its output until the "ready\n" of process_background_echo is
/// there, or its output ends.
std::string read_ready(os::ServingChild& served) {
  std::string got;
  char buffer[16];
  while (got.size() < 6) {
    const std::size_t n = served.read(buffer, sizeof buffer);
    if (n == 0) break;
    got.append(buffer, n);
  }
  return got;
}

// ---- Child roles -------------------------------------------------------------------

// process_background_echo DIR exit|stay [own-group]: starts a process in the background
// (in a process group of its own with "own-group") that opens the named pipes of an
// EchoLine in DIR, writes "ready\n" to the standard output it shares with this process,
// lets go of its standard streams and echoes every byte from "ping" to "pong" until
// "ping" ends (two minutes at most). Then ends with 0 ("exit"), or sleeps a minute, to be
// ended by its parent ("stay").
int role_background_echo(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string dir = argv[1];
  const bool stay = std::string(argv[2]) == "stay";
  const bool own_group = argc > 3 && std::string(argv[3]) == "own-group";
  // A copy that runs on after this process: the process the test asks after.
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    // Out of the group that ending the child's group reaches; still in its session.
    if (own_group) ::setpgid(0, 0);
    // Ends it should the test never close its end.
    ::alarm(120);
    // The test holds both pipes open already, so neither open waits.
    const int ping = ::open((dir + "/ping").c_str(), O_RDONLY | O_CLOEXEC);
    const int pong = ::open((dir + "/pong").c_str(), O_WRONLY | O_CLOEXEC);
    if (ping < 0 || pong < 0) ::_exit(1);
    write_raw(1, "ready\n");
    // The run's pipes go, so that the run (or the serving child's output) can end.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
      ::dup2(null, fd);
    char byte = 0;
    while (::read(ping, &byte, 1) == 1) {
      if (::write(pong, &byte, 1) != 1) break;
    }
    ::_exit(0);
  }
  if (stay) std::this_thread::sleep_for(60s);
  return 0;
}

// Runs a child that leaves a background process behind, to its end, and does the same
// with a serving child that it waits for; then calls os::end_running_processes() and says
// whether each background process still answers. Its own process, so that the call
// cannot end the runs of other cases going on at the same time.
int role_end_after_runs(int, char**) {
  harness::prepare_report_streams();
  EchoLine after_run;
  const os::ProcessResult run =
      os::run_process(child("process_background_echo", {after_run.dir(), "exit"}));
  if (run.out != "ready\n" || run.exit_code != 0) {
    std::fprintf(stderr, "the run went wrong: %s\n%s", run.describe_end().c_str(),
                 (run.out + run.err).c_str());
    return 1;
  }
  EchoLine after_serving;
  {
    // The serving child's standard error: nothing is kept of it.
    const os::UniqueHandle null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    os::ServingChild served(child("process_background_echo", {after_serving.dir(), "exit"}),
                            null.get());
    if (read_ready(served) != "ready\n" || served.wait().exit_code != 0) return 1;
  }
  os::end_running_processes();
  std::printf("after a run: %s\nafter a serving child: %s\n",
              after_run.answers() ? "answers" : "gone",
              after_serving.answers() ? "answers" : "gone");
  std::fflush(stdout);
  return 0;
}

const harness::ChildRole roles[] = {
    {"process_background_echo", role_background_echo},
    {"process_end_after_runs", role_end_after_runs},
};

// ---- Cases -------------------------------------------------------------------------

void end_running_processes_after_the_runs_leaves_everything_alone() {
  os::Command cmd = child("process_end_after_runs");
  // Should the role hang, the run stops here and says so.
  cmd.timeout = 60s;
  const os::ProcessResult r = os::run_process(cmd);
  harness::check(!r.timed_out, "still running after 60 s: " + r.out + r.err);
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), r.out + r.err);
  harness::check_eq(r.out, std::string("after a run: answers\nafter a serving child: answers\n"),
                    "what a finished run or serving child left running is no longer its tree");
}

void serving_child_destroyed_ends_its_tree_unless_waited_for() {
  struct Row {
    const char* label;
    /// Whether wait() sees the child end before the object goes.
    bool waited;
    /// Whether the background process takes a process group of its own.
    bool own_group;
    bool answers;
  };
  const Row table[] = {
      {"never waited for: the child's tree goes", false, false, false},
      {"never waited for: a process in a group of its own goes with the session", false, true,
       false},
      {"waited for: what the child left running stays", true, false, true},
      {"waited for: a process in a group of its own stays", true, true, true},
  };
  // The serving children's standard error: nothing is kept of it.
  const os::UniqueHandle null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  for (const Row& row : table) {
    EchoLine line;
    std::vector<std::string> args = {line.dir(), row.waited ? "exit" : "stay"};
    if (row.own_group) args.push_back("own-group");
    {
      os::ServingChild served(child("process_background_echo", args), null.get());
      harness::check_eq(read_ready(served), std::string("ready\n"), row.label);
      if (row.waited) harness::check_eq(served.wait().exit_code, std::optional<std::int32_t>(0));
      // Leaving the block destroys it; a child left to sleep would keep it there a minute.
    }
    harness::check_eq(line.answers(), row.answers, row.label);
  }
}

const harness::Registration tests{
    harness::test("process::end_running_processes_after_the_runs_leaves_everything_alone",
                  end_running_processes_after_the_runs_leaves_everything_alone),
    harness::test("process::serving_child_destroyed_ends_its_tree_unless_waited_for",
                  serving_child_destroyed_ends_its_tree_unless_waited_for),
};

}  // namespace
