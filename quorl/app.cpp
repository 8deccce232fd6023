#include "app.hpp"

#include <span>

#include "decision.hpp"
#include "forward.hpp"
#include "handoff/pending.hpp"
#include "os/error.hpp"
#include "os/path_text.hpp"
#include "os/self.hpp"
#include "os/trust.hpp"
#include "quorl/commands.hpp"
#include "quorl/environment.hpp"
#include "quorl/error.hpp"

namespace quorl {
namespace {

// Whether `args` (after the command's name) ask for the command's help: `--help` or `-h`
// before any `--`. Help never runs the command, so it never waits on standard input.
bool asks_for_help(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == help_switch || arg == help_short_switch) return true;
  }
  return false;
}

int dispatch(const Context& context, std::span<const std::string> args) {
  if (args.empty()) usage_error("missing command");
  const Subcommand* command = find_subcommand(args.front());
  if (command == nullptr) unknown_command(args.front());
  const std::span<const std::string> rest = args.subspan(1);
  if (command->name != "help" && asks_for_help(rest)) {
    write_command_help(context.out, *command);
    return exit_ok;
  }
  return command->handler(context, rest);
}

}  // namespace

std::optional<handoff::PendingHandoff> pending_handoff(
    const std::optional<std::filesystem::path>& home) {
  if (!home) return std::nullopt;
  std::filesystem::path self;
  try {
    self = os::current_exe();
  } catch (const os::Error&) {
    return std::nullopt;  // without knowing itself the tool cannot tell another copy apart
  }
  return handoff::find_pending_handoff(*home, self);
}

int run(const std::vector<std::string>& args, std::FILE* in, Output& out, Output& err) {
  try {
    const std::optional<std::filesystem::path> home = home_directory();
    const Context context{data_directory(home), read_handoff_settings(), in, out, err};
    std::optional<handoff::PendingHandoff> pending = pending_handoff(home);
    const std::span<const std::string> rest =
        args.empty() ? std::span<const std::string>() : std::span(args).subspan(1);
    // `poll --help` listens to nothing, so it has nothing to defer.
    const bool is_poll = !args.empty() && args.front() == "poll" && !asks_for_help(rest);

    HandoffAction action = decide_handoff(context.handoff, is_poll, pending.has_value());
    // A handoff that another user could have arranged is neither carried out nor named to
    // a parent or wrapper that would carry it out: the run does its own work and says why.
    if (action != HandoffAction::run_here && pending->distrust) {
      err << "warning: ignoring the pending handoff to " << os::path_to_utf8_lossy(pending->target)
          << ": " << os::path_to_utf8_lossy(pending->distrust->file) << " ("
          << os::trust_rule_text(pending->distrust->rule) << ")\n";
      action = HandoffAction::run_here;
    }
    switch (action) {
      case HandoffAction::forward:
        if (std::optional<int> code =
                forward_run(pending->file, pending->target, args, context.handoff.hops, err)) {
          return *code;
        }
        break;  // the forward failed and was reported: do the work here
      case HandoffAction::bubble_to_parent:
        err << "HANDOFF_BUBBLE:" << parse_poll_args(rest).name
            << " (pending installation: " << os::path_to_utf8_lossy(pending->target) << ")\n";
        return handoff_defer_exit_code;
      case HandoffAction::defer_to_wrapper:
        err << "HANDOFF_DEFER:" << parse_poll_args(rest).name
            << " (pending installation: " << os::path_to_utf8_lossy(pending->target) << ")\n";
        return exit_wrapper_defer;
      case HandoffAction::run_here:
        break;
    }
    // The other installation's program stays open no longer than needed: on Windows the
    // open handle would keep its owner from updating it while a long command runs here.
    pending.reset();
    const int status = dispatch(context, args);
    // What a command printed may still wait in the stream's buffer: failing to write it (a
    // full disk, a closed pipe) fails a command that succeeded, rather than going unseen
    // at exit. A command that failed already keeps its own status.
    if (status == exit_ok) out.flush();
    return status;
  } catch (const Error& e) {
    err << "quorl: " << e.what() << '\n';
    if (e.exit_code() == exit_usage) write_usage(err);
    return e.exit_code();
  } catch (const std::exception& e) {
    err << "quorl: " << e.what() << '\n';
    return exit_failure;
  }
}

}  // namespace quorl
