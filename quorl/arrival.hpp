// Waiting for an identity to come into being: `send --wait` gives a listener that is
// still starting time to create its identity, without the caller looking again and
// again. The wait rests on the change notification the listener itself waits on
// (os::DirWatch): a new identity is renamed into `quorlery` whole (Identity::create()),
// and an identity that gets its inbox back gets a new `info.json` after it.
//
// Blocks on the file system.
//
// Error model: throws quorl::Error when the directories cannot be made or opened, and lets
// os::Error through when the system fails the wait; a directory the system cannot watch is
// no error: it is looked at every 100 ms instead.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace quorl {

/// Returns once the identity `name` (after validate_name()) under `data_dir` has an
/// inbox, or once `deadline` has passed, whichever is first; the caller then looks the
/// identity up as usual and reports it missing in its own words. Creates `quorlery` (as
/// `poll` would) so that there is a directory to watch. Where the system cannot watch,
/// looks every 100 ms instead. Blocks; single-threaded.
void wait_for_identity(const std::filesystem::path& data_dir, std::string_view name,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace quorl
