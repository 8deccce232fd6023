// `quorl read`'s switches: a `--max` that is no whole number from 1, or that has none
// after it, is refused as a usage error that says so, and nothing is read.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Each row puts two messages in a fresh home, runs one refused command line, then checks the exit
// code, both output streams and the files on disk. Values are given as a separate argument and
// joined with "=", since both spellings must end in the same refusal.
void read_refuses_a_max_that_is_no_count() {
  struct Row {
    Texts args;
    std::string refusal;  // the first line of standard error
  };
  // The refused value follows in quotes exactly as given, so " 2" keeps its space and an empty
  // value shows as "". The 23-digit row is too large for 64 bits and still expects this text. When
  // --max comes last there is no value to quote, hence the other message.
  const std::string no_count = "quorl: --max needs a whole number of messages from 1, not ";
  // clang-format off
  const std::vector<Row> rows = {
      {{"read", "me", "--max", "2x"}, no_count + "\"2x\""},
      {{"read", "me", "--max=2x"}, no_count + "\"2x\""},
      {{"read", "me", "--max", " 2"}, no_count + "\" 2\""},
      {{"read", "me", "--max", "-1"}, no_count + "\"-1\""},
      {{"read", "me", "--max", ""}, no_count + "\"\""},
      {{"read", "me", "--max="}, no_count + "\"\""},
      {{"read", "me", "--max", "0"}, no_count + "\"0\""},
      {{"read", "me", "--max", "99999999999999999999999"}, no_count + "\"99999999999999999999999\""},
      {{"read", "me", "--max"}, "quorl: --max needs a number of messages"},
      {{"read", "me", "--keep", "--max"}, "quorl: --max needs a number of messages"},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    driver::write_fixture(me / "inbox" / "1.msg", "one");
    driver::write_fixture(me / "inbox" / "2.msg", "two");
    os::Command command = driver::isolated_tool_command(driver::built_tool(), home.path());
    command.args = row.args;
    const driver::ToolResult result = driver::run_tool(command, "cannot run quorl read");
    std::string label = "quorl";
    for (const std::string& arg : row.args) {
      // Brackets keep an empty or space-led argument visible in a failure, as in [--max] [ 2].
      label += " [" + arg + "]";
    }
    driver::check_exit_eq(result, quorl::exit_usage, label + "; stderr: " + result.stderr_text());
    const std::string err = result.stderr_text();
    // Without a line break, find gives npos and substr compares the whole text.
    harness::check_eq(err.substr(0, err.find('\n')), row.refusal, label + ": the refusal");
    driver::require_marker(err, "\nusage:\n", label + ": the usage follows:\n" + err);
    harness::check_eq(result.stdout_bytes, std::string(), label + ": standard output");
    harness::check(fs::exists(me / "inbox" / "1.msg") && fs::exists(me / "inbox" / "2.msg"),
                   label + ": the messages wait");
    // The directory itself must be absent: even an empty one fails the row.
    harness::check(!fs::exists(me / "claimed"), label + ": nothing claimed");
  }
}

const harness::Registration tests{
    harness::test("quorl::read::switches::refuses_a_max_that_is_no_count",
                  read_refuses_a_max_that_is_no_count),
};

}  // namespace
