#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"
#include "handoff/pending.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"

namespace handoff {
namespace {

/// Whether a regular file, or a link that leads to one, exists at `path`.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  // status() follows links; a failure to look counts as nothing there.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::is_regular_file(status);
}

std::optional<std::filesystem::path> find_or_throw(const std::filesystem::path& home,
                                                   const std::filesystem::path& self_exe) {
  // Only a regular file, opened without waiting (a FIFO in its place would block every
  // run) and read up to the limit (a link to an endless device would fill the memory).
  // Anything else throws, which means no handoff.
  const std::optional<std::string> text =
      os::read_file_if_exists(registry_path(home), max_registry_bytes);
  if (!text) return std::nullopt;
  // Without a callback and with exceptions off, a malformed text gives a discarded value.
  // The parser takes a NUL byte for the end of the text, so one (never valid JSON: a file
  // written half-way, or something else) is refused here.
  if (text->find('\0') != std::string::npos) return std::nullopt;
  const nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return std::nullopt;
  const std::optional<std::string_view> install_path = extract_install_path(manifest);
  if (!install_path) return std::nullopt;
  // A NUL would end the path the system sees early, so the file run would not be the
  // one named in the messages.
  if (install_path->find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path install_dir = os::path_from_utf8(*install_path);
  // A relative path (".", "", "bin") would name whatever the current directory holds.
  if (!install_dir.is_absolute()) return std::nullopt;

  std::filesystem::path target = install_dir / self_exe.filename();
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
    // A registry that is no readable regular file within the limit, or a path with no
    // native form: no handoff can be started anyway.
    return std::nullopt;
  }
}

}  // namespace handoff
