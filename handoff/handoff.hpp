// The handoff rules of quorl: whether two paths name the same file, and which
// installation the host's plugin registry names.
//
// Error model: the handoff layer's: both functions are noexcept and never fail; a path the
// system cannot canonicalise or convert, or memory that runs out, makes the answer "no" (false,
// absent).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace handoff {

/// Whether `a` and `b` name the same file. First compares the two texts component by
/// component under the Windows path grammar (no system call when they are equal); only
/// when they differ are both paths canonicalised by the operating system and the results
/// compared. Never fails: a path that cannot be canonicalised makes the answer false.
/// Stateless and thread-safe; may block on the file system.
bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;

/// The "installPath" text of the first "qzt@hobnix" record of a parsed plugin registry
/// (`plugins` -> `qzt@hobnix` -> element 0 -> `installPath`, which must be a string).
/// Absent for any other shape. The view points into `manifest`'s own storage and is
/// valid while the document lives unchanged. Allocates nothing; thread-safe.
std::optional<std::string_view> extract_install_path(const nlohmann::json& manifest) noexcept;

}  // namespace handoff
