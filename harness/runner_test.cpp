// Running cases: failed cases run again (--retries), and a case that outlives its time
// limit (--case-timeout) fails and ends the run with a whole report, observed through the
// sample program of sample_program.hpp run as a child.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "capture.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/reporter.hpp"
#include "harness/runner.hpp"
#include "harness/terminal.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/process_info.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

using harness::testing::mask_times;
using harness::testing::run_sample;

// Two retries allow three tries in all. One thread keeps the cases in table order, which the exact
// text comparisons below depend on.
const std::vector<std::string> retries_2 = {"-Z", "unstable-options", "--retries",
                                            "2",  "--test-threads",   "1"};

// Takes `args` by value, so the shared `retries_2` is left as it is. The additions go at the end,
// so options and case filters can both be passed in `more`.
std::vector<std::string> with(std::vector<std::string> args,
                              std::initializer_list<const char*> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

void runner_retries_pretty() {
  os::TempDir dir;
  const auto r = run_sample(dir.path(), with(retries_2, {"broken", "flaky", "a_passes"}));
  // The raw string begins right after its opening parenthesis, so its first line break is the
  // blank line that opens the report. Times are masked because they differ from run to run; the
  // rest must match to the byte.
  harness::check_eq(mask_times(r.out), std::string(R"(
running 3 tests
test a_passes ... ok
test broken ... FAILED
test flaky ... ok (flaky: passed on try 2)

failures:

---- broken stdout ----
broken, try 3
case 'broken' failed at POS:
broken on every try


failures:
    broken

test result: FAILED. 2 passed; 1 failed; 0 ignored; 0 measured; 5 filtered out; finished in Ts
1 test was flaky: it passed only on a retry.

)"));
  harness::check_eq(r.status, 101, "a case that fails on every try fails the run");
  // The case counts its own runs in this file, which shows that it really ran three times and that
  // the report did not just say so.
  harness::check_eq(os::read_file(dir.path() / "broken.tries"), std::string("3"),
                    "1 try and 2 retries");

  // Without a failure the status is 0; more flaky cases, another sentence.
  os::TempDir again;
  // Picks 2 of the sample's 8 cases, hence 6 filtered out here against 5 above. The new directory
  // keeps the files of the first run, such as the count of tries, out of this one.
  const auto ok = run_sample(again.path(), with(retries_2, {"flaky", "a_passes"}));
  harness::check_eq(ok.status, 0, ok.out);
  harness::check(ok.out.find("\ntest result: ok. 2 passed; 0 failed; 0 ignored; 0 measured; "
                             "6 filtered out; finished in ") != std::string::npos,
                 ok.out);
}

void runner_retries_other_formats() {
  {
    os::TempDir dir;
    const auto r = run_sample(dir.path(), with(retries_2, {"-q", "broken", "flaky", "a_passes"}));
    // A plain pass is a dot, and the count 1/3 closes the row of dots before the first line with a
    // name. A pass on a retry gets a line of its own, like a failure.
    harness::check(mask_times(r.out).starts_with("\nrunning 3 tests\n. 1/3\nbroken --- FAILED\n"
                                                 "flaky --- ok (flaky: passed on try 2)\n"),
                   r.out);
    harness::check(
        r.out.find("s\n1 test was flaky: it passed only on a retry.\n\n") != std::string::npos,
        r.out);
  }
  {
    os::TempDir dir;
    const auto r = run_sample(dir.path(),
                              with(retries_2, {"--format", "json", "broken", "flaky", "a_passes"}));
    const auto events = harness::testing::json_lines(r.out);
    const auto& flaky = harness::testing::test_event(events, "flaky", "ok");
    // The defaults given to value() are ones the checks reject, so a missing key fails the check
    // with its message and does not pass unseen.
    harness::check(flaky.value("flaky", false), "the flaky case is marked: " + flaky.dump());
    harness::check_eq(flaky.value("tries", 0), 2);
    // A case that failed on all its tries carries the number of tries but no flaky mark, which
    // belongs to cases that passed in the end.
    const auto& broken = harness::testing::test_event(events, "broken", "failed");
    harness::check_eq(broken.value("tries", 0), 3, broken.dump());
    harness::check(!broken.contains("flaky"), broken.dump());
    const auto& passes = harness::testing::test_event(events, "a_passes", "ok");
    // A case that passed on its first try has neither key, so readers of the plain format see no
    // change.
    harness::check(!passes.contains("flaky") && !passes.contains("tries"), passes.dump());
    const auto& end = events.back();
    harness::check(end["type"] == "suite" && end["event"] == "failed", end.dump());
    // The flaky case is counted twice, as record() does it: passed is 2 for `a_passes` and
    // `flaky`, and flaky is 1 out of those 2.
    harness::check_eq(end.value("passed", 0), 2);
    harness::check_eq(end.value("failed", 0), 1);
    harness::check_eq(end.value("flaky", 0), 1);
  }
  {
    os::TempDir dir;
    const auto r = run_sample(
        dir.path(), with(retries_2, {"--format", "junit", "broken", "flaky", "a_passes"}));
    const std::string doc = mask_times(r.out);
    // The failed first try sits inside the test case as a flakyFailure, with the output of that
    // try.
    harness::check(
        doc.find(R"(<testcase classname="test" name="flaky" time="T"><flakyFailure type="assert">)"
                 R"(<stackTrace></stackTrace><system-out>flaky, try 1)") != std::string::npos,
        doc);
    // Three failed tries give one failure element followed by a rerunFailure for each of tries 1
    // and 2.
    harness::check(doc.find("<testcase classname=\"test\" name=\"broken\" time=\"T\"><failure "
                            "type=\"assert\" message=\"broken on every try\"/><rerunFailure "
                            "type=\"assert\"><stackTrace>"
                            "</stackTrace><system-out>broken, try 1\n") != std::string::npos,
                   doc);
    // Matching from the closing tag of one rerunFailure to the start of the next checks that try 2
    // directly follows try 1.
    harness::check(doc.find("</rerunFailure><rerunFailure type=\"assert\"><stackTrace></"
                            "stackTrace><system-out>broken, try 2\n") != std::string::npos,
                   doc);
    harness::check(
        doc.find(R"(<testcase classname="test" name="a_passes" time="T"/>)") != std::string::npos,
        doc);
    harness::testing::check_junit_schema(r.out, "retries");
  }
}

void runner_retries_settings() {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // Text that must occur somewhere in the child's standard output.
    const char* flaky_outcome;
  };
  const Row table[] = {
      // No retries unless asked: the flaky case fails on its first try.
      {{"--test-threads", "1", "flaky"}, {}, "test flaky ... FAILED\n"},
      {{"-Z", "unstable-options", "--test-threads", "1", "flaky"},
       {{"HARNESS_RETRIES", "1"}},
       "test flaky ... ok (flaky: passed on try 2)\n"},
      // The variable is an experimental setting: read only with -Z unstable-options.
      {{"--test-threads", "1", "flaky"}, {{"HARNESS_RETRIES", "1"}}, "test flaky ... FAILED\n"},
      // The option wins over the variable.
      {{"-Z", "unstable-options", "--retries", "0", "--test-threads", "1", "flaky"},
       {{"HARNESS_RETRIES", "3"}},
       "test flaky ... FAILED\n"},
  };
  // Each row gets a directory of its own, so that tries noted by one run cannot count in the next.
  for (const Row& row : table) {
    os::TempDir dir;
    const auto r = run_sample(dir.path(), row.args, row.env);
    harness::check(r.out.find(row.flaky_outcome) != std::string::npos, r.out);
  }
}

/// The process id the hanging sample case noted, and whether that process is gone.
void check_hung_process_gone(const std::filesystem::path& dir, const std::string& context) {
  // The hanging case notes its own process id. std::stoul throws when the text does not start with
  // a number, so an empty note fails the test too.
  const auto pid = static_cast<std::uint32_t>(std::stoul(os::read_file(dir / "hangs.pid")));
  harness::check(!os::is_process_alive(pid), context + ": the hung process is gone");
}

// The limits leave the cases that do end several seconds, so that a busy machine or a
// sanitizer build does not make them time out as well; the hanging case costs that wait.
void runner_timeout_in_process_pretty() {
  os::TempDir dir;
  const auto marker = dir.path() / "premature_exit";
  // With one thread the hanging case has to come last: once it times out, no further case starts.
  // The other two are reported before it, in table order.
  const auto r = run_sample(dir.path(),
                            {"-Z", "unstable-options", "--case-timeout", "3", "--test-threads", "1",
                             "a_passes", "broken", "hangs"},
                            {{"TEST_PREMATURE_EXIT_FILE", marker.string()}});
  // Without --retries the broken case stops at try 1. The hanging case shows the text built by
  // timed_out_result() where its own output would be, and "3 s" there is the limit itself, not a
  // measured time.
  harness::check_eq(mask_times(r.out), std::string(R"(
running 3 tests
test a_passes ... ok
test broken ... FAILED
test hangs ... FAILED

failures:

---- broken stdout ----
broken, try 1
case 'broken' failed at POS:
broken on every try
note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace

---- hangs stdout ----
case 'hangs' failed:
timed out after 3 s


failures:
    broken
    hangs

test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 5 filtered out; finished in Ts

)"));
  // The status is that of an ordinary failed run, although the hung thread was never joined.
  harness::check_eq(r.status, 101, r.err);
  check_hung_process_gone(dir.path(), "one thread");
  harness::check(!os::exists(marker), "the run ended by itself: the marker is removed");
}

void runner_timeout_in_process_documents() {
  // Each format costs a run of at least 3 seconds, the time limit of the hanging case.
  for (const char* format : {"json", "junit", "terse"}) {
    os::TempDir dir;
    const auto xml = dir.path() / "report.xml";
    const auto log = dir.path() / "run.log";
    // Three threads let all three cases run at once, so the order in which they end is not fixed
    // and the checks below search for pieces of text. Each run writes three reports: standard
    // output, the XML file and the log file.
    const auto r =
        run_sample(dir.path(),
                   {"-Z", "unstable-options", "--case-timeout", "3", "--test-threads", "3",
                    "--format", format, "--logfile", log.string(), "a_passes", "broken", "hangs"},
                   {{"XML_OUTPUT_FILE", xml.string()}});
    const std::string context = format;
    harness::check_eq(r.status, 101, context + ": " + r.err);
    check_hung_process_gone(dir.path(), context);
    const std::string doc = os::read_file(xml);
    harness::testing::check_junit_schema(doc, context);
    // The two failures are `broken` and the timed-out `hangs`; both must be counted in the head of
    // the document.
    harness::check(doc.find(R"(failures="2" tests="3" skipped="0">)") != std::string::npos, doc);
    harness::check(
        mask_times(doc).find(R"(<testcase classname="test" name="hangs" time="T">)"
                             R"(<failure type="assert" message="timed out after 3 s"/>)"
                             R"(<system-out>case &apos;hangs&apos; failed:)") != std::string::npos,
        doc);
    const std::string lines = os::read_file(log);
    // A log line is the outcome, then the name. The broken case has no message in its result and
    // logs as "failed broken", while the time-out puts its reason between the two.
    harness::check(lines.find("ok a_passes\n") != std::string::npos &&
                       lines.find("failed broken\n") != std::string::npos &&
                       lines.find("failed: timed out after 3 s hangs\n") != std::string::npos,
                   lines);
    if (context == "json") {
      const auto events = harness::testing::json_lines(r.out);
      // The reason is a field of its own here, so a reader need not search the output for it.
      const auto& hung = harness::testing::test_event(events, "hangs", "failed");
      harness::check_eq(hung.value("message", ""), std::string("timed out after 3 s"));
      harness::testing::test_event(events, "a_passes", "ok");
      harness::testing::test_event(events, "broken", "failed");
      const auto& end = events.back();
      harness::check(end["type"] == "suite" && end["event"] == "failed", end.dump());
      harness::check_eq(end.value("passed", 0), 1);
      harness::check_eq(end.value("failed", 0), 2);
    } else if (context == "junit") {
      // The report on standard output and the one in the file may differ in their times and in
      // nothing else.
      harness::check_eq(mask_times(r.out), mask_times(doc), "the same document twice");
    } else {
      harness::check(r.out.find("hangs --- FAILED\n") != std::string::npos, r.out);
      harness::check(r.out.find("\ntest result: FAILED. 1 passed; 2 failed; ") != std::string::npos,
                     r.out);
    }
  }
}

void runner_timeout_settings() {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // Text that must occur somewhere in the child's standard output.
    const char* expected;
  };
  const Row table[] = {
      // A case that ends in time is not touched by the limit.
      {{"-Z", "unstable-options", "--case-timeout", "30", "a_passes"}, {}, "1 passed; 0 failed"},
      {{"-Z", "unstable-options", "--test-threads", "1", "hangs"},
       {{"HARNESS_CASE_TIMEOUT", "3"}},
       "test hangs ... FAILED\n"},
  };
  // The first row ends long before its 30 seconds, as the limit is a bound and not a wait. The
  // second sets the limit through the environment alone, so its failure shows that the variable is
  // read.
  for (const Row& row : table) {
    os::TempDir dir;
    const auto r = run_sample(dir.path(), row.args, row.env);
    harness::check(r.out.find(row.expected) != std::string::npos, r.out);
  }
}

// What the run keeps of the cases' output until it ends: a role that runs cases through
// execute() with a reporter that counts the bytes of output it is shown as each case ends
// and those the summary still holds at the end.
class CountingReporter : public harness::Reporter {
 public:
  void run_started(const harness::RunStart&) override {}
  void case_started(const harness::TestCase&) override {}
  void case_still_running(const harness::TestCase&) override {}
  // Sees the output at full size, because record() calls this before it drops the text of passing
  // cases.
  void case_finished(const harness::CaseResult& result) override { shown_ += result.output.size(); }
  void run_finished(const harness::RunSummary& summary) override {
    // Adds up what is left in the results once record() has dealt with them all.
    std::size_t held = 0;
    for (const harness::CaseResult& r : summary.results)
      held += r.output.size();
    // The parent test parses this line with sscanf, so the two formats must change together.
    std::printf("shown %zu, held %zu\n", shown_, held);
  }
  void list(const std::vector<const harness::TestCase*>&, bool) override {}

 private:
  std::size_t shown_ = 0;
};

// Discards what is written to it. execute() needs a sink, but the one line of interest goes to
// stdout through printf.
class NoSink : public harness::ReportSink {
 public:
  void write(std::string_view) override {}
  void flush() override {}
};

void writes_a_kilobyte() {
  // The check in the parent relies on this size: two such cases make the 2000 bytes it subtracts.
  std::cout << std::string(1000, 'p');
}
void writes_and_fails() {
  // Kept small and different from the passing cases, so that the failure's share of the total
  // cannot be taken for theirs.
  std::cout << std::string(10, 'f');
  harness::fail("x");
}

int run_counting(int argc, char** argv) {
  harness::prepare_report_streams();
  // Static, so the cases stay in place while the plan and the results point at them.
  static const harness::TestCase cases[] = {
      harness::test("a", writes_a_kilobyte),
      harness::test("b", writes_a_kilobyte),
      harness::test("c", writes_and_fails),
  };
  harness::Options opts;
  // Testing argc first keeps argv[1] from being read when no argument was passed.
  opts.show_output = argc > 1 && std::string(argv[1]) == "--show-output";
  const harness::Plan plan = harness::select_cases(cases, opts);
  CountingReporter reporter;
  NoSink sink;
  // A named object lives until the function returns; an unnamed temporary would be gone before
  // execute() runs the cases.
  const harness::CaptureInstaller capture;
  // One worker and no log file; record() skips logging for a null pointer.
  harness::execute(plan, opts, reporter, sink, 1, nullptr);
  // Into a pipe stdout is usually buffered in full, so the line is pushed out here and does not
  // depend on how the process exits.
  std::fflush(stdout);
  return 0;
}
// The name must be the one passed to child_role_command() below, which starts this program again
// in this role.
const harness::ChildRole counting_role{"runner_counting", run_counting};

void runner_keeps_output_of_passing_cases_only_to_show_it() {
  // Runs the same cases both ways in child processes, so one setting is the control for the other.
  for (const bool show_output : {false, true}) {
    os::Command cmd = harness::child_role_command("runner_counting");
    if (show_output) cmd.arg("--show-output");
    const os::ProcessResult r = os::run_process(cmd);
    const std::string out = r.out.str();
    const std::string context = show_output ? "--show-output" : "without --show-output";
    harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), context + ": " + r.err.str());
    std::size_t shown = 0;
    std::size_t held = 0;
    // sscanf returns the number of values it converted; less than 2 means the line is missing or
    // has another form.
    harness::check_eq(std::sscanf(out.c_str(), "shown %zu, held %zu", &shown, &held), 2,
                      context + ": " + out);
    // The failure's output holds its report too ("case 'c' failed ...").
    harness::check(shown > 2000, context + ": " + out);
    // Without --show-output only the failure's output stays; with it, all of it.
    harness::check_eq(held, show_output ? shown : shown - 2000, context + ": " + out);
  }
}

// A test function does not run by being defined; it has to be listed here under its name.
const harness::Registration tests{
    harness::test("runner::keeps_output_of_passing_cases_only_to_show_it",
                  runner_keeps_output_of_passing_cases_only_to_show_it),
    harness::test("runner::retries_pretty", runner_retries_pretty),
    harness::test("runner::retries_other_formats", runner_retries_other_formats),
    harness::test("runner::retries_settings", runner_retries_settings),
    harness::test("runner::timeout_in_process_pretty", runner_timeout_in_process_pretty),
    harness::test("runner::timeout_in_process_documents", runner_timeout_in_process_documents),
    harness::test("runner::timeout_settings", runner_timeout_settings),
};

}  // namespace
