#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/console.hpp"
#include "os/signals.hpp"

namespace os {

bool is_terminal(std::FILE* stream) noexcept {
  const int descriptor = ::fileno(stream);
  // isatty() asks the terminal driver; a file, a pipe or a closed descriptor is not one.
  return descriptor >= 0 && ::isatty(descriptor) == 1;
}

// POSIX streams carry bytes unchanged already.
void use_binary_mode(std::FILE*, ConsoleMode) noexcept {}

std::FILE* duplicate_stream(std::FILE* stream) noexcept {
  const int descriptor = ::fileno(stream);
  if (descriptor < 0) return nullptr;
  // Above 2, so that it is never taken for a standard stream, and closed on exec.
  const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  std::FILE* own = ::fdopen(copy, "w");
  if (own == nullptr) ::close(copy);
  return own;
}

StreamWrite write_to_stream(std::FILE* stream, std::string_view bytes) noexcept {
  StreamWrite result;
  // What went through the C stream itself goes first, in its order.
  if (std::fflush(stream) != 0) {
    result.error = errno;
    return result;
  }
  if (bytes.empty()) return result;
  const int descriptor = ::fileno(stream);
  if (descriptor < 0) {
    result.error = EBADF;
    return result;
  }
  // fstat: a regular file or a block device never stalls on a reader; everything else
  // (pipe, FIFO, socket, terminal) may, for as long as its reader pleases.
  struct stat st {};
  const bool may_stall =
      ::fstat(descriptor, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  while (result.written < bytes.size()) {
    std::size_t piece = bytes.size() - result.written;
    if (may_stall) {
      // poll: room in the stream (or its failure, which the write then reports) and the
      // stop request, whichever comes first. An invalid stop handle (-1) is ignored.
      pollfd waits[2] = {{descriptor, POLLOUT, 0}, {stop_request_handle(), POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;  // a signal: its request, if any, shows on the pipe
        result.error = errno;
        return result;
      }
      if (waits[0].revents == 0) {
        if (waits[1].revents != 0) {
          result.stopped = true;
          return result;
        }
        continue;
      }
      // A pipe that polls writable has room for PIPE_BUF bytes at least: a write of no
      // more never blocks, so the next stop request is seen at the next poll.
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    const ssize_t n = ::write(descriptor, bytes.data() + result.written, piece);
    if (n < 0) {
      // EAGAIN: another program made the stream non-blocking; wait for room as above.
      if (errno == EINTR || errno == EAGAIN) continue;
      result.error = errno;
      return result;
    }
    if (n == 0) {
      result.error = EIO;  // nothing taken and no error: give up rather than spin
      return result;
    }
    result.written += static_cast<std::size_t>(n);
  }
  return result;
}

}  // namespace os
