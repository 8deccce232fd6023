// The subcommands of quorl: one table of commands and their switches, with one source
// file per command (cmd_*.cpp). The table drives the parsing of every command line, the
// help texts, and (through quorl_docs) the man page and the shell completions.
//
// Error model: quorl's: the handlers, the parsers and usage_error() throw quorl::Error with
// the run's exit code (exit_usage for a command line the table refuses), and a handler lets
// os::Error through; app.cpp reports both. The table's look-ups are noexcept.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorl/environment.hpp"
#include "quorl/messages_text.hpp"
#include "quorl/output.hpp"
#include "quorl_version.hpp"

namespace quorl {

/// What every command may use. Built once per run; single-threaded.
struct Context {
  /// The data directory (QZT_HOME or `<home>/.qzt`); absent when neither is known.
  std::optional<std::filesystem::path> data_dir;
  /// The handoff settings of the environment (QZT_TRAMPOLINE_GUARD, ...).
  HandoffSettings handoff;
  /// Standard input, output and error of the run; not owned.
  std::FILE* in;
  Output& out;
  Output& err;

  /// The data directory, or Error(exit_failure) when neither QZT_HOME nor a home
  /// directory is set.
  const std::filesystem::path& require_data_dir() const;
};

/// A command's entry: the arguments after the command's name; returns the exit code.
/// Throws quorl::Error for refusals and failures.
using Handler = int (*)(const Context& context, std::span<const std::string> args);

/// One switch of a command, as the parser, the help texts, the man page and the
/// completions all see it.
struct CommandSwitch {
  std::string_view name;      ///< "--max"
  std::string_view argument;  ///< its value as the help shows it ("N"); empty for a flag
  std::string_view needs;     ///< what a missing value is: "--max needs {needs}"
  std::string_view help;      ///< one line
};

/// One row of the command table: everything the parser, `quorl help`, the man page and
/// the shell completions know of a command.
struct Subcommand {
  std::string_view name;
  std::string_view operands;  ///< the arguments that are no switches, as the usage shows them
  /// What each operand completes to, in order, separated by spaces: "identity" (an
  /// identity's name), "command" (a command's name) or a literal word; the last one
  /// repeats when it ends in "...", and "text" completes to nothing.
  std::string_view completes;
  std::string_view summary;  ///< one line for the help text
  std::span<const CommandSwitch> switches;
  Handler handler;
};

/// A variable of the environment the tool reads.
struct EnvironmentVariable {
  std::string_view name;
  std::string_view help;
};

/// An exit code and when the tool ends with it.
struct ExitStatus {
  int code;
  std::string_view help;
};

/// Every command, in the order the help text shows them.
std::span<const Subcommand> subcommands() noexcept;

/// The variables of the environment the tool reads, in the order the help shows them.
std::span<const EnvironmentVariable> environment_variables() noexcept;

/// The exit codes, in increasing order.
std::span<const ExitStatus> exit_statuses() noexcept;

/// The command called `name` ("--help" and "-h" are spellings of "help", "--version" of
/// "version"); nullptr when there is none.
const Subcommand* find_subcommand(std::string_view name) noexcept;

/// The command whose name is closest to `name` (edit distance with swapped neighbours
/// counted as one edit) when it is close enough to be a slip of the fingers; nullptr
/// otherwise. Pure.
const Subcommand* nearest_subcommand(std::string_view name) noexcept;

/// The help switch every command has, spelled long and short.
inline constexpr std::string_view help_switch = "--help";
inline constexpr std::string_view help_short_switch = "-h";

/// The usage line of `command` after "quorl ": its name, operands and switches. Pure.
std::string usage_line(const Subcommand& command);

/// Writes the usage lines of every command.
void write_usage(Output& stream);

/// Writes the help of one command: its usage, what it does and its switches.
void write_command_help(Output& stream, const Subcommand& command);

/// Writes the whole help text: the banner, every command, every command's switches, the
/// environment and the exit codes.
void write_help(Output& stream);

/// Throws Error(exit_usage) with `message`; the caller prints the usage text.
[[noreturn]] void usage_error(const std::string& message);

/// Throws Error(exit_usage) "unknown command {name}", followed by "; did you mean
/// '{nearest}'?" when nearest_subcommand() finds one.
[[noreturn]] void unknown_command(std::string_view name);

/// A command line as the table of `command` reads it: `--` ends the switches (everything
/// after it is an operand), `-` alone is an operand, `--name value` and `--name=value`
/// give a switch its value.
struct CommandLine {
  std::vector<std::string> operands;
  /// Each switch given, with its value (empty for a flag), in the order given.
  std::vector<std::pair<std::string_view, std::string>> switches;
  /// `--help` or `-h` was given before any `--`.
  bool help = false;

  /// Whether the switch `name` was given.
  bool has(std::string_view name) const noexcept;
  /// The value the switch `name` was last given; absent when it was not given.
  std::optional<std::string> value(std::string_view name) const;
};

/// Reads `args` (after the command's name) by the switches of `command`. Throws
/// Error(exit_usage) "unknown {command} option {quoted}" for a switch the command does not
/// have, and "{switch} needs {needs}" for a switch without its value. Pure.
CommandLine parse_command_line(const Subcommand& command, std::span<const std::string> args);

/// The banner at the top of the help text.
inline constexpr std::string_view banner = "Riduviv quorl messaging";
/// The tool's version, the project's.
inline constexpr std::string_view version = quorl_version;

/// The options of `poll {name} listen [--once] [--pulse-interval N] [--psyche] [--setup]
/// [--json]`.
struct PollOptions {
  std::string name;
  bool once = false;
  bool psyche = false;
  bool setup = false;
  OutputFormat format = OutputFormat::text;
  unsigned pulse_seconds = 30;
};

/// The longest accepted pulse interval, in seconds (one day).
inline constexpr unsigned max_pulse_seconds = 86400;

/// Parses the arguments after "poll" and validates the identity name. Throws
/// Error(exit_usage) for a malformed command line and Error(exit_bad_input) for a refused
/// name. Pure.
PollOptions parse_poll_args(std::span<const std::string> args);

int run_help(const Context& context, std::span<const std::string> args);
int run_version(const Context& context, std::span<const std::string> args);
int run_list(const Context& context, std::span<const std::string> args);
int run_whoami(const Context& context, std::span<const std::string> args);
int run_send(const Context& context, std::span<const std::string> args);
int run_read(const Context& context, std::span<const std::string> args);
int run_poll(const Context& context, std::span<const std::string> args);

}  // namespace quorl
