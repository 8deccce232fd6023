// The listener's waiting loop: each wake-up looks at the inbox and the record, reports new
// messages in groups, and pulses when nothing happened for a while.
#include "listener.hpp"

#include <algorithm>

#include "os/error.hpp"
#include "os/signals.hpp"
#include "quorl/claims.hpp"
#include "quorl/error.hpp"
#include "quorl/messages_text.hpp"
#include "text.hpp"

namespace quorl {
namespace {

// How often the inbox and the record are looked at when no change can announce itself.
constexpr std::chrono::milliseconds poll_tick{100};

// The bodies one group of new messages holds (see Listener::look()) before it goes out:
// four messages of the largest size.
constexpr std::size_t report_group_bytes = 64 * 1024 * 1024;

// Reports each stray entry of the inbox once per listener.
void report_strays(const Context& context, const std::vector<Stray>& strays,
                   std::set<std::string>& reported) {
  for (const Stray& stray : strays) {
    if (reported.insert(stray.file_name).second) {
      context.err << "warning: skipping inbox/" << shown_text(stray.file_name) << ": " << stray.why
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

}  // namespace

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
      MessageNames fresh;
      std::vector<bool> still_there(reported.size());
      std::size_t waiting = 0;
      const std::size_t held_back = look_at_inbox(
          *inbox,
          [&](InboxMessage&& message) {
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
        const ReportGroup group = take_group(fresh, next, taken);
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
ReportGroup Listener::take_group(const MessageNames& fresh, std::size_t& next,
                                 std::vector<bool>& taken) {
  ReportGroup group;
  for (std::size_t held = 0; next < fresh.size() && held < report_group_bytes; ++next) {
    const std::string_view file_name = fresh.name(next);
    MessageFile message;
    try {
      message = read_message(*inbox, file_name);
    } catch (const Error& e) {
      context.err << "warning: skipping inbox/" << shown_text(file_name) << ": " << e.what()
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

void Listener::report_messages(const MessageNames& fresh, const ReportGroup& group) {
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

}  // namespace quorl
