// Running the tool once and judging its result: exit codes and markers in its output.
//
// Error model: a check that does not hold stops the case (harness::Failure) with its
// message; nothing here returns an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/source_location.hpp"
#include "os/process.hpp"

namespace driver {

/// How one run of the tool ended and what it wrote. A plain value owned by the case.
struct ToolResult {
  /// The exit code; absent when the tool was ended by a signal.
  std::optional<std::int32_t> exit_code;
  /// The signal that ended the tool, 0 when it exited.
  int signal = 0;
  /// Whether the command's time-out passed and the tool was terminated.
  bool timed_out = false;
  /// Standard output and standard error, each read to its end.
  std::string stdout_bytes;
  std::string stderr_bytes;

  /// The streams decoded as UTF-8, invalid sequences replaced by U+FFFD.
  std::string stdout_text() const;
  std::string stderr_text() const;
  /// The exit code in decimal, or "none (ended by signal N)".
  std::string code_text() const;
};

/// Runs `cmd` to completion (within its time-out, where it has one), with all three
/// standard streams on pipes and nothing written to standard input. When the tool cannot
/// be started or waited for, stops the case with "{start_message}: {os error}"; when it
/// ran but its output could not be captured (os::CaptureError), with the generic
/// unexpected-error failure. Blocks; safe to call from several threads at once.
ToolResult run_tool(const os::Command& cmd, std::string_view start_message);

/// Runs the tool of this build with `args` and `home` as its home (built_tool_command),
/// as run_tool does. Blocks; safe to call from several threads at once.
ToolResult run_built_tool(const std::filesystem::path& home, std::vector<std::string> args);

/// A run's arguments as a case's message shows them: "quorl [a] [b]", each bracketed so
/// that empty arguments and spaces stay visible. Pure.
std::string args_label(const std::vector<std::string>& args);

/// A command that runs `script` with /bin/sh -c in the environment of the tool's command
/// for `home` (built_tool_command), with Q set to `tool` and T to `home`. The caller owns
/// it and may add to it (a time-out, variables). Starts nothing.
os::Command shell_command(const std::filesystem::path& home, const std::string& script,
                          const std::filesystem::path& tool);

/// Stops the case with the generic equality failure (actual exit code left, `expected`
/// right) unless the tool exited with `expected`. A run without an exit code never passes.
void check_exit_eq(const ToolResult& result, std::int32_t expected, std::string_view message = {},
                   harness::SourceLocation location = harness::SourceLocation::current());

/// Stops the case with the generic inequality failure unless the tool exited with a code
/// other than `excluded`. A run without an exit code never passes.
void check_exit_ne(const ToolResult& result, std::int32_t excluded, std::string_view message = {},
                   harness::SourceLocation location = harness::SourceLocation::current());

/// Stops the case with `message` unless `marker` occurs in `text` (exact, case-sensitive,
/// anywhere).
void require_marker(std::string_view text, std::string_view marker, std::string_view message,
                    harness::SourceLocation location = harness::SourceLocation::current());

/// Stops the case with `message` when `marker` occurs in `text`.
void forbid_marker(std::string_view text, std::string_view marker, std::string_view message,
                   harness::SourceLocation location = harness::SourceLocation::current());

/// require_marker() with the message "{what} must contain '{marker}'; got: {text}", which
/// shows the whole text looked in.
void require_contains(std::string_view text, std::string_view marker, std::string_view what,
                      harness::SourceLocation location = harness::SourceLocation::current());

/// forbid_marker() with the message "{what} must not contain '{marker}'; got: {text}".
void require_lacks(std::string_view text, std::string_view marker, std::string_view what,
                   harness::SourceLocation location = harness::SourceLocation::current());

/// Runs `body` and returns the message of the failure it stops with, or "(passed)": for
/// tests of checks and fixtures themselves.
template <class Body>
std::string failure_of(Body body) {
  try {
    body();
  } catch (const harness::Failure& f) {
    return f.message;
  }
  return "(passed)";
}

}  // namespace driver
