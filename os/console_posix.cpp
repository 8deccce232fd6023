#include <fcntl.h>
#include <unistd.h>

#include "os/console.hpp"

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

}  // namespace os
