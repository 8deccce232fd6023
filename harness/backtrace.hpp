// Backtraces for failure reports: whether they are asked for. The stack itself comes from
// os/stack_trace.hpp.
//
// Error model: nothing here fails; backtraces_enabled() reads the environment once.
#pragma once

namespace harness {

/// Whether HARNESS_BACKTRACE asks for backtraces (set and not "0"). Read once.
bool backtraces_enabled();

}  // namespace harness
