#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "os/error.hpp"
#include "os/process.hpp"
#include "os/reader_gate.hpp"

extern char** environ;

namespace os {
namespace {

/// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec from the start: cases run in parallel, and a pipe end leaked into
  // another case's child would keep this run's pipe open long after our child ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error::last("create pipe");
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

/// Makes room for `more` bytes after the contents of `sink`. The capacity doubles, so the
/// copying stays linear in the output's size; a large buffer is offered huge pages, which
/// makes first touching hundreds of megabytes of output several times cheaper.
void make_room(std::string& sink, std::size_t more) {
  if (sink.capacity() - sink.size() >= more) return;
  // A new buffer, advised before anything is copied into it, so every page of it can be
  // a huge one.
  std::string bigger;
  bigger.reserve(std::max(sink.capacity() * 2, sink.size() + more));
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  if (bigger.capacity() >= 8 * huge_page) {
    const auto start = reinterpret_cast<std::uintptr_t>(bigger.data());
    const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t end = (start + bigger.capacity()) & ~(huge_page - 1);
    // Advice only: where the kernel declines, ordinary pages serve as well.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  bigger.append(sink);
  sink.swap(bigger);
}

/// Reads `fd` to end-of-file into `sink`. A read error ends the stream and drops what was
/// read, so the stream counts as empty.
void read_all(int fd, std::string& sink) {
  // One pipe buffer's worth per read (the pipes are enlarged to 1 MiB).
  constexpr std::size_t chunk = std::size_t{1} << 20;
  const std::unique_ptr<char[]> buffer(new char[chunk]);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), chunk);
    if (n > 0) {
      make_room(sink, static_cast<std::size_t>(n));
      sink.append(buffer.get(), static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    sink.clear();
    return;
  }
}

/// Waits for `pid` to end; returns its wait status.
int wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Error::last("wait for child process");
  }
  return status;
}

/// Waits for `pid` for at most `timeout`; true when it has ended (and was reaped into
/// `status`), false when the time passed first.
bool wait_with_timeout(pid_t pid, std::chrono::milliseconds timeout, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A pidfd lets poll() sleep until the child ends instead of waking up periodically.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) throw Error::last("wait for child process");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd.get() >= 0) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

}  // namespace

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> base;
  for (char** e = environ; e && *e; ++e)
    base.emplace_back(*e);
  return merge_environment(std::move(base), added, /*ignore_case=*/false);
}

ProcessResult run_process(const Command& cmd) {
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  // Large pipe buffers mean fewer wake-ups for a tool that writes a lot; failure is harmless.
  ::fcntl(out.write.get(), F_SETPIPE_SZ, 1 << 20);
  ::fcntl(err.write.get(), F_SETPIPE_SZ, 1 << 20);

  SpawnSetup setup;
  // dup2 onto 0, 1 and 2 clears close-on-exec there; every other descriptor of ours stays
  // closed in the child.
  ::posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), 0);
  ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), 1);
  ::posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), 2);
  // Descriptors this process inherited without close-on-exec (from a shell or a parent
  // test runner) must not reach the tool either.
  ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // A process group of its own, so a time-out can end the tool together with whatever it
  // started; default signal handling and an empty mask, whatever this process set up.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  ::posix_spawnattr_setpgroup(&setup.attr, 0);
  ::posix_spawnattr_setflags(
      &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = cmd.program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : cmd.args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(cmd.env);
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) throw Error("start " + program, rc);

  // Our copies of the child's ends must go, or the readers would never see end-of-file;
  // closing the write end of standard input gives the tool end-of-file at once.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  in.write.reset();

  ProcessResult result;
  ReaderGate gate;
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread([&] {
      read_all(out.read.get(), result.out);
      gate.done();
    });
    err_reader = std::thread([&] {
      read_all(err.read.get(), result.err);
      gate.done();
    });
  } catch (...) {
    ::kill(-pid, SIGKILL);
    wait_blocking(pid);
    if (out_reader.joinable()) out_reader.join();
    throw;
  }
  struct Joiner {
    std::thread& a;
    std::thread& b;
    ~Joiner() {
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } joiner{out_reader, err_reader};

  int status = 0;
  if (!cmd.timeout) {
    status = wait_blocking(pid);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + *cmd.timeout;
    if (!wait_with_timeout(pid, *cmd.timeout, status)) {
      // The whole group goes, so no grandchild is left holding the pipes.
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
      status = wait_blocking(pid);
    } else if (!gate.wait_until(deadline)) {
      // The tool ended in time but something it started still holds the pipes: the
      // time-out bounds the whole run, so that group goes too. The group id stays
      // reserved while any member lives, so this cannot hit an unrelated process.
      ::kill(-pid, SIGKILL);
      result.timed_out = true;
    }
  }
  out_reader.join();
  err_reader.join();

  if (WIFEXITED(status)) {
    result.exit_code = static_cast<std::int32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace os
