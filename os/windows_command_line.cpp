#include "os/windows_command_line.hpp"

namespace os {

void append_windows_argument(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line += '"';
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes and \" give back n backslashes and a literal quote.
      line.append(2 * backslashes + 1, '\\');
    } else {
      line.append(backslashes, '\\');
    }
    backslashes = 0;
    line += c;
  }
  // Before the closing quote, backslashes are escapes: doubled, they stand for themselves.
  line.append(2 * backslashes, '\\');
  line += '"';
}

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line;
  line += '"';
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    line += ' ';
    append_windows_argument(line, arg);
  }
  return line;
}

}  // namespace os
