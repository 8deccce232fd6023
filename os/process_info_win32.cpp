// Facts about other processes on Windows.
#include <windows.h>

#include "os/error.hpp"
#include "os/handle.hpp"
#include "os/process_info.hpp"
#include "process_platform.hpp"

namespace os {

std::optional<std::uint64_t> process_start_time(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;  // the System Idle Process, never a program
  // The least access right that can read the times; granted for most processes of other
  // users too.
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    // ERROR_INVALID_PARAMETER is the answer for an id no process has.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return std::nullopt;
    throw Error::last("open process " + std::to_string(pid));
  }
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    throw Error::last("read the times of process " + std::to_string(pid));
  }
  // An ended process whose handle someone still holds keeps its id: not alive.
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process.get(), &exit_code) && exit_code != STILL_ACTIVE) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool platform::process_exists(std::uint32_t pid) noexcept {
  if (pid == 0) return false;  // the System Idle Process, never a real program
  // The least access right that can read an exit code; granted for most processes of
  // other users too. Access denied still proves that the process exists.
  const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD exit_code = 0;
  return GetExitCodeProcess(process.get(), &exit_code) && exit_code == STILL_ACTIVE;
}

}  // namespace os
