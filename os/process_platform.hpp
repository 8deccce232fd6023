// Internal to os: what the runner (process.cpp and its parts, process_*.cpp) and the
// hand-over (self.cpp) share, and the few primitives each platform implements for them
// (process_linux.cpp, process_win32.cpp, and the hand-over in self_posix.cpp /
// self_win32.cpp). The flow itself, with pipes, readers, the time-out rule and the result,
// is written once in process.cpp and its parts.
//
// Error model: as in the rest of os, a primitive that can fail throws os::Error naming the
// call; those declared noexcept (end_tree(), ask_to_end(), create_capture_file(), ...) answer
// in their result or do nothing instead. hand_over() returns on POSIX only by throwing.
#pragma once

#include <chrono>
#include <cstddef>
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
#include "os/handle.hpp"

namespace os {

/// The name part of a "NAME=value" environment entry: up to the first '=' after the first
/// character, so that an entry starting with '=' (Windows keeps the current directory of
/// each drive as "=C:=C:\dir") is named "=C:". An entry without '=' is all name.
std::string_view environment_name(std::string_view entry) noexcept;

/// The capacity a capture holding `capacity` bytes of room grows to when it must hold
/// `needed` (> capacity): the next power of two, at least double; and once that passes
/// 16 MiB, `reservation` instead where that is larger, so a capture that outgrows its
/// first buffers is copied once more at most until it passes `reservation`. 0 stands for
/// no reservation. Pure; exposed for tests.
std::size_t capture_capacity(std::size_t capacity, std::size_t needed,
                             std::size_t reservation) noexcept;

/// What a child is started with: the program, its arguments and its whole environment,
/// built once for the runner and the hand-over on every platform. Immutable after
/// construction; argv() and envp() point into the object, so it is neither copied nor
/// moved.
class Launch {
 public:
  /// The environment is this process's with `added_env` merged as child_environment()
  /// does. Throws os::Error (InvalidInput) naming what() when an argument or an added
  /// entry holds a zero byte, which every platform would silently cut the text at.
  Launch(const std::filesystem::path& program, const std::vector<std::string>& args,
         const std::vector<std::pair<std::string, std::string>>& added_env);
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  /// The program to start, as given (never looked up on PATH).
  const std::filesystem::path& program() const noexcept { return program_; }
  /// The program's path as UTF-8: the child's first argument.
  const std::string& program_text() const noexcept { return program_text_; }
  /// The arguments after the program's own name.
  const std::vector<std::string>& args() const noexcept { return args_; }
  /// The child's whole environment, "NAME=value" entries in order.
  const std::vector<std::string>& env() const noexcept { return env_; }
  /// Null-terminated argument vector, program_text() first, for exec-style calls.
  char* const* argv() const noexcept { return argv_.data(); }
  /// Null-terminated environment vector over env(), for exec-style calls.
  char* const* envp() const noexcept { return envp_.data(); }
  /// "start <program>": what a failure to start this child is reported as.
  const std::string& what() const noexcept { return what_; }

 private:
  std::filesystem::path program_;
  std::string program_text_;
  std::string what_;
  std::vector<std::string> args_;
  std::vector<std::string> env_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

namespace platform {

/// Whether this platform's environment names match without regard to ASCII case
/// (Windows) or exactly (POSIX).
extern const bool environment_ignores_case;

/// Whether a process with the id `pid` exists, whatever its user (is_process_alive()).
/// Never fails.
bool process_exists(std::uint32_t pid) noexcept;

/// This process's environment as "NAME=value" entries, in the system's order.
std::vector<std::string> own_environment();

/// Both ends of one pipe. Neither end is inherited by any child on its own: start_child
/// hands the child exactly the ends it is given.
struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

/// A new pipe. `large_buffer` asks the system for a buffer of about 1 MiB, which means
/// fewer wake-ups for a child that writes much; where the system declines, the default
/// serves. Throws os::Error.
Pipe make_pipe(bool large_buffer);

/// The three handles a child gets as standard input, output and error. Borrowed:
/// start_child neither closes nor keeps them. On POSIX all three must be open; on Windows
/// an invalid one (the hand-over of a process without that stream) leaves the child
/// without it.
struct StandardStreams {
  NativeHandle in;
  NativeHandle out;
  NativeHandle err;
};

/// A started child process; what it holds is each platform's own (process id, handles).
struct Child;

/// Releases what a Child holds (and, on POSIX, reaps a child that has ended). Never ends
/// or waits for a running process: the owner has waited before. (On Windows, closing the
/// job of a Tree::session child ends what is left running in it.)
struct ChildDeleter {
  void operator()(Child* child) const noexcept;
};
using ChildPtr = std::unique_ptr<Child, ChildDeleter>;

/// Whether a child gets a tree of its own.
enum class Tree {
  /// A process group (POSIX) or job object (Windows) of its own, so end_tree() ends the
  /// child together with everything it starts.
  own,
  /// As `own`, and on POSIX a session of its own as well, which the programs it starts
  /// stay in even when they take process groups of their own (as run_process gives
  /// them): end_tree() ends the whole session (Linux). On Windows the same as `own`: a job
  /// object holds those programs' own job objects too. The child serves this process and
  /// ends when this process ends, however it ends (a parent-death signal, SIGKILL, asked
  /// for between fork and exec on Linux; a job object that kills its processes when its
  /// last handle, this process's, closes on Windows, which ends the rest of the tree too).
  session,
  /// Stays in this process's group or job, as the hand-over's child does.
  shared,
};

/// Starts `launch` with `streams` as its standard streams. No other handle or descriptor
/// of this process reaches the child, also while other threads start children at the
/// same time. Signals and their mask are the defaults in the child (POSIX). Throws
/// os::Error naming the call that failed; a program that cannot be started is reported
/// as launch.what().
ChildPtr start_child(const Launch& launch, const StandardStreams& streams, Tree tree);

/// Whether fork_child() is available: POSIX yes, Windows no.
extern const bool forks_children;

/// Starts a copy of this process (fork) with `streams` as its standard streams and no
/// other descriptor, signals and their mask as start_child() leaves them, that runs `body`
/// and ends at once with the status it returns (1 when it throws). For a process with a
/// single thread only; see ServingChild. Throws os::Error naming the call that failed;
/// on Windows always (kind ErrorKind::unsupported).
ChildPtr fork_child(const StandardStreams& streams, Tree tree, const std::function<int()>& body);

/// Reads at most `size` bytes from the pipe `source` into `buffer`, blocking until some
/// arrive. Returns 0 once every writer has closed its end; throws os::Error when reading
/// fails.
std::size_t read_some(NativeHandle source, char* buffer, std::size_t size);

/// Reads at most `size` bytes from the pipe `source`, which `child` writes to, into
/// `buffer`, blocking until some arrive or the child has ended. Returns 0 once every
/// writer has closed its end, and also once the child has ended and nothing more is there
/// to read: a process the child started that took its end along (a daemon forked
/// without exec) keeps neither the pipe nor the reader open. Linux watches the child
/// through its pidfd (without one, by looking every 50 ms); on Windows the pipe's end in
/// the child is one that nothing it starts inherits (ParentLink::take), so its end of
/// file comes with the child's end. Throws os::Error when reading or waiting fails.
std::size_t read_from_child(Child& child, NativeHandle source, char* buffer, std::size_t size);

/// This process's standard input and output, moved to handles no child inherits; standard
/// input is left reading nothing and standard output goes to standard error's target.
/// `output`: a handle of its own on standard error's target, which no child inherits
/// either, so it stays whatever the process later does to its standard streams.
/// Throws os::Error.
struct TakenStreams {
  UniqueHandle in;
  UniqueHandle out;
  UniqueHandle output;
};
TakenStreams take_standard_streams();

/// The size of the file `file`. Throws os::Error.
std::uint64_t file_size(NativeHandle file);

/// Ends the child and, with Tree::own, every process of its tree (SIGKILL to the process
/// group; TerminateJobObject, every process ending with exit code 1); with Tree::session
/// also every process left in its session (Linux), including after the child itself has
/// ended, as long as it has not been reaped. A child that has
/// ended already is no error, and other failures are ignored: the caller waits for the
/// child in any case. Safe to call from any thread while the child's owner waits for it,
/// as long as the Child exists.
void end_tree(Child& child) noexcept;

/// Asks the child alone to end (SIGTERM) and returns true; false where there is no way to
/// ask (Windows). Never fails: a child that has ended already takes no harm.
bool ask_to_end(Child& child) noexcept;

/// Blocks until the child has ended. Throws os::Error when waiting fails.
void wait(Child& child);

/// Blocks until the child has ended (true) or `deadline` has passed (false), counted in
/// whole milliseconds. Throws os::Error when waiting fails.
bool wait_until(Child& child, std::chrono::steady_clock::time_point deadline);

/// How a child ended.
struct Ending {
  /// The exit code read as a signed 32-bit integer; absent when a signal ended it.
  std::optional<std::int32_t> exit_code;
  /// The signal that ended it (POSIX), 0 when it exited.
  int signal = 0;
};

/// How the child ended; call only after wait() or a successful wait_until(). Throws
/// os::Error when the system cannot say.
Ending ending(const Child& child);

/// How much a capture that has outgrown its first buffers reserves at once (see
/// capture_capacity), 0 for none. On Linux half of physical memory: a reservation is
/// address space only there, and pages are taken as output is written into them, so a
/// large capture is copied once (its first 16 MiB) and its memory touched once. On Windows 0: heap
/// memory is committed whole when it is allocated, so captures keep doubling. Never fails.
std::size_t capture_reservation() noexcept;

/// A memory file for a capture that has outgrown 1 MiB, opened for writing: the
/// kernel fills its pages as it copies the bytes in, without zero-filling them first, which
/// makes holding a large output about as cheap as passing it on. An invalid handle where
/// there is none: on Windows; on Linux when the system refuses one, or when a file size
/// limit is set (writing past it would end the process with SIGXFSZ). Never fails.
UniqueHandle create_capture_file() noexcept;

/// The most a memory file from create_capture_file() may take: half of physical memory.
/// Its pages belong to no process until mapped, so the kernel could not tell whom to stop
/// if it grew without bound. Never fails.
std::size_t capture_file_limit() noexcept;

/// The first `size` bytes of a memory file from create_capture_file(), mapped read-only;
/// the mapping lives as long as the Bytes (and their copies). Throws os::Error when the
/// mapping is refused (no address space: kind ErrorKind::out_of_memory).
Bytes map_capture_file(UniqueHandle file, std::size_t size);

/// Advice that the `size` bytes at `data` are about to be filled with a large amount of
/// captured output: on Linux, transparent huge pages, which makes first touching hundreds
/// of megabytes several times cheaper; nothing on Windows. Never fails.
void advise_large_buffer(void* data, std::size_t size) noexcept;

/// Hands this process's run over to `launch`: on POSIX the process image is replaced
/// (returns only by throwing os::Error); on Windows the program is started on this
/// process's own standard streams in this process's job, waited for, and its exit code
/// returned.
int hand_over(const Launch& launch);

/// As hand_over(), running the open file `file` rather than the file at
/// launch.program(): on Linux the descriptor is executed (execveat); on Windows
/// launch.program() is started while the caller holds `file` open without write or
/// delete sharing. Borrows `file`.
int hand_over_file(const Launch& launch, NativeHandle file);

}  // namespace platform
}  // namespace os
