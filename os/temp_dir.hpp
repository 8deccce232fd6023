// Uniquely named temporary directories that delete themselves.
//
// Error model: creating throws os::Error, and std::filesystem::filesystem_error when a
// relative parent or TEST_TMPDIR cannot be made absolute (the current directory is gone);
// deleting at destruction never fails: what cannot be deleted is left.
#pragma once

#include <filesystem>

namespace os {

/// The directory for temporary files, absolute: TEST_TMPDIR when it is set and not empty
/// (a build system's test runner gives each test one of its own), else the system's.
/// Throws os::Error when the system names none.
std::filesystem::path temp_directory();

/// A directory created directly inside the system temporary directory, named
/// ".tmp" followed by six random letters or digits, and deleted with all it holds
/// when the object is destroyed (deletion errors are ignored). Move-only; the
/// object owns the directory exclusively. Creating one blocks on the file system.
class TempDir {
 public:
  /// Creates a fresh directory in the system temporary directory, retrying with a
  /// new name when one is taken. Throws os::Error when no directory can be created.
  TempDir();
  /// Same as above, inside `parent` instead of the system temporary directory.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The directory's absolute path; empty after the object was moved from.
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace os
