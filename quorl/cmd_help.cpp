// `quorl help`: the banner, every command and the environment the tool reads.
#include "commands.hpp"

namespace quorl {

int run_help(const Context& context, std::span<const std::string> args) {
  if (!args.empty()) usage_error("help takes no arguments");
  Output& out = context.out;
  out << banner << "\n\nFile-based messages between cooperating agents.\n\ncommands:\n";
  for (const Subcommand& command : subcommands()) {
    out << "  quorl " << command.name;
    if (!command.synopsis.empty()) out << ' ' << command.synopsis;
    out << "\n      " << command.summary << '\n';
  }
  out << "\npoll options:\n"
         "  --once              end after the first message or pulse\n"
         "  --pulse-interval N  write PULSE_TRIGGER after N quiet seconds (default 30)\n"
         "  --psyche            add a PSYCHE status line to every pulse\n"
         "  --setup             empty the inbox before listening\n"
         "  --json              one JSON object per event and message\n"
         "\nread options:\n"
         "  --max N             take at most N messages, oldest first\n"
         "  --keep              show the messages without removing them\n"
         "  --json              one JSON object per message\n"
         "\nenvironment:\n"
         "  HOME, USERPROFILE       home directory (HOME first)\n"
         "  QZT_HOME                data directory (default <home>/.qzt)\n"
         "  QUORL_ID                this session's identity, for whoami\n"
         "  QUORL_SESSION_ID        session id that poll records and whoami matches\n"
         "  QZT_TRAMPOLINE_GUARD=1  never forward to another installation\n"
         "  QUORL_HANDOFF_CHILD=1   run as a handoff child\n"
         "  QUORL_UNDER_WRAPPER=1   run under a wrapper\n"
         "\nexit codes: 0 ok, 1 failure, 2 deferred to the wrapper, 42 deferred to the\n"
         "handoff parent, 64 usage error, 65 refused input\n";
  return 0;
}

}  // namespace quorl
