// Paths as UTF-8 text and back: the one place where the rest of the project turns a path
// into text (for messages, for files other tools read, for comparing names) or text into a
// path.
//
// On POSIX a name is a string of bytes and is taken to be UTF-8 as it is: nothing is
// checked or altered, either way. On Windows a name is UTF-16 and is converted; a name may
// hold a lone surrogate (the file system allows it), which has no UTF-8 form. Text that
// must name the same file again, be compared or be stored uses path_to_utf8(), which
// refuses such a name; messages use path_to_utf8_lossy(), which replaces the surrogate
// with U+FFFD and never fails.
//
// Error model: only path_to_utf8() and path_from_utf8() fail, and only on Windows: they throw
// os::Error of the kind InvalidData. Apart from std::bad_alloc, nothing else is thrown.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace os {

/// The UTF-8 text of `path`, exact: path_from_utf8() of the result names the same file.
/// Throws os::Error (kind ErrorKind::invalid_data) on Windows when the name holds a lone surrogate;
/// never fails on POSIX. Pure; thread-safe.
std::string path_to_utf8(const std::filesystem::path& path);

/// The UTF-8 text of `path` for a message: as path_to_utf8(), except that on Windows a lone
/// surrogate becomes U+FFFD, so two different names may give the same text. Never to be
/// turned back into a path, compared or stored. Never fails. Pure; thread-safe.
std::string path_to_utf8_lossy(const std::filesystem::path& path);

/// The path whose UTF-8 text is `text`. On Windows text that is not valid UTF-8 names no
/// file: throws os::Error (kind ErrorKind::invalid_data). Never fails on POSIX. Pure; thread-safe.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace os
