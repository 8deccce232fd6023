#include "commands.hpp"

#include <array>

#include "quorl/error.hpp"

namespace quorl {
namespace {

constexpr std::array<Subcommand, 7> table{{
    {"list", "", "list the identities, their state and whether their listener is alive", run_list},
    {"whoami", "", "show the identity of this session (QUORL_ID or QUORL_SESSION_ID)", run_whoami},
    {"send", "{name} [text...]", "deliver a message (read from standard input without text)",
     run_send},
    {"read", "{name} [--max N] [--keep] [--json]",
     "print the waiting messages, oldest first, and remove them (--keep: leave them)", run_read},
    {"poll", "{name} listen [--once] [--pulse-interval N] [--psyche] [--setup] [--json]",
     "listen for messages as the identity's listener", run_poll},
    {"help", "", "show this text (also --help, -h)", run_help},
    {"version", "", "show the version and where this copy is installed (also --version)",
     run_version},
}};

}  // namespace

const std::filesystem::path& Context::require_data_dir() const {
  if (!data_dir) {
    throw Error(exit_failure, "no data directory: set QZT_HOME, HOME or USERPROFILE");
  }
  return *data_dir;
}

std::span<const Subcommand> subcommands() noexcept {
  return table;
}

const Subcommand* find_subcommand(std::string_view name) noexcept {
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version") name = "version";
  for (const Subcommand& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

void write_usage(Output& stream) {
  stream << "usage:\n";
  for (const Subcommand& command : table) {
    stream << "  quorl " << command.name;
    if (!command.synopsis.empty()) stream << ' ' << command.synopsis;
    stream << '\n';
  }
}

void usage_error(const std::string& message) {
  throw Error(exit_usage, message);
}

}  // namespace quorl
