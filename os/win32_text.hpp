// Text at the edge of the Windows API: the project speaks UTF-8, the system UTF-16. Every
// conversion between the two, in any layer, goes through here. Built on Windows only:
// include it from `*_win32.cpp` files.
//
// Error model: a conversion that would have to alter the text throws os::Error (kind
// InvalidData) naming the operation (widen(), utf8_path(), environment_block()); narrow()
// replaces instead and never fails, and narrow_strict() answers absent.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace os::win32 {

/// `utf8` as UTF-16. Text that is not valid UTF-8 is refused rather than altered: throws
/// os::Error (kind ErrorKind::invalid_data) naming the operation `what`. Pure; thread-safe.
std::wstring widen(std::string_view utf8, const std::string& what);

/// `wide` as UTF-8, for text that is shown or passed on as it comes (messages, the
/// environment, command-line arguments). Never fails: a lone surrogate, which has no UTF-8
/// form, becomes U+FFFD. Pure; thread-safe.
std::string narrow(std::wstring_view wide);

/// `wide` as UTF-8, exact: absent when it holds a lone surrogate, for text that must name
/// the same thing again or be compared. Pure; thread-safe.
std::optional<std::string> narrow_strict(std::wstring_view wide);

/// The path as UTF-8, exact: the same as os::path_to_utf8() (os/path_text.hpp), which
/// throws os::Error for a name holding a lone surrogate.
std::string utf8_path(const std::filesystem::path& path);

/// `utf8` in Unicode normalization form C, from the system's own Unicode tables
/// (NormalizeString). Absent when `utf8` is not valid UTF-8 or the system cannot normalize
/// it. Pure; thread-safe.
std::optional<std::string> normalize_nfc(std::string_view utf8);

/// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT, made of the
/// "NAME=value" `entries`: each in UTF-16 and ended by a zero, sorted by name without
/// regard to case (the order Windows keeps and that programs may rely on), with one more
/// zero at the end. Throws os::Error naming `what` when an entry is not UTF-8.
std::wstring environment_block(const std::vector<std::string>& entries, const std::string& what);

}  // namespace os::win32
