// Liveness: whether the process a record or a file name names is still running.
#include "os/error.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "quorl/store.hpp"

namespace quorl {

bool is_running(std::uint32_t pid, std::optional<std::uint64_t> pid_started) {
  if (pid == 0) return false;
  if (!pid_started) return os::is_process_alive(pid);
  try {
    return os::process_start_time(pid) == pid_started;
  } catch (const os::Error&) {
    // The system does not tell (another user's process): the id alone must do.
    return os::is_process_alive(pid);
  }
}

bool names_live_listener(const IdentityRecord& record) {
  return record.state == state_listener && is_running(record.pid, record.pid_started);
}

std::optional<std::uint64_t> own_start_time() {
  static const std::optional<std::uint64_t> started = []() -> std::optional<std::uint64_t> {
    try {
      return os::process_start_time(os::process_id());
    } catch (const os::Error&) {
      return std::nullopt;
    }
  }();
  return started;
}

}  // namespace quorl
