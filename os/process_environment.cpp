// What a child is started with, the same on every platform: the environment rule (this
// process's environment with the caller's entries on top) and the launch vectors built
// from it. Part of the process module (os/process.hpp).
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "os/error.hpp"
#include "os/process.hpp"
#include "process_platform.hpp"

namespace os {
namespace {

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view entry, std::string_view name, bool ignore_case) {
  const std::string_view entry_name = environment_name(entry);
  if (entry_name.size() != name.size()) return false;
  if (!ignore_case) return entry_name == name;
  return std::equal(entry_name.begin(), entry_name.end(), name.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

/// Throws os::Error (InvalidInput) naming `what` when `text` holds a zero byte.
void refuse_zero_byte(std::string_view text, const std::string& what) {
  if (text.find('\0') == std::string_view::npos) return;
  throw Error(what, native_error_code(std::make_error_code(std::errc::invalid_argument)));
}

}  // namespace

std::string_view environment_name(std::string_view entry) noexcept {
  return entry.substr(0, entry.find('=', 1));
}

Launch::Launch(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& added_env)
    : program_(program), args_(args), env_(child_environment(added_env)) {
  const std::u8string text = program.u8string();
  program_text_.assign(text.begin(), text.end());
  what_ = "start " + program_text_;
  for (const std::string& arg : args_)
    refuse_zero_byte(arg, what_);
  for (const auto& [name, value] : added_env) {
    refuse_zero_byte(name, what_);
    refuse_zero_byte(value, what_);
  }
  argv_.push_back(program_text_.data());
  for (std::string& arg : args_)
    argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  for (std::string& entry : env_)
    envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

std::vector<std::string> merge_environment(
    std::vector<std::string> base, const std::vector<std::pair<std::string, std::string>>& added,
    bool ignore_case) {
  for (const auto& entry : added) {
    std::erase_if(base,
                  [&](const std::string& e) { return same_name(e, entry.first, ignore_case); });
    base.push_back(entry.first + "=" + entry.second);
  }
  return base;
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
  return merge_environment(platform::own_environment(), added, platform::environment_ignores_case);
}

std::optional<std::string> get_env(const std::string& name) {
  // getenv is safe here: nothing in this project changes its own environment.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace os
