#include <cerrno>
#include <cstring>
#include <string>

#include "os/error.hpp"

namespace os {

ErrorKind error_kind(int code) noexcept {
  switch (code) {
    case ENOENT:
      return ErrorKind::not_found;
    case EACCES:
    case EPERM:
      return ErrorKind::permission_denied;
    case EEXIST:
      return ErrorKind::already_exists;
    case EINTR:
      return ErrorKind::interrupted;
    case EINVAL:
      return ErrorKind::invalid_input;
    case ENOTDIR:
      return ErrorKind::not_a_directory;
    case EISDIR:
      return ErrorKind::is_a_directory;
    case ENOSPC:
      return ErrorKind::storage_full;
    case EROFS:
      return ErrorKind::read_only_filesystem;
    case EPIPE:
      return ErrorKind::broken_pipe;
    case ETIMEDOUT:
      return ErrorKind::timed_out;
    case ENOEXEC:
      return ErrorKind::exec_format_error;
    case E2BIG:
      return ErrorKind::argument_list_too_long;
    case ENOMEM:
      return ErrorKind::out_of_memory;
    case EAGAIN:
      return ErrorKind::would_block;
    case ECHILD:
      return ErrorKind::no_child_process;
    case ENAMETOOLONG:
      return ErrorKind::invalid_filename;
    case ETXTBSY:
      return ErrorKind::executable_file_busy;
    case EBADF:
      return ErrorKind::bad_file_descriptor;
    case ELOOP:
      return ErrorKind::filesystem_loop;
    case EFBIG:
      return ErrorKind::file_too_large;
    case ENOTEMPTY:
      return ErrorKind::directory_not_empty;
    default:
      return ErrorKind::other;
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
