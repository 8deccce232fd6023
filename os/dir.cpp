// The parts of Dir that are the same on every platform, built on its primitives.
#include "os/dir.hpp"

#include "os/error.hpp"
#include "os/random_name.hpp"

namespace os {

void Dir::throw_unless_absent(const Error& error, Missing missing) {
  if (missing == Missing::absent && error.kind() == ErrorKind::not_found) return;
  throw error;
}

Dir Dir::open(const std::filesystem::path& path) {
  return *open_path(path, Missing::error);
}

std::optional<Dir> Dir::open_if_exists(const std::filesystem::path& path) {
  return open_path(path, Missing::absent);
}

Dir Dir::open_dir(std::string_view name, Links links) const {
  return *open_entry_dir(name, links, Missing::error);
}

std::optional<Dir> Dir::open_dir_if_exists(std::string_view name, Links links) const {
  return open_entry_dir(name, links, Missing::absent);
}

UniqueHandle Dir::open_regular(std::string_view name, Links links) const {
  return open_entry_regular(name, links, Missing::error);
}

std::optional<std::string> Dir::read_file(std::string_view name, std::size_t max_bytes,
                                          Links links) const {
  const UniqueHandle file = open_entry_regular(name, links, Missing::absent);
  if (!file) return std::nullopt;
  return read_all(file, max_bytes, "read " + path_of(name).string());
}

std::vector<DirEntry> Dir::list() const {
  std::vector<DirEntry> entries;
  for_each_entry([&](DirEntry&& entry) { entries.push_back(std::move(entry)); });
  return entries;
}

std::string Dir::take_fresh_name(std::string_view prefix, std::string_view what,
                                 const std::function<bool(const std::string&)>& attempt) {
  // Twelve letters and digits from 36: a taken name is rare, a hundred in a row means
  // something else takes every name.
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = random_name(prefix, 12);
    if (attempt(name)) return name;
  }
  throw Error::already_exists(what);
}

void Dir::remove_tree(std::string_view name) const {
  std::optional<Dir> inner;
  try {
    inner = open_dir_if_exists(name, Links::refuse);
  } catch (const Error& error) {
    if (error.kind() != ErrorKind::filesystem_loop && error.kind() != ErrorKind::not_a_directory)
      throw;
    remove_file(name);  // a link or a file: the entry itself goes, nothing it names
    return;
  }
  if (!inner) return;
  for (const DirEntry& entry : inner->list()) {
    if (entry.kind == EntryKind::directory) {
      inner->remove_tree(entry.name);
    } else {
      inner->remove_file(entry.name);
    }
  }
  // Windows cannot remove a directory that is still open, so our own handle goes first.
  inner.reset();
  remove_dir(name);
}

std::filesystem::path Dir::path_of(std::string_view name) const {
  return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace os
