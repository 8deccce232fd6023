// Dir on Linux: a directory descriptor and the *at() calls relative to it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "os/dir.hpp"
#include "os/error.hpp"

namespace os {
namespace {

std::string text(std::string_view name) {
  return std::string(name);
}

EntryKind kind_of(mode_t mode) noexcept {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// What was found instead of a regular file, for the error message.
const char* description_of(mode_t mode) noexcept {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

[[noreturn]] void refuse_kind(const std::string& what, mode_t mode) {
  // ELOOP is what the system itself says when O_NOFOLLOW meets a link.
  if (S_ISLNK(mode)) throw Error(what + " (a symbolic link, which is not followed)", ELOOP);
  throw Error(what + " (" + description_of(mode) + ", not a regular file)", EINVAL);
}

struct stat stat_of(int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error::last(what);
  return st;
}

}  // namespace

void Dir::owner_only(const std::string& name, unsigned mode, const std::string& what) const {
  // fchmodat: mkdirat's mode passes through the umask, and a strict one (0277) would make
  // a directory its owner cannot add entries to. The entry was made just now by this
  // call's caller, in a directory only its owner may change.
  if (::fchmodat(handle_.get(), name.c_str(), mode, 0) != 0) throw Error::last(what);
}

std::optional<Dir> Dir::open_path(const std::filesystem::path& path, Missing missing) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "open directory " + path.string();
  // O_CLOEXEC: a program started meanwhile must not inherit the descriptor.
  UniqueHandle fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    throw_unless_absent(Error::last(what), missing);
    return std::nullopt;
  }
  return Dir(std::move(fd), path);
}

std::optional<Dir> Dir::open_entry_dir(std::string_view name, Links links, Missing missing) const {
  const std::string what = "open directory " + path_of(name).string();
  // O_NOFOLLOW refuses a link in the last component with ELOOP; O_DIRECTORY refuses
  // anything else that is not a directory with ENOTDIR.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  UniqueHandle fd(::openat(handle_.get(), text(name).c_str(), flags));
  if (!fd) {
    const int error = errno;
    // With both flags Linux answers ENOTDIR for a link; say what is there.
    struct stat st {};
    if (links == Links::refuse && (error == ENOTDIR || error == ELOOP) &&
        ::fstatat(handle_.get(), text(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      throw Error(what + " (a symbolic link, which is not followed)", ELOOP);
    }
    throw_unless_absent(Error(what, error), missing);
    return std::nullopt;
  }
  return Dir(std::move(fd), path_of(name));
}

bool Dir::make_dir(std::string_view name) const {
  const std::string what = "create directory " + path_of(name).string();
  // mkdirat never follows a link at the name: an existing link is EEXIST like any entry.
  if (::mkdirat(handle_.get(), text(name).c_str(), 0700) == 0) {
    owner_only(text(name), 0700, what);
    return true;
  }
  if (errno == EEXIST) return false;
  throw Error::last(what);
}

void Dir::for_each_entry(const std::function<void(DirEntry&&)>& visit) const {
  const std::string what = "list directory " + path_.string();
  // A descriptor of its own: fdopendir takes it over, and its reading position must not
  // be shared with this object's.
  UniqueHandle fd(::openat(handle_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw Error::last(what);
  DIR* stream = ::fdopendir(fd.get());
  if (stream == nullptr) throw Error::last(what);
  fd.release();  // closedir closes it now
  // Closed however the pass ends, `visit` throwing too.
  const std::unique_ptr<DIR, int (*)(DIR*)> open_stream(stream, ::closedir);
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind = EntryKind::other;
    switch (entry->d_type) {
      case DT_REG:
        kind = EntryKind::file;
        break;
      case DT_DIR:
        kind = EntryKind::directory;
        break;
      case DT_LNK:
        kind = EntryKind::link;
        break;
      case DT_UNKNOWN: {
        // Some file systems do not say; ask without following a link. An entry gone
        // since the listing is skipped.
        struct stat st {};
        if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of(st.st_mode);
        break;
      }
      default:
        break;
    }
    visit(DirEntry{std::string(name), kind});
  }
  if (error != 0) throw Error(what, error);
}

std::optional<EntryFacts> Dir::facts(std::string_view name) const {
  const std::string what = "inspect " + path_of(name).string();
  struct stat st {};
  if (::fstatat(handle_.get(), text(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw Error::last(what);
  }
  const std::int64_t modified =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return EntryFacts{kind_of(st.st_mode), static_cast<std::uint64_t>(st.st_size), modified};
}

UniqueHandle Dir::open_entry_regular(std::string_view name, Links links, Missing missing) const {
  const std::string what = "read " + path_of(name).string();
  const std::string entry = text(name);
  // Looked at first, so that a device or FIFO is never opened at all (opening some
  // devices has effects of its own).
  struct stat before {};
  const int stat_flags = links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(handle_.get(), entry.c_str(), &before, stat_flags) != 0) {
    throw_unless_absent(Error::last(what), missing);
    return UniqueHandle();
  }
  if (!S_ISREG(before.st_mode)) refuse_kind(what, before.st_mode);
  // O_NONBLOCK: should a FIFO have taken the file's place since, the open does not wait
  // for a writer; O_NOCTTY: a terminal never becomes this process's controlling one.
  const int flags =
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == Links::refuse ? O_NOFOLLOW : 0);
  UniqueHandle fd(::openat(handle_.get(), entry.c_str(), flags));
  if (!fd) {
    // Gone since it was looked at (another process took it): absent, as above.
    throw_unless_absent(Error::last(what), missing);
    return UniqueHandle();
  }
  const struct stat st = stat_of(fd.get(), what);
  if (!S_ISREG(st.st_mode)) refuse_kind(what, st.st_mode);
  return fd;
}

UniqueHandle Dir::open_or_create(std::string_view name) const {
  const std::string what = "open " + path_of(name).string();
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  UniqueHandle fd(::openat(handle_.get(), text(name).c_str(), flags, 0600));
  if (!fd) {
    const int error = errno;
    struct stat st {};
    // ELOOP: a link has the name; say so in the terms of the other refusals.
    if (error == ELOOP &&
        ::fstatat(handle_.get(), text(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      refuse_kind(what, st.st_mode);
    }
    throw Error(what, error);
  }
  const struct stat st = stat_of(fd.get(), what);
  if (!S_ISREG(st.st_mode)) refuse_kind(what, st.st_mode);
  // fchmod: made under a strict umask (0277), now or by an earlier run, the file would
  // not let its owner write it.
  if ((st.st_mode & 0600) != 0600 && ::fchmod(fd.get(), (st.st_mode & 07777) | 0600) != 0) {
    throw Error::last(what);
  }
  return fd;
}

NewFile Dir::create_new(std::string_view prefix) const {
  const std::string what = "create a new file in " + path_.string();
  UniqueHandle fd;
  std::string name = take_fresh_name(prefix, what, [&](const std::string& candidate) {
    // O_EXCL with O_CREAT never opens an existing entry and never follows a link.
    fd = UniqueHandle(::openat(handle_.get(), candidate.c_str(),
                               O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) {
      // fchmod: the mode given to openat passes through the umask; a strict one (0277)
      // would leave a file its owner cannot write.
      if (::fchmod(fd.get(), 0600) != 0) throw Error::last(what);
      return true;
    }
    if (errno != EEXIST) throw Error::last(what);
    return false;
  });
  return NewFile{std::move(name), std::move(fd)};
}

ScratchFile Dir::create_scratch() const {
  const std::string what = "create a scratch file in " + path_.string();
  // O_TMPFILE: a file without a name, removed by the kernel with its last descriptor.
  UniqueHandle writer(::openat(handle_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (writer) {
    // A second open file description, with a position of its own (dup() would share
    // one), through /proc: an unnamed file has no other name to open.
    const std::string self = "/proc/self/fd/" + std::to_string(writer.get());
    UniqueHandle reader(::open(self.c_str(), O_RDONLY | O_CLOEXEC));
    if (reader) return ScratchFile{std::move(writer), std::move(reader)};
    // No /proc here: a named file serves, as below.
  } else if (errno != EOPNOTSUPP && errno != EISDIR) {
    throw Error::last(what);
  }
  // The file system has no unnamed files (EOPNOTSUPP; EISDIR from kernels that do not
  // know the flag): a fresh name, open twice and removed at once.
  NewFile file = create_new(".scratch");
  UniqueHandle reader(
      ::openat(handle_.get(), file.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  const int open_error = errno;
  if (::unlinkat(handle_.get(), file.name.c_str(), 0) != 0) throw Error::last(what);
  if (!reader) throw Error(what, open_error);
  return ScratchFile{std::move(file.handle), std::move(reader)};
}

std::string Dir::make_new_dir(std::string_view prefix) const {
  const std::string what = "create a new directory in " + path_.string();
  return take_fresh_name(prefix, what, [&](const std::string& candidate) {
    // mkdirat() never reuses an existing entry: EEXIST says the name is taken.
    if (::mkdirat(handle_.get(), candidate.c_str(), 0700) == 0) {
      owner_only(candidate, 0700, what);
      return true;
    }
    if (errno != EEXIST) throw Error::last(what);
    return false;
  });
}

RenameOutcome Dir::rename(std::string_view from, const Dir& target, std::string_view to,
                          Replace replace) const {
  const std::string what =
      "rename " + path_of(from).string() + " to " + target.path_of(to).string();
  const std::string old_name = text(from);
  const std::string new_name = text(to);
  const unsigned flags = replace == Replace::no ? RENAME_NOREPLACE : 0;
  if (::renameat2(handle_.get(), old_name.c_str(), target.handle_.get(), new_name.c_str(), flags) ==
      0) {
    return RenameOutcome::moved;
  }
  int error = errno;
  if (error == EINVAL && replace == Replace::no) {
    // A file system without RENAME_NOREPLACE: look, then rename. Not atomic there, but
    // the one way left.
    struct stat st {};
    if (::fstatat(target.handle_.get(), new_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return RenameOutcome::target_exists;
    }
    if (::renameat(handle_.get(), old_name.c_str(), target.handle_.get(), new_name.c_str()) == 0) {
      return RenameOutcome::moved;
    }
    error = errno;
  }
  if (error == ENOENT) return RenameOutcome::source_missing;
  // A directory cannot replace a directory that has entries: EEXIST or ENOTEMPTY.
  if (replace == Replace::no && (error == EEXIST || error == ENOTEMPTY)) {
    return RenameOutcome::target_exists;
  }
  throw Error(what, error);
}

bool Dir::remove_file(std::string_view name) const {
  const std::string what = "remove " + path_of(name).string();
  // unlinkat removes a link itself, never what it names.
  if (::unlinkat(handle_.get(), text(name).c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  throw Error::last(what);
}

bool Dir::remove_dir(std::string_view name) const {
  const std::string what = "remove directory " + path_of(name).string();
  if (::unlinkat(handle_.get(), text(name).c_str(), AT_REMOVEDIR) == 0) return true;
  if (errno == ENOENT) return false;
  throw Error::last(what);
}

bool Dir::owned_by_this_user() const {
  // fstat on the open directory, geteuid: the user whose files this process would make.
  return stat_of(handle_.get(), "inspect " + path_.string()).st_uid == ::geteuid();
}

void Dir::flush() const {
  const std::string what = "flush directory " + path_.string();
  for (;;) {
    // fsync on the directory itself: the names created, renamed in or removed here reach
    // the device; the files' own data is flushed separately.
    if (::fsync(handle_.get()) == 0) return;
    // EINVAL, EROFS: a file system that cannot flush a directory has nothing to lose by it.
    if (errno == EINVAL || errno == EROFS) return;
    if (errno != EINTR) throw Error::last(what);
  }
}

void Dir::restrict_to_owner() const {
  const std::string what = "restrict access to " + path_.string();
  const struct stat st = stat_of(handle_.get(), what);
  if ((st.st_mode & 07777) == 0700) return;
  if (::fchmod(handle_.get(), 0700) != 0) throw Error::last(what);
}

}  // namespace os
