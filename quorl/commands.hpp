// The subcommands of quorl: a table of {name, synopsis, summary, handler}, with one
// source file per command (cmd_*.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "messages_text.hpp"
#include "output.hpp"
#include "quorl/switches.hpp"

namespace quorl {

/// What every command may use. Built once per run; single-threaded.
struct Context {
  /// The data directory (QZT_HOME or `<home>/.qzt`); absent when neither is known.
  std::optional<std::filesystem::path> data_dir;
  Switches switches;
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

/// One row of the command table.
struct Subcommand {
  std::string_view name;
  std::string_view synopsis;  ///< arguments, as shown in the usage text
  std::string_view summary;   ///< one line for the help text
  Handler handler;
};

/// Every command, in the order the help text shows them.
std::span<const Subcommand> subcommands() noexcept;

/// The command called `name` ("--help" and "-h" are spellings of "help", "--version" of
/// "version"); nullptr when there is none.
const Subcommand* find_subcommand(std::string_view name) noexcept;

/// Writes the usage lines of every command.
void write_usage(Output& stream);

/// Throws Error(exit_usage) with `message`; the caller prints the usage text.
[[noreturn]] void usage_error(const std::string& message);

/// The banner at the top of the help text.
inline constexpr std::string_view banner = "Riduviv quorl messaging";
/// The tool's version.
inline constexpr std::string_view version = "0.1.0";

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
