#include <system_error>

#include "os/dir.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"

namespace os {
namespace {

std::filesystem::path directory_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

std::string name_of(const std::filesystem::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

/// The directory `dir`, absent when nothing is there or the path leads through a file
/// (nothing can be there).
std::optional<Dir> open_dir_if_any(const std::filesystem::path& dir) {
  try {
    return Dir::open_if_exists(dir);
  } catch (const Error& error) {
    if (error.kind() == ErrorKind::not_a_directory) return std::nullopt;
    throw;
  }
}

}  // namespace

void create_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("create directory " + path_to_utf8_lossy(dir), native_error_code(ec));
}

// Both reads go through Dir: one way to open a regular file without blocking on a FIFO,
// one way to read it under a limit.
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::optional<std::string> content = read_file_if_exists(path, max_bytes);
  if (!content) throw Error::not_found("read " + path_to_utf8_lossy(path));
  return std::move(*content);
}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path,
                                               std::size_t max_bytes) {
  const std::optional<Dir> dir = open_dir_if_any(directory_of(path));
  if (!dir) return std::nullopt;
  return dir->read_file(name_of(path), max_bytes, Links::follow);
}

// Both look at the entry through its directory, which follows no link at the last step.
std::optional<EntryKind> entry_kind(const std::filesystem::path& path) {
  // A path that ends in a separator names the directory itself.
  if (!path.has_filename()) {
    return open_dir_if_any(path) ? std::optional(EntryKind::directory) : std::nullopt;
  }
  const std::optional<Dir> dir = open_dir_if_any(directory_of(path));
  if (!dir) return std::nullopt;
  const std::optional<EntryFacts> facts = dir->facts(name_of(path));
  if (!facts) return std::nullopt;
  return facts->kind;
}

bool remove_regular_file(const std::filesystem::path& path) {
  if (!path.has_filename()) return false;
  const std::optional<Dir> dir = open_dir_if_any(directory_of(path));
  if (!dir) return false;
  const std::string name = name_of(path);
  const std::optional<EntryFacts> facts = dir->facts(name);
  return facts && facts->kind == EntryKind::file && dir->remove_file(name);
}

bool exists(const std::filesystem::path& path) {
  std::error_code ec;
  // status() says not_found for ENOENT and ENOTDIR (ERROR_FILE_NOT_FOUND and
  // ERROR_PATH_NOT_FOUND), with the error still set; anything else it could not learn
  // leaves the error set with another type.
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (st.type() == std::filesystem::file_type::not_found) return false;
  if (ec) throw Error("inspect " + path_to_utf8_lossy(path), native_error_code(ec));
  return true;
}

}  // namespace os
