// Error model of the os library: every operation that can fail throws os::Error,
// which carries the operating system's error code and renders it in a debug form
// (kind, code and the system's description). Nothing here returns sentinel values.
// Callers tell failures apart by their kind, an os::ErrorKind value, never by text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace os {

/// What kind of failure a native error code stands for, the same on every platform. Each
/// platform maps its codes to these once (error_posix.cpp, error_win32.cpp); a kind a
/// platform never produces is still a value here, so code that tests for it compiles
/// everywhere.
enum class ErrorKind {
  not_found,               ///< nothing has the name (ENOENT, ERROR_FILE_NOT_FOUND, ...)
  permission_denied,       ///< EACCES, EPERM, ERROR_ACCESS_DENIED, ...
  already_exists,          ///< EEXIST, ERROR_ALREADY_EXISTS, ERROR_FILE_EXISTS
  interrupted,             ///< EINTR, ERROR_OPERATION_ABORTED
  invalid_input,           ///< EINVAL, ERROR_INVALID_PARAMETER, ...
  not_a_directory,         ///< ENOTDIR, ERROR_DIRECTORY
  is_a_directory,          ///< EISDIR
  storage_full,            ///< ENOSPC, ERROR_DISK_FULL, ...
  read_only_filesystem,    ///< EROFS, ERROR_WRITE_PROTECT
  broken_pipe,             ///< EPIPE, ERROR_BROKEN_PIPE, ERROR_NO_DATA
  timed_out,               ///< ETIMEDOUT, ERROR_TIMEOUT, ...
  exec_format_error,       ///< ENOEXEC, ERROR_BAD_EXE_FORMAT, ...
  argument_list_too_long,  ///< E2BIG
  out_of_memory,           ///< ENOMEM, ERROR_NOT_ENOUGH_MEMORY, ...
  would_block,             ///< EAGAIN
  no_child_process,        ///< ECHILD
  invalid_filename,        ///< ENAMETOOLONG, ERROR_INVALID_NAME, ...
  executable_file_busy,    ///< ETXTBSY
  bad_file_descriptor,     ///< EBADF, ERROR_INVALID_HANDLE
  filesystem_loop,         ///< ELOOP, ERROR_CANT_RESOLVE_FILENAME
  file_too_large,          ///< EFBIG, ERROR_FILE_TOO_LARGE
  directory_not_empty,     ///< ENOTEMPTY, ERROR_DIR_NOT_EMPTY
  resource_busy,           ///< ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION, ERROR_BUSY
  crosses_devices,         ///< ERROR_NOT_SAME_DEVICE
  invalid_data,            ///< ERROR_INVALID_DATA, ERROR_NO_UNICODE_TRANSLATION
  unsupported,             ///< ERROR_CALL_NOT_IMPLEMENTED, ERROR_NOT_SUPPORTED
  other,                   ///< any other code
};

/// The name of `kind` in messages and in the debug form, such as "NotFound" or
/// "PermissionDenied". Pure; thread-safe.
std::string_view error_kind_name(ErrorKind kind) noexcept;

/// An operating-system error. Copyable, immutable, safe to share between threads.
class Error : public std::runtime_error {
 public:
  /// `what` names the operation that failed; `code` is the native error number
  /// (errno on POSIX, GetLastError() on Windows).
  Error(std::string_view what, int code);

  /// The native error number.
  int code() const noexcept { return code_; }
  /// The error's kind, from its native code (error_kind()).
  ErrorKind kind() const noexcept;
  /// The system's description of the code.
  std::string description() const;
  /// The debug form: `{kind} (os error {code}: {description})`.
  std::string debug() const;

  /// The error of the calling thread's last failed system call (errno / GetLastError()).
  static Error last(std::string_view what);
  /// An error of the kind ErrorKind::not_found (ENOENT / ERROR_FILE_NOT_FOUND): nothing has the
  /// name.
  static Error not_found(std::string_view what);
  /// An error of the kind ErrorKind::file_too_large (EFBIG / ERROR_FILE_TOO_LARGE): `what` went
  /// past a size limit.
  static Error too_large(std::string_view what);
  /// An error of the kind ErrorKind::already_exists (EEXIST / ERROR_FILE_EXISTS): something has the
  /// name already.
  static Error already_exists(std::string_view what);

 private:
  int code_;
};

/// Debug form of a native error code without an operation name.
std::string debug_error(int code);

/// The kind of a native error code (ErrorKind::other for a code this platform's table does
/// not name). Pure; thread-safe.
ErrorKind error_kind(int code) noexcept;

/// The system's description of a native error code.
std::string error_description(int code);

/// The native error code behind `ec`, for errors that arrive as a std::error_code (from
/// std::filesystem). The system category holds native codes already; a generic (errno)
/// code is translated to the nearest native one where those differ (Windows).
int native_error_code(const std::error_code& ec) noexcept;

}  // namespace os
