// What the tool reports as done survives a crash or a power cut: every file it publishes
// (a message, a listener record, a new identity, a claim) has its data flushed to the
// device before the rename that publishes it, and the directory it lands in is flushed
// after. The order is read from a system-call trace of the real tool (strace -f -y, which
// prints each descriptor with the path behind it).
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

constexpr const char* strace_program = "/usr/bin/strace";

// Runs `script` (through /bin/sh, with $Q the tool) under strace in `home` and returns
// the trace: one system call per line.
std::string traced(const driver::Sandbox& home, const std::string& script) {
  harness::check(fs::exists(strace_program),
                 std::string(strace_program) + " is needed here (scripts/setup.sh installs it)");
  const fs::path trace = home.path() / "trace.txt";
  os::Command command = driver::built_tool_command(home.path());
  command.program = strace_program;
  command.args = {"-f",
                  "-y",
                  "-qq",
                  "-e",
                  "trace=fsync,fdatasync,rename,renameat,renameat2,mkdir,mkdirat",
                  "-o",
                  driver::path_text(trace),
                  "/bin/sh",
                  "-c",
                  script};
  command.set_env("Q", driver::path_text(driver::built_tool().program));
  const driver::ToolResult result = driver::run_tool(command, "cannot run strace");
  harness::check(result.exit_code.has_value(), "strace ended: " + result.code_text());
  return os::read_file(trace);
}

// Checks that lines of `trace` match `steps` in this order (other lines may stand between).
void require_in_order(const std::string& trace, const Texts& steps, const std::string& label) {
  std::istringstream lines(trace);
  std::string line;
  std::size_t next = 0;
  while (next < steps.size() && std::getline(lines, line)) {
    if (std::regex_search(line, std::regex(steps[next]))) ++next;
  }
  harness::check(next == steps.size(), label + ": no step " +
                                           (next < steps.size() ? steps[next] : "") +
                                           " after the ones before it, in the trace:\n" + trace);
}

void published_files_are_flushed_before_and_after_their_rename() {
  struct Row {
    const char* label;
    const char* script;
    Texts steps;  // patterns of trace lines, in this order
  };
  // A descriptor as strace -y prints it: its number and <the path behind it>.
  const std::string fd = R"(\d+<[^>]*)";
  // clang-format off
  const std::vector<Row> rows = {
      {"send: the message, then the inbox",
       "exec \"$Q\" send me hello",
       {"fsync\\(" + fd + "/me/\\.msg\\.[^>]*>\\) = 0",
        "renameat2?\\(" + fd + "/me>, \"\\.msg\\.[^\"]*\", " + fd + "/me/inbox>, \"[0-9]{20}-[0-9]+-[0-9]+\\.msg\"",
        "fsync\\(" + fd + "/me/inbox>\\) = 0"}},
      {"poll registering: the record, then the identity directory",
       "exec \"$Q\" poll me listen --once --pulse-interval 1",
       {"fsync\\(" + fd + "/me/\\.info\\.json\\.[^>]*>\\) = 0",
        "renameat2?\\(" + fd + "/me>, \"\\.info\\.json\\.[^\"]*\", " + fd + "/me>, \"info\\.json\"",
        "fsync\\(" + fd + "/me>\\) = 0"}},
      {"poll making an identity: its record, the whole directory, then quorlery",
       "exec \"$Q\" poll new listen --once --pulse-interval 1",
       {"fsync\\(" + fd + "/\\.quorl-new-[^>]*/\\.info\\.json\\.[^>]*>\\) = 0",
        "renameat2?\\(" + fd + "/\\.quorl-new-[^>]*>, \"\\.info\\.json\\.[^\"]*\", " + fd + ">, \"info\\.json\"",
        "fsync\\(" + fd + "/\\.quorl-new-[^>]*>\\) = 0",
        "renameat2?\\(" + fd + "/quorlery>, \"\\.quorl-new-[^\"]*\", " + fd + "/quorlery>, \"new\"",
        "fsync\\(" + fd + "/quorlery>\\) = 0"}},
      {"read: the claims directory once made, then each claim",
       "exec \"$Q\" read me",
       {"mkdirat\\(" + fd + "/me>, \"claimed\"",
        "fsync\\(" + fd + "/me>\\) = 0",
        "renameat2?\\(" + fd + "/me/inbox>, \"1-waiting\\.msg\", " + fd + "/me/claimed>, \"[0-9]+\\.[0-9]+\\.1-waiting\\.msg\"",
        "fsync\\(" + fd + "/me/claimed>\\) = 0"}},
      {"read that cannot write: the message given back, then the inbox",
       "exec \"$Q\" read me > /dev/full",
       {"renameat2?\\(" + fd + "/me/inbox>, \"1-waiting\\.msg\", " + fd + "/me/claimed>",
        "renameat2?\\(" + fd + "/me/claimed>, \"[0-9]+\\.[0-9]+\\.1-waiting\\.msg\", " + fd + "/me/inbox>, \"1-waiting\\.msg\"",
        "fsync\\(" + fd + "/me/inbox>\\) = 0"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    driver::write_fixture(me / "inbox" / "1-waiting.msg", "waiting");
    require_in_order(traced(home, row.script), row.steps, row.label);
  }
}

const harness::Registration tests{
    harness::test("quorl::durability::published_files_are_flushed_before_and_after_their_rename",
                  published_files_are_flushed_before_and_after_their_rename),
};

}  // namespace
