// Start times of processes: stable for one process, gone with it.
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"

namespace {

int role_print_pid(int, char**) {
  std::printf("%u\n", static_cast<unsigned>(os::process_id()));
  return 0;
}

const harness::ChildRole print_pid_role("process_info_print_pid", role_print_pid);

void process_start_time_tells_processes_apart() {
  const std::optional<std::uint64_t> own = os::process_start_time(os::process_id());
  harness::check(own.has_value(), "this process has a start time");
  harness::check(os::process_start_time(os::process_id()) == own, "the same every time");

  const os::Command command = harness::child_role_command("process_info_print_pid");
  os::ProcessResult child;
  try {
    child = os::run_process(command);
  } catch (const os::Error& error) {
    harness::fail("failed to run the child: " + error.debug());
  }
  const auto ended = static_cast<std::uint32_t>(std::stoul(child.out.str()));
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

const harness::Registration tests{
    harness::test("os::process_info::start_time_tells_processes_apart",
                  process_start_time_tells_processes_apart),
};

}  // namespace
