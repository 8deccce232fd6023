// Error model of the os library: every operation that can fail throws os::Error,
// which carries the operating system's error code and renders it in a debug form
// (kind, code and the system's description). Nothing here returns sentinel values.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace os {

/// An operating-system error. Copyable, immutable, safe to share between threads.
class Error : public std::runtime_error {
 public:
  /// `what` names the operation that failed; `code` is the native error number
  /// (errno on POSIX, GetLastError() on Windows).
  Error(std::string_view what, int code);

  /// The native error number.
  int code() const noexcept { return code_; }
  /// A short name of the error's kind, such as "NotFound" or "PermissionDenied".
  std::string_view kind() const noexcept;
  /// The system's description of the code.
  std::string description() const;
  /// The debug form: `{kind} (os error {code}: {description})`.
  std::string debug() const;

  /// The error of the calling thread's last failed system call (errno / GetLastError()).
  static Error last(std::string_view what);
  /// An error of the kind "NotFound" (ENOENT / ERROR_FILE_NOT_FOUND): nothing has the name.
  static Error not_found(std::string_view what);
  /// An error of the kind "FileTooLarge" (EFBIG / ERROR_FILE_TOO_LARGE): `what` went past
  /// a size limit.
  static Error too_large(std::string_view what);
  /// An error of the kind "AlreadyExists" (EEXIST / ERROR_FILE_EXISTS): something has the
  /// name already.
  static Error already_exists(std::string_view what);

 private:
  int code_;
};

/// Debug form of a native error code without an operation name.
std::string debug_error(int code);

/// A short name of the kind of a native error code ("NotFound", "Other", ...).
std::string_view error_kind(int code) noexcept;

/// The system's description of a native error code.
std::string error_description(int code);

/// The native error code behind `ec`, for errors that arrive as a std::error_code (from
/// std::filesystem). The system category holds native codes already; a generic (errno)
/// code is translated to the nearest native one where those differ (Windows).
int native_error_code(const std::error_code& ec) noexcept;

}  // namespace os
