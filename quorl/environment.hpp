// What the environment tells a run of quorl: where its files are and how it takes part in
// a handoff.
//
// Error model: nothing here fails: an unset or garbled variable is an absence or a default,
// as each declaration says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quorl {

/// The handoff settings of one run, from its environment. A flag is set only by the exact
/// value "1".
struct HandoffSettings {
  /// QZT_TRAMPOLINE_GUARD: never forward this run to another installation.
  bool guard = false;
  /// QUORL_HANDOFF_CHILD: this run was started by a handoff parent.
  bool handoff_child = false;
  /// QUORL_UNDER_WRAPPER: this run is supervised by a wrapper.
  bool under_wrapper = false;
  /// QZT_TRAMPOLINE_HOPS: how many forwards led to this run.
  unsigned hops = 0;
};

/// A run that has already been forwarded this many times is never forwarded again.
inline constexpr unsigned max_forward_hops = 1;

/// The hop count named by a QZT_TRAMPOLINE_HOPS value: 0 when absent or empty, the number
/// for plain decimal digits up to the largest unsigned, and max_forward_hops for anything
/// else, so that a garbled counter stops forwarding rather than restarting it. Pure.
unsigned parse_hops(const std::optional<std::string>& value) noexcept;

/// Reads the handoff settings from this process's environment.
HandoffSettings read_handoff_settings();

/// The home directory: HOME, or USERPROFILE when HOME is unset or empty.
std::optional<std::filesystem::path> home_directory();

/// The data directory: QZT_HOME, or `<home>/.qzt`. Absent when neither can be found.
std::optional<std::filesystem::path> data_directory(
    const std::optional<std::filesystem::path>& home);

}  // namespace quorl
