// The report as a user sees it: a sample program run as a child of this test program,
// its output compared with saved expected texts (run times normalised).
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

namespace {

void sample_passes() {}
void sample_writes_output() { std::cout << "hello from the case\n"; }
void sample_fails() {
  std::cout << "before the check\n";
  harness::check_eq(3, 4, "three is not four");
}
void sample_fails_quietly() { harness::fail("no output before this"); }
void sample_throws() { throw std::runtime_error("boom"); }
void sample_ignored() {}

const harness::TestCase sample_cases[] = {
    harness::test("alpha_passes", sample_passes),
    harness::test("beta_writes_output", sample_writes_output),
    harness::test("delta_fails", sample_fails),
    harness::test("epsilon_fails_quietly", sample_fails_quietly),
    harness::test("gamma_throws", sample_throws),
    harness::ignored_test("zeta_ignored", sample_ignored, "not today"),
};

int run_sample(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, sample_cases, stdout, stderr);
}
const harness::ChildRole sample_role{"report_sample", run_sample};

struct Run {
  int status;
  std::string out;
  std::string err;
};

/// Runs the sample program with `args`, normalising times and source positions.
Run run_sample_program(std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  os::Command cmd{os::current_exe(), std::move(args), {}, std::nullopt};
  cmd.set_env(std::string(harness::child_role_variable), "report_sample");
  cmd.set_env("HARNESS_BACKTRACE", "0");
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  os::ProcessResult r = os::run_process(cmd);
  auto normalise = [](const std::string& s) {
    std::string t = std::regex_replace(s, std::regex(R"(finished in \d+\.\d\ds)"), "finished in T");
    t = std::regex_replace(t, std::regex(R"( at [^\n]*report_test\.cpp:\d+:\d+:)"), " at POS:");
    return std::regex_replace(t, std::regex(R"(<\d+\.\d\d\ds>)"), "<T>");
  };
  return Run{r.exit_code.value_or(-1), normalise(r.out), normalise(r.err)};
}

const char* const failures_section =
    R"(
failures:

---- delta_fails stdout ----
before the check
case 'delta_fails' failed at POS:
check `left == right` failed: three is not four
  left: 3
 right: 4
note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace

---- epsilon_fails_quietly stdout ----
case 'epsilon_fails_quietly' failed at POS:
no output before this

---- gamma_throws stdout ----
case 'gamma_throws' failed:
the case threw an exception: boom


failures:
    delta_fails
    epsilon_fails_quietly
    gamma_throws
)";

void report_pretty_one_thread() {
  Run r = run_sample_program({"--test-threads", "1"});
  const std::string expected = std::string(R"(
running 6 tests
test alpha_passes ... ok
test beta_writes_output ... ok
test delta_fails ... FAILED
test epsilon_fails_quietly ... FAILED
test gamma_throws ... FAILED
test zeta_ignored ... ignored, not today
)") + failures_section + R"(
test result: FAILED. 2 passed; 3 failed; 1 ignored; 0 measured; 0 filtered out; finished in T

)";
  harness::check_eq(r.out, expected, "pretty report, one thread");
  harness::check_eq(r.status, 101, "a failed case makes the status 101");
}

void report_terse_and_show_output() {
  Run r = run_sample_program({"-q", "--test-threads=1", "--show-output", "--skip",
                              "fails", "--skip", "throws"});
  harness::check_eq(r.out, std::string(R"(
running 3 tests
..i

successes:

---- beta_writes_output stdout ----
hello from the case


successes:
    alpha_passes
    beta_writes_output

test result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 3 filtered out; finished in T

)"));
  harness::check_eq(r.status, 0);
}

void report_terse_failure_lines() {
  Run r = run_sample_program({"--format", "terse", "--test-threads", "1", "--exact",
                              "alpha_passes", "delta_fails", "zeta_ignored"});
  harness::check(r.out.starts_with("\nrunning 3 tests\n. 1/3\ndelta_fails --- FAILED\ni\n"),
                 "terse lines end before a failure: " + r.out);
}

void report_single_ignored_case() {
  Run pretty = run_sample_program({"zeta"});
  harness::check_eq(pretty.out, std::string(R"(
running 1 test
test zeta_ignored ... ignored, not today

test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 5 filtered out; finished in T

)"));
  Run terse = run_sample_program({"zeta", "-q"});
  harness::check_eq(terse.out, std::string(R"(
running 1 test
i

test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 5 filtered out; finished in T

test: zeta_ignored, ignore_message: not today

)"));
}

void report_listing_and_nothing_selected() {
  Run list = run_sample_program({"--list", "pass", "delta"});
  harness::check_eq(list.out, std::string("alpha_passes: test\ndelta_fails: test\n\n2 tests, 0 "
                                          "benchmarks\n"));
  Run terse = run_sample_program({"--list", "--format=terse", "alpha"});
  harness::check_eq(terse.out, std::string("alpha_passes: test\n"));
  Run none = run_sample_program({"no_such_case"});
  harness::check_eq(none.out, std::string("\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 "
                                          "failed; 0 ignored; 0 measured; 6 filtered out; "
                                          "finished in T\n\n"));
  harness::check_eq(none.status, 0);
  Run empty_list = run_sample_program({"--list", "no_such_case"});
  harness::check_eq(empty_list.out, std::string("0 tests, 0 benchmarks\n"));
}

void report_several_threads_and_ignored_runs() {
  Run r = run_sample_program({"--test-threads", "4", "--include-ignored", "--skip",
                              "fails", "--skip", "throws"});
  harness::check(r.out.find("test zeta_ignored ... ok\n") != std::string::npos,
                 "an ignored case runs with --include-ignored: " + r.out);
  harness::check(r.out.find("test alpha_passes ... ok\n") != std::string::npos,
                 "whole lines with several threads: " + r.out);
  harness::check(r.out.find("3 passed; 0 failed; 0 ignored") != std::string::npos, r.out);
  Run only = run_sample_program({"--ignored"});
  harness::check(only.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out") !=
                     std::string::npos,
                 only.out);
}

void report_no_capture_lets_output_through() {
  Run r = run_sample_program({"--no-capture", "--test-threads", "1", "beta"});
  harness::check(r.out.find("test beta_writes_output ... hello from the case\nok\n") !=
                     std::string::npos,
                 r.out);
  Run env = run_sample_program({"--test-threads", "1", "beta"},
                               {{"HARNESS_NOCAPTURE", "1"}});
  harness::check(env.out.find("hello from the case") != std::string::npos, env.out);
  Run zero = run_sample_program({"--test-threads", "1", "beta"},
                                {{"HARNESS_NOCAPTURE", "0"}});
  harness::check(zero.out.find("hello from the case") == std::string::npos, zero.out);
}

void report_backtrace_on_request() {
  Run r = run_sample_program({"delta"}, {{"HARNESS_BACKTRACE", "1"}});
  harness::check(r.out.find("stack backtrace:\n") != std::string::npos, r.out);
  harness::check(r.out.find("note: run with") == std::string::npos, r.out);
}

const harness::Registration tests{
    harness::test("report::pretty_one_thread", report_pretty_one_thread),
    harness::test("report::terse_and_show_output", report_terse_and_show_output),
    harness::test("report::terse_failure_lines", report_terse_failure_lines),
    harness::test("report::single_ignored_case", report_single_ignored_case),
    harness::test("report::listing_and_nothing_selected", report_listing_and_nothing_selected),
    harness::test("report::several_threads_and_ignored_runs",
                  report_several_threads_and_ignored_runs),
    harness::test("report::no_capture_lets_output_through", report_no_capture_lets_output_through),
    harness::test("report::backtrace_on_request", report_backtrace_on_request),
};

}  // namespace
