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

// Checks a selection of rows from the Win32 table, including pairs of codes that share a kind,
// such as ERROR_ALREADY_EXISTS and ERROR_FILE_EXISTS. The last row, 12345, has no case there and
// must come out as `other`.
void error_kinds_of_win32_codes() {
  struct Row {
    DWORD code;
    os::ErrorKind kind;
  };
  const Row table[] = {
      {ERROR_FILE_NOT_FOUND, os::ErrorKind::not_found},
      {ERROR_PATH_NOT_FOUND, os::ErrorKind::not_found},
      {ERROR_ACCESS_DENIED, os::ErrorKind::permission_denied},
      {ERROR_ALREADY_EXISTS, os::ErrorKind::already_exists},
      {ERROR_FILE_EXISTS, os::ErrorKind::already_exists},
      {ERROR_DIRECTORY, os::ErrorKind::not_a_directory},
      {ERROR_BROKEN_PIPE, os::ErrorKind::broken_pipe},
      {ERROR_INVALID_PARAMETER, os::ErrorKind::invalid_input},
      {ERROR_INVALID_NAME, os::ErrorKind::invalid_filename},
      {ERROR_SHARING_VIOLATION, os::ErrorKind::resource_busy},
      {ERROR_DISK_FULL, os::ErrorKind::storage_full},
      {ERROR_BAD_EXE_FORMAT, os::ErrorKind::exec_format_error},
      {12345, os::ErrorKind::other},
  };
  for (const Row& row : table) {
    // The code is passed as text too, so that a failure can be traced to its row.
    harness::check_eq(os::error_kind(static_cast<int>(row.code)), row.kind,
                      std::to_string(row.code));
  }
}

void error_debug_form_has_the_system_description() {
  // The description is asked for at run time instead of being written out, because Windows words
  // it in the user's language. Only the kind's name, the number 2 and the punctuation are fixed in
  // the expected strings below.
  const std::string description = os::error_description(ERROR_FILE_NOT_FOUND);
  harness::check(!description.empty(), "the system describes the code");
  // FormatMessageW ends its messages with a line break, which error_description() trims; left in,
  // it would split the debug form before its closing bracket.
  harness::check(description.find_first_of("\r\n") == std::string::npos,
                 "no line break in: " + description);
  const os::Error e("open x", ERROR_FILE_NOT_FOUND);
  harness::check_eq(e.debug(), "NotFound (os error 2: " + description + ")");
  harness::check_eq(std::string(e.what()), "open x: NotFound (os error 2: " + description + ")");

  // Sets the thread's last error by hand. Error::last() must come directly after it, since another
  // system call in between could overwrite the value.
  SetLastError(ERROR_ACCESS_DENIED);
  const os::Error last = os::Error::last("x");
  harness::check_eq(last.code(), static_cast<int>(ERROR_ACCESS_DENIED), "Error::last");
  harness::check_eq(last.kind(), os::ErrorKind::permission_denied);
}

// Follows the path of an error from std::filesystem: native_error_code() first, then error_kind()
// on its result.
void error_errno_codes_become_native() {
  struct Row {
    std::error_code ec;
    int native;
    os::ErrorKind kind;
  };
  // The category decides the path. Codes made from std::errc are in the generic category and get
  // translated: EEXIST is 17 and becomes ERROR_ALREADY_EXISTS, 183. Passed on as it is, 17 would
  // read as ERROR_NOT_SAME_DEVICE and give the kind crosses_devices. The last row is in the system
  // category, so its value must come back unchanged.
  const Row table[] = {
      {std::make_error_code(std::errc::no_such_file_or_directory), ERROR_FILE_NOT_FOUND,
       os::ErrorKind::not_found},
      {std::make_error_code(std::errc::permission_denied), ERROR_ACCESS_DENIED,
       os::ErrorKind::permission_denied},
      {std::make_error_code(std::errc::file_exists), ERROR_ALREADY_EXISTS,
       os::ErrorKind::already_exists},
      {std::make_error_code(std::errc::not_a_directory), ERROR_DIRECTORY,
       os::ErrorKind::not_a_directory},
      {std::error_code(ERROR_SHARING_VIOLATION, std::system_category()), ERROR_SHARING_VIOLATION,
       os::ErrorKind::resource_busy},
  };
  for (const Row& row : table) {
    const int native = os::native_error_code(row.ec);
    harness::check_eq(native, row.native, row.ec.message());
    harness::check_eq(os::error_kind(native), row.kind, row.ec.message());
  }

  // std::filesystem reports this one as errno ENOTDIR.
  os::TempDir dir;
  // "file" is a regular file, so "sub" cannot be created beneath it.
  os::write_file(dir.path() / "file", "x");
  try {
    os::create_directories(dir.path() / "file" / "sub");
    harness::fail("directories under a file were created");
  } catch (const os::Error& e) {
    // Compares the kind and not the text, which varies with the system's language; what() only
    // serves as the failure message.
    harness::check_eq(e.kind(), os::ErrorKind::not_a_directory, e.what());
  }
}

const harness::Registration tests{
    harness::test("error::kinds_of_win32_codes", error_kinds_of_win32_codes),
    harness::test("error::debug_form_has_the_system_description",
                  error_debug_form_has_the_system_description),
    harness::test("error::errno_codes_become_native", error_errno_codes_become_native),
};

}  // namespace
