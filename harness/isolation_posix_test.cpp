// Isolated cases and the programs they start: when the case's process is ended (its time
// limit, an interrupt of the run) or ends itself (a crash), the programs it started and
// was waiting for end with it, though each runs in a process group of its own. Workers end
// with the program that started them; a daemon a case leaves holding the worker's pipes
// does not hold the run; a case that closes or replaces the standard streams is reported
// as any other.
#include <fcntl.h>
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
#include "os/process_info.hpp"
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

// Holds a temporary directory (in TEST_TMPDIR) while it waits for the tool, as a case of
// the suite holds its sandbox.
void holds_a_directory_and_waits_for_a_tool() {
  const os::TempDir sandbox;
  os::write_file(sandbox.path() / "fixture", "x");
  start_tool();
}

const harness::TestCase tool_cases[] = {
    harness::test("crashes_beside_a_tool", crashes_beside_a_tool),
    harness::test("holds_a_directory_and_waits_for_a_tool", holds_a_directory_and_waits_for_a_tool),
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

  // An interrupt of the run ends the case's process, and its tool with it; the case's
  // process is asked to end first, so the case unwinds and deletes its temporary
  // directory. (Under the thread sanitizer the tool has ended by itself by the time the
  // interrupt is handled; the run must still end as interrupted.)
  const os::TempDir dir;
  const std::filesystem::path tmp = dir.path() / "tmp";
  os::create_directories(tmp);
  os::Command run = harness::child_role_command("isolation_tool_cases");
  run.args = {"-Z",        "unstable-options",
              "--isolate", "--test-threads",
              "1",         "holds_a_directory_and_waits_for_a_tool"};
  run.set_env("HARNESS_EXPERIMENTAL", "1");
  run.set_env("TEST_TMPDIR", tmp.string());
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
  // Under the thread sanitizer the worker's handler of the request to end runs only once
  // its wait for the tool returns, later than the grace it is given, so it is ended
  // before it can clean up; everywhere else it cleans up.
  harness::check(testing::thread_sanitizer || std::filesystem::is_empty(tmp),
                 "interrupted: a temporary directory is left: " + interrupted.out);
}

// Cases that treat their process roughly: what the run must survive in a worker.

/// Notes the worker's process id and its parent's, then waits a minute.
void notes_its_worker_and_waits() {
  os::write_file(tool_dir() / "harness.pid", std::to_string(::getppid()));
  os::write_file(tool_dir() / "worker.pid.new", std::to_string(os::process_id()));
  os::replace_file(tool_dir() / "worker.pid.new", tool_dir() / "worker.pid");
  for (int i = 0; i < 600; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

__attribute__((no_sanitize("undefined"))) void crash() {
  volatile int* volatile target = nullptr;
  *target = 1;
}

/// Starts a daemon that keeps every descriptor of the worker (the link to the harness
/// among them) for 20 s, notes its process id, and crashes.
void forks_a_daemon_and_crashes() {
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    ::setsid();
    ::sleep(20);
    ::_exit(0);
  }
  os::write_file(tool_dir() / "daemon.pid", std::to_string(daemon));
  crash();
}

void closes_its_output() {
  ::close(1);
  ::close(2);
}

void covers_its_output() {
  const int nothing = ::open("/dev/null", O_WRONLY);
  ::dup2(nothing, 1);
  ::dup2(nothing, 2);
  ::close(nothing);
}

void passes() {}

const harness::TestCase unruly_cases[] = {
    harness::test("closes_its_output", closes_its_output),
    harness::test("covers_its_output", covers_its_output),
    harness::test("crashes", crash),
    harness::test("forks_a_daemon_and_crashes", forks_a_daemon_and_crashes),
    harness::test("notes_its_worker_and_waits", notes_its_worker_and_waits),
    harness::test("passes", passes),
};
int run_unruly_cases(int argc, char** argv) {
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, unruly_cases, stdout, stderr);
}
const harness::ChildRole unruly_role{"isolation_unruly_cases", run_unruly_cases};

/// Whether the process `pid` has ended, waiting up to 20 s for it. A process that has
/// ended and that nobody has reaped yet (this machine's first process may leave orphans
/// unreaped for long) counts as ended.
bool ended(std::uint32_t pid) {
  const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 200; ++i) {
    const std::optional<std::string> text = os::read_file_if_exists(stat);
    const std::size_t close = text ? text->rfind(')') : std::string::npos;
    if (!text || close == std::string::npos || text->compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void isolation_workers_end_with_the_program() {
  // The first worker is a copy of the program; one after a crash is the program started
  // again.
  const std::vector<std::string> table[] = {
      {"notes_its_worker_and_waits"},
      {"crashes", "notes_its_worker_and_waits"},
  };
  for (const std::vector<std::string>& cases : table) {
    const std::string context = cases.front();
    const os::TempDir dir;
    os::Command run = harness::child_role_command("isolation_unruly_cases");
    run.args = {"-Z", "unstable-options", "--isolate", "--test-threads", "1", "--exact"};
    run.args.insert(run.args.end(), cases.begin(), cases.end());
    run.set_env("HARNESS_EXPERIMENTAL", "1");
    run.set_env("HARNESS_BACKTRACE", "0");
    run.set_env(std::string(testing::sample_dir_variable), dir.path().string());
    run.timeout = std::chrono::seconds(120);
    os::ProcessResult killed;
    std::thread runner([&] { killed = os::run_process(run); });
    for (int i = 0; i < 400 && !os::exists(dir.path() / "worker.pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const bool started = os::exists(dir.path() / "worker.pid");
    // As the OOM killer or a time limit of CI ends a program: nothing of it runs after.
    if (started) ::kill(static_cast<pid_t>(pid_in(dir.path() / "harness.pid")), SIGKILL);
    runner.join();
    harness::check(started, context + ": the case started: " + killed.out + killed.err);
    harness::check_eq(killed.signal, SIGKILL, context + ": " + killed.out + killed.err);
    const std::uint32_t worker = pid_in(dir.path() / "worker.pid");
    harness::check(ended(worker),
                   context + ": the worker " + std::to_string(worker) + " still runs");
  }
}

void isolation_follows_the_worker_not_its_pipes() {
  const os::TempDir dir;
  const auto r = testing::run_sample(
      dir.path(),
      {"-Z", "unstable-options", "--isolate", "--test-threads", "1", "--case-timeout", "3",
       "--exact", "forks_a_daemon_and_crashes", "passes"},
      {}, "isolation_unruly_cases");
  const std::optional<std::string> daemon = os::read_file_if_exists(dir.path() / "daemon.pid");
  if (daemon) ::kill(static_cast<pid_t>(std::stol(*daemon)), SIGKILL);
  harness::check(daemon.has_value(), "the daemon started: " + r.out + r.err);
  harness::check_eq(r.status, 101, r.out + r.err);
  harness::check(r.out.find("case 'forks_a_daemon_and_crashes' failed:\nended by signal 11\n") !=
                     std::string::npos,
                 r.out);
  harness::check(r.out.find("test passes ... ok\n") != std::string::npos, r.out);
}

void isolation_report_survives_a_case_that_takes_the_standard_streams() {
  struct Row {
    const char* name;
    bool isolate;
  };
  const Row table[] = {
      {"closes_its_output", false},
      {"closes_its_output", true},
      {"covers_its_output", false},
      {"covers_its_output", true},
  };
  for (const Row& row : table) {
    const std::string context = std::string(row.name) + (row.isolate ? ", isolated" : "");
    const os::TempDir dir;
    std::vector<std::string> args{"-Z",      "unstable-options", "--test-threads", "1",
                                  "--exact", row.name,           "passes"};
    if (row.isolate) args.insert(args.begin() + 2, "--isolate");
    const auto r = testing::run_sample(dir.path(), args, {}, "isolation_unruly_cases");
    harness::check_eq(r.status, 0, context + ": " + r.out + r.err);
    harness::check(r.out.find("test " + std::string(row.name) + " ... ok\n") != std::string::npos,
                   context + ": " + r.out);
    harness::check(r.out.find("test passes ... ok\n") != std::string::npos, context + ": " + r.out);
    harness::check(r.out.find("\ntest result: ok. 2 passed; 0 failed;") != std::string::npos,
                   context + ": " + r.out);
  }
}

const harness::Registration tests{
    harness::test("isolation::ends_the_tools_of_a_case", isolation_ends_the_tools_of_a_case),
    harness::test("isolation::workers_end_with_the_program",
                  isolation_workers_end_with_the_program),
    harness::test("isolation::follows_the_worker_not_its_pipes",
                  isolation_follows_the_worker_not_its_pipes),
    harness::test("isolation::report_survives_a_case_that_takes_the_standard_streams",
                  isolation_report_survives_a_case_that_takes_the_standard_streams),
};

}  // namespace
