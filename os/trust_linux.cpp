// Checking a file before it is run or believed, on Linux: the owner and mode bits of the
// open file, and a walk down its directories with O_PATH descriptors that follow no link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/error.hpp"
#include "os/final_path.hpp"
#include "os/path_text.hpp"
#include "os/trust.hpp"

namespace os {
namespace {

TrustFacts facts_of(const struct stat& st, bool directory) noexcept {
  TrustFacts facts;
  facts.right_kind = directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
  // The effective user is the one whose rights a program run from here would have.
  facts.owner_trusted = st.st_uid == ::geteuid() || st.st_uid == 0;
  facts.group_may_write = (st.st_mode & S_IWGRP) != 0;
  facts.others_may_write = (st.st_mode & S_IWOTH) != 0;
  facts.sticky = (st.st_mode & S_ISVTX) != 0;
  return facts;
}

struct stat stat_of(int fd, const std::string& what) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error::last(what);
  return st;
}

}  // namespace

std::optional<UniqueHandle> open_to_check(const std::filesystem::path& path) {
  const std::string what = "open " + path_to_utf8_lossy(path);
  // O_NONBLOCK: a FIFO in the file's place is opened at once instead of waiting for a
  // writer (the check then refuses it); O_NOCTTY: a terminal there never becomes this
  // process's; O_CLOEXEC: a program started meanwhile by another thread does not
  // inherit the descriptor.
  UniqueHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw Error::last(what);
  }
  return file;
}

std::optional<Distrust> find_distrust(NativeHandle file, const std::filesystem::path& path) {
  const std::string what = "check " + path_to_utf8_lossy(path);
  const struct stat file_stat = stat_of(file, what);
  if (const auto rule = judge(facts_of(file_stat, false), false)) return Distrust{path, *rule};

  // The directories the file is really in, every link resolved; the walk below proves
  // that this chain leads to the open file.
  const std::optional<std::filesystem::path> real = final_path(path);
  if (!real || !real->has_filename()) return Distrust{path, TrustRule::replaced};

  std::filesystem::path walked = real->root_path();
  // O_PATH opens a directory for *at() calls and fstat without needing read permission
  // on it; no data is read through these descriptors.
  UniqueHandle dir(::open(walked.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) throw Error::last(what + ": open " + walked.string());
  for (const std::filesystem::path& part : real->parent_path().relative_path()) {
    if (const auto rule = judge(facts_of(stat_of(dir.get(), what), true), true)) {
      return Distrust{walked, *rule};
    }
    walked /= part;
    // Each directory is opened from the one checked before it, following no link: once
    // a directory is known to be changeable by nobody else, what it holds under a name
    // stays what it is, so a link swapped in anywhere is refused rather than followed.
    UniqueHandle next(
        ::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link or something other than a directory where a directory was a moment ago.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
        return Distrust{walked, TrustRule::replaced};
      }
      throw Error::last(what + ": open " + walked.string());
    }
    dir = std::move(next);
  }
  if (const auto rule = judge(facts_of(stat_of(dir.get(), what), true), true)) {
    return Distrust{walked, *rule};
  }

  // The checked directory must hold the open file itself under its name, not a link to
  // it nor another file.
  struct stat entry {};
  if (::fstatat(dir.get(), real->filename().c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Distrust{path, TrustRule::replaced};
    throw Error::last(what);
  }
  if (entry.st_dev != file_stat.st_dev || entry.st_ino != file_stat.st_ino) {
    return Distrust{path, TrustRule::replaced};
  }
  return std::nullopt;
}

}  // namespace os
