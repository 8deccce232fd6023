// Win32 error codes: their kinds, the debug form with the system's description, the
// calling thread's last error, and errno-style codes translated to native ones.
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"

namespace {

void error_kinds_of_win32_codes() {
  struct Row {
    DWORD code;
    const char* kind;
  };
  const Row table[] = {
      {ERROR_FILE_NOT_FOUND, "NotFound"},
      {ERROR_PATH_NOT_FOUND, "NotFound"},
      {ERROR_ACCESS_DENIED, "PermissionDenied"},
      {ERROR_ALREADY_EXISTS, "AlreadyExists"},
      {ERROR_FILE_EXISTS, "AlreadyExists"},
      {ERROR_DIRECTORY, "NotADirectory"},
      {ERROR_BROKEN_PIPE, "BrokenPipe"},
      {ERROR_INVALID_PARAMETER, "InvalidInput"},
      {ERROR_INVALID_NAME, "InvalidFilename"},
      {ERROR_SHARING_VIOLATION, "ResourceBusy"},
      {ERROR_DISK_FULL, "StorageFull"},
      {ERROR_BAD_EXE_FORMAT, "ExecFormatError"},
      {12345, "Other"},
  };
  for (const Row& row : table) {
    harness::check_eq(std::string(os::error_kind(static_cast<int>(row.code))),
                      std::string(row.kind), std::to_string(row.code));
  }
}

void error_debug_form_has_the_system_description() {
  const std::string description = os::error_description(ERROR_FILE_NOT_FOUND);
  harness::check(!description.empty(), "the system describes the code");
  harness::check(description.find_first_of("\r\n") == std::string::npos,
                 "no line break in: " + description);
  const os::Error e("open x", ERROR_FILE_NOT_FOUND);
  harness::check_eq(e.debug(), "NotFound (os error 2: " + description + ")");
  harness::check_eq(std::string(e.what()), "open x: NotFound (os error 2: " + description + ")");

  SetLastError(ERROR_ACCESS_DENIED);
  const os::Error last = os::Error::last("x");
  harness::check_eq(last.code(), static_cast<int>(ERROR_ACCESS_DENIED), "Error::last");
  harness::check_eq(std::string(last.kind()), std::string("PermissionDenied"));
}

void error_errno_codes_become_native() {
  struct Row {
    std::error_code ec;
    int native;
    const char* kind;
  };
  const Row table[] = {
      {std::make_error_code(std::errc::no_such_file_or_directory), ERROR_FILE_NOT_FOUND,
       "NotFound"},
      {std::make_error_code(std::errc::permission_denied), ERROR_ACCESS_DENIED, "PermissionDenied"},
      {std::make_error_code(std::errc::file_exists), ERROR_ALREADY_EXISTS, "AlreadyExists"},
      {std::make_error_code(std::errc::not_a_directory), ERROR_DIRECTORY, "NotADirectory"},
      {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), ERROR_SHARING_VIOLATION,
       "ResourceBusy"},
  };
  for (const Row& row : table) {
    const int native = os::native_error_code(row.ec);
    harness::check_eq(native, row.native, row.ec.message());
    harness::check_eq(std::string(os::error_kind(native)), std::string(row.kind));
  }

  // std::filesystem reports this one as errno ENOTDIR.
  os::TempDir dir;
  os::write_file(dir.path() / "file", "x");
  try {
    os::create_directories(dir.path() / "file" / "sub");
    harness::fail("directories under a file were created");
  } catch (const os::Error& e) {
    harness::check_eq(std::string(e.kind()), std::string("NotADirectory"), e.what());
  }
}

const harness::Registration tests{
    harness::test("error::kinds_of_win32_codes", error_kinds_of_win32_codes),
    harness::test("error::debug_form_has_the_system_description",
                  error_debug_form_has_the_system_description),
    harness::test("error::errno_codes_become_native", error_errno_codes_become_native),
};

}  // namespace
