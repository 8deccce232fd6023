#include <windows.h>

#include <cerrno>
#include <string>

#include "os/error.hpp"
#include "os/win32_text.hpp"

namespace os {

std::string_view error_kind(int code) noexcept {
  // Win32 error codes are DWORDs; Error keeps them as int, the same bits.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_MOD_NOT_FOUND:
      return "NotFound";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_NETWORK_ACCESS_DENIED:
      return "PermissionDenied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return "AlreadyExists";
    case ERROR_OPERATION_ABORTED:
      return "Interrupted";
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FLAGS:
      return "InvalidInput";
    case ERROR_DIRECTORY:
      return "NotADirectory";
    case ERROR_DIR_NOT_EMPTY:
      return "DirectoryNotEmpty";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "StorageFull";
    case ERROR_WRITE_PROTECT:
      return "ReadOnlyFilesystem";
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return "BrokenPipe";
    case ERROR_TIMEOUT:
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
      return "TimedOut";
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      return "ExecFormatError";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "OutOfMemory";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return "InvalidFilename";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_BUSY:
      return "ResourceBusy";
    case ERROR_NOT_SAME_DEVICE:
      return "CrossesDevices";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "FilesystemLoop";
    case ERROR_FILE_TOO_LARGE:
      return "FileTooLarge";
    case ERROR_INVALID_DATA:
    case ERROR_NO_UNICODE_TRANSLATION:
      return "InvalidData";
    case ERROR_INVALID_HANDLE:
      return "BadFileDescriptor";
    case ERROR_CALL_NOT_IMPLEMENTED:
    case ERROR_NOT_SUPPORTED:
      return "Unsupported";
    default:
      return "Other";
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
