#include <cerrno>
#include <cstring>
#include <string>

#include "os/error.hpp"

namespace os {

std::string_view error_kind(int code) noexcept {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EEXIST:
      return "AlreadyExists";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case EPIPE:
      return "BrokenPipe";
    case ETIMEDOUT:
      return "TimedOut";
    case ENOEXEC:
      return "ExecFormatError";
    case E2BIG:
      return "ArgumentListTooLong";
    case ENOMEM:
      return "OutOfMemory";
    case EAGAIN:
      return "WouldBlock";
    case ECHILD:
      return "NoChildProcess";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case ETXTBSY:
      return "ExecutableFileBusy";
    case EBADF:
      return "BadFileDescriptor";
    case ELOOP:
      return "FilesystemLoop";
    case EFBIG:
      return "FileTooLarge";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    default:
      return "Other";
  }
}

namespace {

// strerror_r comes in two forms, told apart by their results: the POSIX one returns 0 and
// fills the buffer; the GNU one (glibc, where g++ defines _GNU_SOURCE) returns the text,
// which may be a static string instead of the buffer. Only one of these is called.
[[maybe_unused]] std::string description_from(int rc, const char* buffer, int code) {
  if (rc == 0) return buffer;
  return "unknown error " + std::to_string(code);
}
[[maybe_unused]] std::string description_from(const char* text, const char*, int) {
  return text;
}

}  // namespace

std::string error_description(int code) {
  char buffer[256] = {};
  return description_from(::strerror_r(code, buffer, sizeof buffer), buffer, code);
}

Error Error::last(std::string_view what) {
  return Error(what, errno);
}

Error Error::not_found(std::string_view what) {
  return Error(what, ENOENT);
}

Error Error::too_large(std::string_view what) {
  return Error(what, EFBIG);
}

Error Error::already_exists(std::string_view what) {
  return Error(what, EEXIST);
}

// Native codes are errno values here, in both categories.
int native_error_code(const std::error_code& ec) noexcept {
  return ec.value();
}

}  // namespace os
