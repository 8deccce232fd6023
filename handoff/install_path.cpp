#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"

namespace handoff {
namespace {

/// The member `key` of `value`, or null when `value` is not an object holding that key.
const nlohmann::json* member(const nlohmann::json& value, const char* key) noexcept {
  if (!value.is_object()) return nullptr;
  // The keys looked up here fit a string's inline storage, so no lookup allocates, even
  // where the library turns the key into a string first.
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

}  // namespace

std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept {
  const nlohmann::json* plugins = member(manifest, "plugins");
  if (plugins == nullptr) return std::nullopt;
  const nlohmann::json* records = member(*plugins, "qzt@hobnix");
  if (records == nullptr || !records->is_array() || records->empty()) return std::nullopt;
  // Only the first record counts, even when it lacks the path and a later one has it.
  const nlohmann::json* install_path = member((*records)[0], "installPath");
  if (install_path == nullptr) return std::nullopt;
  const auto* text = install_path->get_ptr<const nlohmann::json::string_t*>();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace handoff
