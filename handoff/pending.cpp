#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"
#include "handoff/pending.hpp"
#include "os/handle.hpp"
#include "os/path_text.hpp"
#include "os/trust.hpp"

namespace handoff {
namespace {

/// Whether a regular file, or a link that leads to one, exists at `path`.
bool is_existing_file(const std::filesystem::path& path) {
  std::error_code error;
  // status() follows links; a failure to look counts as nothing there.
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::is_regular_file(status);
}

std::optional<PendingHandoff> find_or_throw(const std::filesystem::path& home,
                                            const std::filesystem::path& self_exe) {
  const std::filesystem::path registry = registry_path(home);
  // Opened without waiting (a FIFO in its place would block every run) and read from the
  // handle that is checked, so the text believed is the text of the file checked.
  const std::optional<os::UniqueHandle> registry_file = os::open_to_check(registry);
  if (!registry_file) return std::nullopt;
  std::optional<os::Distrust> distrust = os::find_distrust(registry_file->get(), registry);
  // Only a regular file is read, up to the limit (a link to an endless device would
  // fill the memory); anything else is no registry at all. A longer file throws, which
  // means no handoff.
  if (distrust && distrust->rule == os::TrustRule::not_regular_file) return std::nullopt;
  const std::string text =
      os::read_all(*registry_file, max_registry_bytes, "read " + os::path_to_utf8_lossy(registry));
  // Without a callback and with exceptions off, a malformed text gives a discarded value.
  // The parser takes a NUL byte for the end of the text, so one (never valid JSON: a file
  // written half-way, or something else) is refused here.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  const nlohmann::json manifest = nlohmann::json::parse(text, nullptr, false);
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
  // The target is checked on the handle that is later run, never on its path again.
  std::optional<os::UniqueHandle> target_file = os::open_to_check(target);
  if (!target_file) return std::nullopt;
  // A registry that others may write could name anything: it is named first.
  if (!distrust) distrust = os::find_distrust(target_file->get(), target);
  return PendingHandoff{std::move(target), std::move(*target_file), std::move(distrust)};
}

}  // namespace

std::filesystem::path registry_path(const std::filesystem::path& home) {
  return home / ".rezuze" / "plugins" / "installed_plugins.json";
}

std::optional<PendingHandoff> find_pending_handoff(const std::filesystem::path& home,
                                                   const std::filesystem::path& self_exe) noexcept {
  try {
    return find_or_throw(home, self_exe);
  } catch (...) {
    // A registry that is no readable regular file within the limit, a path with no
    // native form, a file or directory that cannot be checked: no handoff can be started
    // safely.
    return std::nullopt;
  }
}

}  // namespace handoff
