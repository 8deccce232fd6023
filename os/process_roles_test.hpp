// What the runner's contract test (process_test.cpp) takes from the platform it runs on:
// the facts its rows differ by, and the child roles that need the platform's own calls.
// Defined by process_roles_linux_test.cpp and process_roles_win32_test.cpp.
//
// Roles registered there, under the same names on every platform:
//   process_grandchild_holds_pipe [forever]
//       Starts a grandchild that holds this process's standard output for 1.5 s (an hour
//       with "forever") and then writes "grandchild done\n" to it; writes "parent done\n"
//       and ends with 0 without waiting for the grandchild.
//   process_echo_args ARGS...
//       Writes each argument as the system handed it over, as "[arg]\n".
//   process_open_handles HANDLE
//       Writes what it has open: whether HANDLE (a value of handle_text()) was inherited,
//       the kind of each standard stream, and where the system can list them all, every
//       open descriptor; clean_handles_report() is the report of a child that has its
//       three pipes and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os/handle.hpp"

namespace process_test {

/// The platforms whose expectations differ.
enum class Platform { posix, windows };

/// The platform this program was built for.
extern const Platform this_platform;

/// `posix` or `windows`, whichever holds on this platform.
template <class T>
const T& per_platform(const T& posix, const T& windows) {
  return this_platform == Platform::windows ? windows : posix;
}

/// How a process ends.
struct Ending {
  std::optional<std::int32_t> exit_code;
  int signal = 0;
};

/// How the child of a run ends when the runner ends its tree (at a time-out or through
/// os::end_running_processes): killed by SIGKILL on POSIX, exit code 1 on Windows.
extern const Ending ended_by_runner;

/// A new handle (descriptor) of this process that every child would inherit unless the
/// runner kept it away: an inheritable event on Windows, a pipe end without close-on-exec
/// on POSIX. Owned by the caller.
os::UniqueHandle make_inheritable_handle();

/// `handle` as the text the process_open_handles role takes.
std::string handle_text(os::NativeHandle handle);

/// The report of process_open_handles in a child that has its three pipes and nothing of
/// the handle it was given.
std::string clean_handles_report();

/// Whether the process `pid` has ended, waiting up to 20 s for it to. One that has ended
/// but that nobody has reaped (an orphan, on a machine whose first process leaves them)
/// counts as ended.
bool ends(std::uint32_t pid);

}  // namespace process_test
