// Backtraces for failure reports.
#pragma once

#include <string>

namespace harness {

/// Whether HARNESS_BACKTRACE asks for backtraces (set and not "0"). Read once.
bool backtraces_enabled();

/// The calling thread's stack as text, one frame a line, or a note that none is available.
std::string capture_backtrace();

}  // namespace harness
