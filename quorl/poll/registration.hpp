// Registering as an identity's listener: the lock a listener holds for its whole life, the
// record that names it, and the release of that record when the listener ends. Internal
// to `poll` (quorl/poll/). Blocks on the file system. Error model: throws quorl::Error.
#pragma once

#include <cstdint>
#include <optional>

#include "os/handle.hpp"
#include "quorl/commands.hpp"
#include "quorl/store.hpp"

namespace quorl {

/// The listener's registration, released (state idle, pid 0) on destruction unless another process
/// has taken the record over meanwhile. A release that cannot be written is reported on `err`.
class ListenerRegistration {
 public:
  /// `record` has been written already.
  ListenerRegistration(const Identity& identity, IdentityRecord record, Output& err)
      : identity_(identity), record_(std::move(record)), err_(err) {}
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;

  /// Writes the release; blocks on the file system, never throws.
  ~ListenerRegistration();

  /// The pid of the listener that took the identity over, if another one did. Reads the
  /// record.
  std::optional<std::uint32_t> taken_over_by() const;

 private:
  bool is_own(const IdentityRecord& record) const noexcept;

  const Identity& identity_;
  IdentityRecord record_;
  Output& err_;
};

/// Refuses to register over a live listener, unless this run is a handoff child. Returns
/// false after writing the DUPLICATE marker to the context's standard error.
bool may_register(const Context& context, const Identity& identity, std::uint32_t own_pid);

/// Takes the listener's lock `lock` of `identity` without waiting; whether it is now held.
bool try_lock(const Identity& identity, const os::UniqueHandle& lock);

/// Another process holds the listener's lock: it is listening, or registering right now.
/// Waits up to two seconds for the lock to come free or for the holder's record to name
/// it. Returns whether the lock is now held here; `holder` is the other listener's pid
/// when its record names it. Blocks.
bool wait_for_lock(const Identity& identity, const os::UniqueHandle& lock, std::uint32_t own_pid,
                   std::optional<std::uint32_t>& holder);

}  // namespace quorl
