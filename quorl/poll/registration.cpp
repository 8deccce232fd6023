// Registering: the lock, the refusal of a second live listener, the record.
#include "registration.hpp"

#include <chrono>
#include <thread>

#include "listener.hpp"
#include "os/error.hpp"
#include "os/lock.hpp"
#include "os/process.hpp"
#include "os/signals.hpp"
#include "quorl/error.hpp"
#include "text.hpp"

namespace quorl {

ListenerRegistration::~ListenerRegistration() {
  try {
    std::optional<IdentityRecord> current;
    try {
      current = identity_.read_record();
    } catch (const Error&) {
      // Unreadable: rewritten below, as the last listener's word.
    }
    if (current && !is_own(*current)) return;
    IdentityRecord released = record_;
    released.state = std::string(state_idle);
    released.pid = 0;
    released.pid_started.reset();
    identity_.write_record(released);
  } catch (const std::exception& e) {
    // The next listener takes a record naming a dead process over anyway; the user
    // should still know that it says "listener" now.
    err_ << "warning: the record of " << identity_.name()
         << " still names this listener: " << e.what() << '\n';
  }
}

std::optional<std::uint32_t> ListenerRegistration::taken_over_by() const {
  try {
    std::optional<IdentityRecord> current = identity_.read_record();
    if (current && current->state == state_listener && !is_own(*current)) return current->pid;
  } catch (const Error&) {
    // Mid-replacement or damaged: not a takeover.
  }
  return std::nullopt;
}

bool ListenerRegistration::is_own(const IdentityRecord& record) const noexcept {
  return record.pid == record_.pid && record.pid_started == record_.pid_started;
}

bool may_register(const Context& context, const Identity& identity, std::uint32_t own_pid) {
  std::optional<IdentityRecord> previous;
  try {
    previous = identity.read_record();
  } catch (const Error& e) {
    context.err << "warning: " << e.what() << "; taking over " << identity.name() << '\n';
    return true;
  }
  if (!previous || previous->pid == own_pid || !names_live_listener(*previous)) return true;
  if (context.handoff.handoff_child) {
    context.err << "note: handoff child takes " << identity.name() << " over from pid "
                << previous->pid << '\n';
    return true;
  }
  context.err << "DUPLICATE: " << identity.name() << " already has a live listener (pid "
              << previous->pid << ")\n";
  return false;
}

bool try_lock(const Identity& identity, const os::UniqueHandle& lock) {
  return attempt("lock " + identity.name(), [&] { return os::try_lock_exclusive(lock); });
}

bool wait_for_lock(const Identity& identity, const os::UniqueHandle& lock, std::uint32_t own_pid,
                   std::optional<std::uint32_t>& holder) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (try_lock(identity, lock)) return true;
    try {
      const std::optional<IdentityRecord> record = identity.read_record();
      if (record && record->pid != own_pid && names_live_listener(*record)) {
        holder = record->pid;
        return false;
      }
    } catch (const Error&) {
      // Being replaced, or damaged: the holder rewrites it.
    }
    if (std::chrono::steady_clock::now() >= give_up || os::stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Listener::register_listener() {
  quorlery = create_quorlery(context.require_data_dir());
  record = own_record();
  open_identity();
  // Registration happens under the lock, which a listener holds for its whole life: of
  // two polls started at the same instant exactly one gets it.
  lock = identity->open_lock();
  locked = try_lock(*identity, lock);
  if (!created) {
    if (!locked && !context.handoff.handoff_child && !wait_for_own_lock()) return false;
    // A listener that holds no lock (another program's, or one that took the identity
    // over as a handoff child) is known by its record alone.
    if (!may_register(context, *identity, own_pid)) return false;
    identity->restrict_to_owner();
    identity->open_or_create_inbox();
    // Readers find it made (Identity::create() makes it in a new identity), and so need
    // no room on the file system to deliver.
    identity->open_or_create_claims();
    identity->mark_ready();
    identity->write_record(record);
  }
  registration.emplace(*identity, record, context.err);
  return true;
}

IdentityRecord Listener::own_record() const {
  IdentityRecord own;
  own.quorl_id = options.name;
  own.started = utc_timestamp(std::chrono::system_clock::now());
  own.mode = "listen";
  own.pid = own_pid;
  own.pid_started = own_start_time();
  own.session_id = os::get_env("QUORL_SESSION_ID").value_or("");
  own.state = std::string(state_listener);
  return own;
}

// A new identity is made whole, this listener's record in it, or not at all.
void Listener::open_identity() {
  identity = Identity::open(*quorlery, options.name);
  if (!identity) {
    identity = Identity::create(*quorlery, options.name, record);
    created = identity.has_value();
  }
  if (!identity) identity = Identity::open(*quorlery, options.name);  // made by another poll
  if (!identity) throw Error(exit_failure, "cannot create the identity " + options.name);
}

// Another process holds the lock: waits for it (wait_for_lock()). Returns false after
// writing the DUPLICATE marker.
bool Listener::wait_for_own_lock() {
  std::optional<std::uint32_t> holder;
  locked = wait_for_lock(*identity, lock, own_pid, holder);
  if (!locked) {
    context.err << "DUPLICATE: " << identity->name() << " already has a live listener (pid "
                << (holder ? std::to_string(*holder)
                           : "unknown: it holds listener.lock but its record names no one yet")
                << ")\n";
  }
  return locked;
}

}  // namespace quorl
