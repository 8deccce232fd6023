#include "console.hpp"

#include <cstdio>

#include "os/console.hpp"

namespace quorl {

void prepare_standard_streams() noexcept {
  // Typed input stays in text mode: a line ends with "\n" and Ctrl+Z ends the message.
  os::use_binary_mode(stdin, os::ConsoleMode::text);
  os::use_binary_mode(stdout);
  os::use_binary_mode(stderr);
}

}  // namespace quorl
