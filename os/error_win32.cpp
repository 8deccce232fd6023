#include <windows.h>

#include <cerrno>
#include <string>

#include "os/error.hpp"
#include "os/win32_text.hpp"

namespace os {

ErrorKind error_kind(int code) noexcept {
  // Win32 error codes are DWORDs; Error keeps them as int, the same bits.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return ErrorKind::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
      return ErrorKind::permission_denied;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return ErrorKind::already_exists;
    case ERROR_OPERATION_ABORTED:
      return ErrorKind::interrupted;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FLAGS:
      return ErrorKind::invalid_input;
    case ERROR_DIRECTORY:
      return ErrorKind::not_a_directory;
    case ERROR_DIR_NOT_EMPTY:
      return ErrorKind::directory_not_empty;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::storage_full;
    case ERROR_WRITE_PROTECT:
      return ErrorKind::read_only_filesystem;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return ErrorKind::broken_pipe;
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
      return ErrorKind::timed_out;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return ErrorKind::exec_format_error;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ErrorKind::out_of_memory;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::invalid_filename;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return ErrorKind::resource_busy;
    case ERROR_NOT_SAME_DEVICE:
      return ErrorKind::crosses_devices;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ErrorKind::filesystem_loop;
    case ERROR_FILE_TOO_LARGE:
      return ErrorKind::file_too_large;
    case ERROR_INVALID_DATA:
    case ERROR_NO_UNICODE_TRANSLATION:
      return ErrorKind::invalid_data;
    case ERROR_INVALID_HANDLE:
      return ErrorKind::bad_file_descriptor;
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return ErrorKind::unsupported;
    default:
      return ErrorKind::other;
  }
}

std::string error_description(int code) {
  wchar_t* message = nullptr;
  // The system's own text, in the user's language. FORMAT_MESSAGE_IGNORE_INSERTS: some
  // messages hold %1-style placeholders for which there are no arguments here.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || message == nullptr) {
    return "unknown error " + std::to_string(static_cast<DWORD>(code));
  }
  std::wstring_view text(message, length);
  // The messages end with a line break, which has no place inside the debug form.
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string utf8 = win32::narrow(text);
  LocalFree(message);
  return utf8;
}

int native_error_code(const std::error_code& ec) noexcept {
  if (ec.category() != std::generic_category()) return ec.value();
  // The C runtime, and std::filesystem on top of it, report errno values; the nearest
  // Win32 code keeps the kind and gives the system's own description.
  switch (ec.value()) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;  // what Windows says to opening a directory
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case EINTR:
      return ERROR_OPERATION_ABORTED;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBUSY:
      return ERROR_BUSY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case ENOSYS:
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

Error Error::last(std::string_view what) {
  // Read before anything else runs: building the message may make further system calls.
  const DWORD code = GetLastError();
  return Error(what, static_cast<int>(code));
}

Error Error::not_found(std::string_view what) {
  return Error(what, ERROR_FILE_NOT_FOUND);
}

Error Error::too_large(std::string_view what) {
  return Error(what, ERROR_FILE_TOO_LARGE);
}

Error Error::already_exists(std::string_view what) {
  return Error(what, ERROR_FILE_EXISTS);
}

}  // namespace os
