// Text at the edge of the Windows API, shared by the os library's Windows sources: the
// library speaks UTF-8, the system UTF-16. Internal to os, built on Windows only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace os::win32 {

/// `utf8` as UTF-16. Text that is not valid UTF-8 is refused rather than altered: throws
/// os::Error naming the operation `what`.
std::wstring widen(std::string_view utf8, const std::string& what);

/// `wide` as UTF-8. Never fails: a lone surrogate (possible in an inherited variable)
/// becomes U+FFFD.
std::string narrow(std::wstring_view wide);

/// The path as UTF-8 (path::string() would use the ANSI code page and lose characters).
std::string utf8_path(const std::filesystem::path& path);

/// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT, made of the
/// "NAME=value" `entries`: each in UTF-16 and ended by a zero, sorted by name without
/// regard to case (the order Windows keeps and that programs may rely on), with one more
/// zero at the end. Throws os::Error naming `what` when an entry is not UTF-8.
std::wstring environment_block(const std::vector<std::string>& entries, const std::string& what);

}  // namespace os::win32
