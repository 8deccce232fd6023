#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "os/error.hpp"
#include "os/file.hpp"
#include "os/handle.hpp"
#include "os/path_text.hpp"
#include "win32_move.hpp"

namespace os {
namespace {

/// Opens `path` with the given access and disposition. No security attributes, so the
/// handle is not inheritable: a program that another thread starts meanwhile with
/// inheritance on must not keep the file open. Every kind of sharing is allowed, as
/// POSIX would: others may read, write, rename or delete the file while it is open here.
UniqueHandle open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return UniqueHandle(CreateFileW(path.c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string what = "write " + path_to_utf8_lossy(path);
  // CREATE_ALWAYS creates the file or truncates an existing one.
  UniqueHandle file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file) throw Error::last(what);
  write_all(file, bytes, what);
  file.close(what);
}

std::FILE* open_output_file(const std::filesystem::path& path) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "write " + path_to_utf8_lossy(path);
  // OPEN_ALWAYS, not CREATE_ALWAYS: a device must not be truncated; a named pipe without
  // a server fails at once rather than waiting.
  UniqueHandle file = open_file(path, GENERIC_WRITE, OPEN_ALWAYS);
  if (!file) throw Error::last(what);
  const DWORD type = GetFileType(file.get());
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
    throw Error(what + " (not a regular file or a character device)", ERROR_INVALID_PARAMETER);
  }
  if (type == FILE_TYPE_DISK && !SetEndOfFile(file.get())) throw Error::last(what);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_BINARY | _O_WRONLY);
  if (fd < 0) throw Error(what, ERROR_TOO_MANY_OPEN_FILES);
  file.release();  // the descriptor owns it now
  std::FILE* stream = _fdopen(fd, "wb");
  if (!stream) {
    _close(fd);
    throw Error(what, ERROR_NOT_ENOUGH_MEMORY);
  }
  return stream;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "copy " + path_to_utf8_lossy(from) + " to " + path_to_utf8_lossy(to);
  // CopyFileW replaces an existing destination (bFailIfExists FALSE) and carries the
  // attributes over; whether a file can be run depends on its name, not on a mode. The
  // handles it opens internally are not inheritable.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) throw Error::last(what);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string what = "rename " + path_to_utf8_lossy(from) + " to " + path_to_utf8_lossy(to);
  const DWORD error = win32::move_file_waiting(from, to, MOVEFILE_REPLACE_EXISTING);
  if (error != ERROR_SUCCESS) throw Error(what, static_cast<int>(error));
}

bool is_open_for_writing(const UniqueHandle& handle) noexcept {
  // The same file opened once more, for reading, with sharing that admits readers and
  // deleters but no writer: while another handle has write access the open fails with
  // ERROR_SHARING_VIOLATION. No security attributes: not inherited.
  const UniqueHandle probe(
      ReOpenFile(handle.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, 0));
  if (probe) return false;
  // Any other refusal means it cannot be told.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace os
