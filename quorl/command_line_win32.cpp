#include <windows.h>

#include <shellapi.h>

#include "quorl/command_line.hpp"
#include "quorl/error.hpp"

namespace quorl {
namespace {

std::string to_utf8(const wchar_t* text) {
  const int length = lstrlenW(text);
  if (length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  // argv holds ANSI text; the UTF-16 command line, split by the system's own rules, keeps
  // every character.
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) throw Error(exit_failure, "cannot read the command line");
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(to_utf8(words[i]));
  }
  LocalFree(words);
  return args;
}

}  // namespace quorl
