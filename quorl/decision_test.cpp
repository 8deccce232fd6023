// The handoff decision: every combination of switches, command and pending handoff.
#include <string>
#include <vector>

#include "decision.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"

namespace {

using quorl::HandoffAction;
using quorl::HandoffSettings;

struct Row {
  const char* label;
  HandoffSettings switches;
  bool is_poll;
  bool pending;
  HandoffAction expected;
};

constexpr HandoffSettings none{};
constexpr HandoffSettings guard{.guard = true};
constexpr HandoffSettings child{.handoff_child = true};
constexpr HandoffSettings child_guard{.guard = true, .handoff_child = true};
constexpr HandoffSettings wrapper{.under_wrapper = true};
constexpr HandoffSettings wrapper_guard{.guard = true, .under_wrapper = true};
constexpr HandoffSettings child_wrapper{.handoff_child = true, .under_wrapper = true};
constexpr HandoffSettings hopped{.hops = 1};
constexpr HandoffSettings far_hopped{.hops = 7};
constexpr HandoffSettings child_hopped{.handoff_child = true, .hops = 1};

void decide_handoff_follows_the_rules() {
  const std::vector<Row> rows = {
      // Without a pending handoff nothing is ever forwarded or deferred.
      {"nothing pending, list", none, false, false, HandoffAction::run_here},
      {"nothing pending, poll", none, true, false, HandoffAction::run_here},
      {"nothing pending, guarded child poll", child_guard, true, false, HandoffAction::run_here},
      {"nothing pending, wrapper poll", wrapper, true, false, HandoffAction::run_here},
      {"nothing pending, child+wrapper poll", child_wrapper, true, false, HandoffAction::run_here},
      // No switch: every command forwards, poll included.
      {"pending, list", none, false, true, HandoffAction::forward},
      {"pending, poll", none, true, true, HandoffAction::forward},
      // The guard stops forwarding, and only that.
      {"guard, list", guard, false, true, HandoffAction::run_here},
      {"guard, poll", guard, true, true, HandoffAction::run_here},
      // The hop counter stops forwarding like the guard, at any count from the limit on.
      {"one hop, list", hopped, false, true, HandoffAction::run_here},
      {"one hop, poll", hopped, true, true, HandoffAction::run_here},
      {"seven hops, list", far_hopped, false, true, HandoffAction::run_here},
      // A handoff child's poll bubbles up, guard or not, hops or not.
      {"child poll", child, true, true, HandoffAction::bubble_to_parent},
      {"child poll with guard", child_guard, true, true, HandoffAction::bubble_to_parent},
      {"child poll after a hop", child_hopped, true, true, HandoffAction::bubble_to_parent},
      // A wrapped poll defers to the wrapper, guard or not.
      {"wrapper poll", wrapper, true, true, HandoffAction::defer_to_wrapper},
      {"wrapper poll with guard", wrapper_guard, true, true, HandoffAction::defer_to_wrapper},
      // Both: the handoff parent is the closer supervisor.
      {"child and wrapper poll", child_wrapper, true, true, HandoffAction::bubble_to_parent},
      // The deferrals are about poll: other commands of a child or wrapped run forward
      // unless the guard or the hop counter says no.
      {"child list", child, false, true, HandoffAction::forward},
      {"child list with guard", child_guard, false, true, HandoffAction::run_here},
      {"wrapper list", wrapper, false, true, HandoffAction::forward},
      {"wrapper list with guard", wrapper_guard, false, true, HandoffAction::run_here},
  };
  for (const Row& row : rows) {
    harness::check_eq(std::string(quorl::action_name(
                          quorl::decide_handoff(row.switches, row.is_poll, row.pending))),
                      std::string(quorl::action_name(row.expected)), row.label);
  }
}

void parse_hops_fails_safe() {
  struct HopsRow {
    std::optional<std::string> value;
    unsigned expected;
  };
  const std::vector<HopsRow> rows = {
      {std::nullopt, 0},
      {"", 0},
      {"0", 0},
      {"1", 1},
      {"12", 12},
      // Anything unreadable counts as having hopped: forwarding stops rather than loops.
      {"-1", quorl::max_forward_hops},
      {"one", quorl::max_forward_hops},
      {"1x", quorl::max_forward_hops},
      {" 1", quorl::max_forward_hops},
      {"99999999999999999999", quorl::max_forward_hops},
      {"+1", quorl::max_forward_hops},
      {"4294967295", 4294967295u},
      {"4294967296", quorl::max_forward_hops},
  };
  for (const HopsRow& row : rows) {
    harness::check_eq(quorl::parse_hops(row.value), row.expected,
                      "QZT_TRAMPOLINE_HOPS=" + row.value.value_or("(unset)"));
  }
}

const harness::Registration tests{
    harness::test("quorl::decide_handoff_follows_the_rules", decide_handoff_follows_the_rules),
    harness::test("quorl::parse_hops_fails_safe", parse_hops_fails_safe),
};

}  // namespace
