// `quorl read` writes each message out before it reads the next, so where standard output
// and standard error go to one place (one pipe for both, through /bin/sh), a "skipping"
// note stands between the messages it was met between, also while the output is a pipe
// the C library would otherwise hold back.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

void read_keeps_notes_between_the_messages() {
  struct Row {
    Texts args;
    Texts in_order;  // in the one stream, in this order
  };
  const std::string note = "quorl: skipping inbox/2-long.msg: ";
  // clang-format off
  const std::vector<Row> rows = {
      {{"read", "me", "--keep"}, {"\none\n", note, "\nthree\n"}},
      {{"read", "me", "--keep", "--json"}, {"\"body\":\"one\"", note, "\"body\":\"three\""}},
      {{"read", "me"}, {"\none\n", note, "\nthree\n"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    const fs::path inbox = me / "inbox";
    driver::write_fixture(inbox / "1-one.msg", "one");
    // Longer than a message may be (and sparse, so it costs nothing): skipped.
    driver::write_fixture(inbox / "2-long.msg", "");
    fs::resize_file(inbox / "2-long.msg", quorl::max_message_bytes + 1);
    driver::write_fixture(inbox / "3-three.msg", "three");
    // Oldest first by modification time.
    const fs::file_time_type now = fs::last_write_time(inbox / "3-three.msg");
    fs::last_write_time(inbox / "1-one.msg", now - std::chrono::hours(2));
    fs::last_write_time(inbox / "2-long.msg", now - std::chrono::hours(1));

    os::Command command = driver::isolated_tool_command(driver::built_tool(), home.path());
    command.program = "/bin/sh";
    command.args = {"-c", "exec \"$0\" \"$@\" 2>&1",
                    driver::path_text(driver::built_tool().program)};
    command.args.insert(command.args.end(), row.args.begin(), row.args.end());
    const driver::ToolResult result = driver::run_tool(command, "cannot run /bin/sh");
    std::string label = "quorl";
    for (const std::string& arg : row.args) {
      label += " " + arg;
    }
    driver::check_exit_eq(result, quorl::exit_ok, label + ": " + result.stdout_text());
    harness::check_eq(result.stderr_bytes, std::string(), label + ": all went to one stream");
    std::size_t at = 0;
    for (const std::string& text : row.in_order) {
      at = result.stdout_bytes.find(text, at);
      harness::check(at != std::string::npos,
                     label + ": " + text + " in its place:\n" + result.stdout_text());
    }
  }
}

const harness::Registration tests{
    harness::test("quorl::read::order::notes_stand_between_the_messages",
                  read_keeps_notes_between_the_messages),
};

}  // namespace
