#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/error.hpp"
#include "os/handle.hpp"

namespace os {

NativeHandle invalid_handle() noexcept {
  return -1;
}

bool UniqueHandle::valid() const noexcept {
  return handle_ >= 0;
}

void UniqueHandle::reset(NativeHandle handle) noexcept {
  // close() is not retried on EINTR: on Linux the descriptor is released either way, and
  // a retry could close a descriptor another thread has just been given.
  if (handle_ >= 0) ::close(handle_);
  handle_ = handle;
}

void UniqueHandle::close(std::string_view what) {
  const int fd = release();
  if (fd >= 0 && ::close(fd) != 0) throw Error::last(what);
}

std::size_t read_some(const UniqueHandle& handle, char* data, std::size_t size,
                      std::string_view what) {
  for (;;) {
    const ssize_t got = ::read(handle.get(), data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw Error::last(what);
  }
}

void flush_to_disk(const UniqueHandle& handle, std::string_view what) {
  for (;;) {
    // fsync: the data and the size reach the device, not just the page cache, before a
    // rename publishes the file.
    if (::fsync(handle.get()) == 0) return;
    // EINVAL, EROFS: a file that cannot be flushed here has nothing to lose by it.
    if (errno == EINVAL || errno == EROFS) return;
    if (errno != EINTR) throw Error::last(what);
  }
}

bool write_all_signal_safe(NativeHandle handle, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    // write(2) itself: stdio's buffers and locks may be in any state where this is called.
    const ssize_t n = ::write(handle, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // Nothing taken and no error: give up rather than try for ever.
      errno = EIO;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

NativeHandle open_output_signal_safe(const char* path, bool& refused) noexcept {
  refused = false;
  // O_NONBLOCK: opening a FIFO without a reader would otherwise wait for one; it fails
  // with ENXIO instead, as does a socket. O_CLOEXEC: never inherited. No O_TRUNC before
  // the kind of file is known.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    refused = errno == ENXIO;
    return invalid_handle();
  }
  // Only a regular file or a device such as /dev/null takes a stream of output; a FIFO
  // with a reader, or a socket, could hold the writes back.
  struct stat st {};
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    refused = true;
    error = EINVAL;
  } else if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    error = errno;
  } else {
    // Writes may wait again: a terminal that is slow to take them must not fail them.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error == 0) return fd;
  ::close(fd);
  errno = error;  // the close must not hide why
  return invalid_handle();
}

}  // namespace os
