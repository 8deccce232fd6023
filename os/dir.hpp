// Directories held open, and the entries in them addressed by name relative to the open
// directory. A program that keeps its files in a directory of its own opens that
// directory once and then never follows a link inside it, never blocks opening a FIFO or
// a device found where a file should be, and creates files exclusively under names
// nobody can guess: what others place inside can neither redirect its writes and
// deletions elsewhere nor make it hang.
//
// On POSIX a Dir holds a descriptor and every operation is relative to it (openat,
// renameat, ...), so even a directory renamed or replaced meanwhile is not left. On
// Windows it holds a handle that keeps the directory in place, and each entry is opened
// with FILE_FLAG_OPEN_REPARSE_POINT, so a link (symbolic link or junction) is seen as
// what it is and refused instead of followed.
//
// Error model: every operation throws os::Error naming the entry when the system refuses; an
// entry that is missing (or, for make_dir(), already there) is an answer, not an error, where
// the declaration says so (the *_if_exists opens, facts(), read_file(), make_dir(), rename(),
// remove_file(), remove_dir(), remove_tree()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/handle.hpp"

namespace os {

class Error;

/// What an entry is, seen without following a link.
enum class EntryKind {
  file,       ///< a regular file
  directory,  ///< a directory
  link,       ///< a symbolic link (or, on Windows, any reparse point such as a junction)
  other,      ///< a FIFO, socket or device
};

/// Whether opening a name follows a link found there.
enum class Links {
  follow,  ///< a link is followed to what it names
  refuse,  ///< a link is refused with an error of the kind ErrorKind::filesystem_loop
};

/// One entry of a listing.
struct DirEntry {
  std::string name;  ///< UTF-8
  EntryKind kind;
  /// The last modification as EntryFacts::modified counts it, where the listing itself
  /// tells (Windows); absent elsewhere (ask Dir::facts()).
  std::optional<std::int64_t> modified = std::nullopt;
};

/// Facts about one entry, without following a link.
struct EntryFacts {
  EntryKind kind;
  std::uint64_t size;  ///< in bytes
  /// The last modification, in nanoseconds since 1970-01-01 UTC (the system clock's
  /// epoch) on every platform, at the file system's resolution (100 ns on Windows).
  std::int64_t modified;
};

/// A file that Dir::create_scratch made, open twice: each handle has a position of its own,
/// so what is written through one (or through a copy a child process holds) is read
/// through the other from where the reading last stopped.
struct ScratchFile {
  UniqueHandle writer;  ///< open for reading and writing
  UniqueHandle reader;  ///< open for reading
};

/// A file that Dir::create_new made: its name in the directory and a handle open for
/// writing (and reading).
struct NewFile {
  std::string name;
  UniqueHandle handle;
};

/// What Dir::rename did.
enum class RenameOutcome {
  moved,           ///< the entry has its new name
  source_missing,  ///< nothing had the old name (someone else moved or removed it)
  target_exists,   ///< with Replace::no only: something has the new name already
};

/// Whether a rename may replace an entry that has the new name.
enum class Replace { yes, no };

/// An open directory. Move-only; one object is used by one thread at a time, several
/// objects may name the same directory. Every operation blocks on the file system and
/// throws os::Error naming the entry (its path, for messages) when the system refuses.
/// Names are single path components in UTF-8; the caller checks them.
class Dir {
 public:
  /// Opens the directory at `path`, following links on the way (a directory may be
  /// relocated by a link).
  static Dir open(const std::filesystem::path& path);
  /// As open(), but absent when nothing exists at `path`.
  static std::optional<Dir> open_if_exists(const std::filesystem::path& path);

  /// Opens the directory `name` inside this one. With Links::refuse a link there is an
  /// error of the kind ErrorKind::filesystem_loop. Something that is not a directory is an error of
  /// the kind ErrorKind::not_a_directory.
  Dir open_dir(std::string_view name, Links links) const;
  /// As open_dir(), but absent when nothing has the name.
  std::optional<Dir> open_dir_if_exists(std::string_view name, Links links) const;

  /// Creates the directory `name`, accessible to its owner only (POSIX mode 0700 whatever
  /// the umask; on
  /// Windows it inherits the parent's access list). False when something already has the
  /// name (even a link: it is not followed).
  bool make_dir(std::string_view name) const;

  /// Creates a new directory (as make_dir()) named `prefix` followed by random letters and
  /// digits, and returns its name.
  std::string make_new_dir(std::string_view prefix) const;

  /// Every entry but "." and "..", in no particular order. A link is reported as a link.
  std::vector<DirEntry> list() const;

  /// Calls `visit` with each entry of list(), one at a time as one pass over the
  /// directory reads them, so a directory of any size costs the memory of one entry. The
  /// kind comes from the listing itself (Linux: d_type; Windows: the attributes), with a
  /// look at the entry only where the file system does not say. An entry added or removed
  /// while the pass runs may be visited or not. What `visit` throws passes through.
  void for_each_entry(const std::function<void(DirEntry&&)>& visit) const;

  /// Facts about the entry `name`, absent when nothing has the name.
  std::optional<EntryFacts> facts(std::string_view name) const;

  /// Opens the regular file `name` for reading, without following a link and without
  /// blocking (a FIFO opened here does not wait for a writer). A link, or anything but a
  /// regular file, is an error that says what was found: kind ErrorKind::filesystem_loop for a
  /// link, ErrorKind::invalid_input for the rest.
  UniqueHandle open_regular(std::string_view name, Links links = Links::refuse) const;

  /// The whole regular file `name` (see open_regular()), absent when nothing has the
  /// name. A file longer than `max_bytes` is an error of the kind ErrorKind::file_too_large; no
  /// more than `max_bytes` + 1 bytes are ever read.
  std::optional<std::string> read_file(std::string_view name, std::size_t max_bytes,
                                       Links links = Links::refuse) const;

  /// Creates a new empty file whose name is `prefix` followed by random letters and
  /// digits, exclusively (never an existing file, never through a link), accessible to
  /// its owner only (POSIX mode 0600 whatever the umask). The name cannot be predicted by
  /// another program.
  NewFile create_new(std::string_view prefix) const;

  /// Creates a file for scratch data that nobody else can open by name and that the
  /// system removes once the last handle on it is closed, however the processes holding
  /// it end (killed too): nothing is left behind. On Linux the file has no name at all
  /// (O_TMPFILE); where the file system cannot make such a file, it gets a fresh name
  /// (see create_new()) that is removed before this returns. On Windows it has a fresh
  /// name, visible while it is open, and is deleted on close. Throws os::Error.
  ScratchFile create_scratch() const;

  /// Opens the regular file `name` for reading and writing, creating it empty (mode 0600)
  /// when absent; an existing file is neither followed through a link nor truncated.
  UniqueHandle open_or_create(std::string_view name) const;

  /// Gives the entry `from` of this directory the name `to` in `target` (which may be
  /// this directory), in one step. A link is moved as the link itself, never followed.
  /// Both directories must lie on one file system.
  RenameOutcome rename(std::string_view from, const Dir& target, std::string_view to,
                       Replace replace) const;

  /// Removes the file (or link) `name`; false when nothing had the name.
  bool remove_file(std::string_view name) const;

  /// Removes the empty directory `name`; false when nothing had the name.
  bool remove_dir(std::string_view name) const;

  /// Removes the directory `name` with every entry in it; links in it are removed, never
  /// followed. Nothing having the name is not an error.
  void remove_tree(std::string_view name) const;

  /// Whether this directory belongs to the user this process acts as (POSIX: its owner is
  /// the effective user id; Windows: always, as a profile's directories admit their user
  /// alone). A program that keeps its files here refuses another user's directory rather
  /// than leave files in it its owner cannot use. Throws os::Error.
  bool owned_by_this_user() const;
  /// Makes the entries of this directory durable as they are now: a file renamed in or
  /// created here (its data flushed before, os::flush_to_disk()) is still found under its
  /// name after a crash or a power cut once this returns (POSIX fsync on the directory).
  /// On Windows, whose file systems write their directory changes through their own
  /// journal, there is nothing to do. A file system that cannot flush a directory is not
  /// an error. Throws os::Error. Blocks on the storage device.
  void flush() const;
  /// Makes this directory accessible to its owner only (POSIX mode 0700; nothing to do on
  /// Windows, where a profile's directories are private to their user already).
  void restrict_to_owner() const;

  /// The path this directory was opened by, for messages.
  const std::filesystem::path& path() const noexcept { return path_; }

  /// The path of the entry `name`, for messages.
  std::filesystem::path path_of(std::string_view name) const;

 private:
  // Watches the open directory itself rather than whatever its path names now.
  friend class DirWatch;

  Dir(UniqueHandle handle, std::filesystem::path path) noexcept
      : handle_(std::move(handle)), path_(std::move(path)) {}

  /// Calls `attempt` with a fresh name, `prefix` followed by twelve random letters and
  /// digits (os::random_name()), and again with a new one each time
  /// it returns false (something has the name already); returns the name it took. After
  /// 100 taken names throws os::Error of the kind ErrorKind::already_exists naming `what`; what
  /// `attempt` throws passes through. Blocks as `attempt` does.
  static std::string take_fresh_name(std::string_view prefix, std::string_view what,
                                     const std::function<bool(const std::string&)>& attempt);

  /// What the opening primitives below do when nothing has the name: throw the error
  /// (kind ErrorKind::not_found), or return nothing. Absence is an everyday answer (a tool run
  /// before its first use), and an exception costs more than the whole open.
  enum class Missing { error, absent };
  // The platform's primitives behind open(), open_dir() and open_regular(); an absent
  // result is an invalid handle for the last one.
  static std::optional<Dir> open_path(const std::filesystem::path& path, Missing missing);
  std::optional<Dir> open_entry_dir(std::string_view name, Links links, Missing missing) const;
  UniqueHandle open_entry_regular(std::string_view name, Links links, Missing missing) const;
  /// Gives the entry `name`, just made by this process, exactly `mode`, whatever the
  /// umask took from it (POSIX only). Throws os::Error naming `what`.
  void owner_only(const std::string& name, unsigned mode, const std::string& what) const;
  /// Throws `error` unless it says nothing has the name and `missing` allows that.
  static void throw_unless_absent(const Error& error, Missing missing);

  UniqueHandle handle_;
  std::filesystem::path path_;
};

}  // namespace os
