// The command line of the running process as UTF-8 texts.
#pragma once

#include <string>
#include <vector>

namespace quorl {

/// The arguments after the program's name, in UTF-8. On POSIX these are `argv` as given;
/// on Windows they are read from the UTF-16 command line, since `argv` there is in the
/// ANSI code page and loses characters. Throws quorl::Error when the command line cannot
/// be read.
std::vector<std::string> command_line_arguments(int argc, char** argv);

}  // namespace quorl
