#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"
#include "handoff/pending.hpp"

namespace handoff {
namespace {

/// The whole content of the file at `path`, absent when it cannot be opened or read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

/// The path named by the UTF-8 text `text` (on Windows converted to UTF-16).
std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

/// Whether a regular file, or a link that leads to one, exists at `path`.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  // status() follows links; a failure to look counts as nothing there.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::is_regular_file(status);
}

std::optional<std::filesystem::path> find_or_throw(const std::filesystem::path& home,
                                                   const std::filesystem::path& self_exe) {
  const std::optional<std::string> text = read_whole_file(registry_path(home));
  if (!text) return std::nullopt;
  // Without a callback and with exceptions off, a malformed text gives a discarded value.
  const nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return std::nullopt;
  const std::optional<std::string_view> install_path = extract_install_path(manifest);
  if (!install_path) return std::nullopt;

  std::filesystem::path target = path_from_utf8(*install_path) / self_exe.filename();
  if (!is_existing_file(target)) return std::nullopt;
  // The registry may name the very installation that is running: no handoff to itself.
  if (is_same_file(target, self_exe)) return std::nullopt;
  return target;
}

}  // namespace

std::filesystem::path registry_path(const std::filesystem::path& home) {
  return home / ".rezuze" / "plugins" / "installed_plugins.json";
}

std::optional<std::filesystem::path> find_pending_handoff(const std::filesystem::path& home,
                                                          const std::filesystem::path& self_exe) {
  try {
    return find_or_throw(home, self_exe);
  } catch (const std::exception&) {
    // Out of memory, or a path with no native form: no handoff can be started anyway.
    return std::nullopt;
  }
}

}  // namespace handoff
