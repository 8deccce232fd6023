// `send` and standard input through a shell: `-` as the text is standard input, and on a
// terminal (util-linux `script` gives the tool one) `send` without text says that it
// reads the message until end of file before it waits for it, while `send --help` never
// waits at all.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

void send_reads_standard_input_for_dash_and_says_so_on_a_terminal() {
  const std::string note = "quorl: reading the message from standard input until end of file";
  struct Row {
    std::string script;  // $QUORL is the tool
    int exit_code;
    std::string delivered;  // the one message in the inbox; empty: none
    bool noted;             // the note on reading standard input was written
  };
  // The terminal's input: a line, then (once the tool waits) the end-of-file character.
  const std::string typed = "(printf 'typed on a terminal\\n'; sleep 1; printf '\\004') | ";
  // clang-format off
  const std::vector<Row> rows = {
      {"printf 'from a pipe' | \"$QUORL\" send bob -", 0, "from a pipe", false},
      {"printf 'from a pipe' | \"$QUORL\" send bob", 0, "from a pipe", false},
      {"printf 'from a pipe' | \"$QUORL\" send bob -- -", 0, "from a pipe", false},
      {"printf 'from a pipe' | \"$QUORL\" send bob words", 0, "words", false},
      {typed + "script -qec '\"$QUORL\" send bob' /dev/null", 0, "typed on a terminal\n", true},
      {typed + "script -qec '\"$QUORL\" send bob -' /dev/null", 0, "typed on a terminal\n", true},
      {"sleep 5 | script -qec '\"$QUORL\" send bob --help' /dev/null", 0, "", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path bob = driver::make_identity(
        home.path(), {"bob", "2026-04-19T00:00:00Z", "listen", 0, "", "idle"});
    os::Command command = driver::isolated_tool_command(driver::built_tool(), home.path());
    command.set_env("QUORL", driver::built_tool().program.string());
    command.program = "/bin/sh";
    command.args = {"-c", row.script};
    const driver::ToolResult result = driver::run_tool(command, "failed to run the shell");
    const std::string output = result.stdout_text() + result.stderr_text();
    driver::check_exit_eq(result, row.exit_code, row.script + ": " + output);
    std::vector<std::string> messages;
    for (const fs::directory_entry& entry : fs::directory_iterator(bob / "inbox")) {
      messages.push_back(os::read_file(entry.path()));
    }
    const std::vector<std::string> expected =
        row.delivered.empty() ? std::vector<std::string>() : std::vector{row.delivered};
    harness::check(messages == expected, row.script + ": what was delivered; " + output);
    harness::check((output.find(note) != std::string::npos) == row.noted,
                   row.script + ": the note; " + output);
  }
}

const harness::Registration tests{
    harness::test(
        "quorl::conventions::send_reads_standard_input_for_dash_and_says_so_on_a_terminal",
        send_reads_standard_input_for_dash_and_says_so_on_a_terminal),
};

}  // namespace
