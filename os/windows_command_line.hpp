// Building a Windows command line. A Windows program receives one string and splits it into
// arguments itself (CommandLineToArgvW and the C runtime follow the same rules); this is the
// inverse of that split. Pure text work on UTF-8, compiled and tested on every platform.
//
// Error model: nothing here fails; only std::bad_alloc is thrown, as the line grows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace os {

/// Appends `arg` to `line` so that the child's split gives back exactly `arg`: left as it
/// is when it is non-empty and holds no blank or quote; otherwise in double quotes, with a
/// backslash before each quote and each run of backslashes doubled where it precedes a
/// quote or the closing quote. Other backslashes stand for themselves.
void append_windows_argument(std::string& line, std::string_view arg);

/// The command line that starts `program` with `args`: the program in double quotes (the
/// first word is split by a rule of its own, quotes without escapes, and a Windows path
/// cannot hold a quote), then each argument as above, separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace os
