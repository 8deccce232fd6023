// Running the tool once and judging its result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"
#include "os/process.hpp"

namespace suite {

/// How one run of the tool ended and what it wrote. Owned by the case.
struct ToolResult {
  /// The exit code; absent when the tool was ended by a signal.
  std::optional<std::int32_t> exit_code;
  /// The signal that ended the tool, 0 when it exited.
  int signal = 0;
  /// Standard output and standard error, each read to its end.
  std::string stdout_bytes;
  std::string stderr_bytes;

  /// The streams decoded as UTF-8, invalid sequences replaced by U+FFFD.
  std::string stdout_text() const;
  std::string stderr_text() const;
  /// The exit code in decimal, or "none (ended by signal N)".
  std::string code_text() const;
};

/// Runs `cmd` to completion (within its time-out, where it has one). When the tool cannot
/// be started or waited for, stops the case with "{start_message}: {os error}".
ToolResult run_tool(const os::Command& cmd, std::string_view start_message);

/// Stops the case with the generic equality failure (actual exit code left, `expected`
/// right) unless the tool exited with `expected`. A run without an exit code never passes.
void check_exit_eq(const ToolResult& result, std::int32_t expected, std::string_view message = {},
                   harness::SourceLocation location = harness::SourceLocation::current());

/// Stops the case with the generic inequality failure unless the tool exited with a code
/// other than `excluded`. A run without an exit code never passes.
void check_exit_ne(const ToolResult& result, std::int32_t excluded, std::string_view message = {},
                   harness::SourceLocation location = harness::SourceLocation::current());

}  // namespace suite
