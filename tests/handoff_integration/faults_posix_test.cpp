// The suite under faults of the tool: a crash by a signal, a grandchild that keeps the
// output open, a flood of output, streams closed early. For each the case ends, reports
// the right outcome, and leaves neither a temporary directory nor a process behind.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "os/temp_dir.hpp"
#include "scenario_rows.hpp"

namespace {

using namespace std::chrono_literals;
using suite::testing::check_row;
using suite::testing::Row;

// What a row may take before it counts as hung: far beyond what any row needs, even under a
// sanitizer on a machine whose cores are busy with other work. A row that ends is judged by
// its outcome, not by its speed.
constexpr std::chrono::seconds hang_watchdog{300};

// The flood's size in MiB on each stream: enough to fill every pipe many times over; a
// sanitized build moves every byte through instrumented code, so it floods less.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int flood_mib = 16;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int flood_mib = 16;
#else
constexpr int flood_mib = 100;
#endif
#else
constexpr int flood_mib = 100;
#endif

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int fault_standin(int, char**) {
  const std::string b = os::get_env("STANDIN_BEHAVIOUR").value_or("");
  if (b == "abort") std::abort();
  if (b == "duplicate_unless_child_then_killed") {
    if (os::get_env("QUORL_HANDOFF_CHILD") == "1") std::raise(SIGKILL);
    write_all(2, "DUPLICATE: taken\n");
    return 1;
  }
  if (b == "never_ends") {
    for (;;)
      std::this_thread::sleep_for(1s);
  }
  if (b == "grandchild_holds_output_3s" || b == "grandchild_holds_output_forever") {
    if (b.ends_with("forever")) write_all(2, "HANDOFF_BUBBLE:fix-d-defer-test\n");
    // The grandchild inherits standard output and error and keeps them open.
    if (::fork() == 0) {
      std::this_thread::sleep_for(b.ends_with("forever") ? 3600s : 3s);
      std::_Exit(0);
    }
    return b.ends_with("forever") ? 42 : 0;
  }
  if (b == "flood") {
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < flood_mib; ++i) {
      write_all(1, chunk);
      write_all(2, chunk);
    }
    return 0;
  }
  if (b == "close_streams_early") {
    ::close(0);
    ::close(1);
    ::close(2);
    std::this_thread::sleep_for(500ms);
    return 0;
  }
  return 99;
}
const harness::ChildRole role{"fault_standin", fault_standin};

/// Whether a process carrying `token` in its environment still runs.
bool still_running(const std::string& token) {
  const std::string entry_text = "STANDIN_TOKEN=" + token + '\0';
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string env;
    try {
      env = os::read_file(entry.path() / "environ");
    } catch (const os::Error&) {
      continue;  // not a process, one that has just ended, or another user's
    }
    if (env.find(entry_text) != std::string::npos) return true;
  }
  return false;
}

/// Runs `row` and checks that it took at least `at_least` (a row that must wait for something)
/// and did not hang.
void check_fault_row(Row row, std::chrono::seconds at_least) {
  // Unique on this machine: this process's id and the row's behaviour.
  const std::string token = std::to_string(::getpid()) + "-" + row.scenario + "-" + row.behaviour;
  row.token = token.c_str();
  const auto took = check_row(row);
  const std::string what = std::string(row.scenario) + " with " + row.behaviour;
  harness::check(
      took >= at_least && took <= hang_watchdog,
      what + ": took " +
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
          " ms");
  // A process that has just ended may take a moment to leave the process table.
  for (int i = 0; i < 50 && still_running(token); ++i)
    std::this_thread::sleep_for(20ms);
  harness::check(!still_running(token), what + ": a process of the tool is left");
}

void faults_end_with_the_right_outcome() {
  struct FaultRow {
    Row row;
    std::chrono::seconds at_least;
  };
  const FaultRow table[] = {
      {{"same_binary", "abort",
        "check `left == right` failed\n  left: none (ended by signal 6)\n right: 0", nullptr,
        "fault_standin"},
       0s},
      // A signal death never passes an exit-code check, not even "must not be 1".
      {{"duplicate", "duplicate_unless_child_then_killed",
        "with bypass, exit must not be 1 (DUPLICATE); got code=none (ended by signal 9) stderr=\n"
        "  left: none (ended by signal 9)\n right: 1",
        nullptr, "fault_standin"},
       0s},
      {{"manifest_malformed", "grandchild_holds_output_3s", "PASSED", nullptr, "fault_standin"},
       3s},
      {{"manifest_malformed", "flood", "PASSED", nullptr, "fault_standin"}, 0s},
      {{"manifest_missing", "close_streams_early",
        "expected 'No quorls.' in stderr, got: ", nullptr, "fault_standin"},
       0s},
  };
  for (const FaultRow& f : table)
    check_fault_row(f.row, f.at_least);
}

void faults_time_out_bounds_a_grandchild_holding_the_output() {
  // The tool defers correctly but leaves a grandchild holding its output for an hour: the
  // 20-second time-out ends that too, and the case judges what the tool did.
  check_fault_row(
      {"sentinel", "grandchild_holds_output_forever", "PASSED", nullptr, "fault_standin"}, 19s);
}

/// The parent of the process whose /proc entry is `entry`; nullopt when it is gone.
std::optional<unsigned> parent_of(const std::filesystem::path& entry) {
  std::string stat;
  try {
    stat = os::read_file(entry / "stat");
  } catch (const os::Error&) {
    return std::nullopt;
  }
  // "{pid} ({command}) {state} {ppid} ...": the command may hold any character, so the
  // fields are counted from its last ')'.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const std::size_t start = stat.find(' ', close + 2);
  if (start == std::string::npos) return std::nullopt;
  const std::size_t end = stat.find(' ', start + 1);
  return os::parse_decimal<unsigned>(std::string_view(stat).substr(start + 1, end - start - 1), 0,
                                     1u << 30);
}

/// The ids of the processes that carry `token` in their environment and whose program's
/// file name ends with `program` or `program` + ".exe" (by argv[0]); only children of
/// `parent` when it is given.
std::vector<int> processes_of(const std::string& token, std::string_view program,
                              std::optional<unsigned> parent = std::nullopt) {
  const std::string entry_text = "STANDIN_TOKEN=" + token + '\0';
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::string env;
    std::string cmdline;
    try {
      env = os::read_file(entry.path() / "environ");
      cmdline = os::read_file(entry.path() / "cmdline");
    } catch (const os::Error&) {
      continue;  // not a process, one that has just ended, or another user's
    }
    const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    // Staged copies of the tool are named quorl.exe on every platform.
    const bool named = argv0.ends_with(program) || argv0.ends_with(std::string(program) + ".exe");
    if (env.find(entry_text) == std::string::npos || !named) continue;
    if (parent && parent_of(entry.path()) != parent) continue;
    if (auto pid = os::parse_decimal<unsigned>(entry.path().filename().string(), 1, 1u << 30)) {
      pids.push_back(static_cast<int>(*pid));
    }
  }
  return pids;
}

// The suite with the real tool, interrupted while a tool runs (right away, or a second
// later), by the signal to its process or to its process group: it ends with 128 + the
// signal and the interrupted line, and leaves neither a sandbox nor a tool behind.
void faults_interrupted_suite_leaves_nothing_behind() {
  struct Interrupt {
    int signal;
    bool to_group;
    std::chrono::milliseconds after_tool_seen;
  };
  const Interrupt table[] = {
      {SIGINT, false, 0ms},   {SIGTERM, false, 0ms},   {SIGHUP, false, 0ms},
      {SIGINT, true, 1000ms}, {SIGTERM, true, 1000ms}, {SIGHUP, true, 1000ms},
  };
  for (const Interrupt& row : table) {
    const std::string what = "signal " + std::to_string(row.signal) +
                             (row.to_group ? " to the group" : " to the process") + " after " +
                             std::to_string(row.after_tool_seen.count()) + " ms";
    const std::string token = std::to_string(::getpid()) + "-interrupt-" +
                              std::to_string(row.signal) + (row.to_group ? "-group" : "");
    const os::TempDir tmp;
    bool signalled = false;
    std::thread sender([&] {
      // Up to 20 s for a tool of the suite to be running.
      for (int i = 0; i < 1000 && processes_of(token, "quorl").empty(); ++i)
        std::this_thread::sleep_for(20ms);
      std::this_thread::sleep_for(row.after_tool_seen);
      // Only the direct child: a tool the suite is starting carries the suite's name and
      // environment until its program is loaded.
      const std::vector<int> suite =
          processes_of(token, "handoff_integration", static_cast<unsigned>(::getpid()));
      if (suite.size() != 1) return;
      // The suite leads a process group of its own (os::run_process); its tools lead theirs.
      signalled = ::kill(row.to_group ? -suite[0] : suite[0], row.signal) == 0;
    });
    os::Command cmd;
    cmd.program = SUITE_PROGRAM_PATH;
    cmd.set_env("TMPDIR", tmp.path().string());
    cmd.set_env("TEST_TMPDIR", tmp.path().string());
    cmd.set_env("STANDIN_TOKEN", token);
    cmd.timeout = 120s;
    const os::ProcessResult r = os::run_process(cmd);
    sender.join();
    const std::string report = what + "\n" + r.describe_end() + "\n" + r.out + r.err;
    harness::check(signalled, "the signal was sent: " + report);
    harness::check_eq(r.exit_code, std::optional<int>(128 + row.signal), report);
    harness::check(r.out.find("\nrun interrupted by signal " + std::to_string(row.signal) + ": ") !=
                       std::string::npos,
                   report);
    harness::check(std::filesystem::is_empty(tmp.path()), "a sandbox is left: " + report);
    // The suite has ended: the tools it started must be gone already, not about to go.
    harness::check(processes_of(token, "quorl").empty(), "a tool is left running: " + report);
  }
}

const harness::Registration tests{
    harness::test("faults::interrupted_suite_leaves_nothing_behind",
                  faults_interrupted_suite_leaves_nothing_behind),
    harness::test("faults::end_with_the_right_outcome", faults_end_with_the_right_outcome),
    harness::test("faults::time_out_bounds_a_grandchild_holding_the_output",
                  faults_time_out_bounds_a_grandchild_holding_the_output),
};

}  // namespace
