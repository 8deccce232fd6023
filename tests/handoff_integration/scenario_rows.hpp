// Test support: running one case of the suite in a child process against a stand-in tool,
// with a private temporary directory that must be empty afterwards.
//
// Error model: check_row() stops the case with harness::Failure when the row's outcome is
// wrong; a temporary directory that cannot be made or read, or a child that cannot be
// started, lets os::Error (or std::filesystem::filesystem_error) through, which the harness
// reports as an exception the case threw.
#pragma once

#include <chrono>

namespace suite::testing {

/// One run of one case against one stand-in behaviour.
struct Row {
  /// The case, by short name (see scenario_rows.cpp).
  const char* scenario;
  /// The stand-in's behaviour (STANDIN_BEHAVIOUR).
  const char* behaviour;
  /// Text the case's failure message must contain, or "PASSED" for a row that must pass.
  const char* expected;
  /// Run against this program instead of a stand-in.
  const char* program = nullptr;
  /// The child role of this test program that acts as the tool.
  const char* standin_role = "standin";
  /// Given to the tool (and whatever it starts) as STANDIN_TOKEN, so its processes can be
  /// told from those of any other run on the machine.
  const char* token = "";
};

/// Runs `row` and checks its outcome and that no temporary directory was left behind;
/// stops the calling case with a failure otherwise. Returns how long the case took.
std::chrono::steady_clock::duration check_row(const Row& row);

}  // namespace suite::testing
