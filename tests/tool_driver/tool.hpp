// The tool under test, the command that runs it in a home, and staged copies of it.
//
// Error model: only stage_copy() can fail, and it stops the case with harness::Failure; the
// commands are built without touching the system and cannot fail.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/process.hpp"

namespace driver {

/// A program that acts as quorl: the built tool, or a stand-in in the tests of the test
/// code itself. A plain value; read-only and shared by all cases of a run.
struct Tool {
  /// The executable.
  std::filesystem::path program;
  /// Environment entries added to every run after the home variables (empty for the
  /// built tool; a stand-in's tests use them to pick its behaviour).
  std::vector<std::pair<std::string, std::string>> extra_env;
};

/// The quorl executable of this build, as an absolute path with the platform's
/// separators: the one place the tool's path comes from, fixed when this library is built.
/// Thread-safe.
const Tool& built_tool();

/// The command that runs `tool` with `home` as its home: HOME and USERPROFILE set to
/// `home`, QZT_HOME to data_dir(home), then `tool.extra_env`; no arguments, no time-out.
/// Every other variable is inherited unchanged. Creates nothing; cannot fail.
os::Command tool_command(const Tool& tool, const std::filesystem::path& home);

/// tool_command(), with every switch the tool reads set empty (so nothing inherited from
/// the tests' own environment, such as an agent session's QUORL_ID or a wrapper's
/// QUORL_UNDER_WRAPPER, steers the run) and a 30-second time-out that keeps a stuck tool
/// from stalling the tests. For tests of the tool's own behaviour; the handoff suite's
/// cases run with the inherited environment. Cannot fail.
os::Command isolated_tool_command(const Tool& tool, const std::filesystem::path& home);

/// isolated_tool_command(built_tool(), home): the command most of quorl's own tests start
/// from. Cannot fail.
os::Command built_tool_command(const std::filesystem::path& home);

/// Copies the tool's executable into `dir` under its own file name, creating or replacing
/// the file and keeping it executable but writable by its owner alone, and returns the
/// copy's path. Stops the case with
/// "{failure}: {os error}" when the copy fails, and with the harness's missing-value
/// failure when the program path has no file name. Blocks on the file system.
std::filesystem::path stage_copy(const Tool& tool, const std::filesystem::path& dir,
                                 std::string_view failure);

}  // namespace driver
