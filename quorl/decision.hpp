// What a run of quorl does about a pending handoff, before any command runs.
//
// Error model: nothing here fails: the decision is pure and noexcept.
#pragma once

#include <string_view>

#include "quorl/environment.hpp"

namespace quorl {

/// The outcome of the handoff decision.
enum class HandoffAction {
  /// Do the command here.
  run_here,
  /// Forward the whole run to the pending installation ("HANDOFF: trampoline -> ...").
  forward,
  /// `poll` as a handoff child: tell the parent and exit with handoff_defer_exit_code.
  bubble_to_parent,
  /// `poll` under a wrapper: tell the wrapper and exit with exit_wrapper_defer.
  defer_to_wrapper,
};

/// Decides what to do about a handoff. Rules, first match wins:
///   1. no pending handoff: run here;
///   2. `poll` as a handoff child: bubble to the parent (the child flag is checked
///      before the wrapper flag: a handoff parent is the closer supervisor);
///   3. `poll` under a wrapper: defer to the wrapper;
///   4. the guard is set, or the run has already been forwarded max_forward_hops
///      times: run here;
///   5. otherwise forward, whatever the command.
/// The guard only stops forwarding; the deferrals of rules 2 and 3 apply with or
/// without it. Pure; thread-safe.
HandoffAction decide_handoff(const HandoffSettings& settings, bool is_poll,
                             bool handoff_pending) noexcept;

/// The action's name in lower case with underscores, for messages and tests.
std::string_view action_name(HandoffAction action) noexcept;

}  // namespace quorl
