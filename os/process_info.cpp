// Whether a process is alive, by its id and, where known, its start time: the same rule on
// every platform, over the primitives of process_info_posix.cpp and process_info_win32.cpp.
#include "os/process_info.hpp"

#include "process_platform.hpp"

namespace os {

bool is_process_alive(std::uint32_t pid, std::optional<std::uint64_t> started) noexcept {
  if (pid == 0) return false;
  if (!started) return platform::process_exists(pid);
  try {
    return process_start_time(pid) == started;
  } catch (...) {
    // The system does not tell (another user's process): the id alone must do.
    return platform::process_exists(pid);
  }
}

}  // namespace os
