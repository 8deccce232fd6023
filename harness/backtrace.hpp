// Backtraces for failure reports.
//
// Error model: nothing here fails: a frame the system cannot name shows as "?" or as its
// address; only std::bad_alloc is thrown. Not for signal handlers: both functions allocate.
#pragma once

#include <string>

namespace harness {

/// Whether HARNESS_BACKTRACE asks for backtraces (set and not "0"). Read once.
bool backtraces_enabled();

/// The calling thread's stack as text, one frame a line; empty when the system gives none.
std::string capture_backtrace();

}  // namespace harness
