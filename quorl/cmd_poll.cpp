// `quorl poll {name} listen [--once] [--pulse-interval N] [--psyche] [--setup] [--json]`:
// makes the caller the identity's listener and reports events on standard output, as
// text or (--json) as one JSON object per line (messages_text.hpp).
//
// Registering creates the identity when needed (inbox/, claimed/, ready, info.json naming
// this process as the listener). `--setup` empties the inbox first; nothing else ever removes
// inbox files here: `read` is what consumes messages.
//
// Events:
//   - messages: "MESSAGE_TRIGGER {count}" and each new message (write_message()); the
//     messages already waiting when the listener starts count as new;
//   - pulse: "PULSE_TRIGGER" after `--pulse-interval` seconds (default 30) without an
//     event; with `--psyche` each pulse adds a status line "PSYCHE: {name} pid=...
//     uptime=...s pulses=... waiting=...", so an agent can see its listener is healthy.
// With `--once` the listener ends after its first event; otherwise it runs until it is
// asked to stop (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE and the other signals of
// os::catch_stop_signals(): exit 128 + signal) or another process takes the identity
// over (a handoff child does that), which ends it with exit_ok. On the way out it marks
// the record idle (pid 0), unless the record already names another listener; it says so
// when that write fails.
//
// Waiting: the listener sleeps until the inbox or its record changes (os::DirWatch: a
// message renamed into the inbox or written there, a new info.json, the inbox removed or
// moved), a stop signal comes or the next pulse is due; each wake-up looks at the inbox
// and the record again, whatever woke it. Where the system cannot watch them (the
// limit of inotify watches is reached, say), and while a handoff child waits for the
// lock of the listener it took over from, it looks every tick (100 ms) instead, as
// nothing announces a lock coming free; so it does while a file in the inbox is still
// open for writing (read_message()), which is reported only once it is closed.
//
// The record names this process by its pid and its start time, so that a later process
// that gets the same pid is never taken for the listener.
//
// Duplicate guard: a listener holds an exclusive lock on `listener.lock` for its whole
// life. When another process holds it, or info.json names a live listener other than
// this process, poll writes "DUPLICATE: {name} already has a live listener (pid N)" and
// exits with exit_failure. A handoff child (QUORL_HANDOFF_CHILD=1) takes the identity over instead.
// A record that cannot be read or parsed names no live listener: poll reports it and
// takes over, rewriting it.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "claims.hpp"
#include "commands.hpp"
#include "messages_text.hpp"
#include "name_rules.hpp"
#include "os/dir_watch.hpp"
#include "os/error.hpp"
#include "os/lock.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

using Clock = std::chrono::steady_clock;

// How often the inbox and the record are looked at when no change can announce itself.
constexpr std::chrono::milliseconds poll_tick{100};

// The bodies one group of new messages holds (see Listener::look()) before it goes out:
// four messages of the largest size.
constexpr std::size_t report_group_bytes = 64 * 1024 * 1024;

unsigned parse_pulse_seconds(const std::string& text) {
  const std::optional<unsigned> seconds = os::parse_decimal(text, 1u, max_pulse_seconds);
  if (!seconds) {
    usage_error("--pulse-interval needs whole seconds from 1 to " +
                std::to_string(max_pulse_seconds) + ", not " + quote_text(text));
  }
  return *seconds;
}

// The listener's registration, released (state idle, pid 0) on destruction unless another process
// has taken the record over meanwhile. A release that cannot be written is reported on `err`.
class ListenerRegistration {
 public:
  /// `record` has been written already.
  ListenerRegistration(const Identity& identity, IdentityRecord record, Output& err)
      : identity_(identity), record_(std::move(record)), err_(err) {}
  ListenerRegistration(const ListenerRegistration&) = delete;
  ListenerRegistration& operator=(const ListenerRegistration&) = delete;

  ~ListenerRegistration() {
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

  /// The pid of the listener that took the identity over, if another one did.
  std::optional<std::uint32_t> taken_over_by() const {
    try {
      std::optional<IdentityRecord> current = identity_.read_record();
      if (current && current->state == state_listener && !is_own(*current)) return current->pid;
    } catch (const Error&) {
      // Mid-replacement or damaged: not a takeover.
    }
    return std::nullopt;
  }

 private:
  bool is_own(const IdentityRecord& record) const {
    return record.pid == record_.pid && record.pid_started == record_.pid_started;
  }

  const Identity& identity_;
  IdentityRecord record_;
  Output& err_;
};

// Refuses to register over a live listener, unless this run is a handoff child.
// Returns false after writing the DUPLICATE marker.
bool may_register(const Context& context, const Identity& identity, std::uint32_t own_pid) {
  std::optional<IdentityRecord> previous;
  try {
    previous = identity.read_record();
  } catch (const Error& e) {
    context.err << "warning: " << e.what() << "; taking over " << identity.name() << '\n';
    return true;
  }
  if (!previous || previous->pid == own_pid || !names_live_listener(*previous)) return true;
  if (context.switches.handoff_child) {
    context.err << "note: handoff child takes " << identity.name() << " over from pid "
                << previous->pid << '\n';
    return true;
  }
  context.err << "DUPLICATE: " << identity.name() << " already has a live listener (pid "
              << previous->pid << ")\n";
  return false;
}

bool try_lock(const Identity& identity, const os::UniqueHandle& lock) {
  try {
    return os::try_lock_exclusive(lock);
  } catch (const os::Error& error) {
    throw Error(exit_failure, "cannot lock " + identity.name() + ": " + error.what());
  }
}

// Another process holds the listener's lock: it is listening, or registering right now.
// Waits up to two seconds for the lock to come free or for the holder's record to name
// it. Returns whether the lock is now held here; `holder` is the other listener's pid
// when its record names it.
bool wait_for_lock(const Identity& identity, const os::UniqueHandle& lock, std::uint32_t own_pid,
                   std::optional<std::uint32_t>& holder) {
  const auto give_up = Clock::now() + std::chrono::seconds(2);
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
    if (Clock::now() >= give_up || os::stop_requested()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Reports each stray entry of the inbox once per listener.
void report_strays(const Context& context, const std::vector<Stray>& strays,
                   std::set<std::string>& reported) {
  for (const Stray& stray : strays) {
    if (reported.insert(stray.file_name).second) {
      context.err << "warning: skipping inbox/" << shown_name(stray.file_name) << ": " << stray.why
                  << '\n';
    }
  }
}

// Puts the claims of readers that are gone back into the inbox. A claims directory that
// cannot be looked at is the readers' to report; the listener listens on.
void give_back_abandoned_claims(const Identity& identity, const os::Dir& inbox) {
  try {
    if (const std::optional<os::Dir> claimed = identity.open_claims()) {
      return_abandoned_claims(identity.directory(), *claimed, inbox);
    }
  } catch (const Error&) {
  }
}

// Names of messages in one block of text, each with the time it is ordered by: a long
// backlog costs its names' bytes and 16 bytes for each, not an allocation per name.
class Names {
 public:
  void add(std::int64_t time, std::string_view name) {
    entries_.push_back(Entry{time, text_.size(), name.size()});
    text_ += name;
  }
  std::size_t size() const noexcept { return entries_.size(); }
  std::string_view name(std::size_t i) const noexcept {
    return std::string_view(text_).substr(entries_[i].at, entries_[i].size);
  }

  /// Oldest first, equal times by name (as Waiting orders them).
  void sort_oldest_first() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      return a.time != b.time ? a.time < b.time : name_of(a) < name_of(b);
    });
  }
  /// By name, for find().
  void sort_by_name() {
    std::sort(entries_.begin(), entries_.end(),
              [this](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });
  }
  /// Keeps the names whose positions `keep` marks (their text stays until this is
  /// replaced).
  void keep_only(const std::vector<bool>& keep) {
    std::size_t i = 0;
    std::erase_if(entries_, [&](const Entry&) { return !keep[i++]; });
  }
  /// The position of `name` once sorted by name; absent when it is not here.
  std::optional<std::size_t> find(std::string_view name) const {
    const auto found = std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [this](const Entry& entry, std::string_view wanted) { return name_of(entry) < wanted; });
    if (found == entries_.end() || name_of(*found) != name) return std::nullopt;
    return static_cast<std::size_t>(found - entries_.begin());
  }

 private:
  // 32 bits suffice: a name has at most 255 bytes, and an inbox fewer than 16 million
  // entries.
  struct Entry {
    std::int64_t time;
    std::uint32_t at;
    std::uint32_t size;

    Entry(std::int64_t t, std::size_t a, std::size_t n)
        : time(t), at(static_cast<std::uint32_t>(a)), size(static_cast<std::uint32_t>(n)) {}
  };

  std::string_view name_of(const Entry& entry) const noexcept {
    return std::string_view(text_).substr(entry.at, entry.size);
  }

  std::string text_;
  std::vector<Entry> entries_;
};

// New messages reported together under one trigger: which of the look's new messages
// they are, and their bodies, kept in blocks of 1 MiB (a larger body in a block of its
// own) so that many small bodies cost no allocation each and a block is never copied.
class Group {
 public:
  /// Adds message `message` (a position in the look's Names) with `body`.
  void add(std::size_t message, std::string_view body) {
    constexpr std::size_t block_bytes = 1024 * 1024;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < body.size()) {
      blocks_.emplace_back().reserve(std::max(block_bytes, body.size()));
    }
    std::string& block = blocks_.back();
    // A block holds at most max_message_bytes past 1 MiB, and the messages of one look
    // are fewer than 2^32.
    members_.push_back(
        Member{static_cast<std::uint32_t>(message), static_cast<std::uint32_t>(blocks_.size() - 1),
               static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(body.size())});
    block += body;
  }
  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  std::size_t message(std::size_t i) const noexcept { return members_[i].message; }
  std::string_view body(std::size_t i) const noexcept {
    const Member& member = members_[i];
    return std::string_view(blocks_[member.block]).substr(member.at, member.size);
  }

 private:
  struct Member {
    std::uint32_t message;
    std::uint32_t block;
    std::uint32_t at;
    std::uint32_t size;
  };
  std::vector<std::string> blocks_;
  std::vector<Member> members_;
};

// One listener's run, in three steps that share this state: register_listener() makes
// this process the identity's listener (the identity, the lock, the record, the ready
// marker); look() is the waiting loop that watches the inbox, pulses, gives abandoned
// claims back and takes new messages; the report_*() functions write the events out.
//
// The members are released in reverse order: the watch and the inbox first, then the
// registration (the record marked idle) while the lock is still held, then the lock.
struct Listener {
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
  Group take_group(const Names& fresh, std::size_t& next, std::vector<bool>& taken);
  void wait_for_change();

  // Reporting: each writes to the context's standard output and flushes it, so blocks
  // while a reader of the output is not reading.
  /// Writes REGISTERED (--json only).
  void report_registered();
  void report_messages(const Names& fresh, const Group& group);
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
  Names reported;
  bool unfinished = false;  // the last look found a message still being written

  Clock::time_point started;
  Clock::time_point last_event;
  unsigned pulses = 0;
};

bool Listener::register_listener() {
  quorlery = create_quorlery(context.require_data_dir());
  record = own_record();
  open_identity();
  // Registration happens under the lock, which a listener holds for its whole life: of
  // two polls started at the same instant exactly one gets it.
  lock = identity->open_lock();
  locked = try_lock(*identity, lock);
  if (!created) {
    if (!locked && !context.switches.handoff_child && !wait_for_own_lock()) return false;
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

void Listener::start_looking() {
  // What a sender or a listener that died half-way left behind.
  identity->remove_abandoned_files();
  inbox = inbox_by_name();  // a remade one is watched from the start below
  // Only once this listener is registered: one that fails to register leaves the inbox
  // as it was. (A new identity's inbox is empty.)
  if (options.setup && !created) {
    std::vector<Stray> strays;
    const std::size_t removed = empty_inbox(*inbox, strays);
    report_strays(context, strays, reported_strays);
    context.err << "setup: removed " << removed << " file(s) from the inbox of " << identity->name()
                << '\n';
  }
  // Set up before the first look, so that nothing that changes after it goes unnoticed.
  watching = watch.watch(*inbox) && identity->watch_record(watch);
}

int Listener::look() {
  started = Clock::now();
  last_event = started;
  // A write that a stop signal interrupted ends the listener like the signal itself.
  try {
    for (;;) {
      if (const std::optional<int> exit_code = reason_to_end()) return *exit_code;
      reopen_inbox();
      // Messages that a reader claimed and did not live to deliver wait again, and are
      // reported as new.
      give_back_abandoned_claims(*identity, *inbox);

      // The inbox is looked at by its entries; a body is read once, when its message is
      // reported, never again while it waits. A message sent after the look began waits
      // for the next look (look_at_inbox()), taken at once.
      std::vector<Stray> strays;
      Names fresh;
      std::vector<bool> still_there(reported.size());
      std::size_t waiting = 0;
      const std::size_t held_back = look_at_inbox(
          *inbox,
          [&](Waiting&& message) {
            ++waiting;
            if (const std::optional<std::size_t> at = reported.find(message.name)) {
              still_there[*at] = true;
            } else if (message.due) {
              fresh.add(message.time, message.name);
            }
          },
          &strays);
      report_strays(context, strays, reported_strays);
      // New messages go out in groups, each a trigger with its count and then the
      // messages, a group holding bodies of at most report_group_bytes (and one more
      // message): a long backlog is never all in memory at once.
      fresh.sort_oldest_first();
      std::vector<bool> taken(fresh.size());
      unfinished = false;
      bool any_reported = false;
      for (std::size_t next = 0; next < fresh.size();) {
        const Group group = take_group(fresh, next, taken);
        if (group.empty()) continue;
        report_messages(fresh, group);
        any_reported = true;
      }
      // What is reported from now on: the messages reported (or skipped) now, and those
      // reported before that are still there. Files that `read` removed are forgotten, so
      // a later file of the same name is new again.
      fresh.keep_only(taken);
      for (std::size_t i = 0; i < reported.size(); ++i) {
        if (still_there[i]) fresh.add(0, reported.name(i));
      }
      fresh.sort_by_name();
      reported = std::move(fresh);

      const auto now = Clock::now();
      if (any_reported) {
        last_event = now;
        if (options.once) return exit_ok;
      } else if (now - last_event >= pulse) {
        report_pulse(now, waiting);
        last_event = now;
        if (options.once) return exit_ok;
      }
      if (held_back == 0) wait_for_change();
    }
  } catch (const Error&) {
    if (std::optional<int> signal_number = os::stop_requested()) return 128 + *signal_number;
    throw;
  }
}

// A stop signal ends the listener with 128 + the signal, another listener that took the
// identity over with exit_ok.
std::optional<int> Listener::reason_to_end() {
  if (std::optional<int> signal_number = os::stop_requested()) return 128 + *signal_number;
  // A handoff child that took over from a running listener gets the lock once that
  // listener has seen the takeover and ended.
  if (!locked) locked = try_lock(*identity, lock);
  if (std::optional<std::uint32_t> successor = registration->taken_over_by()) {
    context.err << "note: pid " << *successor << " took " << identity->name()
                << " over; this listener ends\n";
    return exit_ok;
  }
  return std::nullopt;
}

// The inbox is looked at by its name each time: one that was removed or moved away (even
// between the registration and the first look) is the one in its place now, made again
// when there is none (which sets `remade`), so messages sent to it are not missed.
os::Dir Listener::inbox_by_name() {
  std::optional<os::Dir> dir = identity->open_inbox();
  if (dir) return std::move(*dir);
  context.err << "warning: the inbox of " << identity->name()
              << " was removed or moved away; listening on a new one\n";
  remade = true;
  return identity->open_or_create_inbox();
}

// After each wait, by its name again (a removal or a move of the watched inbox ends the
// wait); the first look uses the one start_looking() opened. A new inbox needs a new watch.
void Listener::reopen_inbox() {
  if (inbox) return;
  inbox = inbox_by_name();
  if (remade) {
    remade = false;
    watch = os::DirWatch();
    watching = watch.watch(*inbox) && identity->watch_record(watch);
  }
}

// Reads the bodies of the next group of new messages, from fresh[next] on; `next` is left
// at the first message of the group after. A message that is gone or cannot be read is
// left out of the group, and so is one that another program still has open for writing
// (which sets `unfinished`); what is reported, or skipped with a warning, is marked `taken`,
// and the others are new again at the next look.
Group Listener::take_group(const Names& fresh, std::size_t& next, std::vector<bool>& taken) {
  Group group;
  for (std::size_t held = 0; next < fresh.size() && held < report_group_bytes; ++next) {
    const std::string_view file_name = fresh.name(next);
    MessageFile message;
    try {
      message = read_message(*inbox, file_name);
    } catch (const Error& e) {
      context.err << "warning: skipping inbox/" << shown_name(file_name) << ": " << e.what()
                  << '\n';
      taken[next] = true;
      continue;
    }
    if (message.state != MessageFile::State::read) {
      // Taken meanwhile (should the reader give it back, its output failed, it is
      // announced then), or still being written: announced whole once it is closed.
      if (message.state == MessageFile::State::being_written) unfinished = true;
      continue;
    }
    taken[next] = true;
    held += message.body.size();
    group.add(next, message.body);
  }
  return group;
}

void Listener::wait_for_change() {
  // Not held open while waiting: a removed inbox goes only once nothing holds it, and
  // only then does its removal end the wait.
  inbox.reset();
  // Until the next pulse is due, unless a change (or a stop signal) comes first.
  auto wake_at = last_event + pulse;
  // A message still being written: the close of its writer may be announced a moment
  // before the file counts as closed (Linux queues the event first), or not at all, so
  // it is looked at again each tick until it is whole.
  if (!watching || !locked || unfinished) wake_at = std::min(wake_at, Clock::now() + poll_tick);
  watch.wait_until(wake_at);
}

void Listener::report_registered() {
  // From here on every message is reported: a program may send as soon as it reads this.
  if (options.format == OutputFormat::json) {
    write_registered(context.out, Registered{identity->name(), own_pid, created});
    context.out.flush();
  }
}

void Listener::report_messages(const Names& fresh, const Group& group) {
  write_message_trigger(context.out, options.format, group.size());
  for (std::size_t i = 0; i < group.size(); ++i) {
    write_message(context.out, options.format, fresh.name(group.message(i)), group.body(i));
  }
  context.out.flush();
}

void Listener::report_pulse(Clock::time_point now, std::size_t waiting) {
  ++pulses;
  write_pulse_trigger(context.out, options.format);
  if (options.psyche) {
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(now - started);
    write_psyche(context.out, options.format,
                 Psyche{identity->name(), own_pid, uptime.count(), pulses, waiting});
  }
  context.out.flush();
}

}  // namespace

PollOptions parse_poll_args(std::span<const std::string> args) {
  const CommandLine line = parse_command_line(*find_subcommand("poll"), args);
  const std::vector<std::string>& operands = line.operands;
  if (operands.empty()) usage_error("poll needs an identity name");
  if (operands.size() < 2 || operands[1] != "listen") {
    usage_error("poll needs the mode 'listen' after the identity name");
  }
  if (operands.size() > 2) usage_error("unknown poll option " + quote_text(operands[2]));
  PollOptions options;
  options.name = operands[0];
  options.once = line.has("--once");
  options.psyche = line.has("--psyche");
  options.setup = line.has("--setup");
  if (line.has("--json")) options.format = OutputFormat::json;
  if (const std::optional<std::string> seconds = line.value("--pulse-interval")) {
    options.pulse_seconds = parse_pulse_seconds(*seconds);
  }
  validate_name(options.name);
  return options;
}

// A name that would make a new identity is held to the rules for new names
// (name_rules.hpp); an identity that exists keeps its name.
void check_new_identity_name(const Context& context, const std::string& name) {
  const std::optional<os::Dir> quorlery = open_quorlery(context.require_data_dir());
  if (quorlery && Identity::open(*quorlery, name)) return;
  validate_new_name(name);
}

int run_poll(const Context& context, std::span<const std::string> args) {
  const PollOptions options = parse_poll_args(args);
  check_new_identity_name(context, options.name);
  // From here on a signal asking the listener to end (SIGHUP, SIGINT, SIGQUIT, SIGTERM,
  // SIGPIPE, ...) is answered by releasing the record first.
  os::catch_stop_signals();
  Listener listener(context, options);
  if (!listener.register_listener()) return exit_failure;
  listener.start_looking();
  listener.report_registered();
  return listener.look();
}

}  // namespace quorl
