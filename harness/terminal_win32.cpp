#include <io.h>

#include "harness/terminal.hpp"

namespace harness {

bool is_terminal(std::FILE* stream) noexcept { return ::_isatty(::_fileno(stream)) != 0; }

void prepare_report_streams() noexcept {
  // Windows reports a write to a closed pipe as an error result already.
}

}  // namespace harness
