// Ownership of one native handle: a file descriptor on POSIX, a HANDLE on Windows.
//
// Error model: reading, writing, flushing and close() throw os::Error naming what was being
// done; the *_signal_safe calls never throw, but return the failure and leave its reason in
// the thread's last error. Everything else here is noexcept.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace os {

#ifdef _WIN32
/// A Windows HANDLE (void*); both null and INVALID_HANDLE_VALUE count as no handle.
using NativeHandle = void*;
#else
/// A POSIX file descriptor; negative counts as no handle.
using NativeHandle = int;
#endif

/// The value that owns nothing.
NativeHandle invalid_handle() noexcept;

/// Owns one native handle and closes it when destroyed. Move-only. One object is used by
/// one thread at a time; closing never blocks beyond what the system's close does.
class UniqueHandle {
 public:
  UniqueHandle() noexcept : handle_(invalid_handle()) {}
  /// Takes ownership of `handle` (which may be invalid).
  explicit UniqueHandle(NativeHandle handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { reset(); }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  /// The handle, still owned by this object.
  NativeHandle get() const noexcept { return handle_; }
  /// Whether a handle is owned.
  bool valid() const noexcept;
  explicit operator bool() const noexcept { return valid(); }
  /// Gives up ownership without closing; the caller closes what is returned.
  NativeHandle release() noexcept {
    const NativeHandle h = handle_;
    handle_ = invalid_handle();
    return h;
  }
  /// Closes the owned handle (an error of the close is ignored) and takes `handle`.
  void reset(NativeHandle handle = invalid_handle()) noexcept;
  /// Closes the owned handle now and throws os::Error naming `what` when the close fails
  /// (for a written file, a failed close can mean lost data). Owns nothing afterwards.
  void close(std::string_view what);

 private:
  NativeHandle handle_;
};

/// Reads what is there, up to `size` bytes, into `data`; 0 at the end of the file. An
/// interrupted read is retried. Throws os::Error naming `what`. Blocks.
std::size_t read_some(const UniqueHandle& handle, char* data, std::size_t size,
                      std::string_view what);

/// Reads the whole file behind `handle` from its current position; more than `max_bytes`
/// is an error of the kind ErrorKind::file_too_large naming `what`, and no more than `max_bytes` +
/// 1 bytes are ever read. Blocks.
std::string read_all(const UniqueHandle& handle, std::size_t max_bytes, std::string_view what);

/// Writes all of `bytes` to `handle`. Throws os::Error naming `what`. Blocks.
void write_all(const UniqueHandle& handle, std::string_view bytes, std::string_view what);

/// Makes what was written to the file behind `handle` durable: returns once the system
/// has put its data on the storage device, so that a crash or a power cut afterwards
/// cannot leave the file empty or short (POSIX fsync, Windows FlushFileBuffers; the
/// handle must be open for writing there). A file that cannot be flushed at all (a file
/// system that keeps nothing, such as a pipe or some virtual file systems) is not an
/// error. Throws os::Error naming `what`. Blocks on the storage device, often for
/// milliseconds.
void flush_to_disk(const UniqueHandle& handle, std::string_view what);

// The two calls below are async-signal-safe: they allocate nothing, throw nothing and take
// no lock, and use only the system's own calls (no C library streams). A signal handler,
// a crash report or the copy of a process made by fork may use them. The handle is
// borrowed or, for the open, given to the caller.

/// Writes all `size` bytes at `data` to `handle` with the system's write call alone, an
/// interrupted write retried. Returns true when all are written; on failure false, and
/// the calling thread's last error (errno, GetLastError) says why. Blocks.
bool write_all_signal_safe(NativeHandle handle, const char* data, std::size_t size) noexcept;

/// Opens `path` (std::filesystem::path::c_str()) for a stream of output written over
/// time, as open_output_file() (file.hpp) describes it: a regular file is created or
/// emptied, a character device is written as it is, and anything else is refused at once
/// instead of being waited on. Never inherited by programs started meanwhile. Returns the
/// open handle, which the caller owns; on failure invalid_handle(), with `refused` telling
/// whether it was the kind of file, and the calling thread's last error saying why.
/// Blocks on the file system only.
NativeHandle open_output_signal_safe(const std::filesystem::path::value_type* path,
                                     bool& refused) noexcept;

}  // namespace os
