// Moving a file on Windows while others may have the target open: the one place that
// waits out the system's refusal, for replace_file() and Dir::rename(). Built on Windows
// only; internal to os.
//
// Error model: an exception to os's rule: move_file_waiting() is noexcept and returns the
// system's error code (ERROR_SUCCESS once moved); its callers turn that into os::Error.
#pragma once

#include <windows.h>

#include <filesystem>

namespace os::win32 {

/// Moves `from` to `to` with MoveFileExW and its `flags`. While another program has the
/// target open the system may refuse to replace it (access denied, or a sharing
/// violation), even when that program allows deletion; readers keep a file open only for
/// a moment, so a refusal is tried again every 10 ms for up to two seconds. Returns
/// ERROR_SUCCESS, or the error of the last try. Blocks while it waits; thread-safe.
DWORD move_file_waiting(const std::filesystem::path& from, const std::filesystem::path& to,
                        DWORD flags) noexcept;

}  // namespace os::win32
