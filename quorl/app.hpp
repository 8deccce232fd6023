// One run of the quorl tool: the handoff decision, then the command.
//
// Error model: where quorl's errors end: run() catches quorl::Error, os::Error and every other
// std::exception, writes "quorl: {message}" to `err` and returns the exit code (exit_failure
// for all but quorl::Error); nothing escapes. pending_handoff() answers absent instead.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "handoff/pending.hpp"
#include "quorl/output.hpp"

namespace quorl {

/// The installation this run should hand off to, as the host's plugin registry under
/// `home` names it (handoff::find_pending_handoff() against this executable), held open
/// with what distrust the registry or the installation earned. Absent without a home
/// directory, when the running executable cannot be found, and for a missing,
/// unreadable or malformed registry. Blocks on the file system.
std::optional<handoff::PendingHandoff> pending_handoff(
    const std::optional<std::filesystem::path>& home);

/// Runs the tool with `args` (after the program's name) and returns its exit code. Reads
/// the environment and `in`; writes to `out` and `err`. Every refusal and failure is reported on
/// `err` as "quorl: {message}" (followed by the usage text for usage errors) and turned
/// into its exit code; nothing escapes. May replace the process when it forwards the run
/// (POSIX). Blocks; single-threaded.
int run(const std::vector<std::string>& args, std::FILE* in, Output& out, Output& err);

}  // namespace quorl
