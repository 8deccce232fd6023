// Facts about other processes: start times, stable for one process and gone with it, and
// whether a process is alive by its id and start time.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"

namespace {

// Prints its own process id and ends.
int role_print_pid(int, char**) {
  std::printf("%u\n", static_cast<unsigned>(os::process_id()));
  return 0;
}

const harness::ChildRole print_pid_role("process_info_print_pid", role_print_pid);

/// The id of a child that has ended and been waited for.
std::uint32_t ended_child_pid() {
  const os::Command command = harness::child_role_command("process_info_print_pid");
  os::ProcessResult child;
  try {
    child = os::run_process(command);
  } catch (const os::Error& error) {
    harness::fail("failed to run the child: " + error.debug());
  }
  harness::check_eq(child.exit_code, std::optional<std::int32_t>(0), child.err);
  return static_cast<std::uint32_t>(std::stoul(child.out.str()));
}

void process_start_time_tells_processes_apart() {
  const std::optional<std::uint64_t> own = os::process_start_time(os::process_id());
  harness::check(own.has_value(), "this process has a start time");
  harness::check(os::process_start_time(os::process_id()) == own, "the same every time");

  const std::uint32_t ended = ended_child_pid();
  struct Row {
    const char* label;
    std::uint32_t pid;
  };
  const std::vector<Row> gone = {
      {"pid 0", 0},
      {"above every pid limit", 1073741823u},
      {"the largest id", 0xFFFFFFFFu},
  };
  for (const Row& row : gone) {
    harness::check(!os::process_start_time(row.pid), row.label);
  }
  // The id of the ended child may have been given to a new process since; then the start
  // time is that process's, never this one's.
  const std::optional<std::uint64_t> reused = os::process_start_time(ended);
  harness::check(!reused || os::is_process_alive(ended), "an ended child has no start time");
}

void is_process_alive_tells_live_from_gone() {
  const std::uint32_t ended_pid = ended_child_pid();
  const std::optional<std::uint64_t> own_start = os::process_start_time(os::process_id());
  harness::check(own_start.has_value(), "this process has a start time");

  struct Row {
    const char* label;
    std::uint32_t pid;
    std::optional<std::uint64_t> started;
    bool alive;
  };
  const std::vector<Row> rows = {
      {"this process", os::process_id(), std::nullopt, true},
      {"this process, by its start time", os::process_id(), own_start, true},
      {"this process's id with another start time (an earlier process that had the id)",
       os::process_id(), *own_start + 1, false},
      {"a child that has ended and been waited for", ended_pid, std::nullopt, false},
      {"pid 0 (a process group or the idle process, never a listener)", 0, std::nullopt, false},
      {"pid 0 with a start time", 0, own_start, false},
      {"above every pid limit", 1073741823u, std::nullopt, false},
      {"would be a negative pid_t (a process group)", 0x80000001u, std::nullopt, false},
      {"the largest id", 0xFFFFFFFFu, std::nullopt, false},
  };
  for (const Row& row : rows) {
    harness::check_eq(os::is_process_alive(row.pid, row.started), row.alive, row.label);
  }
}

const harness::Registration tests{
    harness::test("os::process_info::is_process_alive_tells_live_from_gone",
                  is_process_alive_tells_live_from_gone),
    harness::test("os::process_info::start_time_tells_processes_apart",
                  process_start_time_tells_processes_apart),
};

}  // namespace
