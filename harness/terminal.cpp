#include "harness/terminal.hpp"

#include "os/console.hpp"
#include "os/error.hpp"
#include "os/signals.hpp"

namespace harness {

bool is_terminal(std::FILE* stream) noexcept {
  return os::is_terminal(stream);
}

bool colour_wanted(ColorMode mode, bool capture, bool terminal, const EnvLookup& env) {
  if (mode != ColorMode::automatic) return mode == ColorMode::always;
  if (!capture || !terminal) return false;
  const auto no_color = env(env::no_color);
  return !no_color || no_color->empty();
}

void prepare_report_streams() noexcept {
  // Without this a reader that went away (`| head`) would end the process by SIGPIPE, and
  // a file size limit by SIGXFSZ, before it could say so. Caught, not ignored: a program a
  // case starts by any means (system(), say) begins with the defaults again. (Windows
  // reports a write to a closed pipe as an error result already.)
  try {
    os::report_write_signals_as_errors();
  } catch (const os::Error&) {
    // The signals stay as they were; a failed write may then end the run unreported.
  }
  // The report is to be the same bytes on every platform: no "\r\n" for "\n".
  os::use_binary_mode(stdout);
  os::use_binary_mode(stderr);
}

}  // namespace harness
