// Isolated cases and the programs they start: when the case's process is ended (its time
// limit, an interrupt of the run) or ends itself (a crash), the programs it started and
// was waiting for end with it, though each runs in a process group of its own.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

namespace testing = harness::testing;

std::filesystem::path tool_dir() {
  const auto dir = os::get_env(testing::sample_dir_variable);
  if (!dir) harness::fail(std::string(testing::sample_dir_variable) + " is not set");
  return *dir;
}

/// The tool: notes its process id in the directory and waits a minute; under the thread
/// sanitizer 5 s, since an interrupt of the run is handled there only once the case (and
/// with it the parent's wait for its answer) has ended by itself.
int run_tool(int, char**) {
  // Renamed into place: the file is complete once it can be seen.
  os::write_file(tool_dir() / "tool.pid.new", std::to_string(os::process_id()));
  os::replace_file(tool_dir() / "tool.pid.new", tool_dir() / "tool.pid");
  for (int i = 0; i < (testing::thread_sanitizer ? 50 : 600); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
const harness::ChildRole tool_role{"isolation_tool", run_tool};

/// Starts the tool through os::run_process, in a process group of its own, and waits for
/// it; notes the harness's process id (this worker's parent) first.
void start_tool() {
  os::write_file(tool_dir() / "harness.pid", std::to_string(::getppid()));
  os::Command tool = harness::child_role_command("isolation_tool");
  tool.set_env(std::string(testing::sample_dir_variable), tool_dir().string());
  os::run_process(tool);
}

void waits_for_a_tool() {
  start_tool();
}

__attribute__((no_sanitize("undefined"))) void crashes_beside_a_tool() {
  std::thread beside(start_tool);
  beside.detach();
  while (!os::exists(tool_dir() / "tool.pid"))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  volatile int* volatile target = nullptr;
  *target = 1;
}

const harness::TestCase tool_cases[] = {
    harness::test("crashes_beside_a_tool", crashes_beside_a_tool),
    harness::test("waits_for_a_tool", waits_for_a_tool),
};
int run_tool_cases(int argc, char** argv) {
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, tool_cases, stdout, stderr);
}
const harness::ChildRole tool_cases_role{"isolation_tool_cases", run_tool_cases};

std::uint32_t pid_in(const std::filesystem::path& file) {
  return static_cast<std::uint32_t>(std::stoul(os::read_file(file)));
}

/// Waits up to 20 s for the process `pid` to be gone; whether it is.
bool gone(std::uint32_t pid) {
  for (int i = 0; i < 200 && os::is_process_alive(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return !os::is_process_alive(pid);
}

void isolation_ends_the_tools_of_a_case() {
  struct Row {
    std::vector<std::string> args;
    /// The report holds it.
    std::string report;
  };
  const Row table[] = {
      {{"--case-timeout", "3", "waits_for_a_tool"},
       "case 'waits_for_a_tool' failed:\ntimed out after 3 s\n"},
      {{"crashes_beside_a_tool"}, "case 'crashes_beside_a_tool' failed:\nended by signal 11\n"},
  };
  for (const Row& row : table) {
    const os::TempDir dir;
    std::vector<std::string> args{"-Z", "unstable-options", "--isolate", "--test-threads", "1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const auto r = testing::run_sample(dir.path(), args, {}, "isolation_tool_cases");
    const std::string context = row.args.back();
    harness::check_eq(r.status, 101, context + ": " + r.err);
    harness::check(r.out.find(row.report) != std::string::npos, context + ": " + r.out);
    const std::uint32_t tool = pid_in(dir.path() / "tool.pid");
    harness::check(gone(tool), context + ": the tool " + std::to_string(tool) + " still runs");
  }

  // An interrupt of the run ends the case's process, and its tool with it. (Under the
  // thread sanitizer the tool has ended by itself by the time the interrupt is handled;
  // the run must still end as interrupted.)
  const os::TempDir dir;
  os::Command run = harness::child_role_command("isolation_tool_cases");
  run.args = {"-Z", "unstable-options", "--isolate", "--test-threads", "1", "waits_for_a_tool"};
  run.set_env("HARNESS_EXPERIMENTAL", "1");
  run.set_env(std::string(testing::sample_dir_variable), dir.path().string());
  run.timeout = std::chrono::seconds(60);
  os::ProcessResult interrupted;
  std::thread runner([&] { interrupted = os::run_process(run); });
  for (int i = 0; i < 400 && !os::exists(dir.path() / "tool.pid"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const bool started = os::exists(dir.path() / "tool.pid");
  if (started) ::kill(static_cast<pid_t>(pid_in(dir.path() / "harness.pid")), SIGINT);
  runner.join();
  harness::check(started, "the tool started: " + interrupted.out + interrupted.err);
  harness::check_eq(interrupted.exit_code, std::optional<int>(130),
                    interrupted.out + interrupted.err);
  const std::uint32_t tool = pid_in(dir.path() / "tool.pid");
  harness::check(gone(tool), "interrupted: the tool " + std::to_string(tool) + " still runs");
}

const harness::Registration tests{
    harness::test("isolation::ends_the_tools_of_a_case", isolation_ends_the_tools_of_a_case),
};

}  // namespace
