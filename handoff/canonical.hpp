// Canonical paths as the operating system reports them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace handoff {

/// The canonical UTF-8 text of `path`: absolute, with every link followed and each
/// component spelled as the file system stores it (on Windows the verbatim form such as
/// `\\?\C:\dir\file`). Absent when nothing exists at `path` or the system cannot name it,
/// including a path that contains a zero character; the reason is discarded. Opens no
/// handle that outlives the call; thread-safe; blocks on the file system.
std::optional<std::string> canonical_path(const std::filesystem::path& path) noexcept;

}  // namespace handoff
