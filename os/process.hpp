// Running a child program with all three standard streams on pipes, and a child that
// serves requests over its standard input and output while it runs.
//
// Error model: a child that cannot be started, fed or read throws os::Error naming the
// program; how a started child ended (an exit code, a signal, a time-out) is the result,
// not an error. The calls that end children are noexcept.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/bytes.hpp"
#include "os/error.hpp"
#include "os/handle.hpp"

namespace os {

/// What to run. Built by the caller and passed by reference to run_process().
struct Command {
  /// The program to start; not looked up on PATH.
  std::filesystem::path program;
  /// Arguments after the program's own name, in order.
  std::vector<std::string> args;
  /// Entries added on top of the inherited environment. An entry replaces an inherited
  /// variable of the same name (on Windows, names match without regard to case), and a
  /// later entry replaces an earlier one.
  std::vector<std::pair<std::string, std::string>> env;
  /// When set, the child (with every process it started in its group) is terminated once
  /// this much time has passed; counted in whole milliseconds.
  std::optional<std::chrono::milliseconds> timeout;

  Command& arg(std::string a) {
    args.push_back(std::move(a));
    return *this;
  }
  Command& set_env(std::string name, std::string value) {
    env.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

/// How a child ended and what it wrote.
struct ProcessResult {
  /// The exit code, read as a signed 32-bit integer; absent when the process was ended
  /// by a signal (POSIX), in which case `signal` names it.
  std::optional<std::int32_t> exit_code;
  /// The signal that ended the process, 0 when it exited normally.
  int signal = 0;
  /// True when the time-out passed and the process was terminated.
  bool timed_out = false;
  /// Everything written to standard output, to end-of-file. Past 1 MiB it is held in a
  /// memory file on Linux (see os::Bytes), in a string everywhere else.
  Bytes out;
  /// Everything written to standard error, to end-of-file.
  Bytes err;

  /// "code 3", or "signal 9" for a process ended by a signal.
  std::string describe_end() const;
};

/// The os::Error of a run whose child was started but whose output could not be
/// captured: a reader thread could not be started or ran out of memory. Thrown by
/// run_process; a caller that reports a program that cannot be started differently from
/// other failures catches this first.
class CaptureError : public Error {
 public:
  using Error::Error;
};

/// Starts `cmd` with standard input, output and error on fresh pipes (no other descriptor
/// of this process is inherited), closes standard input at once, reads both outputs to
/// end-of-file on two reader threads and waits for the process. Blocks until the process
/// has ended and both pipes are closed, so a grandchild holding a pipe keeps it waiting.
/// Throws os::Error when the program cannot be started or waited for, and also when its
/// output could not be captured (a reader thread could not be started, or ran out of
/// memory: it then reads the rest of its stream without keeping it, so the child still
/// ends, and the error, kind ErrorKind::out_of_memory, is thrown here once the run is over: both
/// as CaptureError); a
/// non-zero exit code is a result, not an error. A program that some process holds open
/// for writing (on Linux, "text file busy") is tried again for up to a second first. Safe
/// to call from several threads at once.
ProcessResult run_process(const Command& cmd);

/// How long a ServingChild that end_running_processes() has asked to end has to do so
/// before a later call ends its tree.
inline constexpr std::chrono::seconds end_grace{2};

/// Ends the whole tree (SIGKILL to the process group; TerminateJobObject, exit code 1) of
/// every child that a run_process call of this process has started and that has not yet
/// finished (the child has not ended or a process of its tree still holds a pipe). Those
/// calls then return with the child ended as by a time-out, but timed_out unset. Runs
/// started afterwards are not affected. A ServingChild is asked first (SIGTERM to the
/// child alone, on POSIX; Windows has nothing to ask with and ends its tree at once), so
/// that it can end what it runs and clean up; a call end_grace or more after the first
/// ends its tree. Safe to call from any thread and at any time; does not wait for the
/// children. Takes a mutex, so it is not for a signal handler: call it from an ordinary
/// thread (a watchdog, or a thread that waits for signals), again while children remain.
void end_running_processes() noexcept;

/// end_running_processes(), repeated until every run_process call that had started has
/// finished (its child reaped, its tree's pipes closed, so nothing it ran is still alive)
/// or `limit` has passed; serving children get their grace (end_grace) first. Returns
/// whether none remains. For the end of a program that must not leave children behind
/// while threads that wait for them cannot be joined. Blocks; safe from any thread, not
/// from a signal handler.
bool end_running_processes_and_wait(std::chrono::milliseconds limit) noexcept;

/// A child that serves its caller while both run, one request after another: the caller
/// writes requests to the child's standard input and reads its answers from the child's
/// standard output as they come, through pipes; the child's standard error goes to a file
/// the caller gives (the child sends its standard output there too once it has taken the
/// pipes with ParentLink::take()). A file rather than a pipe, so that everything written
/// before an answer is in the file when the answer arrives. The child gets a tree of its
/// own, which end_tree(), end_running_processes() and the destructor end as a whole: a
/// session (POSIX), so the tree takes in the programs it starts in process groups of
/// their own (as run_process does), which Linux finds there; a job object (Windows). The child
/// ends when this process ends, however it ends, even by SIGKILL: a parent-death signal
/// (Linux; sent when the thread that started the child ends, so start it on a thread that
/// outlives it) or a job object that kills on close (Windows). One thread uses the object;
/// end_tree() is for any thread. Writing to a child that has ended is an error result where SIGPIPE
/// is ignored (as in the test programs); elsewhere the signal ends this process.
class ServingChild {
 public:
  /// Starts `cmd` (its time-out is not used) with `err` as its standard error; `err` is
  /// borrowed. Throws os::Error when the child cannot be started.
  ServingChild(const Command& cmd, NativeHandle err);
  /// Starts a copy of this process (fork) that runs `body` with the pipes as its standard
  /// input and output, `err` as its standard error, no other descriptor, default signal
  /// handling and an empty signal mask, and ends with the status `body` returns, without
  /// running exit handlers or destructors: those belong to this process. `body` must flush
  /// what it writes through C streams. Far cheaper than starting a program, but only sound
  /// while this process has a single thread and before it installs signal handlers: a copy
  /// made later could inherit a lock another thread holds. Only where can_fork() is true;
  /// elsewhere throws os::Error, as it does when the copy cannot be made.
  ServingChild(const std::function<int()>& body, NativeHandle err);
  /// Whether this platform can start a ServingChild as a copy of this process (POSIX:
  /// yes; Windows: no).
  static bool can_fork() noexcept;
  /// Ends the child's tree unless wait() has seen it end, and reaps it.
  ~ServingChild();
  ServingChild(const ServingChild&) = delete;
  ServingChild& operator=(const ServingChild&) = delete;

  /// Writes all of `bytes` to the child's standard input. Blocks while the pipe is full;
  /// throws os::Error when the child no longer reads it.
  void write(std::string_view bytes);
  /// Reads at most `size` bytes of the child's standard output into `buffer`; blocks until
  /// some arrive. Returns 0 once the child (and whatever holds the pipe) has closed it.
  /// Throws os::Error.
  std::size_t read(char* buffer, std::size_t size);
  /// As read(), but follows the child's life rather than the pipe's: returns 0 also once
  /// the child has ended and what is in the pipe has been read, even while a process it
  /// started (a daemon that kept its descriptors) still holds the pipe open. Throws
  /// os::Error.
  std::size_t read_while_running(char* buffer, std::size_t size);
  /// Closes the child's standard input, so it reads end-of-file.
  void close_input() noexcept;
  /// Ends the child with every process of its tree (as a time-out of run_process does);
  /// after wait() has seen the child end, what it left running in its tree. Safe to call
  /// from any thread while the object exists; does not wait.
  void end_tree() noexcept;
  /// Blocks until the child has ended and says how: `exit_code` and `signal` as
  /// run_process() gives them; `timed_out`, `out` and `err` stay empty. Throws os::Error.
  ProcessResult wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// The other end of a ServingChild, in the child: the pipes its parent talks through.
class ParentLink {
 public:
  /// Takes this process's standard input and output for the link: both move to handles
  /// that no program this process starts inherits; standard input then reads nothing and
  /// standard output goes where standard error goes. Call once, at start, before other
  /// threads run and before anything is written. Throws os::Error.
  static ParentLink take();

  /// Reads at most `size` bytes from the parent into `buffer`; blocks until some arrive.
  /// Returns 0 once the parent has closed its end. Throws os::Error.
  std::size_t read(char* buffer, std::size_t size);
  /// Writes all of `bytes` to the parent. Throws os::Error.
  void write(std::string_view bytes);
  /// The size of the file standard error (and standard output) went to when the link was
  /// taken: where everything this process and the programs it started have written there
  /// so far ends. The link holds the file itself, so the answer stays right after code
  /// closes or replaces the standard streams. Throws os::Error when it is no file.
  std::uint64_t output_size() const;

 private:
  ParentLink(UniqueHandle in, UniqueHandle out, UniqueHandle output) noexcept
      : in_(std::move(in)), out_(std::move(out)), output_(std::move(output)) {}
  UniqueHandle in_;
  UniqueHandle out_;
  UniqueHandle output_;
};

/// The environment a child of `cmd` receives: this process's environment with the
/// entries of `cmd.env` applied as described above, as "NAME=value" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added);

/// Applies `added` to the "NAME=value" entries of `base`: each added entry removes the
/// entries of the same name (compared without regard to ASCII case when `ignore_case`),
/// then is appended, in order. Pure; exposed for tests.
std::vector<std::string> merge_environment(
    std::vector<std::string> base, const std::vector<std::pair<std::string, std::string>>& added,
    bool ignore_case);

/// The value of an environment variable of this process, if set.
std::optional<std::string> get_env(const std::string& name);

}  // namespace os
