// Paths as UTF-8 text, for what test code tells the tool (its environment, its registry)
// and what it looks for in the tool's output: the os conversion, plus the rule that a
// name which is not valid Unicode is shown with U+FFFD, as the fixtures' texts require.
// The other way, text to a path, is os::path_from_utf8().
//
// Error model: never fails: what has no UTF-8 form is replaced; only std::bad_alloc is thrown.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace driver {

/// `path` as UTF-8 text; a part that is not valid Unicode (a POSIX file name holding
/// bytes that are not UTF-8) becomes U+FFFD. Pure; thread-safe.
std::string path_text(const std::filesystem::path& path);

}  // namespace driver
