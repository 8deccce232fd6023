// Interrupting a run with the signals a user or another program sends (SIGINT, SIGTERM,
// SIGHUP): the sample program below is run as a child and signalled while a case waits
// for a long-running tool.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/dir.hpp"
#include "os/file.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

using namespace std::chrono_literals;

using harness::testing::thread_sanitizer;

std::filesystem::path sample_dir() {
  return harness::check_some(os::get_env(harness::testing::sample_dir_variable));
}

/// The stand-in tool: notes its process id, then runs for up to a minute; under the thread
/// sanitizer, which runs the harness's handler only once the tool has ended by itself (see
/// below), for a few seconds, so that each row does not wait a minute for it.
int long_tool(int, char**) {
  os::write_file(sample_dir() / "tool.pid", std::to_string(os::process_id()));
  std::this_thread::sleep_for(thread_sanitizer ? 5s : 60s);
  return 0;
}
const harness::ChildRole tool_role{"interrupt_tool", long_tool};

void passes() {}

// Holds a temporary directory (in TEST_TMPDIR) while it waits for the tool, as a case of
// the suite holds its sandbox.
void runs_a_tool() {
  const os::TempDir sandbox;
  os::write_file(sandbox.path() / "fixture", "x");
  os::write_file(sample_dir() / "harness.pid", std::to_string(os::process_id()));
  const os::Command tool = harness::child_role_command("interrupt_tool");
  const os::ProcessResult r = os::run_process(tool);
  harness::fail("the tool ended with " + r.describe_end());
}

void never_starts() {
  os::write_file(sample_dir() / "never_starts.ran", "");
}

// Waits inside the harness process, where no tool can be ended for it.
void hangs_in_process() {
  os::write_file(sample_dir() / "harness.pid", std::to_string(os::process_id()));
  os::write_file(sample_dir() / "tool.pid", "0");
  std::this_thread::sleep_for(60s);
}

// Fails with an output larger than a pipe holds, so that a report that shows it waits
// for its reader.
void writes_much_and_fails() {
  os::write_file(sample_dir() / "harness.pid", std::to_string(os::process_id()));
  std::cout << std::string(1 << 18, 'x');
  harness::fail("after much output");
}

// Waits inside the harness process while a tool it started from another thread runs, so
// that only the case's time-out ends the run, which cannot join this case's thread.
void hangs_beside_a_tool() {
  os::write_file(sample_dir() / "harness.pid", std::to_string(os::process_id()));
  std::thread([] { os::run_process(harness::child_role_command("interrupt_tool")); }).detach();
  std::this_thread::sleep_for(60s);
}

const harness::TestCase cases[] = {
    harness::test("a_passes", passes),
    harness::test("b_runs_a_tool", runs_a_tool),
    harness::test("c_never_starts", never_starts),
    harness::test("d_hangs_in_process", hangs_in_process),
    harness::test("e_writes_much_and_fails", writes_much_and_fails),
    harness::test("f_hangs_with_its_tool", hangs_beside_a_tool),
};

int run_interruptible(int argc, char** argv) {
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, cases, stdout, stderr);
}
const harness::ChildRole sample_role{"interruptible", run_interruptible};

/// The number in the file `name` of the sample directory `dir`, once it is there (up to
/// 20 seconds).
std::optional<int> wait_for_number(const std::filesystem::path& dir, const char* name) {
  for (int i = 0; i < 1000; ++i) {
    if (const auto text = os::read_file_if_exists(dir / name); text && !text->empty()) {
      const auto n = os::parse_decimal<std::uint32_t>(*text, 0, 1u << 30);
      if (n) return static_cast<int>(*n);
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

bool alive(int pid) {
  return os::process_start_time(static_cast<std::uint32_t>(pid)).has_value();
}

void runner_interrupt_ends_tools_and_reports() {
  struct Row {
    int signal;
    bool to_group;
    std::string format;
    std::vector<std::string> args;
    int not_started;
  };
  // With one thread the case after the tool's never starts; with two both would start at
  // once, so that row selects the tool's case alone.
  const std::vector<std::string> one = {"--test-threads", "1", "a_", "b_", "c_"};
  const std::vector<std::string> two = {"--test-threads", "2", "b_"};
  const std::vector<std::string> experimental = {
      "-Z", "unstable-options", "--test-threads", "1", "b_", "c_"};
  const Row table[] = {
      {SIGINT, false, "pretty", one, 1},        {SIGTERM, false, "pretty", one, 1},
      {SIGHUP, false, "pretty", one, 1},        {SIGINT, true, "pretty", one, 1},
      {SIGTERM, true, "pretty", two, 0},        {SIGHUP, true, "terse", one, 1},
      {SIGINT, false, "json", experimental, 1}, {SIGTERM, false, "junit", experimental, 1},
  };
  for (const Row& row : table) {
    const std::string what = "signal " + std::to_string(row.signal) +
                             (row.to_group ? " to the group, " : " to the process, ") + row.format +
                             ", " + row.args[1] + " " + row.args[2];
    const os::TempDir dir;
    const std::filesystem::path tmp = dir.path() / "tmp";
    os::create_directories(tmp);
    std::optional<int> tool_pid;
    bool signalled = false;
    std::thread sender([&] {
      const auto harness_pid = wait_for_number(dir.path(), "harness.pid");
      tool_pid = wait_for_number(dir.path(), "tool.pid");
      if (!harness_pid || !tool_pid) return;
      // The sample program leads a process group of its own (os::run_process).
      signalled = ::kill(row.to_group ? -*harness_pid : *harness_pid, row.signal) == 0;
    });
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"--format", row.format});
    if (row.format == "pretty" || row.format == "terse") args.erase(args.begin(), args.begin() + 2);
    if (row.format == "terse") args.push_back("-q");
    const auto r = harness::testing::run_sample(dir.path(), args, {{"TEST_TMPDIR", tmp.string()}},
                                                "interruptible");
    sender.join();
    harness::check(signalled, what + ": the signal was sent");
    harness::check_eq(r.status, 128 + row.signal, what + "\n" + r.out + r.err);
    const std::string line = "run interrupted by signal " + std::to_string(row.signal) + ": " +
                             std::to_string(row.not_started) +
                             (row.not_started == 1 ? " test was" : " tests were") +
                             " not started\n";
    if (row.format == "json") {
      const auto events = harness::testing::json_lines(r.out);
      const auto& last = events.back();
      harness::check_eq(last["type"].get<std::string>(), std::string("suite"), what);
      harness::check_eq(last["event"].get<std::string>(), std::string("failed"), what);
      harness::check_eq(last["interrupted"].get<int>(), row.signal, what);
      harness::check_eq(last["not_started"].get<int>(), row.not_started, what);
      harness::testing::test_event(events, "b_runs_a_tool", "failed");
    } else if (row.format == "junit") {
      harness::check(r.out.ends_with("<system-out/><system-err>" + line +
                                     "</system-err></testsuite></testsuites>\n"),
                     what + "\n" + r.out);
      harness::testing::check_junit_schema(r.out, what);
    } else {
      harness::check(r.out.find(row.format == "terse"
                                    ? "b_runs_a_tool --- FAILED\n"
                                    : "test b_runs_a_tool ... FAILED\n") != std::string::npos,
                     what + "\n" + r.out);
      harness::check(r.out.find("\ntest result: FAILED. ") != std::string::npos, what + r.out);
      harness::check(r.out.ends_with("s\n" + line + "\n"), what + "\n" + r.out);
    }
    // The tool was ended, not waited for. (Under the thread sanitizer a handler can run
    // only once the thread the signal came to leaves its system call, here when the tool
    // ends by itself; the rest of the interruption is the same.)
    if (!thread_sanitizer) {
      harness::check(r.out.find("the tool ended with signal 9") != std::string::npos,
                     what + "\n" + r.out);
    }
    harness::check(r.out.find("c_never_starts") == std::string::npos, what + "\n" + r.out);
    harness::check(!os::exists(dir.path() / "never_starts.ran"), what + ": a case started");
    harness::check(std::filesystem::is_empty(tmp), what + ": a temporary directory is left");
    harness::check(!alive(harness::check_some(tool_pid)), what + ": the tool is left running");
  }
}

void runner_second_interrupt_ends_the_process_at_once() {
  const os::TempDir dir;
  std::atomic<bool> ended = false;
  int sent = 0;
  std::thread sender([&] {
    const auto harness_pid = wait_for_number(dir.path(), "harness.pid");
    if (!wait_for_number(dir.path(), "tool.pid") || !harness_pid) return;
    const auto pid = static_cast<std::uint32_t>(*harness_pid);
    const std::optional<std::uint64_t> started = os::process_start_time(pid);
    // The case cannot be stopped from outside; the run waits for it until a second
    // interrupt. A repeat that comes within 0.1 s of the first counts as the same request,
    // and a loaded machine can delay either, so the interrupt is sent again every 0.3 s
    // until the run ends (and only to the same process).
    for (int i = 0; i < 60 && !ended && started && os::process_start_time(pid) == started; ++i) {
      if (::kill(*harness_pid, SIGINT) == 0) ++sent;
      std::this_thread::sleep_for(300ms);
    }
  });
  const auto r = harness::testing::run_sample(dir.path(), {"d_hangs"}, {}, "interruptible");
  ended = true;
  sender.join();
  harness::check(sent >= 2, "signals sent: " + std::to_string(sent));
  harness::check_eq(r.signal, SIGINT, r.out + r.err);
}

void runner_interrupt_during_the_report_still_counts() {
  // The JUnit document is written whole at the end of the run: once its first bytes are
  // read, the run's cases are over and the program waits for its reader to take the rest.
  const os::TempDir dir;
  os::Command cmd = harness::child_role_command("interruptible");
  cmd.args = {"-Z", "unstable-options", "--format", "junit", "--test-threads", "1", "e_writes"};
  cmd.set_env("HARNESS_EXPERIMENTAL", "1");
  cmd.set_env(harness::testing::sample_dir_variable, dir.path().string());
  const os::ScratchFile err = os::Dir::open(os::temp_directory()).create_scratch();
  os::ServingChild run(cmd, err.writer.get());
  std::string report;
  char buffer[4096];
  std::size_t n = run.read(buffer, sizeof buffer);
  report.append(buffer, n);
  const auto harness_pid = wait_for_number(dir.path(), "harness.pid");
  const bool signalled = n > 0 && harness_pid && ::kill(*harness_pid, SIGTERM) == 0;
  while ((n = run.read(buffer, sizeof buffer)) > 0)
    report.append(buffer, n);
  const os::ProcessResult ended = run.wait();
  harness::check(signalled, "the signal was sent: " + report);
  harness::check(report.ends_with("</testsuites>\n"), "the report is whole: " + report);
  harness::check_eq(ended.exit_code, std::optional<std::int32_t>(128 + SIGTERM),
                    report.substr(0, 300));
}

void runner_timed_out_run_ends_after_its_tools() {
  // The run gives up on a case that outlives its time and ends without joining its thread:
  // a tool the case started is gone by then, not about to go.
  const os::TempDir dir;
  const auto r = harness::testing::run_sample(
      dir.path(), {"-Z", "unstable-options", "--case-timeout", "2", "--test-threads", "1", "f_"},
      {}, "interruptible");
  const std::optional<int> tool_pid = wait_for_number(dir.path(), "tool.pid");
  const bool tool_alive = tool_pid && alive(*tool_pid);
  harness::check_eq(r.status, 101, r.out + r.err);
  harness::check(r.out.find("timed out after 2 s") != std::string::npos, r.out);
  harness::check(tool_pid.has_value(), "the tool started: " + r.out + r.err);
  harness::check(!tool_alive, "the tool is left running");
}

void runner_report_files_are_renamed_into_place() {
  // A report file a run names is replaced, not written over: a second name of the old file
  // keeps the old text, so two runs naming one file cannot mix their lines in it.
  struct Row {
    const char* label;
    bool logfile;
    std::string report;
  };
  const Row table[] = {
      {"--logfile", true, "ok a_passes\n"},
      {"XML_OUTPUT_FILE", false, "<testcase classname=\"test\" name=\"a_passes\""},
  };
  for (const Row& row : table) {
    const os::TempDir dir;
    const std::filesystem::path file = dir.path() / "report";
    os::write_file(file, "old\n");
    harness::check_eq(::link(file.c_str(), (dir.path() / "old").c_str()), 0, row.label);
    std::vector<std::string> args = {"--test-threads", "1", "a_passes"};
    std::vector<std::pair<std::string, std::string>> env;
    if (row.logfile) {
      args.insert(args.begin(), {"--logfile", file.string()});
    } else {
      env.emplace_back("XML_OUTPUT_FILE", file.string());
    }
    const auto r = harness::testing::run_sample(dir.path(), args, env, "interruptible");
    harness::check_eq(r.status, 0, std::string(row.label) + ": " + r.out + r.err);
    const std::string now = os::read_file(file);
    harness::check(now.find(row.report) != std::string::npos, row.label + (": " + now));
    harness::check_eq(os::read_file(dir.path() / "old"), std::string("old\n"), row.label);
    // Nothing is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
      ++entries;
    harness::check_eq(entries, std::size_t{2}, row.label);
  }
}

const harness::Registration tests{
    harness::test("runner::report_files_are_renamed_into_place",
                  runner_report_files_are_renamed_into_place),
    harness::test("runner::interrupt_during_the_report_still_counts",
                  runner_interrupt_during_the_report_still_counts),
    harness::test("runner::interrupt_ends_tools_and_reports",
                  runner_interrupt_ends_tools_and_reports),
    harness::test("runner::timed_out_run_ends_after_its_tools",
                  runner_timed_out_run_ends_after_its_tools),
    harness::test("runner::second_interrupt_ends_the_process_at_once",
                  runner_second_interrupt_ends_the_process_at_once),
};

}  // namespace
