// `quorl list`: every identity with its state, whether its listener is alive, and how
// many messages wait for it. Messages are counted by their directory entries (with the
// claims of readers that are gone); no message is read. An identity that cannot be read
// is listed with the reason; the others are listed all the same. `--json` writes one
// object per identity instead of a line:
// {"name":...,"state":...,"pid":n,"listener":"alive"|"gone"|"none","waiting":n}, with
// "waiting" null and an "error" member when something could not be read.
#include <algorithm>

#include "json_lines.hpp"
#include "quorl/claims.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace {

// A listener is alive while it holds the identity's lock, which tells it from a dead one
// across PID namespaces (a pid of another namespace names another process here); a record
// another program wrote, with no lock held, is judged by its process id.
std::string describe_listener(const Identity& identity, const IdentityRecord& record) {
  if (record.state != state_listener || record.pid == 0) return "no listener";
  const std::string pid = " (pid " + std::to_string(record.pid) + ")";
  const bool alive = identity.listener_lock_held() || names_live_listener(record);
  return (alive ? "alive" : "gone") + pid;
}

struct Line {
  std::string state;
  std::string listener;
  std::string waiting;
  // The same for --json: as read, unquoted.
  std::string raw_state;
  std::uint32_t pid = 0;
  std::string_view liveness = "none";
  std::optional<std::size_t> count;
  std::string error;
};

// A line whose state is one of the list's own words.
Line plain_line(std::string state, std::string listener, std::string waiting,
                std::optional<std::size_t> count) {
  Line line;
  line.state = state;
  line.listener = std::move(listener);
  line.waiting = std::move(waiting);
  line.raw_state = std::move(state);
  line.count = count;
  return line;
}

// The messages waiting in `inbox`, those a look holds back for the next (look_at_inbox())
// included: one pass, whatever senders do meanwhile.
std::size_t count_messages(const os::Dir& inbox) {
  std::size_t waiting = 0;
  look_at_inbox(
      inbox, [&](InboxMessage&&) { ++waiting; }, nullptr, false);
  return waiting;
}

Line describe(const os::Dir& quorlery, const std::string& name) {
  Line line = plain_line("unregistered", "no listener", "0 messages waiting", 0);
  std::optional<Identity> identity;
  try {
    identity = Identity::open(quorlery, name);
  } catch (const Error& e) {
    Line unreadable = plain_line("unreadable", e.what(), "messages unknown", std::nullopt);
    unreadable.error = e.what();
    return unreadable;
  }
  if (!identity) {
    return plain_line("gone", "removed while listing", "0 messages waiting", 0);
  }
  try {
    if (std::optional<IdentityRecord> record = identity->read_record()) {
      // Shown so that what another program wrote into a record cannot move the cursor
      // or forge lines on the user's terminal.
      line.state = shown_text(record->state);
      line.listener = describe_listener(*identity, *record);
      line.raw_state = record->state;
      line.pid = record->pid;
      if (record->state == state_listener && record->pid != 0) {
        line.liveness =
            identity->listener_lock_held() || names_live_listener(*record) ? "alive" : "gone";
      }
    }
  } catch (const Error& e) {
    line.state = "unreadable";
    line.listener = e.what();
    line.raw_state = line.state;
    line.error = e.what();
  }
  try {
    const std::optional<os::Dir> inbox = identity->open_inbox();
    std::size_t waiting = inbox ? count_messages(*inbox) : 0;
    // A claim whose reader is gone waits as much as a message in the inbox: the next read
    // or look of the listener puts it back there.
    if (const std::optional<os::Dir> claimed = identity->open_claims()) {
      waiting += abandoned_claims(identity->directory(), *claimed).size();
    }
    line.waiting = std::to_string(waiting) + (waiting == 1 ? " message" : " messages") + " waiting";
    line.count = waiting;
  } catch (const Error& e) {
    line.waiting = std::string("messages unknown: ") + e.what();
    line.count.reset();
    line.error = e.what();
  }
  return line;
}

void write_line_json(Output& out, const std::string& name, const Line& line) {
  nlohmann::ordered_json object{
      {"name", name}, {"state", line.raw_state}, {"pid", line.pid}, {"listener", line.liveness}};
  object["waiting"] = line.count ? nlohmann::ordered_json(*line.count) : nullptr;
  if (!line.error.empty()) object["error"] = line.error;
  write_json_line(out, object);
}

}  // namespace

int run_list(const Context& context, std::span<const std::string> args) {
  const CommandLine command_line = parse_command_line(*find_subcommand("list"), args);
  if (!command_line.operands.empty()) usage_error("list takes no arguments");
  const bool json = command_line.has("--json");
  const std::optional<os::Dir> quorlery = open_quorlery(context.require_data_dir());
  const std::vector<std::string> names =
      quorlery ? identity_names(*quorlery) : std::vector<std::string>();
  if (names.empty()) {
    context.err << "No quorls.\n";
    return exit_ok;
  }
  std::size_t width = 0;
  for (const std::string& name : names) {
    width = std::max(width, name.size());
  }
  for (const std::string& name : names) {
    const Line line = describe(*quorlery, name);
    if (json) {
      write_line_json(context.out, name, line);
      continue;
    }
    context.out.padded(name, width) << "  ";
    context.out.padded(line.state, 12) << "  " << line.listener << ", " << line.waiting << '\n';
  }
  return exit_ok;
}

}  // namespace quorl
