// The runner's primitives on Linux with glibc: pipe2 and F_SETPIPE_SZ for the pipes,
// posix_spawn with posix_spawn_file_actions_addclosefrom_np (glibc 2.34) for the start,
// fork and exec with a parent-death signal (prctl) for a child that must end with this
// process, fork and closefrom for a copy of this process, pidfd_open for waiting with a deadline,
// /proc for the processes of a session, and for large captures a reservation of address
// space taken up as output arrives, advised for transparent huge pages.
// os/CMakeLists.txt checks at configure time that these exist.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "os/error.hpp"
#include "process_platform.hpp"
#include "text_busy_posix.hpp"

extern char** environ;

namespace os::platform {

struct Child {
  pid_t pid = 0;
  /// Whether the child leads a process group of its own.
  bool own_group = false;
  /// Whether the child leads a session of its own (then its group too).
  bool own_session = false;
  /// A descriptor that becomes readable when the child ends, to sleep on while waiting
  /// with a deadline; invalid where the kernel has no pidfd_open (before Linux 5.3).
  UniqueHandle pidfd;
  /// How the child ended, once a wait has seen it. The child is left unreaped until the
  /// Child goes, so its process id, and the id of its group, stay reserved meanwhile.
  bool ended = false;
  siginfo_t info{};
};

namespace {

/// Throws os::Error naming `call` unless the posix_spawn set-up call returned 0. Every
/// one of them matters: a skipped one could let a descriptor of this process reach the
/// child or leave it with this process's signal mask.
void check_spawn_call(int rc, const char* call) {
  if (rc != 0) throw Error(call, rc);
}

/// The posix_spawn set-up objects, destroyed on every path out.
class SpawnSetup {
 public:
  SpawnSetup() {
    check_spawn_call(::posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    const int rc = ::posix_spawnattr_init(&attr);
    if (rc != 0) {
      ::posix_spawn_file_actions_destroy(&actions);
      throw Error("posix_spawnattr_init", rc);
    }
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

/// The signals a child gets back at their default handling, whatever this process set up
/// for them (the test programs ignore SIGPIPE and catch SIGINT and SIGTERM).
constexpr int reset_signals[] = {SIGPIPE, SIGINT, SIGTERM};

/// Records how the child ended when `info` reports it; true then.
bool record_end(Child& child, const siginfo_t& info) {
  // With WNOHANG and nothing to report, waitid leaves si_pid at the 0 it was given.
  if (info.si_pid == 0) return false;
  child.info = info;
  child.ended = true;
  return true;
}

/// One waitid for the child's end without reaping it; true when it has ended.
bool wait_for_end(Child& child, int flags) {
  for (;;) {
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie: its pid and process group id cannot be reused
    // before the run is over, so ending its group later hits no unrelated process.
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT | flags) == 0) {
      return record_end(child, info);
    }
    if (errno != EINTR) throw Error::last("wait for child process");
  }
}

/// The session of the process `pid` from /proc/{pid}/stat; -1 when it cannot be read
/// (the process is gone) or it is a zombie, which has nothing left to end.
pid_t session_of(const char* pid) noexcept {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  // "{pid} ({command}) {state} {ppid} {pgrp} {session} ...": the command may hold any
  // character, so the fields are counted from its last ')'.
  const char* rest = std::strrchr(text, ')');
  char state = 0;
  long ppid = 0;
  long group = 0;
  long session = 0;
  if (rest == nullptr ||
      std::sscanf(rest + 1, " %c %ld %ld %ld", &state, &ppid, &group, &session) != 4) {
    return -1;
  }
  return state == 'Z' ? -1 : static_cast<pid_t>(session);
}

/// Ends every process of the session `session` but this one, again while a pass finds
/// some (one may have started another meanwhile), at most a few passes.
void end_session(pid_t session) noexcept {
  const pid_t self = ::getpid();
  for (int pass = 0; pass < 8; ++pass) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0 || pid == self) continue;
      if (session_of(entry->d_name) != session) continue;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      found = true;
    }
    ::closedir(proc);
    if (!found) return;
  }
}

}  // namespace

extern const bool environment_ignores_case = false;

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    entries.emplace_back(*entry);
  return entries;
}

Pipe make_pipe(bool large_buffer) {
  int fds[2];
  // Close-on-exec from the start: runs go on in parallel, and a pipe end leaked into
  // another run's child would keep this run's pipe open long after its child ended.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw Error::last("create pipe");
  Pipe ends{UniqueHandle(fds[0]), UniqueHandle(fds[1])};
  // Advice only: a failure leaves the default buffer, which works as well.
  if (large_buffer) ::fcntl(ends.write.get(), F_SETPIPE_SZ, 1 << 20);
  return ends;
}

void ChildDeleter::operator()(Child* child) const noexcept {
  // The owner has seen the child end; reaping the zombie frees its process id. (After a
  // failure to wait it may still run: WNOHANG leaves it alone then.)
  int status = 0;
  while (::waitpid(child->pid, &status, WNOHANG) < 0 && errno == EINTR) {
  }
  delete child;
}

namespace {

/// In a child just forked from `parent` (its process id): the tree `tree` asks for,
/// default signal handling and an empty mask, `streams` as its standard streams and no
/// other descriptor but `keep` (moved to descriptor 3, still closed on exec; -1 for none).
/// Only calls that are safe between fork and exec in a process with many threads; a
/// failure ends the child with status 127.
void become_child(pid_t parent, const StandardStreams& streams, Tree tree, int keep) noexcept {
  // Its group (or session) first, so that ending the tree reaches it from here on.
  if (tree == Tree::own) ::setpgid(0, 0);
  if (tree == Tree::session) {
    ::setsid();
    // A child that serves this process ends with it (a kill of the whole test program by
    // a time limit or the OOM killer): the kernel sends SIGKILL when the thread that
    // forked it ends. That thread may have ended already, before the request was made:
    // then this process has another parent by now, and ends itself.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int sig : reset_signals)
    ::signal(sig, SIG_DFL);
  // The streams move above the descriptors kept before they go to 0, 1 and 2, so that none
  // is overwritten by another's dup2 when this process had a standard stream closed. Then
  // every other descriptor goes: a pipe end of another child held here would keep that
  // child from ever reading the end of its input.
  const int first_free = keep < 0 ? 3 : 4;
  const NativeHandle sources[] = {streams.in, streams.out, streams.err};
  int moved[3];
  for (int i = 0; i < 3; ++i) {
    moved[i] = ::fcntl(sources[i], F_DUPFD, first_free);
    if (moved[i] < 0) ::_exit(127);
  }
  const int kept = keep < 0 ? -1 : ::fcntl(keep, F_DUPFD_CLOEXEC, first_free);
  if (keep >= 0 && kept < 0) ::_exit(127);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(moved[fd], fd) < 0) ::_exit(127);
  }
  if (kept >= 0 && ::dup3(kept, 3, O_CLOEXEC) < 0) ::_exit(127);
  ::closefrom(first_free);
}

/// Writes `value` to the descriptor `fd` from a forked child; errors are ignored.
void report_errno(int fd, int value) noexcept {
  while (::write(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

/// Starts `launch` as start_child() does, by fork and exec: the only way to ask, in the
/// child before it runs the program, to end when this process does. The child reports a
/// failed exec over a pipe closed on exec; returns 0 or that errno value.
int fork_exec(const Launch& launch, const StandardStreams& streams, Tree tree, Child& child) {
  int report[2];
  // Closed on exec: the parent reads end-of-file as soon as the program runs.
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const UniqueHandle report_read(report[0]);
  UniqueHandle report_write(report[1]);
  const pid_t parent = ::getpid();
  child.pid = ::fork();
  if (child.pid < 0) return errno;
  if (child.pid == 0) {
    become_child(parent, streams, tree, report_write.get());
    ::execve(launch.program_text().c_str(), launch.argv(), launch.envp());
    report_errno(3, errno);
    ::_exit(127);
  }
  report_write.reset();
  int failure = 0;
  ssize_t n = 0;
  while ((n = ::read(report_read.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return 0;
  // The child never ran the program: reaped here, so a try again starts afresh.
  while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  child.pid = 0;
  return failure;
}

}  // namespace

ChildPtr start_child(const Launch& launch, const StandardStreams& streams, Tree tree) {
  SpawnSetup setup;
  // dup2 onto 0, 1 and 2 clears close-on-exec there; every other descriptor of ours is
  // close-on-exec already or closed by the closefrom below.
  const NativeHandle sources[] = {streams.in, streams.out, streams.err};
  for (int fd = 0; fd < 3; ++fd) {
    check_spawn_call(::posix_spawn_file_actions_adddup2(&setup.actions, sources[fd], fd),
                     "posix_spawn_file_actions_adddup2");
  }
  // Descriptors this process inherited without close-on-exec (from a shell or a parent
  // test runner) must not reach the child either.
  check_spawn_call(::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3),
                   "posix_spawn_file_actions_addclosefrom_np");
  // Default signal handling and an empty mask, whatever this process set up; with a tree
  // of its own, a process group, so the child goes together with whatever it started.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : reset_signals)
    sigaddset(&defaults, sig);
  check_spawn_call(::posix_spawnattr_setsigmask(&setup.attr, &none), "posix_spawnattr_setsigmask");
  check_spawn_call(::posix_spawnattr_setsigdefault(&setup.attr, &defaults),
                   "posix_spawnattr_setsigdefault");
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (tree == Tree::own) {
    check_spawn_call(::posix_spawnattr_setpgroup(&setup.attr, 0), "posix_spawnattr_setpgroup");
    flags |= POSIX_SPAWN_SETPGROUP;
  } else if (tree == Tree::session) {
    // A session leader leads its process group as well; the two flags together would
    // fail (setsid refuses a process that leads a group already).
    flags |= POSIX_SPAWN_SETSID;
  }
  check_spawn_call(::posix_spawnattr_setflags(&setup.attr, flags), "posix_spawnattr_setflags");

  auto child = std::make_unique<Child>();
  const int rc = start_when_not_busy([&] {
    // A session's child serves this process and must end with it, which posix_spawn
    // cannot ask for.
    if (tree == Tree::session) return fork_exec(launch, streams, tree, *child);
    return ::posix_spawn(&child->pid, launch.program_text().c_str(), &setup.actions, &setup.attr,
                         launch.argv(), launch.envp());
  });
  if (rc != 0) throw Error(launch.what(), rc);
  child->own_group = tree != Tree::shared;
  child->own_session = tree == Tree::session;
  // A pidfd lets a wait with a deadline sleep until the child ends instead of waking up
  // periodically. Without one (older kernels) the wait polls.
  child->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0)));
  return ChildPtr(child.release());
}

extern const bool forks_children = true;

ChildPtr fork_child(const StandardStreams& streams, Tree tree, const std::function<int()>& body) {
  // Bytes still in a C stream's buffer would otherwise be written by both processes.
  std::fflush(nullptr);
  auto child = std::make_unique<Child>();
  const pid_t parent = ::getpid();
  child->pid = ::fork();
  if (child->pid < 0) throw Error::last("fork");
  if (child->pid == 0) {
    become_child(parent, streams, tree, -1);
    int status = 1;
    try {
      status = body();
    } catch (...) {
      // Nothing to report to: the status says it.
    }
    // Not exit(): the exit handlers and static objects are this process's parent's.
    ::_exit(status);
  }
  // Also from here, so that the group exists before this returns, whichever runs first.
  // An error means the child has its group already or has ended: either serves. Not for
  // a session: a process that leads a group may not start a session, so only the child
  // itself can; until it has, end_tree() reaches it by its process id.
  if (tree == Tree::own) ::setpgid(child->pid, child->pid);
  child->own_group = tree != Tree::shared;
  child->own_session = tree == Tree::session;
  child->pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0)));
  return ChildPtr(child.release());
}

std::size_t read_some(NativeHandle source, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(source, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw Error::last("read from child process");
  }
}

std::size_t read_from_child(Child& child, NativeHandle source, char* buffer, std::size_t size) {
  for (;;) {
    // Once the child has ended, everything it wrote is in the pipe: what is there now is
    // read, and then the talk is over, whoever else still holds the pipe.
    const bool ended = child.ended;
    pollfd watched[2] = {{source, POLLIN, 0}, {child.pidfd.get(), POLLIN, 0}};
    const nfds_t count = !ended && child.pidfd ? 2 : 1;
    const int timeout = ended ? 0 : child.pidfd ? -1 : 50;
    const int rc = ::poll(watched, count, timeout);
    if (rc < 0 && errno != EINTR) throw Error::last("wait for child process output");
    // Readable, or closed by every writer (POLLHUP): read says which.
    if (rc > 0 && watched[0].revents != 0) return read_some(source, buffer, size);
    if (ended) return 0;
    // The pidfd says the child has ended, or (without one) it is time to look.
    if (rc != 0 || !child.pidfd) wait_for_end(child, WNOHANG);
  }
}

TakenStreams take_standard_streams() {
  // Copies above the standard three, closed on exec: no program started later holds them.
  UniqueHandle in(::fcntl(0, F_DUPFD_CLOEXEC, 3));
  if (!in) throw Error::last("take standard input");
  UniqueHandle out(::fcntl(1, F_DUPFD_CLOEXEC, 3));
  if (!out) throw Error::last("take standard output");
  UniqueHandle output(::fcntl(2, F_DUPFD_CLOEXEC, 3));
  if (!output) throw Error::last("take standard error");
  const UniqueHandle nothing(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!nothing) throw Error::last("open /dev/null");
  // dup2 closes the descriptors it replaces: from here the copies are the only ones.
  if (::dup2(nothing.get(), 0) < 0 || ::dup2(2, 1) < 0) throw Error::last("dup2");
  return TakenStreams{std::move(in), std::move(out), std::move(output)};
}

std::uint64_t file_size(NativeHandle file) {
  struct stat facts {};
  if (::fstat(file, &facts) != 0) throw Error::last("fstat the output file");
  return static_cast<std::uint64_t>(facts.st_size);
}

void end_tree(Child& child) noexcept {
  // Errors are ignored: ESRCH means everything has ended already, and the owner waits
  // for the child in any case.
  ::kill(child.own_group ? -child.pid : child.pid, SIGKILL);
  if (!child.own_session) return;
  // A copy may not have started its session yet: then it is reached by its id.
  ::kill(child.pid, SIGKILL);
  // The child is not reaped before its owner has waited, so no other session can have
  // its id meanwhile.
  end_session(child.pid);
}

bool ask_to_end(Child& child) noexcept {
  // The child is not reaped before its owner has waited, so its id is still its own.
  ::kill(child.pid, SIGTERM);
  return true;
}

void wait(Child& child) {
  if (!child.ended) wait_for_end(child, 0);
}

bool wait_until(Child& child, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (child.ended || wait_for_end(child, WNOHANG)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (child.pidfd) {
      pollfd p{child.pidfd.get(), POLLIN, 0};
      // Readable once the child has ended; an interrupted poll just loops.
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

Ending ending(const Child& child) {
  if (child.info.si_code == CLD_EXITED) return Ending{child.info.si_status, 0};
  // CLD_KILLED or CLD_DUMPED: si_status holds the signal.
  return Ending{std::nullopt, child.info.si_status};
}

std::size_t capture_reservation() noexcept {
  // Half of physical memory, and no more than 4 GiB: anonymous memory is committed page
  // by page as it is first written, so the reservation costs address space only. A whole
  // memory's worth (plus the allocator's header) would fail the kernel's default
  // overcommit check on a machine without swap, which refuses one mapping larger than
  // memory and swap; an output beyond half of memory could not be held while copying
  // anyway. The 4 GiB bound keeps what AddressSanitizer does with a freed block (it marks
  // the block's whole shadow, an eighth of its size) cheap; a larger output doubles on
  // from there.
  constexpr std::size_t most = std::size_t{4} << 30;
  return std::min(capture_file_limit(), most);
}

UniqueHandle create_capture_file() noexcept {
  // Writing past a file size limit would end the process with SIGXFSZ; where one is set,
  // the capture stays in ordinary memory.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return {};
  // MFD_CLOEXEC: a child started meanwhile must not inherit it. Refused (no descriptors
  // left, no memory), the capture stays in ordinary memory as well.
  return UniqueHandle(::memfd_create("captured-output", MFD_CLOEXEC));
}

std::size_t capture_file_limit() noexcept {
  static const std::size_t half = static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) *
                                  static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 2;
  return half;
}

Bytes map_capture_file(UniqueHandle file, std::size_t size) {
  if (size == 0) return Bytes();
  // Read-only and shared: the mapping is the file's own pages, nothing is copied again.
  void* const data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file.get(), 0);
  if (data == MAP_FAILED) throw Error::last("map a captured output");
  // The mapping keeps the file's pages; the descriptor goes when `file` does.
  std::shared_ptr<const void> owner(
      data, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  return Bytes(std::move(owner), static_cast<const char*>(data), size);
}

void advise_large_buffer(void* data, std::size_t size) noexcept {
  // Only whole huge pages inside the buffer can be advised.
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + size) & ~(huge_page - 1);
  // Advice only: where the kernel declines, ordinary pages serve as well.
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace os::platform
