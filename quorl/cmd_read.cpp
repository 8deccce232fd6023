// `quorl read {name} [--max N] [--keep] [--json]`: prints the waiting messages, oldest
// first, and removes each one once it has been written out; as text, or (--json) as one
// JSON object per message (messages_text.hpp).
//
// One message at a time: it is claimed (see claims.hpp), written and flushed, and only
// removed once the write succeeded. A failed write (a closed pipe, a full disk) stops the
// read; that message and every later one stay in the inbox. Readers that run at the same
// time print every message exactly once between them. `--max N` takes at most N
// messages; `--keep` shows them without claiming or removing anything. A file that is not
// a readable message (a link, a FIFO, an unreadable or oversized file) is reported on
// standard error and skipped; everything else is still delivered. A file that another
// program still has open for writing is left in the inbox, silently, until it is closed.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <set>

#include "os/signals.hpp"
#include "quorl/claims.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/messages_text.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace {

struct ReadOptions {
  std::string name;
  std::optional<std::size_t> max;
  bool keep = false;
  OutputFormat format = OutputFormat::text;
};

std::size_t parse_max(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0) {
    usage_error("--max needs a whole number of messages from 1, not " + quote_text(text));
  }
  return value;
}

ReadOptions parse_read_args(std::span<const std::string> args) {
  const CommandLine line = parse_command_line(*find_subcommand("read"), args);
  if (line.operands.size() != 1) usage_error("read needs exactly one identity name");
  ReadOptions options;
  options.name = line.operands.front();
  options.keep = line.has("--keep");
  if (line.has("--json")) options.format = OutputFormat::json;
  if (const std::optional<std::string> max = line.value("--max")) options.max = parse_max(*max);
  validate_name(options.name);
  return options;
}

void report_skipped(const Context& context, std::string_view file_name, std::string_view why) {
  context.err << "quorl: skipping inbox/" << shown_text(file_name) << ": " << why << '\n';
}

// What the earlier looks of this read have done with messages that are still in the inbox:
// shown (--keep) or skipped. Kept only while another look is to come.
struct Passed {
  bool record = false;
  std::set<std::string> names;

  void add(const std::string& file_name) {
    if (record) names.insert(file_name);
  }
};

// Shows the messages without taking them.
std::size_t show(const Context& context, const os::Dir& inbox,
                 const std::vector<InboxMessage>& messages, const ReadOptions& options,
                 Passed& passed) {
  std::size_t shown = 0;
  for (const InboxMessage& message : messages) {
    if (os::stop_requested()) break;
    const std::string& file_name = message.name;
    passed.add(file_name);
    MessageFile file;
    try {
      file = read_message(inbox, file_name);
    } catch (const Error& e) {
      report_skipped(context, file_name, e.what());
      continue;
    }
    // Taken by a reader meanwhile, or still being written by another program.
    if (file.state != MessageFile::State::read) continue;
    write_message(context.out, options.format, file_name, file.body);
    context.out.flush();
    ++shown;
  }
  return shown;
}

// Claims, shows and removes the messages, one at a time.
std::size_t take(const Context& context, Claims& claims, const std::vector<InboxMessage>& messages,
                 const ReadOptions& options, Passed& passed) {
  std::size_t taken = 0;
  for (const InboxMessage& message : messages) {
    if (os::stop_requested()) break;  // asked to stop: nothing more is claimed
    const std::string& file_name = message.name;
    const Claims::Outcome outcome = claims.claim(file_name);
    if (!outcome.refused.empty()) {
      report_skipped(context, file_name, outcome.refused);
      passed.add(file_name);
      continue;
    }
    const std::optional<std::string>& claim = outcome.name;
    if (!claim) {
      // Another reader has it, or another program still writes it: the further looks of
      // this read pass it by.
      passed.add(file_name);
      continue;
    }
    std::optional<std::string> body;
    try {
      body = claims.read(*claim);
    } catch (const Error& e) {
      report_skipped(context, file_name, e.what());
      claims.give_back(*claim, file_name);
      passed.add(file_name);
      continue;
    }
    if (!body) {
      // Another program still writes it: it waits in the inbox until it is closed, and
      // the further looks of this read pass it by.
      claims.give_back(*claim, file_name);
      passed.add(file_name);
      continue;
    }
    try {
      write_message(context.out, options.format, file_name, *body);
      context.out.flush();
    } catch (const Error&) {
      // Not shown (or asked to stop while standard output took nothing): the message
      // stays, and so does every later one.
      claims.give_back(*claim, file_name);
      throw;
    }
    claims.consume(*claim);
    ++taken;
  }
  return taken;
}

int read_messages(const Context& context, const ReadOptions& options);

}  // namespace

int run_read(const Context& context, std::span<const std::string> args) {
  const ReadOptions options = parse_read_args(args);
  // A stop request (SIGTERM, SIGINT, SIGHUP, ...) ends the read between messages, or
  // while standard output takes nothing (a stalled pipe), with the message being written
  // given back: exit 128 + signal.
  os::catch_stop_signals();
  try {
    const int status = read_messages(context, options);
    if (std::optional<int> signal_number = os::stop_requested();
        signal_number && status == exit_ok) {
      return 128 + *signal_number;
    }
    return status;
  } catch (const Error&) {
    std::optional<int> signal_number = os::stop_requested();
    if (signal_number && context.out.stopped()) return 128 + *signal_number;
    throw;
  }
}

namespace {

int read_messages(const Context& context, const ReadOptions& options) {
  const std::optional<os::Dir> quorlery = open_quorlery(context.require_data_dir());
  const std::optional<Identity> identity =
      quorlery ? Identity::open(*quorlery, options.name) : std::nullopt;
  if (!identity) throw Error(exit_failure, "no quorl named " + quote_text(options.name));

  std::size_t delivered = 0;
  if (const std::optional<os::Dir> inbox = identity->open_inbox()) {
    std::optional<Claims> claims;
    if (!options.keep) {
      claims.emplace(*identity, *inbox);
      // Messages a reader that died half-way had claimed are waiting again, and what a
      // sender that died half-way left behind goes.
      claims->return_abandoned();
      identity->remove_abandoned_files();
    }
    // Each look takes what is due, oldest first (look_at_inbox()); one that held a message
    // back is followed by another at once, as is one that left messages past --max while
    // others took or skipped some of those it found.
    Passed passed;
    std::set<std::string> reported_strays;
    std::int64_t horizon = std::numeric_limits<std::int64_t>::max();
    for (;;) {
      const std::size_t wanted = options.max ? *options.max - delivered : SIZE_MAX;
      std::vector<Stray> strays;
      const OldestMessages look = oldest_messages(*inbox, wanted, &passed.names, &strays, horizon);
      // Messages sent after the first look are left to the next read: senders that keep
      // sending never keep this one going.
      horizon = std::min(horizon, look.looked_until);
      for (const Stray& stray : strays) {
        if (reported_strays.insert(stray.file_name).second) {
          report_skipped(context, stray.file_name, stray.why);
        }
      }
      passed.record = look.held_back > 0 || look.more;
      const std::size_t round = claims ? take(context, *claims, look.messages, options, passed)
                                       : show(context, *inbox, look.messages, options, passed);
      delivered += round;
      if (os::stop_requested() || !passed.record || round == wanted) break;
    }
  }
  if (delivered == 0 && !os::stop_requested())
    context.err << "No messages for " << identity->name() << ".\n";
  return exit_ok;
}

}  // namespace

}  // namespace quorl
