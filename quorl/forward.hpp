// Forwarding a run to another installation of quorl (the trampoline).
//
// Error model: a target that cannot be started is no error: forward_run() reports it on `err`
// and returns absent, so the run is done here; only std::bad_alloc is thrown.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/handle.hpp"
#include "quorl/output.hpp"

namespace quorl {

/// Hands the whole run over to `target`, held open as `target_file` since it was checked
/// (the open file is what runs, os::hand_over()), with the same arguments. First writes
/// "HANDOFF: trampoline -> {target}" to `err`, then starts the target with
/// QZT_TRAMPOLINE_GUARD=1 and QZT_TRAMPOLINE_HOPS={hops + 1} added to the environment, so
/// the target never forwards again. On POSIX the process image is replaced and this
/// function does not return on success; on Windows it waits for the target and returns
/// its exit code. When the target cannot be started it writes
/// "{forward_failure_label()}: {os error}" to `err` and returns nothing: the caller then
/// does the work itself. Flushes standard output and `err` before handing over. Blocks.
std::optional<int> forward_run(const os::UniqueHandle& target_file,
                               const std::filesystem::path& target,
                               const std::vector<std::string>& args, unsigned hops, Output& err);

/// How this platform reports a failed forward: "trampoline exec failed" where the target
/// replaces this process (POSIX), "trampoline spawn failed" where it is started as a child
/// (Windows); see os::hand_over_replaces_process(). Pure.
std::string_view forward_failure_label() noexcept;

}  // namespace quorl
