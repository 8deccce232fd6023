// What processes that have ended leave behind, end to end: entries of claimed/ named like
// claims, and identities half-built in the directory of identities. Only what such a
// process made is taken back or removed: by its form (a file for a claim, a directory for
// a build) and by its maker's process id and start time, which this test's own process
// fills as the live maker (and, with another start time, as a process that had its id).
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// "{pid}.{start}" of this process, and of an earlier process that had its id.
std::string live_maker() {
  const std::uint32_t pid = os::process_id();
  return std::to_string(pid) + "." +
         std::to_string(harness::check_some(os::process_start_time(pid)));
}
std::string reused_pid() {
  const std::uint32_t pid = os::process_id();
  return std::to_string(pid) + "." +
         std::to_string(harness::check_some(os::process_start_time(pid)) + 1);
}

// A process id above every system's limit: a maker that has ended.
const std::string dead_maker = "1073741823.0";

enum class Kind { file, directory };

void make_entry(const fs::path& path, Kind kind) {
  if (kind == Kind::file) {
    driver::write_fixture(path, "left behind");
  } else {
    driver::write_fixture(path / "inside", "left behind");
  }
}

void claimed_entries_of_ended_readers() {
  struct Row {
    std::string claim;  // the name in claimed/: "{pid}.{start}.{file}"
    Kind kind;
    bool delivered;  // taken back into the inbox and delivered; else left in claimed/
  };
  // clang-format off
  const std::vector<Row> rows = {
      {dead_maker + ".dead.msg", Kind::file, true},
      {reused_pid() + ".reused.msg", Kind::file, true},
      // No reader makes a directory: whatever made it, it is no claim.
      {dead_maker + ".a-directory.msg", Kind::directory, false},
      {live_maker() + ".live.msg", Kind::file, false},
      {std::to_string(os::process_id()) + ".0.live-unknown-start.msg", Kind::file, false},
  };
  // clang-format on
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
  for (const Row& row : rows) {
    make_entry(me / "claimed" / row.claim, row.kind);
  }
  os::Command read = driver::isolated_tool_command(driver::built_tool(), home.path());
  read.args = {"read", "me"};
  const driver::ToolResult result = driver::run_tool(read, "cannot run quorl read");
  driver::check_exit_eq(result, quorl::exit_ok, result.stderr_text());
  driver::forbid_marker(result.stderr_text(), "skipping",
                        "nothing is skipped:\n" + result.stderr_text());
  for (const Row& row : rows) {
    const std::string file = row.claim.substr(row.claim.find('.', row.claim.find('.') + 1) + 1);
    harness::check_eq(fs::exists(me / "claimed" / row.claim), !row.delivered,
                      row.claim + " in claimed/");
    harness::check(!fs::exists(me / "inbox" / file), file + " is not in the inbox");
    if (row.delivered) {
      driver::require_marker(result.stdout_bytes, "--- " + file + " (",
                             file + " is delivered:\n" + result.stdout_bytes);
    } else {
      driver::forbid_marker(result.stdout_bytes, file, file + " is not delivered");
    }
  }
  harness::check(fs::exists(me / "claimed" / (dead_maker + ".a-directory.msg") / "inside"),
                 "the directory keeps what it holds");
}

void creating_an_identity_removes_builds_of_ended_processes() {
  struct Row {
    std::string name;  // in the directory of identities
    Kind kind;
    bool removed;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {".quorl-new-" + dead_maker + ".abcdef", Kind::directory, true},
      {".quorl-new-" + reused_pid() + ".abcdef", Kind::directory, true},
      {".quorl-new-" + live_maker() + ".abcdef", Kind::directory, false},
      {".quorl-new-" + std::to_string(os::process_id()) + ".0.abcdef", Kind::directory, false},
      {".quorl-new-" + dead_maker + ".a-file", Kind::file, false},
      {".quorl-new-abcdef", Kind::directory, false},
      {".quorl-old-" + dead_maker + ".abcdef", Kind::directory, false},
  };
  // clang-format on
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path quorlery = driver::data_dir(home.path()) / "quorlery";
  for (const Row& row : rows) {
    make_entry(quorlery / row.name, row.kind);
  }
  os::Command poll = driver::isolated_tool_command(driver::built_tool(), home.path());
  poll.args = {"poll", "new", "listen", "--once", "--pulse-interval", "1"};
  const driver::ToolResult result = driver::run_tool(poll, "cannot run quorl poll");
  driver::check_exit_eq(result, quorl::exit_ok, result.stderr_text());
  harness::check(fs::is_directory(quorlery / "new" / "inbox"), "the identity is made");
  for (const Row& row : rows) {
    harness::check_eq(fs::exists(quorlery / row.name), !row.removed, row.name);
  }
}

const harness::Registration tests{
    harness::test("quorl::leftovers::claimed_entries_of_ended_readers",
                  claimed_entries_of_ended_readers),
    harness::test("quorl::leftovers::creating_an_identity_removes_builds_of_ended_processes",
                  creating_an_identity_removes_builds_of_ended_processes),
};

}  // namespace
