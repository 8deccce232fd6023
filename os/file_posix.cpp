#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/error.hpp"
#include "os/file.hpp"

namespace os {
namespace {

/// Closes a descriptor on every path out of a function.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  /// Closes now, reporting the error (a failed close can mean lost data).
  void close_checked(const std::string& what) {
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) throw Error::last(what);
  }
};

void write_all(int fd, const char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::last(what);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string what = "write " + path.string();
  // O_CLOEXEC: a program started by another thread must not inherit the open file.
  FdGuard f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (f.fd < 0) throw Error::last(what);
  write_all(f.fd, bytes.data(), bytes.size(), what);
  f.close_checked(what);
}

std::string read_file(const std::filesystem::path& path) {
  const std::string what = "read " + path.string();
  FdGuard f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) throw Error::last(what);
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::last(what);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string what = "copy " + from.string() + " to " + to.string();
  FdGuard src{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
  if (src.fd < 0) throw Error::last(what);
  struct stat st {};
  if (::fstat(src.fd, &st) != 0) throw Error::last(what);
  // Opened close-on-exec: if another thread starts a program while the copy is open for
  // writing, the program must not keep it open, or running the copy would later fail with
  // "text file busy".
  FdGuard dst{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777)};
  if (dst.fd < 0) throw Error::last(what);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(src.fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Error::last(what);
    }
    write_all(dst.fd, buf, static_cast<std::size_t>(n), what);
  }
  // An existing file keeps its old mode through O_CREAT; set the source's explicitly.
  if (::fchmod(dst.fd, st.st_mode & 07777) != 0) throw Error::last(what);
  dst.close_checked(what);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "rename " + from.string() + " to " + to.string();
  // rename() replaces `to` in one step, whoever has it open.
  if (std::rename(from.c_str(), to.c_str()) != 0) throw Error::last(what);
}

}  // namespace os
