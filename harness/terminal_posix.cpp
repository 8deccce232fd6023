#include <unistd.h>

#include "harness/terminal.hpp"
#include "os/error.hpp"
#include "os/signals.hpp"

namespace harness {

bool is_terminal(std::FILE* stream) noexcept {
  return ::isatty(::fileno(stream)) == 1;
}

void prepare_report_streams() noexcept {
  // Without this a reader that went away (`| head`) would end the process by SIGPIPE, and
  // a file size limit by SIGXFSZ, before it could say so. Caught, not ignored: a program a
  // case starts by any means (system(), say) begins with the defaults again.
  try {
    os::report_write_signals_as_errors();
  } catch (const os::Error&) {
    // The signals stay as they were; a failed write may then end the run unreported.
  }
}

}  // namespace harness
