// Whether a record names a live listener: by pid and, where the record has one, by the
// start time of the process, so that a reused pid names no one.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// The test's own process lends its pid, which is sure to be running throughout, so only the
// recorded start time decides between live and gone. Each row puts the same record before two
// commands, `list` and `poll`, which have to agree on the answer.
void a_reused_pid_names_no_listener() {
  const std::string pid = std::to_string(os::process_id());
  const std::uint64_t start = os::process_start_time(os::process_id()).value_or(0);
  struct Row {
    const char* label;
    // A JSON fragment that brings its own leading comma, so an empty string leaves the member out
    // altogether and the object stays well formed.
    std::string start_member;  // inserted after "pid"
    bool live;
  };
  // The last row is off by a single unit, so a comparison with any tolerance would fail it. If the
  // start time were 900, it would record 901.
  const std::vector<Row> rows = {
      {"no start time: a live pid is a live listener", "", true},
      {"the start time of the process with that pid", ",\"pid_started\":" + std::to_string(start),
       true},
      {"another start time: the pid was reused", ",\"pid_started\":" + std::to_string(start + 1),
       false},
  };
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
    driver::write_fixture(
        identity / "info.json",
        R"({"quorl_id":"me","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" + pid +
            row.start_member + R"(,"session_id":"test","state":"listener"})");
    // `list` goes first because a `poll` that is let in registers itself under the same name, and
    // `list` has to judge the record as written above.
    os::Command list = driver::built_tool_command(home.path());
    list.args = {"list"};
    const driver::ToolResult listed = driver::run_tool(list, "failed to run quorl list");
    driver::require_contains(listed.stdout_bytes, (row.live ? "alive (pid " : "gone (pid ") + pid,
                             row.label);

    os::Command poll = driver::built_tool_command(home.path());
    // The inbox is empty, so in the row where `poll` is let in, the short pulse interval together
    // with `--once` brings it to an end.
    poll.args = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
    const driver::ToolResult polled = driver::run_tool(poll, "failed to run quorl poll");
    if (row.live) {
      driver::check_exit_eq(polled, quorl::exit_failure, row.label);
      driver::require_contains(polled.stderr_bytes,
                               "DUPLICATE: me already has a live listener (pid " + pid + ")",
                               row.label);
    } else {
      driver::check_exit_eq(polled, 0, std::string(row.label) + ": " + polled.stderr_bytes);
      driver::require_lacks(polled.stderr_bytes, "DUPLICATE", row.label);
    }
  }
}

// A backlog longer than one group of bodies (64 MiB) is reported in groups, each a trigger
// with its own count, so the listener never holds it all: five of the largest messages and
// a small one come as four, then two, each message once.
void a_long_backlog_comes_in_groups() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
  // Four bodies of 16 MiB come to exactly 64 MiB, so the first group also shows that a group may
  // be filled to its limit; the fifth body and the small one are left for the second.
  const std::string largest(16 * 1024 * 1024, 'x');
  for (int i = 0; i < 5; ++i)
    driver::write_fixture(identity / "inbox" / ("big-" + std::to_string(i) + ".msg"), largest);
  driver::write_fixture(identity / "inbox" / "small.msg", "small");
  os::Command poll = driver::built_tool_command(home.path());
  poll.args = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
  const driver::ToolResult polled = driver::run_tool(poll, "failed to run quorl poll");
  driver::check_exit_eq(polled, 0, polled.stderr_bytes);
  const std::string out = polled.stdout_bytes;
  std::string triggers;
  // Each round copies one trigger line, line break included, and the final `++at` moves past the
  // match just found, without which the search would find it again forever. The bodies hold only
  // "x" or "small", so no match can come from inside a message.
  for (std::size_t at = 0; (at = out.find("MESSAGE_TRIGGER ", at)) != std::string::npos; ++at)
    triggers += out.substr(at, out.find('\n', at) - at + 1);
  // Comparing the joined lines checks the number of groups, their counts and their order at once.
  harness::check_eq(triggers, std::string("MESSAGE_TRIGGER 4\nMESSAGE_TRIGGER 2\n"), "the groups");
  for (const std::string name : {"big-0", "big-1", "big-2", "big-3", "big-4", "small"}) {
    const std::string header = "--- " + name + ".msg (";
    const std::size_t first = out.find(header);
    // The second search starts one past the first hit, so finding the header again means the
    // message was reported twice.
    harness::check(first != std::string::npos && out.find(header, first + 1) == std::string::npos,
                   name + " once");
  }
}

const harness::Registration tests{
    harness::test("quorl::listener::a_long_backlog_comes_in_groups",
                  a_long_backlog_comes_in_groups),
    harness::test("quorl::listener::a_reused_pid_names_no_listener",
                  a_reused_pid_names_no_listener),
};

}  // namespace
