// The exit codes of the quorl tool and the exception type its library throws.
//
// Error model of quorl/: library code throws quorl::Error (a message for the user and the
// exit code) for every refusal and failure it knows how to word; an os::Error from os/ that
// a step does not wrap with attempt() passes through as it is. app.cpp turns either into
// one "quorl: ..." line and the exit code (exit_failure for an os::Error).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "os/error.hpp"

namespace quorl {

/// The command did what it was asked.
inline constexpr int exit_ok = 0;
/// A general failure: a live listener already holds the identity, no identity for this
/// session, an unknown recipient, or a file that cannot be read or written.
inline constexpr int exit_failure = 1;
/// `poll` under a wrapper (QUORL_UNDER_WRAPPER=1) found a pending handoff and leaves the
/// switch to the wrapper ("HANDOFF_DEFER:{name}" on standard error).
inline constexpr int exit_wrapper_defer = 2;
/// HANDOFF_DEFER_EXIT_CODE: `poll` as a handoff child (QUORL_HANDOFF_CHILD=1) found a
/// pending handoff and bubbles it up to its parent ("HANDOFF_BUBBLE:{name}").
inline constexpr int handoff_defer_exit_code = 42;
/// The command line is wrong: unknown command or option, missing or extra argument.
inline constexpr int exit_usage = 64;
/// An argument's value is refused: an invalid identity name or an empty message.
inline constexpr int exit_bad_input = 65;

/// The exception quorl's library code throws: a message for the user and the exit code the
/// run should end with. Not the only one a call may let through: an os::Error that no
/// attempt() wrapped passes through too. Copyable and immutable.
class Error : public std::runtime_error {
 public:
  /// `exit_code` is one of the constants above; `message` is shown after "quorl: ".
  Error(int exit_code, const std::string& message)
      : std::runtime_error(message), exit_code_(exit_code) {}

  /// The exit code the run should end with.
  int exit_code() const noexcept { return exit_code_; }

 private:
  int exit_code_;
};

/// Runs `step` and returns what it returns; an os::Error it throws becomes
/// Error(exit_failure, "cannot {action}: {what the system said}"), which names the file and
/// the reason. Anything else `step` throws (a quorl::Error of its own) passes through.
/// Blocks as `step` does.
template <class Step>
auto attempt(std::string_view action, Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const os::Error& error) {
    throw Error(exit_failure, "cannot " + std::string(action) + ": " + error.what());
  }
}

}  // namespace quorl
