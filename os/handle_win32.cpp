#include <windows.h>

#include <algorithm>

#include "os/error.hpp"
#include "os/handle.hpp"

namespace os {

NativeHandle invalid_handle() noexcept {
  return nullptr;
}

bool UniqueHandle::valid() const noexcept {
  return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
}

void UniqueHandle::reset(NativeHandle handle) noexcept {
  if (valid()) CloseHandle(handle_);
  handle_ = handle;
}

void UniqueHandle::close(std::string_view what) {
  const bool owned = valid();
  const HANDLE h = release();
  if (owned && !CloseHandle(h)) throw Error::last(what);
}

std::size_t read_some(const UniqueHandle& handle, char* data, std::size_t size,
                      std::string_view what) {
  // ReadFile takes a DWORD count; a larger request reads a first part.
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(handle.get(), data, piece, &got, nullptr)) throw Error::last(what);
  return got;
}

void flush_to_disk(const UniqueHandle& handle, std::string_view what) {
  // FlushFileBuffers: the file's data and size reach the device before a rename
  // publishes it.
  if (FlushFileBuffers(handle.get())) return;
  // A handle that cannot be flushed (a console, a pipe) has nothing to lose by it.
  if (GetLastError() == ERROR_INVALID_FUNCTION || GetLastError() == ERROR_INVALID_HANDLE) return;
  throw Error::last(what);
}

bool write_all_signal_safe(NativeHandle handle, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    // WriteFile itself: nothing of the C runtime is trusted where this is called. It takes
    // a DWORD count; larger texts go in pieces.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, data, piece, &written, nullptr)) return false;
    if (written == 0) {
      // Nothing taken and no error: give up rather than try for ever.
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

NativeHandle open_output_signal_safe(const wchar_t* path, bool& refused) noexcept {
  refused = false;
  // OPEN_ALWAYS, not CREATE_ALWAYS: a device must not be truncated; a named pipe without
  // a server fails at once rather than waiting. Not inheritable (no security attributes).
  const HANDLE file =
      CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return invalid_handle();
  // Only a file on disk or a character device (NUL, CON) takes a stream of output.
  const DWORD type = GetFileType(file);
  DWORD error = 0;
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) {
    refused = true;
    error = ERROR_INVALID_PARAMETER;
  } else if (type == FILE_TYPE_DISK && !SetEndOfFile(file)) {
    error = GetLastError();
  }
  if (error == 0) return file;
  CloseHandle(file);
  SetLastError(error);  // the close must not hide why
  return invalid_handle();
}

}  // namespace os
