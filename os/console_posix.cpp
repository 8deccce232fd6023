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

}  // namespace os
