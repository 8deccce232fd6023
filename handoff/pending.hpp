// Whether the host's plugin registry names another installation of the tool.
//
// Error model: find_pending_handoff() never throws (noexcept): whatever keeps it from
// reading, parsing or checking the registry or the target (an os::Error included) makes the
// answer absent. registry_path() may throw std::bad_alloc.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "os/handle.hpp"
#include "os/trust.hpp"

namespace handoff {

/// The most of the registry that is read: a longer file is malformed.
inline constexpr std::size_t max_registry_bytes = 1024 * 1024;

/// The registry file under a home directory: `<home>/.rezuze/plugins/installed_plugins.json`.
std::filesystem::path registry_path(const std::filesystem::path& home);

/// A handoff the registry asks for.
struct PendingHandoff {
  /// The executable to hand the run to.
  std::filesystem::path target;
  /// `target`, held open since it was checked (os::open_to_check()): the file that runs.
  os::UniqueHandle file;
  /// The first rule that the registry or `target` breaks, or a directory above either
  /// (os::find_distrust()); absent when both may be trusted. A pending handoff with a
  /// distrust must not be carried out, nor named to anyone who would carry it out.
  std::optional<os::Distrust> distrust;
};

/// The handoff a run of `self_exe` is asked for: the registry under `home` is a
/// regular file (links followed) of at most max_registry_bytes, opened without blocking
/// and read from the handle that was checked, parses as JSON, extract_install_path()
/// yields an absolute path without NUL (anything else would depend on the current
/// directory or hide part of the path from the system), that directory holds a file
/// with `self_exe`'s file name, and that file is not `self_exe` (is_same_file()). Absent
/// in every other case, including a missing, unreadable or malformed registry and a
/// target or directory that cannot be checked; never throws. Whether the registry and
/// the target may be trusted is in the result. The caller owns the result. Blocks on the
/// file system; thread-safe.
std::optional<PendingHandoff> find_pending_handoff(const std::filesystem::path& home,
                                                   const std::filesystem::path& self_exe) noexcept;

}  // namespace handoff
