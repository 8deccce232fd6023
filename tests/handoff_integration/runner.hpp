// Running the tool once and judging its result, as the tool driver does it: the Tool
// result (exit code or "none (ended by signal N)", both streams decoded with U+FFFD for
// invalid bytes), the run that stops the case with "{start message}: {os error}", the
// exit-code checks that a run ended by a signal never passes, and the marker checks that
// stop the case with the case's own message.
//
// Error model: the tool driver's (tests/tool_driver/run.hpp): a check that does not hold, or
// a run that cannot be started, stops the case (harness::Failure); nothing returns an error.
#pragma once

#include "tests/tool_driver/run.hpp"

namespace suite {

using driver::check_exit_eq;
using driver::check_exit_ne;
using driver::forbid_marker;
using driver::require_marker;
using driver::run_tool;
using driver::ToolResult;

}  // namespace suite
