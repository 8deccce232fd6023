#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "os/error.hpp"
#include "os/file.hpp"
#include "os/win32_text.hpp"

namespace os {
namespace {

/// Closes a handle on every path out of a function.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (valid()) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  /// Closes now, reporting the error (a failed close can mean lost data).
  void close_checked(const std::string& what) {
    const HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) throw Error::last(what);
  }

 private:
  HANDLE handle_;
};

/// Opens `path` with the given access and disposition. No security attributes, so the
/// handle is not inheritable: a program that another thread starts meanwhile with
/// inheritance on must not keep the file open. Every kind of sharing is allowed, as
/// POSIX would: others may read, write, rename or delete the file while it is open here.
FileHandle open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  return FileHandle(CreateFileW(path.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

void write_all(HANDLE file, const char* data, std::size_t size, const std::string& what) {
  while (size > 0) {
    // WriteFile takes a DWORD count; larger buffers go in pieces.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, data, piece, &written, nullptr)) throw Error::last(what);
    data += written;
    size -= written;
  }
}

}  // namespace

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  const std::string what = "write " + win32::utf8_path(path);
  // CREATE_ALWAYS creates the file or truncates an existing one.
  FileHandle file = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
  if (!file.valid()) throw Error::last(what);
  write_all(file.get(), bytes.data(), bytes.size(), what);
  file.close_checked(what);
}

std::string read_file(const std::filesystem::path& path) {
  const std::string what = "read " + win32::utf8_path(path);
  FileHandle file = open_file(path, GENERIC_READ, OPEN_EXISTING);
  if (!file.valid()) throw Error::last(what);
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) throw Error::last(what);
    if (got == 0) break;  // end of file
    out.append(buffer, got);
  }
  return out;
}

void copy_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "copy " + win32::utf8_path(from) + " to " + win32::utf8_path(to);
  // CopyFileW replaces an existing destination (bFailIfExists FALSE) and carries the
  // attributes over; whether a file can be run depends on its name, not on a mode. The
  // handles it opens internally are not inheritable.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) throw Error::last(what);
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::string what = "rename " + win32::utf8_path(from) + " to " + win32::utf8_path(to);
  // While another program has `to` open, the system may refuse to replace it (access
  // denied, or a sharing violation), even when that program allows deletion. Readers keep
  // a file open only for a moment, so the refusal is waited out.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
    const DWORD error = GetLastError();
    const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!refused || std::chrono::steady_clock::now() >= give_up) {
      throw Error(what, static_cast<int>(error));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace os
