#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/error.hpp"
#include "os/file.hpp"
#include "os/handle.hpp"
#include "os/path_text.hpp"

namespace os {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string what = "write " + path_to_utf8_lossy(path);
  // O_CLOEXEC: a program started by another thread must not inherit the open file.
  UniqueHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file) throw Error::last(what);
  write_all(file, bytes, what);
  file.close(what);
}

std::FILE* open_output_file(const std::filesystem::path& path) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "write " + path_to_utf8_lossy(path);
  const std::string refused_what = what + " (not a regular file or a character device)";
  bool refused = false;
  UniqueHandle file(open_output_signal_safe(path.c_str(), refused));
  if (!file) {
    if (refused) throw Error(refused_what, errno);
    throw Error::last(what);
  }
  std::FILE* stream = ::fdopen(file.get(), "wb");
  if (!stream) throw Error::last(what);
  file.release();  // the stream owns it now
  return stream;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string what = "copy " + path_to_utf8_lossy(from) + " to " + path_to_utf8_lossy(to);
  UniqueHandle src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!src) throw Error::last(what);
  struct stat st {};
  if (::fstat(src.get(), &st) != 0) throw Error::last(what);
  // Opened close-on-exec: if another thread starts a program while the copy is open for
  // writing, the program must not keep it open, or running the copy would later fail with
  // "text file busy".
  UniqueHandle dst(
      ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777));
  if (!dst) throw Error::last(what);
  char buf[1 << 16];
  while (const std::size_t n = read_some(src, buf, sizeof buf, what)) {
    write_all(dst, std::string_view(buf, n), what);
  }
  // An existing file keeps its old mode through O_CREAT; set the source's explicitly.
  if (::fchmod(dst.get(), st.st_mode & 07777) != 0) throw Error::last(what);
  dst.close(what);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "rename " + path_to_utf8_lossy(from) + " to " + path_to_utf8_lossy(to);
  // rename() replaces `to` in one step, whoever has it open.
  if (std::rename(from.c_str(), to.c_str()) != 0) throw Error::last(what);
}

}  // namespace os
