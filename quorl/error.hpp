// The exit codes of the quorl tool and the one exception type its library throws.
#pragma once

#include <stdexcept>
#include <string>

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

/// The only exception type of quorl's library code: a message for the user and the exit
/// code the run should end with. Copyable and immutable.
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

}  // namespace quorl
