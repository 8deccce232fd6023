// Liveness: whether the process a record or a file name names is still running.
#include "os/error.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "quorl/store.hpp"

namespace quorl {

bool names_live_listener(const IdentityRecord& record) {
  return record.state == state_listener && os::is_process_alive(record.pid, record.pid_started);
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
