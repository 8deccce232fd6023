// The man page and the shell completions as make_docs writes them: the completion loads in
// bash and completes commands, switches and identity names from the command table; the man
// page names every command and switch and renders without warnings.
#include <filesystem>
#include <string>
#include <vector>

#include "docs.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/process.hpp"
#include "quorl/commands.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// What bash completes for the command line `words`, the last word being the one completed,
// with the completion script loaded and QZT_HOME at `data`.
std::string complete(const fs::path& script, const fs::path& data, const std::string& words) {
  os::Command command;
  command.program = "/bin/bash";
  command.args = {"-c",
                  "source \"$1\" && COMP_WORDS=(" + words +
                      ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && { _quorl; true; } && "
                      "for word in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$word\"; done | "
                      "sort | tr '\\n' ' '",
                  "bash", script.string()};
  command.set_env("QZT_HOME", data.string());
  const os::ProcessResult result = os::run_process(command);
  harness::check(result.exit_code == 0, "bash completing " + words + ": " + result.err.str());
  return result.out.str();
}

void bash_completion_completes_from_the_table() {
  const driver::Sandbox dir = driver::make_temp_dir();
  const fs::path script = dir.path() / "quorl.bash";
  driver::write_fixture(script, quorl::bash_completion());
  const fs::path data = dir.path() / "data";
  driver::make_directories(data / "quorlery" / "bob" / "inbox");
  driver::make_directories(data / "quorlery" / "betty" / "inbox");
  struct Row {
    std::string words;
    std::string expected;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"quorl re", "read "},
      {"quorl ''", "--help --version help list poll read send version whoami "},
      {"quorl read --", "--help --json --keep --max "},
      {"quorl read --max ''", ""},
      {"quorl poll --p", "--psyche --pulse-interval "},
      {"quorl send b", "betty bob "},
      {"quorl send bob ''", ""},
      {"quorl poll bob ''", "listen "},
      {"quorl poll --once bob l", "listen "},
      {"quorl help s", "send "},
      {"quorl list --", "--help --json "},
  };
  // clang-format on
  for (const Row& row : rows) {
    harness::check_eq(complete(script, data, row.words), row.expected, row.words);
  }
}

void man_page_names_every_command_and_switch() {
  const std::string page = quorl::man_page();
  // roff writes a hyphen as \-.
  const auto in_roff = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      out += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    return out;
  };
  for (const quorl::Subcommand& command : quorl::subcommands()) {
    driver::require_contains(page, ".B quorl " + in_roff(quorl::usage_line(command)) + "\n",
                             std::string(command.name));
    for (const quorl::CommandSwitch& option : command.switches) {
      driver::require_contains(page, ".B " + in_roff(option.name), std::string(option.name));
      driver::require_contains(page, in_roff(option.help), std::string(option.name));
    }
  }
  for (const quorl::EnvironmentVariable& variable : quorl::environment_variables()) {
    driver::require_contains(page, in_roff(variable.name), std::string(variable.name));
  }
  const driver::Sandbox dir = driver::make_temp_dir();
  const fs::path file = dir.path() / "quorl.1";
  driver::write_fixture(file, page);
  if (!fs::exists("/usr/bin/groff")) return;  // rendered where the man tools are
  os::Command render;
  render.program = "/usr/bin/groff";
  render.args = {"-man", "-Tutf8", "-ww", "-z", file.string()};
  const os::ProcessResult result = os::run_process(render);
  harness::check(result.exit_code == 0, "groff: " + result.err.str());
  harness::check_eq(result.err.str(), std::string(), "groff's warnings");
}

const harness::Registration tests{
    harness::test("quorl::docs::bash_completion_completes_from_the_table",
                  bash_completion_completes_from_the_table),
    harness::test("quorl::docs::man_page_names_every_command_and_switch",
                  man_page_names_every_command_and_switch),
};

}  // namespace
