// `quorl help [command]`: the banner, every command, their switches, the environment the
// tool reads and its exit codes; or the help of one command. Both come from the command
// table (commands.cpp), as the man page and the completions do.
#include "quorl/commands.hpp"
#include "quorl/error.hpp"

namespace quorl {

int run_help(const Context& context, std::span<const std::string> args) {
  const CommandLine line = parse_command_line(*find_subcommand("help"), args);
  if (line.operands.size() > 1) usage_error("help takes one command name at most");
  if (!line.help && line.operands.empty()) {
    write_help(context.out);
    return exit_ok;
  }
  // `help --help` is the help of help itself.
  const std::string name = line.help ? "help" : line.operands.front();
  const Subcommand* command = find_subcommand(name);
  if (command == nullptr) unknown_command(name);
  write_command_help(context.out, *command);
  return exit_ok;
}

}  // namespace quorl
