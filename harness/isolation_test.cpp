// Isolation: each case in a child process of the sample program. A case that crashes,
// exits or hangs fails alone with the reason and its output, every other case runs, the
// documents stay whole, and cases that behave are reported exactly as in-process.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "isolation.hpp"
#include "os/file.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

namespace testing = harness::testing;

// The limit leaves each child several seconds to start, run and exit (a sanitizer build's
// exit checks for leaks), so that only the hanging case times out; it costs that wait.
const std::vector<std::string> isolated = {"-Z", "unstable-options", "--isolate", "--case-timeout",
                                           "8"};

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct Expected {
  const char* name;
  /// Why the case failed, one text per platform; empty for a case that passes, and
  /// "finished" for one that fails by itself.
  std::vector<std::string> reasons;
  /// Text its output must contain.
  const char* output;
};

const Expected every_case[] = {
    {"a_passes", {}, ""},
    {"aborts", {"ended by signal 6", "exited with code 3 before finishing"}, "about to abort\n"},
    {"broken", {"finished"}, "broken on every try\n"},
    {"calls_exit", {"exited with code 3 before finishing"}, "about to exit\n"},
    {"crashes",
     {"ended by signal 11", "exited with code 0xC0000005 before finishing"},
     "about to crash\ntest crashes crashed: "},
    {"hangs", {"timed out after 8 s"}, "about to hang\n"},
    {"terminates",
     {"ended by signal 6", "exited with code 3 before finishing"},
     "test terminates crashed: std::terminate called after an uncaught exception: thrown "
     "through noexcept\n"},
};
const std::vector<std::string> every_name = {"a_passes", "aborts", "broken",    "calls_exit",
                                             "crashes",  "hangs",  "terminates"};

/// The reason of `e` that `text` holds right after `prefix`; empty when none.
std::string reason_in(const std::string& text, const std::string& prefix, const Expected& e) {
  for (const std::string& reason : e.reasons) {
    if (text.find(prefix + reason) != std::string::npos) return reason;
  }
  return {};
}

void check_hung_child_gone(const std::filesystem::path& dir, const std::string& context) {
  const auto pid = static_cast<std::uint32_t>(std::stoul(os::read_file(dir / "hangs.pid")));
  harness::check(pid != os::process_id(), context + ": the case ran in a child");
  harness::check(!os::is_process_alive(pid), context + ": the timed-out child is gone");
}

void isolation_pretty_report() {
  os::TempDir dir;
  const auto marker = dir.path() / "premature_exit";
  const auto r =
      testing::run_sample(dir.path(), with(with(isolated, {"--test-threads", "1"}), every_name),
                          {{"TEST_PREMATURE_EXIT_FILE", marker.string()}});
  harness::check_eq(r.status, 101, r.err);
  harness::check(r.out.find("\ntest result: FAILED. 1 passed; 6 failed; 0 ignored; 0 measured; "
                            "1 filtered out; finished in ") != std::string::npos,
                 r.out);
  harness::check(!os::exists(marker), "the run ended by itself");
  check_hung_child_gone(dir.path(), "pretty");
  for (const Expected& e : every_case) {
    const std::string name = e.name;
    if (e.reasons.empty()) {
      harness::check(r.out.find("test " + name + " ... ok\n") != std::string::npos, r.out);
      continue;
    }
    harness::check(r.out.find("test " + name + " ... FAILED\n") != std::string::npos, r.out);
    const std::size_t block = r.out.find("---- " + name + " stdout ----\n");
    harness::check(block != std::string::npos, name + ": a block of its output: " + r.out);
    const std::size_t end = r.out.find("\n\n", block);
    const std::string output = r.out.substr(block, end - block + 1);
    harness::check(output.find(e.output) != std::string::npos, name + ": " + output);
    if (e.reasons.front() != "finished") {
      const std::string reason = reason_in(output, "case '" + name + "' failed:\n", e);
      harness::check(!reason.empty(), name + ": the reason ends its output: " + output);
    }
  }
}

void isolation_documents() {
  for (const char* format : {"json", "junit"}) {
    os::TempDir dir;
    const auto xml = dir.path() / "report.xml";
    const auto r = testing::run_sample(
        dir.path(), with(with(isolated, {"--test-threads", "3", "--format", format}), every_name),
        {{"XML_OUTPUT_FILE", xml.string()}});
    const std::string context = format;
    harness::check_eq(r.status, 101, context + ": " + r.err);
    check_hung_child_gone(dir.path(), context);
    const std::string doc = os::read_file(xml);
    testing::check_junit_schema(doc, context);
    harness::check(doc.find(R"(failures="6" tests="7" skipped="0">)") != std::string::npos, doc);
    for (const Expected& e : every_case) {
      if (e.reasons.empty() || e.reasons.front() == "finished") continue;
      harness::check(!reason_in(doc, "<failure type=\"assert\" message=\"", e).empty(),
                     context + ": the reason of " + e.name + " in " + doc);
    }
    if (context == "json") {
      const auto events = testing::json_lines(r.out);
      testing::test_event(events, "a_passes", "ok");
      for (const Expected& e : every_case) {
        if (e.reasons.empty()) continue;
        const auto& failed = testing::test_event(events, e.name, "failed");
        const std::string out = failed.value("stdout", "");
        harness::check(out.find(e.output) != std::string::npos, failed.dump());
        if (e.reasons.front() == "finished") continue;
        const std::string message = failed.value("message", "");
        harness::check(std::find(e.reasons.begin(), e.reasons.end(), message) != e.reasons.end(),
                       failed.dump());
      }
      const auto& end = events.back();
      harness::check(end["type"] == "suite" && end["event"] == "failed", end.dump());
      harness::check_eq(end.value("passed", 0), 1);
      harness::check_eq(end.value("failed", 0), 6);
    } else {
      harness::check_eq(testing::mask_times(r.out), testing::mask_times(doc), "junit twice");
    }
  }
}

void isolation_reports_as_in_process() {
  // Cases that behave are reported the same, byte for byte (times aside), with or without
  // isolation, in every format and with one or several threads.
  struct Row {
    const char* role;
    std::vector<std::string> args;
  };
  const Row table[] = {
      {"report_sample", {"--test-threads", "1"}},
      {"report_sample", {"--test-threads", "1", "-q", "--show-output"}},
      {"report_sample", {"--test-threads", "1", "--format", "json", "--skip", "beta"}},
      {"report_sample", {"--test-threads", "1", "--format", "junit", "--include-ignored"}},
      {"report_odd", {"--test-threads", "1", "--format", "junit", "--include-ignored"}},
      // Several threads: which failure carries the hint on backtraces depends on timing, so
      // without failures here.
      {"report_sample",
       {"--test-threads", "4", "--format", "junit", "--skip", "fails", "--skip", "throws"}},
      {"misbehaving", {"--test-threads", "1", "a_passes", "broken"}},
  };
  for (const Row& row : table) {
    os::TempDir in_dir;
    os::TempDir child_dir;
    const auto in_process = testing::run_sample(
        in_dir.path(), with({"-Z", "unstable-options"}, row.args), {}, row.role);
    const auto in_children = testing::run_sample(
        child_dir.path(), with({"-Z", "unstable-options", "--isolate"}, row.args), {}, row.role);
    std::string line = row.role;
    for (const auto& a : row.args)
      line += " " + a;
    harness::check_eq(testing::mask_times(in_children.out), testing::mask_times(in_process.out),
                      line);
    harness::check_eq(in_children.status, in_process.status, line);
  }
}

void isolation_retries_and_settings() {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    const char* expected;
  };
  const Row table[] = {
      {{"-Z", "unstable-options", "--isolate", "--retries", "1", "--test-threads", "1", "flaky"},
       {},
       "test flaky ... ok (flaky: passed on try 2)\n"},
      {{"-Z", "unstable-options", "--test-threads", "1", "calls_exit", "a_passes"},
       {{"HARNESS_ISOLATE", "1"}},
       "test calls_exit ... FAILED\n"},
      // The option wins over the environment: the exit ends the run.
      {{"-Z", "unstable-options", "--force-run-in-process", "--test-threads", "1", "calls_exit"},
       {{"HARNESS_ISOLATE", "1"}},
       "test calls_exit ... "},
      // A program started by a case inherits the marker; it is no child for all that.
      {{"--test-threads", "1", "a_passes"},
       {{"HARNESS_ISOLATED_CASE", "token a_passes"}},
       "test a_passes ... ok\n"},
  };
  for (const Row& row : table) {
    os::TempDir dir;
    const auto r = testing::run_sample(dir.path(), row.args, row.env);
    harness::check(r.out.find(row.expected) != std::string::npos, r.out + r.err);
  }
  os::TempDir dir;
  const auto forced = testing::run_sample(
      dir.path(), {"-Z", "unstable-options", "--force-run-in-process", "calls_exit", "a_passes"},
      {{"HARNESS_ISOLATE", "1"}});
  harness::check(forced.err.find("test calls_exit crashed: exit called\n") != std::string::npos,
                 "in-process, the exit is a crash of the run: " + forced.err);
}

void isolation_reads_how_a_child_ended() {
  // A child that ended before it answered: the case fails for the reason how it ended
  // gives, with everything the child wrote (standard output, then standard error).
  auto exited = [](int code, std::string out, std::string err = {}) {
    os::ProcessResult p;
    p.exit_code = code;
    p.out = std::move(out);
    p.err = std::move(err);
    return p;
  };
  os::ProcessResult killed;
  killed.signal = 9;
  killed.out = "half";
  os::ProcessResult timed_out = exited(0, "before");
  timed_out.timed_out = true;
  struct Row {
    os::ProcessResult process;
    const char* reason;
    const char* output;
  };
  const Row table[] = {
      {exited(3, "bye\n"), "exited with code 3 before finishing", "bye\n"},
      {exited(0, "no answer\n"), "exited with code 0 before finishing", "no answer\n"},
      {exited(1, "x\n", "late\n"), "exited with code 1 before finishing", "x\nlate\n"},
      {exited(-1073741819, ""), "exited with code 0xC0000005 before finishing", ""},
      {killed, "ended by signal 9", "half"},
      {timed_out, "timed out after 4 s", "before"},
  };
  for (const Row& row : table) {
    const auto got = harness::isolation::unfinished_outcome(row.process, std::chrono::seconds(4));
    const std::string context = row.process.out + "|" + row.process.err;
    harness::check(!got.finished, context);
    harness::check(got.failed, context);
    harness::check_eq(got.reason, std::string(row.reason), context);
    harness::check_eq(got.output, std::string(row.output), context);
  }
}

// A program whose cases run in one worker process one after another until one of them
// takes the process down. Each case notes its process id in "{name}.pid" of the sample
// directory (one line per try), so a test can tell which cases shared a process.
std::filesystem::path sequence_dir() {
  const auto dir = os::get_env(testing::sample_dir_variable);
  if (!dir) harness::fail("the sample directory is not set");
  return *dir;
}
/// Notes this try's process id; returns how many tries came before it.
std::size_t note_pid(const std::string& name) {
  const auto file = sequence_dir() / (name + ".pid");
  const std::string before = os::read_file_if_exists(file).value_or("");
  os::write_file(file, before + std::to_string(os::process_id()) + "\n");
  return static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
}
void seq_talks() {
  // Writes what looks like the parent-child talk, and finds nothing to read.
  note_pid("s0_talks");
  std::cout << "4\nok 1" << std::flush;
  std::cerr << "9\nfailed 1" << std::flush;
  std::printf("2\nok");
  std::string line;
  harness::check(!std::getline(std::cin, line), "standard input is empty: " + line);
}
void seq_passes_1() {
  note_pid("s1_passes");
}
void seq_passes_2() {
  note_pid("s2_passes");
}
__attribute__((no_sanitize("undefined"))) void seq_crashes() {
  note_pid("s3_crashes");
  std::cout << "about to crash\n";
  volatile int* volatile target = nullptr;
  *target = 1;
}
void seq_passes_4() {
  note_pid("s4_passes");
}
void seq_exits() {
  note_pid("s5_exits");
  std::cout << "about to exit\n";
  std::exit(3);
}
void seq_passes_6() {
  note_pid("s6_passes");
}
void seq_hangs() {
  note_pid("s7_hangs");
  std::cout << "about to hang\n";
  for (int i = 0; i < 36000; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
void seq_passes_8() {
  note_pid("s8_passes");
}
void seq_throws_then_crashes() {
  // The first try fails by itself, the second takes its process down, the third passes.
  const std::size_t earlier = note_pid("s9_crashes_once");
  std::cout << "try " << earlier + 1 << "\n";
  if (earlier == 0) throw std::runtime_error("fails first");
  if (earlier == 1) std::abort();
}

const harness::TestCase sequence_cases[] = {
    harness::test("s0_talks", seq_talks),
    harness::test("s1_passes", seq_passes_1),
    harness::test("s2_passes", seq_passes_2),
    harness::test("s3_crashes", seq_crashes),
    harness::test("s4_passes", seq_passes_4),
    harness::test("s5_exits", seq_exits),
    harness::test("s6_passes", seq_passes_6),
    harness::test("s7_hangs", seq_hangs),
    harness::test("s8_passes", seq_passes_8),
    harness::test("s9_crashes_once", seq_throws_then_crashes),
};
/// Milliseconds that a worker started as a program (not the run's own process, nor a copy
/// of it) waits before it serves its parent, like a program slow to load.
constexpr const char* slow_start_variable = "SAMPLE_SLOW_WORKER_START";

int run_sequence(int argc, char** argv) {
  if (os::get_env(harness::isolation::marker_variable)) {
    const auto ms = std::stoi(os::get_env(slow_start_variable).value_or("0"));
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, sequence_cases, stdout, stderr);
}
const harness::ChildRole sequence_role{"isolation_sequence", run_sequence};

/// The process ids the tries of case `name` noted, in order.
std::vector<std::string> pids_of(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> pids;
  const std::string text = os::read_file_if_exists(dir / (name + ".pid")).value_or("");
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    pids.push_back(text.substr(at, end - at));
  return pids;
}

void isolation_worker_outlives_cases_not_crashes() {
  // One thread, so the cases share one worker process in plan order until one of them
  // takes it down; the next case gets a fresh process and the run goes on.
  struct Row {
    std::vector<std::string> args;
    /// Texts the report must hold; each entry lists one text per platform.
    std::vector<std::vector<std::string>> report;
    /// Pairs of "case:try" (tries counted from 0) that ran in the same process (true) or
    /// in different ones (false).
    std::vector<std::tuple<const char*, const char*, bool>> processes;
    std::vector<std::pair<std::string, std::string>> env = {};
  };
  const Row table[] = {
      // A fresh process slow to start takes nothing of its case's time: s4_passes runs in
      // the program started again after s3_crashes took its process down.
      {{"--case-timeout", "1", "s3_crashes", "s4_passes"},
       {{"test s4_passes ... ok\n"}, {"test result: FAILED. 1 passed; 1 failed;"}},
       {{"s3_crashes:0", "s4_passes:0", false}},
       {{slow_start_variable, "2500"}}},
      // What a case writes to its standard streams is only its output, and its standard
      // input is empty.
      {{"--show-output", "--case-timeout", "20", "s0_talks", "s1_passes"},
       {{"test s0_talks ... ok\n"},
        {"---- s0_talks stdout ----\n4\nok 19\nfailed 12\nok\n"},
        {"test result: ok. 2 passed; 0 failed;"}},
       {{"s0_talks:0", "s1_passes:0", true}}},
      // A crash in the middle of several cases.
      {{"s1_passes", "s2_passes", "s3_crashes", "s4_passes"},
       {{"test s1_passes ... ok\n"},
        {"test s2_passes ... ok\n"},
        {"test s3_crashes ... FAILED\n"},
        {"test s4_passes ... ok\n"},
        {"about to crash\ntest s3_crashes crashed: "},
        {"case 's3_crashes' failed:\nended by signal 11\n",
         "case 's3_crashes' failed:\nexited with code 0xC0000005 before finishing\n"},
        {"test result: FAILED. 3 passed; 1 failed;"}},
       {{"s1_passes:0", "s2_passes:0", true},
        {"s2_passes:0", "s3_crashes:0", true},
        {"s3_crashes:0", "s4_passes:0", false}}},
      // A case that calls exit, between others.
      {{"s4_passes", "s5_exits", "s6_passes"},
       {{"test s5_exits ... FAILED\n"},
        {"test s6_passes ... ok\n"},
        {"about to exit\n"},
        {"case 's5_exits' failed:\nexited with code 3 before finishing\n"},
        {"test result: FAILED. 2 passed; 1 failed;"}},
       {{"s4_passes:0", "s5_exits:0", true}, {"s5_exits:0", "s6_passes:0", false}}},
      // The time limit ends a hung case's process; the cases after it still run.
      {{"--case-timeout", "3", "s6_passes", "s7_hangs", "s8_passes", "s9_crashes_once"},
       {{"test s7_hangs ... FAILED\n"},
        {"test s8_passes ... ok\n"},
        {"about to hang\n"},
        {"case 's7_hangs' failed:\ntimed out after 3 s\n"},
        {"test result: FAILED. 2 passed; 2 failed;"}},
       {{"s6_passes:0", "s7_hangs:0", true},
        {"s7_hangs:0", "s8_passes:0", false},
        {"s8_passes:0", "s9_crashes_once:0", true}}},
      // Retries: a try that fails by itself keeps the process, a try that crashes does not;
      // the third try passes in a fresh one.
      {{"--retries", "2", "s1_passes", "s9_crashes_once"},
       {{"test s9_crashes_once ... ok (flaky: passed on try 3)\n"},
        {"test s1_passes ... ok\n"},
        {"test result: ok. 2 passed; 0 failed;"}},
       {{"s1_passes:0", "s9_crashes_once:0", true},
        {"s9_crashes_once:0", "s9_crashes_once:1", true},
        {"s9_crashes_once:1", "s9_crashes_once:2", false}}},
  };
  for (const Row& row : table) {
    os::TempDir dir;
    const auto r = testing::run_sample(
        dir.path(), with({"-Z", "unstable-options", "--isolate", "--test-threads", "1"}, row.args),
        row.env, "isolation_sequence");
    std::string line;
    for (const auto& a : row.args)
      line += " " + a;
    for (const auto& texts : row.report) {
      const bool found = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
        return r.out.find(t) != std::string::npos;
      });
      harness::check(found, line + ": \"" + texts.front() + "\" in\n" + r.out + r.err);
    }
    auto pid = [&](const std::string& which) {
      const std::size_t colon = which.find(':');
      const auto pids = pids_of(dir.path(), which.substr(0, colon));
      const std::size_t n = std::stoul(which.substr(colon + 1));
      harness::check(n < pids.size(), line + ": " + which + " ran");
      return pids[n];
    };
    for (const auto& [a, b, same] : row.processes) {
      harness::check_eq(pid(a) == pid(b), same,
                        line + ": " + a + (same ? " and " : " apart from ") + b);
      harness::check(pid(a) != std::to_string(os::process_id()), line + ": in a child");
    }
  }
}

const harness::Registration tests{
    harness::test("isolation::pretty_report", isolation_pretty_report),
    harness::test("isolation::documents", isolation_documents),
    harness::test("isolation::reports_as_in_process", isolation_reports_as_in_process),
    harness::test("isolation::retries_and_settings", isolation_retries_and_settings),
    harness::test("isolation::reads_how_a_child_ended", isolation_reads_how_a_child_ended),
    harness::test("isolation::worker_outlives_cases_not_crashes",
                  isolation_worker_outlives_cases_not_crashes),
};

}  // namespace
