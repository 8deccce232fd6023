#include "os/process.hpp"

#include <algorithm>
#include <cstdlib>

namespace os {
namespace {

bool same_name(std::string_view entry, std::string_view name, bool ignore_case) {
  const std::size_t eq = entry.find('=', entry.empty() || entry[0] != '=' ? 0 : 1);
  std::string_view entry_name = entry.substr(0, eq);
  if (entry_name.size() != name.size()) return false;
  if (!ignore_case) return entry_name == name;
  return std::equal(entry_name.begin(), entry_name.end(), name.begin(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

std::string ProcessResult::describe_end() const {
  if (exit_code) return "code " + std::to_string(*exit_code);
  return "signal " + std::to_string(signal);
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

std::optional<std::string> get_env(const std::string& name) {
  // getenv is safe here: nothing in this project changes its own environment.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

}  // namespace os
