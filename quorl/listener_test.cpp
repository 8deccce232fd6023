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
#include "tool_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl::fixtures;

void a_reused_pid_names_no_listener() {
  const std::string pid = std::to_string(os::process_id());
  const std::uint64_t start = os::process_start_time(os::process_id()).value_or(0);
  struct Row {
    const char* label;
    std::string start_member;  // inserted after "pid"
    bool live;
  };
  const std::vector<Row> rows = {
      {"no start time: a live pid is a live listener", "", true},
      {"the start time of the process with that pid", ",\"pid_started\":" + std::to_string(start),
       true},
      {"another start time: the pid was reused", ",\"pid_started\":" + std::to_string(start + 1),
       false},
  };
  for (const Row& row : rows) {
    Home home;
    const fs::path identity = make_identity(home, "me", 0);
    write_file(identity / "info.json",
               R"({"quorl_id":"me","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" + pid +
                   row.start_member + R"(,"session_id":"test","state":"listener"})");
    os::Command list = tool_command(home);
    list.args = {"list"};
    const os::ProcessResult listed = run(list, "failed to run quorl list");
    require_contains(listed.out, (row.live ? "alive (pid " : "gone (pid ") + pid, row.label);

    os::Command poll = tool_command(home);
    poll.args = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
    const os::ProcessResult polled = run(poll, "failed to run quorl poll");
    if (row.live) {
      harness::check_eq(exit_code_of(polled), quorl::exit_failure, row.label);
      require_contains(polled.err, "DUPLICATE: me already has a live listener (pid " + pid + ")",
                       row.label);
    } else {
      harness::check_eq(exit_code_of(polled), 0, std::string(row.label) + ": " + polled.err);
      require_lacks(polled.err, "DUPLICATE", row.label);
    }
  }
}

// A backlog longer than one group of bodies (64 MiB) is reported in groups, each a trigger
// with its own count, so the listener never holds it all: five of the largest messages and
// a small one come as four, then two, each message once.
void a_long_backlog_comes_in_groups() {
  Home home;
  const fs::path identity = make_identity(home, "me", 0);
  const std::string largest(16 * 1024 * 1024, 'x');
  for (int i = 0; i < 5; ++i)
    write_file(identity / "inbox" / ("big-" + std::to_string(i) + ".msg"), largest);
  write_file(identity / "inbox" / "small.msg", "small");
  os::Command poll = tool_command(home);
  poll.args = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
  const os::ProcessResult polled = run(poll, "failed to run quorl poll");
  harness::check_eq(exit_code_of(polled), 0, polled.err);
  const std::string out = polled.out.str();
  std::string triggers;
  for (std::size_t at = 0; (at = out.find("MESSAGE_TRIGGER ", at)) != std::string::npos; ++at)
    triggers += out.substr(at, out.find('\n', at) - at + 1);
  harness::check_eq(triggers, std::string("MESSAGE_TRIGGER 4\nMESSAGE_TRIGGER 2\n"), "the groups");
  for (const std::string name : {"big-0", "big-1", "big-2", "big-3", "big-4", "small"}) {
    const std::string header = "--- " + name + ".msg (";
    const std::size_t first = out.find(header);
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
