// Paths as UTF-8 text, for what test code tells the tool (its environment, its registry)
// and what it looks for in the tool's output: the os conversions, plus the rule that a
// name which is not valid Unicode is shown with U+FFFD, as the fixtures' texts require.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace driver {

/// `path` as UTF-8 text; a part that is not valid Unicode (a POSIX file name holding
/// bytes that are not UTF-8) becomes U+FFFD. Pure; thread-safe.
std::string path_text(const std::filesystem::path& path);

/// The path whose UTF-8 text is `text` (on Windows a plain std::string would be read in
/// the ANSI code page instead). Pure; thread-safe.
std::filesystem::path path_from_text(std::string_view text);

}  // namespace driver
