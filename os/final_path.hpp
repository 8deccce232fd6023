// The final path of a file: the name the operating system itself gives the file found at a
// path, with every link followed. The reason a file cannot be named is not reported: the
// callers only ask whether two paths end at one name.
//
// Error model: an exception to os's rule: every failure is an absence, never an os::Error;
// only std::bad_alloc is thrown.
#pragma once

#include <filesystem>
#include <optional>

namespace os {

/// The final path of the file or directory at `path`: absolute, with every link followed
/// and each component spelled as the file system stores it (on Windows the verbatim form
/// such as `\\?\C:\dir\file` or `\\?\UNC\server\share\file`). A relative `path` is taken
/// against the current directory. Absent when nothing exists at `path`, when it cannot be
/// opened or named (no permission on the way, say), and for a path that contains a zero
/// character; the reason is discarded. Throws only std::bad_alloc. Opens no handle that
/// outlives the call; thread-safe; blocks on the file system.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path);

}  // namespace os
