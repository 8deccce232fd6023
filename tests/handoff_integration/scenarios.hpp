// The cases of the handoff suite. Each passes by returning and fails by stopping at its
// first failed check. Tool-driven cases take the tool under test as a parameter, so the
// same cases run against the built tool (the registry in main.cpp) and against stand-in
// tools in the suite's own tests.
//
// Error model: a case stops at its first failed check with harness::Failure, which the fixtures
// and the runner also throw for failed file-system calls and runs; the os::exists() looks in
// the cases themselves let os::Error through.
#pragma once

#include <string_view>

#include "fixtures.hpp"

namespace suite {

/// Why `chain_root_still_uses_stdio_relay` is registered as ignored.
inline constexpr std::string_view chain_root_ignore_reason =
    "negative-control: long-running subprocess fixture deferred; positive assertion in "
    "handoff_child_defers_via_sentinel_exit_code";

// In-process checks of the handoff library.
void extract_from_valid_manifest();
void extract_from_missing_plugin();
void is_same_file_literal_path_equality();
void is_same_file_nonexistent_pair_returns_false();

// Pass-through: the tool does its own work and shows no handoff.
void handoff_none_when_manifest_missing_passes_through(const Tool& tool);
void handoff_none_when_manifest_malformed_passes_through(const Tool& tool);
void handoff_none_when_qzt_hobnix_missing(const Tool& tool);
void handoff_none_when_installpath_has_no_binary(const Tool& tool);
void handoff_none_when_installpath_points_to_same_binary(const Tool& tool);

// Trampoline: forwarding to another installation, and the guard that stops it.
void trampoline_forwards_to_new_binary(const Tool& tool);
void trampoline_guard_breaks_infinite_loop(const Tool& tool);

// Handoff child: duplicate guard bypassed, inbox kept, pending handoff deferred with 42.
void handoff_child_env_bypasses_duplicate_guard(const Tool& tool);
void handoff_child_does_not_wipe_inbox(const Tool& tool);
void handoff_child_defers_via_sentinel_exit_code(const Tool& tool);
void chain_root_still_uses_stdio_relay();

// Under a wrapper: deferral with exit code 2, or a normal poll without a pending handoff.
void under_wrapper_env_causes_exit_2_and_defer_tag(const Tool& tool);
void under_wrapper_env_without_handoff_polls_normally(const Tool& tool);

}  // namespace suite
