// Help through the built tool: `quorl help`, `quorl help CMD`, `quorl CMD --help` and
// `-h` all come from the command table, go to standard output with exit 0 and never run
// the command (so `send --help` never waits on standard input); a mistyped command is
// refused with the nearest one suggested.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Each row runs once in a home of its own and passes only if the exit code is exit_ok, standard
// error is empty and no data directory appeared. Only the start of standard output is compared, so
// a short row such as "usage: quorl send " accepts whatever follows. Rows with an unknown switch
// or surplus words before --help show that the help switch wins over the other arguments.
void help_goes_to_standard_output_and_runs_nothing() {
  struct Row {
    Texts args;
    std::string out_starts;  // the start of standard output
  };
  const std::string whole = "Riduviv quorl messaging\n";
  // clang-format off
  const std::vector<Row> rows = {
      {{"help"}, whole},
      {{"--help"}, whole},
      {{"-h"}, whole},
      {{"help", "--help"}, "usage: quorl help [command]\n"},
      {{"help", "send"}, "usage: quorl send {name} [text...|-] [--wait SECONDS]\n"},
      {{"send", "--help"}, "usage: quorl send "},
      {{"send", "-h"}, "usage: quorl send "},
      {{"send", "bob", "some", "--help"}, "usage: quorl send "},
      {{"read", "--help"}, "usage: quorl read {name} [--max N] [--keep] [--json]\n"},
      {{"read", "--bogus", "--help"}, "usage: quorl read "},
      {{"list", "--help"}, "usage: quorl list [--json]\n"},
      {{"whoami", "-h"}, "usage: quorl whoami [--json]\n"},
      {{"poll", "--help"}, "usage: quorl poll {name} listen [--once] [--pulse-interval N]"},
      {{"poll", "bob", "listen", "--once", "--help"}, "usage: quorl poll "},
      {{"version", "--help"}, "usage: quorl version\n"},
      {{"help", "version"}, "usage: quorl version\n"},
  };
  // clang-format on
  for (const Row& row : rows) {
    // A fresh home for each row, so that the check for a missing data directory speaks of this run
    // alone.
    const driver::Sandbox home = driver::make_temp_dir();
    const driver::ToolResult result = driver::run_built_tool(home.path(), row.args);
    const std::string label = driver::args_label(row.args);
    driver::check_exit_eq(result, quorl::exit_ok, label + "; stderr: " + result.stderr_text());
    const std::string out = result.stdout_text();
    // Output shorter than the expected start is a plain mismatch: substr from 0 cuts at the end of
    // the text and cannot throw.
    harness::check_eq(out.substr(0, row.out_starts.size()), row.out_starts, label + ": " + out);
    harness::check_eq(result.stderr_text(), std::string(), label + ": standard error");
    harness::check(!fs::exists(driver::data_dir(home.path())), label + ": nothing created");
  }
}

// Walks the same command table that the test is linked with, so a row added to
// quorl::subcommands() is covered without a change here.
void help_of_each_command_is_its_table_row() {
  const driver::Sandbox home = driver::make_temp_dir();
  const std::string whole = driver::run_built_tool(home.path(), {"help"}).stdout_text();
  for (const quorl::Subcommand& command : quorl::subcommands()) {
    const std::string name(command.name);
    const driver::ToolResult asked = driver::run_built_tool(home.path(), {"help", name});
    const driver::ToolResult flagged = driver::run_built_tool(home.path(), {name, "--help"});
    const std::string text = asked.stdout_text();
    // Once both spellings are known to print the same text, the checks below need to look at only
    // one of them.
    harness::check_eq(flagged.stdout_text(), text,
                      name + ": --help says what help " + name + " says");
    // The closing newline pins the end of the usage line too: extra words after the table's own
    // would fail.
    driver::require_contains(text, "usage: quorl " + quorl::usage_line(command) + "\n", name);
    driver::require_contains(text, std::string(command.summary), name);
    // The whole help lists the same line indented by two spaces, in place of the "usage: " prefix.
    driver::require_contains(whole, "  quorl " + quorl::usage_line(command) + "\n", "help");
    // A command without switches passes through here unchecked; for the others each switch's help
    // text must stand in both outputs.
    for (const quorl::CommandSwitch& option : command.switches) {
      driver::require_contains(text, std::string(option.help),
                               name + " " + std::string(option.name));
      driver::require_contains(whole, std::string(option.help),
                               "help: " + name + " " + std::string(option.name));
    }
  }
}

// The first line is compared in full, so a row without "did you mean" also proves that no
// suggestion is made: "frobnicate" must end right after the name. A name given to help is looked
// up the same way, as "help sedn" shows.
void mistyped_commands_are_refused_with_a_suggestion() {
  struct Row {
    Texts args;
    std::string first_line;  // of standard error
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{"sned", "alice", "hi"}, "quorl: unknown command sned; did you mean 'send'?"},
      {{"raed", "alice"}, "quorl: unknown command raed; did you mean 'read'?"},
      {{"lsit"}, "quorl: unknown command lsit; did you mean 'list'?"},
      {{"whoamI"}, "quorl: unknown command whoamI; did you mean 'whoami'?"},
      {{"pol", "x", "listen"}, "quorl: unknown command pol; did you mean 'poll'?"},
      {{"versoin"}, "quorl: unknown command versoin; did you mean 'version'?"},
      {{"help", "sedn"}, "quorl: unknown command sedn; did you mean 'send'?"},
      {{"frobnicate"}, "quorl: unknown command frobnicate"},
      {{"x"}, "quorl: unknown command x"},
      {{"--sned"}, "quorl: unknown command --sned"},
      {{"help", "a", "b"}, "quorl: help takes one command name at most"},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const driver::ToolResult result = driver::run_built_tool(home.path(), row.args);
    const std::string label = driver::args_label(row.args);
    driver::check_exit_eq(result, quorl::exit_usage, label);
    const std::string err = result.stderr_text();
    // If there is no newline, find gives npos and substr keeps the whole text, so a one-line error
    // is still compared in full.
    harness::check_eq(err.substr(0, err.find('\n')), row.first_line, label + ": " + err);
    // The leading newline requires the usage to start on a line of its own, below the error.
    driver::require_contains(err, "\nusage:\n", label);
    // The reverse of the help rows: a refusal leaves standard output empty, so a script that
    // captures it gets nothing.
    harness::check_eq(result.stdout_text(), std::string(), label + ": standard output");
  }
}

// Nothing else calls the functions above, as they are local to this file: a new test must be
// entered here to run.
const harness::Registration tests{
    harness::test("quorl::help::goes_to_standard_output_and_runs_nothing",
                  help_goes_to_standard_output_and_runs_nothing),
    harness::test("quorl::help::of_each_command_is_its_table_row",
                  help_of_each_command_is_its_table_row),
    harness::test("quorl::help::mistyped_commands_are_refused_with_a_suggestion",
                  mistyped_commands_are_refused_with_a_suggestion),
};

}  // namespace
