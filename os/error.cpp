/*
 * Turns a native error code into the text and the kind that callers see. The code is the only
 * state an Error adds to its base class, and kind(), description() and debug() work their answers
 * out from it again on each call. The message returned by what() is different: it is put together
 * once, in the constructor. The mapping from code to kind and the system's wording come from
 * error_kind() and error_description(), which each platform defines for itself.
 */
#include "os/error.hpp"

namespace os {

// Uses the parameter `code` for the message, because the base class is initialised before code_
// has a value.
Error::Error(std::string_view what, int code)
    : std::runtime_error(std::string(what) + ": " + debug_error(code)), code_(code) {}

std::string Error::debug() const {
  return debug_error(code_);
}

// On Linux, code 2 (ENOENT) gives "NotFound (os error 2: No such file or directory)". The code is
// printed as a signed int.
std::string debug_error(int code) {
  return std::string(error_kind_name(error_kind(code))) + " (os error " + std::to_string(code) +
         ": " + error_description(code) + ")";
}

ErrorKind Error::kind() const noexcept {
  return error_kind(code_);
}

std::string Error::description() const {
  return error_description(code_);
}

// The views point at string literals, so they stay valid for the whole run. With no default label,
// compilers that check switches over enums can report a kind that has no case; such a value ends
// up as "Other".
std::string_view error_kind_name(ErrorKind kind) noexcept {
  switch (kind) {
    case ErrorKind::not_found:
      return "NotFound";
    case ErrorKind::permission_denied:
      return "PermissionDenied";
    case ErrorKind::already_exists:
      return "AlreadyExists";
    case ErrorKind::interrupted:
      return "Interrupted";
    case ErrorKind::invalid_input:
      return "InvalidInput";
    case ErrorKind::not_a_directory:
      return "NotADirectory";
    case ErrorKind::is_a_directory:
      return "IsADirectory";
    case ErrorKind::storage_full:
      return "StorageFull";
    case ErrorKind::read_only_filesystem:
      return "ReadOnlyFilesystem";
    case ErrorKind::broken_pipe:
      return "BrokenPipe";
    case ErrorKind::timed_out:
      return "TimedOut";
    case ErrorKind::exec_format_error:
      return "ExecFormatError";
    case ErrorKind::argument_list_too_long:
      return "ArgumentListTooLong";
    case ErrorKind::out_of_memory:
      return "OutOfMemory";
    case ErrorKind::would_block:
      return "WouldBlock";
    case ErrorKind::no_child_process:
      return "NoChildProcess";
    case ErrorKind::invalid_filename:
      return "InvalidFilename";
    case ErrorKind::executable_file_busy:
      return "ExecutableFileBusy";
    case ErrorKind::bad_file_descriptor:
      return "BadFileDescriptor";
    case ErrorKind::filesystem_loop:
      return "FilesystemLoop";
    case ErrorKind::file_too_large:
      return "FileTooLarge";
    case ErrorKind::directory_not_empty:
      return "DirectoryNotEmpty";
    case ErrorKind::resource_busy:
      return "ResourceBusy";
    case ErrorKind::crosses_devices:
      return "CrossesDevices";
    case ErrorKind::invalid_data:
      return "InvalidData";
    case ErrorKind::unsupported:
      return "Unsupported";
    case ErrorKind::other:
      break;
  }
  return "Other";
}

}  // namespace os
