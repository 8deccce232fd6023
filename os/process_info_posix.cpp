// Whether a process id is in use, on POSIX systems.
#include <errno.h>
#include <signal.h>
#include <sys/types.h>

#include <limits>

#include "process_platform.hpp"

namespace os {

bool platform::process_exists(std::uint32_t pid) noexcept {
  // kill() reads 0 as "my process group" and negative ids as groups: neither names one
  // process, so such ids are never alive.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  // Signal 0 checks for existence without sending anything. EPERM means the process
  // exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

}  // namespace os
