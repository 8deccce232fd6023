// `quorl poll {name} listen`: makes the caller the identity's listener and reports events on
// standard output, as text or (--json) as one JSON object per line (messages_text.hpp). What
// a user and another program see (the events, --setup, the duplicate guard, the exit
// codes) is described in quorl/README.md; this folder is how it is done:
//   - command.cpp: the command line and the run's steps, in order;
//   - registration.cpp: the lock held for the listener's whole life, the record naming this
//     process by its pid and start time, and its release (state idle) on every way out;
//   - listener.cpp: the waiting loop (os::DirWatch, or a look every tick where nothing can
//     announce a change) and the reports;
//   - batch.hpp: the names one look found and the groups reported under one trigger, so a
//     long backlog is never all in memory at once.
#include "listener.hpp"
#include "name_rules.hpp"
#include "os/number.hpp"
#include "os/signals.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace {

unsigned parse_pulse_seconds(const std::string& text) {
  const std::optional<unsigned> seconds = os::parse_decimal(text, 1u, max_pulse_seconds);
  if (!seconds) {
    usage_error("--pulse-interval needs whole seconds from 1 to " +
                std::to_string(max_pulse_seconds) + ", not " + quote_text(text));
  }
  return *seconds;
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
