// One listener's run (`poll`): its state and its steps. Internal to `poll` (quorl/poll/);
// registration.cpp holds the registering steps, listener.cpp the waiting loop and the
// reports.
//
// Error model: the steps block on the file system and the console and throw quorl::Error
// saying what failed, or let os::Error through; app.cpp reports both.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "batch.hpp"
#include "os/dir.hpp"
#include "os/dir_watch.hpp"
#include "os/handle.hpp"
#include "os/self.hpp"
#include "quorl/commands.hpp"
#include "quorl/store.hpp"
#include "registration.hpp"

namespace quorl {

// One listener's run, in three steps that share this state: register_listener() makes
// this process the identity's listener (the identity, the lock, the record, the ready
// marker); look() is the waiting loop that watches the inbox, pulses, gives abandoned
// claims back and takes new messages; the report_*() functions write the events out.
//
// The members are released in reverse order: the watch and the inbox first, then the
// registration (the record marked idle) while the lock is still held, then the lock.
struct Listener {
  /// The listener's clock: pulses and waits are measured on it.
  using Clock = std::chrono::steady_clock;

  /// Borrows `run_context` and `run_options` for the listener's life.
  Listener(const Context& run_context, const PollOptions& run_options)
      : context(run_context),
        options(run_options),
        pulse(std::chrono::seconds(run_options.pulse_seconds)) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Registering.
  /// Returns false after writing the DUPLICATE marker. May block up to two seconds on
  /// the lock of a listener that is registering right now.
  bool register_listener();
  IdentityRecord own_record() const;
  void open_identity();
  bool wait_for_own_lock();

  // Looking.
  /// Opens the inbox (emptied first with --setup) and starts watching it and the record.
  void start_looking();
  /// The waiting loop; blocks until the listener ends and returns its exit code.
  int look();
  std::optional<int> reason_to_end();
  os::Dir inbox_by_name();
  void reopen_inbox();
  ReportGroup take_group(const MessageNames& fresh, std::size_t& next, std::vector<bool>& taken);
  void wait_for_change();

  // Reporting: each writes to the context's standard output and flushes it, so blocks
  // while a reader of the output is not reading.
  /// Writes REGISTERED (--json only).
  void report_registered();
  void report_messages(const MessageNames& fresh, const ReportGroup& group);
  void report_pulse(Clock::time_point now, std::size_t waiting);

  const Context& context;
  const PollOptions& options;
  const std::uint32_t own_pid = os::process_id();
  const std::chrono::seconds pulse;

  std::optional<os::Dir> quorlery;
  IdentityRecord record;
  std::optional<Identity> identity;
  bool created = false;  // by this listener
  os::UniqueHandle lock;
  bool locked = false;
  std::optional<ListenerRegistration> registration;  // released on every way out

  std::set<std::string> reported_strays;
  std::optional<os::Dir> inbox;
  bool remade = false;
  os::DirWatch watch;
  bool watching = false;
  // The messages reported and still in the inbox at the last look, sorted by name.
  MessageNames reported;
  bool unfinished = false;  // the last look found a message still being written

  Clock::time_point started;
  Clock::time_point last_event;
  unsigned pulses = 0;
};

}  // namespace quorl
