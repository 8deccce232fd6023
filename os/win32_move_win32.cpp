#include <chrono>
#include <thread>

#include "win32_move.hpp"

namespace os::win32 {

DWORD move_file_waiting(const std::filesystem::path& from, const std::filesystem::path& to,
                        DWORD flags) noexcept {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    // MoveFileExW renames within a volume in one step; with MOVEFILE_REPLACE_EXISTING a
    // reader of `to` finds the old file or the new one whole.
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!refused || std::chrono::steady_clock::now() >= give_up) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace os::win32
