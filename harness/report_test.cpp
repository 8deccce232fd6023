// The report as a user sees it: a sample program run as a child of this test program,
// its output compared with saved expected texts (run times normalised).
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>
#include "os/file.hpp"
#include "os/temp_dir.hpp"

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "sample_program.hpp"

namespace {

// The cases down to sample_cases are run only in a child process, never by the outer test program
// itself, so their failures become report text to compare and not failures of this suite.
void sample_passes() {}
void sample_writes_output() {
  // The byte 0xff cannot occur in UTF-8, so it tells two paths apart: a report section shows a
  // replacement character for it, while --no-capture lets the raw byte through.
  std::cout << "hello from the case\xff\n";
}
void sample_fails() {
  std::cout << "before the check\n";
  harness::check_eq(3, 4, "three is not four");
}
void sample_fails_quietly() {
  harness::fail("no output before this");
}
void sample_throws() {
  // An exception that is not a failed check carries no source position, so the expected report has
  // "failed:" for this case without " at POS:".
  throw std::runtime_error("boom");
}
void sample_ignored() {}

// The table is in name order and its make-up is built into the expected texts: two cases pass,
// three fail and one is ignored. Filters match parts of names, so "fails" hits delta_fails and
// epsilon_fails_quietly, and "throws" hits gamma_throws. Adding or renaming a case changes counts
// such as "running 6 tests" and "5 filtered out" in many tests below.
const harness::TestCase sample_cases[] = {
    harness::test("alpha_passes", sample_passes),
    harness::test("beta_writes_output", sample_writes_output),
    harness::test("delta_fails", sample_fails),
    harness::test("epsilon_fails_quietly", sample_fails_quietly),
    harness::test("gamma_throws", sample_throws),
    harness::ignored_test("zeta_ignored", sample_ignored, "not today"),
};

void odd_passes() {}
void odd_fails() {
  // Each piece is hard on some output format: the markup characters and "]]>" on XML, the control
  // bytes on XML and JSON, and 0xff and 0xfe on anything that must be UTF-8.
  std::cout << "markup <&>\"' ]]> control \x01\x1b[31m invalid \xff\xfe end";
  harness::fail("message with <tags> & \"quotes\" and \x02");
}
void odd_ignored() {}

const harness::TestCase odd_cases[] = {
    harness::test("odd::fails", odd_fails),
    harness::test("odd::passes", odd_passes),
    harness::ignored_test("odd::skipped", odd_ignored, "reason <with> & markup"),
};

void trivial() {}
std::vector<harness::TestCase> many_cases() {
  // The strings are static, so they live until the process ends and outlast the returned cases.
  // Each call appends another 100, so the role calls this once per process.
  static std::vector<std::string> names;
  std::vector<harness::TestCase> cases;
  // Counting from 1000 keeps the numbers at four digits, case_1000 to case_1099, so name order and
  // number order agree.
  for (int i = 0; i < 100; ++i)
    names.push_back("case_" + std::to_string(1000 + i));
  // A second loop, begun when the vector has stopped growing: a reallocation in push_back would
  // move the strings, and a view taken of one earlier could dangle.
  for (const auto& n : names)
    cases.push_back(harness::test(n, trivial));
  return cases;
}

// Child side of the report tests: hands the whole argv, element 0 included, to the harness with
// the given table and returns the harness's status as that of the role.
int run_cases(int argc, char** argv, std::span<const harness::TestCase> cases) {
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, cases, stdout, stderr);
}
int run_odd(int argc, char** argv) {
  return run_cases(argc, argv, odd_cases);
}
int run_many(int argc, char** argv) {
  // The vector is a temporary that the span only refers to. It lives until the end of this full
  // expression, which covers the whole run.
  return run_cases(argc, argv, many_cases());
}
// A role ties a name to a function that this same program runs when started as a child. The tests
// pass the name as a plain string to child_role_command, so both spellings must agree.
const harness::ChildRole odd_role{"report_odd", run_odd};
const harness::ChildRole many_role{"report_many", run_many};

// Cases that look at what the build-system protocol gives them.
void protocol_temp_dir() {
  const os::TempDir dir;
  // Prints the parent and not the directory itself, because report_build_system_protocol searches
  // for the TEST_TMPDIR path and also compares this output between separate runs.
  std::cout << "temporary directory in " << dir.path().parent_path().string() << "\n";
}
void protocol_marker_exists() {
  const auto marker = os::get_env("TEST_PREMATURE_EXIT_FILE");
  // Fails when the variable is unset as well as when the file is absent, so child runs without
  // TEST_PREMATURE_EXIT_FILE select temp_dir alone.
  harness::check(marker && os::exists(*marker), "the premature-exit file exists during the run");
}
void protocol_fails() {
  harness::fail("fails on purpose");
}

// One case fails on purpose, which gives the full protocol run status 101 and shows that the
// marker file is removed even when the run has failures.
const harness::TestCase protocol_cases[] = {
    harness::test("fails", protocol_fails),
    harness::test("marker_exists", protocol_marker_exists),
    harness::test("temp_dir", protocol_temp_dir),
};
int run_protocol(int argc, char** argv) {
  return run_cases(argc, argv, protocol_cases);
}
const harness::ChildRole protocol_role{"report_protocol", run_protocol};

int run_sample(int argc, char** argv) {
  return run_cases(argc, argv, sample_cases);
}
const harness::ChildRole sample_role{"report_sample", run_sample};

/// Replaces " at {path}report_test.cpp:{line}:{column}:" with " at POS:".
std::string mask_positions(std::string text) {
  const std::string_view file = "report_test.cpp:";
  std::size_t at = 0;
  while ((at = text.find(file, at)) != std::string::npos) {
    // Searching backwards from the file name takes in whatever directory path stands before it.
    // For "failed at /src/report_test.cpp:32:3:" the cut begins at " at " and ends after the last
    // colon, leaving "failed at POS:".
    const std::size_t begin = text.rfind(" at ", at);
    std::size_t end = at + file.size();
    // Swallows line, column and the colons between and after them. The cast matters because
    // std::isdigit is undefined for negative values, and a plain char above 0x7f may be negative.
    while (end < text.size() &&
           (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ':')) {
      ++end;
    }
    // A file name with no " at " before it is left as it is. The search must still move past it,
    // or the next find would return the same place forever.
    if (begin == std::string::npos) {
      at = end;
      continue;
    }
    text.replace(begin, end - begin, " at POS:");
    // 8 is the length of " at POS:", so the search resumes just behind the replacement.
    at = begin + 8;
  }
  return text;
}

/// Run times, shuffle-free: times and source positions masked.
std::string normalise(const std::string& s) {
  return mask_positions(harness::testing::mask_times(s));
}

// What one child run left behind. The masked texts can be compared with fixed strings, but masking
// turns a number into a bare T, which is not JSON, so tests that parse the output use raw_out.
struct Run {
  int status;
  std::string out;  // times and source positions normalised
  std::string err;
  std::string raw_out;
};

/// Runs the sample program with `args`, normalising times and source positions.
Run run_sample_program(std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {},
                       const char* role = "report_sample") {
  os::Command cmd = harness::child_role_command(role);
  cmd.args = std::move(args);
  // Defaults for every run made here. Backtraces are off so that failure texts stay the same from
  // one machine to another.
  cmd.set_env("HARNESS_EXPERIMENTAL", "1");
  cmd.set_env("HARNESS_BACKTRACE", "0");
  // The caller's entries go in after the defaults, so a test can replace one:
  // report_backtrace_on_request passes HARNESS_BACKTRACE=1 and relies on the later entry taking
  // effect.
  cmd.env.insert(cmd.env.end(), env.begin(), env.end());
  os::ProcessResult r = os::run_process(cmd);
  // A child that left no exit code gets status -1, which equals none of the statuses the tests
  // expect.
  return Run{r.exit_code.value_or(-1), normalise(r.out.str()), normalise(r.err.str()), r.out.str()};
}

// The failure part of the report, opening with the blank line that parts it from the case lines.
// Each captured output ends its own line and one more newline follows it, hence the two blank
// lines before the closing list of names.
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
  // With one thread the cases finish in table order, so the whole text can be compared and not
  // just searched.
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
test result: FAILED. 2 passed; 3 failed; 1 ignored; 0 measured; 0 filtered out; finished in Ts

)";
  harness::check_eq(r.out, expected, "pretty report, one thread");
  harness::check_eq(r.status, 101, "a failed case makes the status 101");
}

void report_terse_and_show_output() {
  // The two --skip filters drop delta, epsilon and gamma, which accounts for "3 filtered out".
  // alpha_passes wrote nothing, so it has no output block but still stands in the list of
  // successes.
  Run r = run_sample_program(
      {"-q", "--test-threads=1", "--show-output", "--skip", "fails", "--skip", "throws"});
  harness::check_eq(r.out, std::string(R"(
running 3 tests
..i

successes:

---- beta_writes_output stdout ----
hello from the case�


successes:
    alpha_passes
    beta_writes_output

test result: ok. 2 passed; 0 failed; 1 ignored; 0 measured; 3 filtered out; finished in Ts

)"));
  harness::check_eq(r.status, 0);
}

void report_terse_failure_lines() {
  // --exact makes each filter a full name, and several filters select the union: one passing, one
  // failing and one ignored case.
  Run r = run_sample_program({"--format", "terse", "--test-threads", "1", "--exact", "alpha_passes",
                              "delta_fails", "zeta_ignored"});
  // Terse output prints no newline after a dot, so before a failure the open line is closed with
  // the progress so far, " 1/3". The failure gets a line of its own and the marks start afresh
  // with "i". Only the start is compared, as the failures section follows.
  harness::check(r.out.starts_with("\nrunning 3 tests\n. 1/3\ndelta_fails --- FAILED\ni\n"),
                 "terse lines end before a failure: " + r.out);
}

void report_single_ignored_case() {
  // The filter matches a part of the name and leaves one case, which also checks the singular "1
  // test". A run with nothing but an ignored case is still ok.
  Run pretty = run_sample_program({"zeta"});
  harness::check_eq(pretty.out, std::string(R"(
running 1 test
test zeta_ignored ... ignored, not today

test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 5 filtered out; finished in Ts

)"));
  // A lone "i" has no room for the reason, so the terse format adds a line with the ignore message
  // after the result.
  Run terse = run_sample_program({"zeta", "-q"});
  harness::check_eq(terse.out, std::string(R"(
running 1 test
i

test result: ok. 0 passed; 0 failed; 1 ignored; 0 measured; 5 filtered out; finished in Ts

test: zeta_ignored, ignore_message: not today

)"));
}

void report_listing_and_nothing_selected() {
  // Filters are alternatives: "pass" picks alpha_passes and "delta" picks delta_fails. The terse
  // listing below drops the blank line and the count.
  Run list = run_sample_program({"--list", "pass", "delta"});
  harness::check_eq(list.out, std::string("alpha_passes: test\ndelta_fails: test\n\n2 tests, 0 "
                                          "benchmarks\n"));
  Run terse = run_sample_program({"--list", "--format=terse", "alpha"});
  harness::check_eq(terse.out, std::string("alpha_passes: test\n"));
  // Selecting nothing is a success with status 0, and all six cases count as filtered out.
  Run none = run_sample_program({"no_such_case"});
  harness::check_eq(none.out, std::string("\nrunning 0 tests\n\ntest result: ok. 0 passed; 0 "
                                          "failed; 0 ignored; 0 measured; 6 filtered out; "
                                          "finished in Ts\n\n"));
  harness::check_eq(none.status, 0);
  // An empty listing is the count line alone, without the blank line that otherwise parts it from
  // the names.
  Run empty_list = run_sample_program({"--list", "no_such_case"});
  harness::check_eq(empty_list.out, std::string("0 tests, 0 benchmarks\n"));
}

void report_several_threads_and_ignored_runs() {
  // With four threads the order of lines is not fixed, so the test searches for whole lines.
  // Finding one with its newline shows that output of another case did not cut into it.
  Run r = run_sample_program(
      {"--test-threads", "4", "--include-ignored", "--skip", "fails", "--skip", "throws"});
  harness::check(r.out.find("test zeta_ignored ... ok\n") != std::string::npos,
                 "an ignored case runs with --include-ignored: " + r.out);
  harness::check(r.out.find("test alpha_passes ... ok\n") != std::string::npos,
                 "whole lines with several threads: " + r.out);
  // zeta_ignored really runs here, so it moves from the ignored count to the passed one: 3 and 0
  // in place of 2 and 1.
  harness::check(r.out.find("3 passed; 0 failed; 0 ignored") != std::string::npos, r.out);
  // Unlike --include-ignored, --ignored selects just the ignored cases, so the other five are
  // filtered out.
  Run only = run_sample_program({"--ignored"});
  harness::check(only.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 5 filtered out") !=
                     std::string::npos,
                 only.out);
}

void report_no_capture_lets_output_through() {
  Run r = run_sample_program({"--no-capture", "--test-threads", "1", "beta"});
  // Without capture the case's text lands between "... " and "ok", since the harness has already
  // printed the name. The 0xff arrives unchanged because no section renders it.
  harness::check(
      r.out.find("test beta_writes_output ... hello from the case\xff\nok\n") != std::string::npos,
      r.out);
  Run env = run_sample_program({"--test-threads", "1", "beta"}, {{"HARNESS_NOCAPTURE", "1"}});
  harness::check(env.out.find("hello from the case") != std::string::npos, env.out);
  // The value counts and not just the presence of the variable: "0" leaves capture on, and the
  // captured output of a passing case is not shown.
  Run zero = run_sample_program({"--test-threads", "1", "beta"}, {{"HARNESS_NOCAPTURE", "0"}});
  harness::check(zero.out.find("hello from the case") == std::string::npos, zero.out);
}

void report_backtrace_on_request() {
  Run r = run_sample_program({"delta"}, {{"HARNESS_BACKTRACE", "1"}});
  harness::check(r.out.find("stack backtrace:\n") != std::string::npos, r.out);
  // The hint about HARNESS_BACKTRACE would be pointless beside an actual backtrace, so the two
  // must not appear together.
  harness::check(r.out.find("note: run with") == std::string::npos, r.out);
}

void report_json_lines() {
  // The skips leave alpha, delta and zeta, one case for each of ok, failed and ignored. Inside the
  // JSON string the newline after a position is written as a backslash and an n, and the backslash
  // stops mask_positions just as a real newline would.
  Run r = run_sample_program({"-Z", "unstable-options", "--format", "json", "--test-threads", "1",
                              "--skip", "beta", "--skip", "epsilon", "--skip", "gamma"});
  harness::check_eq(r.out, std::string(R"({ "type": "suite", "event": "started", "test_count": 3 }
{ "type": "test", "event": "started", "name": "alpha_passes" }
{ "type": "test", "name": "alpha_passes", "event": "ok" }
{ "type": "test", "event": "started", "name": "delta_fails" }
{ "type": "test", "name": "delta_fails", "event": "failed", "stdout": "before the check\ncase 'delta_fails' failed at POS:\ncheck `left == right` failed: three is not four\n  left: 3\n right: 4\nnote: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n" }
{ "type": "test", "event": "started", "name": "zeta_ignored" }
{ "type": "test", "name": "zeta_ignored", "event": "ignored", "message": "not today" }
{ "type": "suite", "event": "failed", "passed": 1, "failed": 1, "ignored": 1, "measured": 0, "filtered_out": 3, "exec_time": T }
)"));
  // The seed shows up in the first event only when it is given, and --report-time adds exec_time
  // to the event of the case.
  Run shuffled = run_sample_program(
      {"-Z", "unstable-options", "--format=json", "--shuffle-seed", "5", "alpha", "--report-time"});
  harness::check(
      shuffled.out.starts_with(
          R"({ "type": "suite", "event": "started", "test_count": 1, "shuffle_seed": 5 })"),
      shuffled.out);
  harness::check(shuffled.out.find(R"("event": "ok", "exec_time": T })") != std::string::npos,
                 shuffled.out);

  Run odd = run_sample_program({"-Z", "unstable-options", "--format", "json"}, {}, "report_odd");
  // Reads raw_out because the masked text has T where a number belongs.
  std::istringstream lines(odd.raw_out);
  std::string line;
  int parsed = 0;
  while (std::getline(lines, line)) {
    try {
      // The parser rejects unescaped control characters and invalid UTF-8 inside strings, so a
      // successful parse shows that the odd bytes of odd_fails were escaped or replaced.
      const auto event = nlohmann::json::parse(line);
      harness::check(event.contains("type"), "every event has a type");
      ++parsed;
    } catch (const nlohmann::json::exception& e) {
      harness::fail("not JSON: " + line + " (" + e.what() + ")");
    }
  }
  // Three cases give a started and a finished event each, 6 lines, and the suite adds its own
  // start and end: 8. The ignored case has both events too.
  harness::check_eq(parsed, 8, "every event is one JSON line");

  Run listing =
      run_sample_program({"-Z", "unstable-options", "--format", "json", "--list", "zeta"});
  // The first line is the event of the suite, so the entry for the case starts just after the
  // first newline. If that newline is at 50 and the next at 200, the slice begins at 51 and is 149
  // long.
  const std::size_t second_line = listing.raw_out.find('\n') + 1;
  const auto discovered = nlohmann::json::parse(
      listing.raw_out.substr(second_line, listing.raw_out.find('\n', second_line) - second_line));
  harness::check_eq(discovered["name"].get<std::string>(), std::string("zeta_ignored"));
  harness::check(discovered["ignore"].get<bool>(), "the listing shows the ignored flag");
  harness::check_eq(discovered["ignore_message"].get<std::string>(), std::string("not today"));
  // The directories in front of the file name depend on how the program was built, so only the end
  // is compared.
  harness::check(discovered["source_path"].get<std::string>().ends_with("report_test.cpp"),
                 listing.out);
  harness::check(
      listing.out.ends_with(
          R"({ "type": "suite", "event": "completed", "tests": 1, "benchmarks": 0, "total": 1, "ignored": 1 })"
          "\n"),
      listing.out);
}

void report_junit_document() {
  Run r = run_sample_program({"-Z", "unstable-options", "--format", "junit", "--skip", "beta",
                              "--skip", "epsilon", "--skip", "gamma"});
  // Apostrophes in text come out as &apos;, and the message attribute holds just the failed check
  // while system-out has the full captured text. A name without "::" gets the class name "test".
  harness::check_eq(r.out, std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites><testsuite name="test" package="test" id="0" errors="0" failures="1" tests="3" skipped="1"><testcase classname="test" name="alpha_passes" time="T"/><testcase classname="test" name="delta_fails" time="T"><failure type="assert" message="check `left == right` failed: three is not four"/><system-out>before the check
case &apos;delta_fails&apos; failed at POS:
check `left == right` failed: three is not four
  left: 3
 right: 4
note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace
</system-out></testcase><testcase classname="test" name="zeta_ignored" time="T"><skipped message="not today"/></testcase><system-out/><system-err/></testsuite></testsuites>
)"));

  // Odd characters in names, messages and output are checked against the schema where
  // xmllint is at hand (report_posix_test.cpp).
  Run timed = run_sample_program(
      {"-Z", "unstable-options", "--format", "junit", "--ensure-time", "odd::passes"},
      {{"HARNESS_TIME_UNIT", "0,0"}}, "report_odd");
  // Limits of "0,0" count any run time as too long, so a passing case turns into a timeout failure
  // however fast it is. The name also shows the split at "::", since "odd" is not part of the name
  // attribute.
  harness::check(
      timed.out.find(R"(name="passes" time="T"><failure type="timeout"/>)") != std::string::npos,
      timed.out);
}

void report_time_limits_and_log_file() {
  os::TempDir dir;
  const std::string log = (dir.path() / "run.log").string();
  // A single thread keeps the lines of the log in table order, so the file can be compared as a
  // whole.
  Run r = run_sample_program({"-Z", "unstable-options", "--ensure-time", "--report-time",
                              "--test-threads", "1", "--logfile", log},
                             {{"HARNESS_TIME_UNIT", "0,0"}});
  // No blank line stands between the two: the newline that opens the "running" header is what ends
  // the warning.
  harness::check(r.out.starts_with("warning: `--logfile` is deprecated\nrunning 6 tests\n"), r.out);
  harness::check(
      r.out.find("test alpha_passes ... FAILED (time limit exceeded) <Ts>\n") != std::string::npos,
      r.out);
  // The time limit changes only cases that would have passed. A case that fails by itself stays
  // plain "failed", and an ignored one is logged with its reason before the name.
  harness::check_eq(os::read_file(log),
                    std::string("failed (time limit exceeded) alpha_passes\n"
                                "failed (time limit exceeded) beta_writes_output\n"
                                "failed delta_fails\n"
                                "failed epsilon_fails_quietly\n"
                                "failed gamma_throws\n"
                                "ignored: not today zeta_ignored\n"));
  Run json =
      run_sample_program({"-Z", "unstable-options", "--ensure-time", "--format", "json", "alpha"},
                         {{"HARNESS_TIME_UNIT", "0,0"}});
  harness::check(json.out.find(R"("reason": "time limit exceeded")") != std::string::npos,
                 json.out);
}

/// Every line of `out` parses as one JSON object; returns how many there are.
int count_json_lines(const std::string& out) {
  std::istringstream lines(out);
  std::string line;
  int parsed = 0;
  while (std::getline(lines, line)) {
    try {
      // An empty line does not parse either, so the output must be free of blank lines. The
      // newline at the very end is fine, as getline yields no further line after it.
      const auto event = nlohmann::json::parse(line);
      harness::check(event.is_object() && event.contains("type"), "every event has a type");
      ++parsed;
    } catch (const nlohmann::json::exception& e) {
      harness::fail("not JSON: " + line + " (" + e.what() + ")");
    }
  }
  return parsed;
}

void report_log_file_warning_keeps_documents_whole() {
  struct Row {
    const char* format;
    const char* out_starts;
    const char* err;
  };
  // The readable formats carry the warning on standard output. For json and junit, standard output
  // must be one whole document from its first byte, so there the warning goes to standard error.
  const Row table[] = {
      {"pretty", "warning: `--logfile` is deprecated\nrunning 1 test\n", ""},
      {"terse", "warning: `--logfile` is deprecated\nrunning 1 test\n", ""},
      {"json", R"({ "type": "suite", "event": "started", "test_count": 1 })",
       "warning: `--logfile` is deprecated\n"},
      {"junit", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>",
       "warning: `--logfile` is deprecated\n"},
  };
  for (const Row& row : table) {
    // A new directory for each row, so no row can find the log of the one before it.
    os::TempDir dir;
    const std::string log = (dir.path() / "run.log").string();
    Run r = run_sample_program(
        {"-Z", "unstable-options", "--format", row.format, "--logfile", log, "alpha"});
    harness::check(r.out.starts_with(row.out_starts), std::string(row.format) + ": " + r.out);
    harness::check_eq(r.err, std::string(row.err), row.format);
    harness::check_eq(os::read_file(log), std::string("ok alpha_passes\n"), row.format);
    // Wrapped in a string_view because == on two const char* would compare addresses and not the
    // text.
    if (std::string_view(row.format) == "json") {
      harness::check_eq(count_json_lines(r.raw_out), 4, "started, case started, ok, suite end");
    }
  }
}

void report_colour_and_fail_fast() {
  Run coloured = run_sample_program({"--color", "always", "alpha"});
  // Only the word "ok" is coloured and the reset comes before the newline, so no colour runs on
  // into the next line.
  harness::check(
      coloured.out.find("test alpha_passes ... \x1b[32mok\x1b[0m\n") != std::string::npos,
      coloured.out);
  Run plain = run_sample_program({"alpha"});
  harness::check(plain.out.find('\x1b') == std::string::npos, "auto: no colour into a pipe");

  // delta_fails is third in the table. With one thread nothing else is under way when it fails, so
  // the failures section must follow at once, with no line for epsilon.
  Run fast = run_sample_program({"-Z", "unstable-options", "--fail-fast", "--test-threads", "1"});
  harness::check(fast.out.find("test delta_fails ... FAILED\n\nfailures:") != std::string::npos,
                 "no case starts after the first failure: " + fast.out);
  harness::check_eq(fast.status, 101);
}

// NO_COLOR, when not empty, keeps --color auto from colouring a console; the explicit
// choices stand.
void report_colour_choice() {
  using harness::ColorMode;
  // One combination of inputs for colour_wanted with the expected answer. An empty optional in
  // no_color means that the variable is unset, which differs from set but empty.
  struct Row {
    ColorMode mode;
    bool capture;
    bool terminal;
    std::optional<std::string> no_color;
    bool coloured;
  };
  // An empty NO_COLOR acts like an unset one, while any other value switches colour off, even "0".
  // In automatic mode both capture and a terminal are needed. The explicit modes ignore the other
  // three inputs.
  const Row table[] = {
      {ColorMode::automatic, true, true, std::nullopt, true},
      {ColorMode::automatic, true, true, "", true},
      {ColorMode::automatic, true, true, "1", false},
      {ColorMode::automatic, true, true, "0", false},
      {ColorMode::automatic, true, false, std::nullopt, false},
      {ColorMode::automatic, false, true, std::nullopt, false},
      {ColorMode::always, false, false, "1", true},
      {ColorMode::never, true, true, std::nullopt, false},
  };
  int n = 0;
  for (const Row& row : table) {
    // The lookup is handed in as a function, so the rows do not depend on or alter the environment
    // of the test process.
    const auto env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "NO_COLOR") return row.no_color;
      return std::nullopt;
    };
    harness::check_eq(harness::colour_wanted(row.mode, row.capture, row.terminal, env),
                      row.coloured, "row " + std::to_string(n++));
  }
}

// Filters reach the harness as UTF-8 on every platform (on Windows from the wide command
// line), so a name outside the ANSI code page can be selected.
void unicode_case() {}
// The bytes are written as escapes, so the name does not depend on the encoding of the source
// file. A hex escape takes in every hex digit that follows, and the underscores after \xac and
// \x9f end those two.
const harness::TestCase unicode_cases[] = {
    harness::test("unicode::\xe6\x97\xa5\xe6\x9c\xac_gr\xc3\xbc\xc3\x9f_\xe2\x82\xac",
                  unicode_case),
    harness::test("unicode::plain", unicode_case),
};
// Goes through test_main with the original argc and argv, and not through run_cases, which copies
// argv into strings first.
int run_unicode(int argc, char** argv) {
  harness::test_main(argc, argv, unicode_cases);
  return 0;
}
const harness::ChildRole unicode_role{"report_unicode", run_unicode};

void report_filters_in_any_script() {
  os::Command cmd = harness::child_role_command("report_unicode");
  // The filter is the middle of the first name, without its prefix and its last part, so it has to
  // match as a substring and leaves out unicode::plain.
  cmd.args = {"\xe6\x97\xa5\xe6\x9c\xac_gr\xc3\xbc\xc3\x9f", "--test-threads", "1"};
  cmd.timeout = std::chrono::seconds(60);
  const os::ProcessResult r = os::run_process(cmd);
  // Compares the optional itself, so a child that left no exit code fails here, with its error
  // output as the message.
  harness::check_eq(r.exit_code, std::optional<int>(0), std::string(r.err));
  const std::string out(r.out);
  harness::check(
      out.starts_with("\nrunning 1 test\ntest "
                      "unicode::\xe6\x97\xa5\xe6\x9c\xac_gr\xc3\xbc\xc3\x9f_\xe2\x82\xac ... ok\n"),
      out);
}

void report_terse_lines_of_87() {
  Run r = run_sample_program({"-q", "--test-threads", "1"}, {}, "report_many");
  // A terse line holds 87 marks and then the progress count. 100 cases give one full line ending
  // in " 87/100" and a rest of 13 dots without a count.
  const std::string expected =
      "\nrunning 100 tests\n" + std::string(87, '.') + " 87/100\n" + std::string(13, '.') + "\n";
  harness::check(r.out.starts_with(expected), r.out);
}

void report_shards_split_the_selection() {
  os::TempDir dir;
  const std::string status = (dir.path() / "shard_status").string();
  std::string all;
  std::size_t ran = 0;
  // Each shard is asked twice: once to list all its cases, and once to run a filtered selection so
  // that the "running N" figures can be added up.
  for (const char* index : {"0", "1", "2"}) {
    Run r = run_sample_program({"--list", "--format", "terse"},
                               {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", index}});
    all += r.out;
    Run run = run_sample_program({"--skip", "fails", "--skip", "throws"},
                                 {{"TEST_TOTAL_SHARDS", "3"},
                                  {"TEST_SHARD_INDEX", index},
                                  {"TEST_SHARD_STATUS_FILE", status}});
    // stoi reads the digits after "running ", which is 8 characters long, and stops at the next
    // space. Without any output the search would find nothing and substr would throw, so that
    // shard counts as 0.
    ran += std::count(run.out.begin(), run.out.end(), '\n') > 0
               ? static_cast<std::size_t>(std::stoi(run.out.substr(run.out.find("running ") + 8)))
               : 0;
  }
  std::vector<std::string> names;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);)
    names.push_back(line);
  // adjacent_find sees only neighbours, so equal names must be brought together first. Six lines
  // without a repeat mean that every case is in exactly one shard.
  std::sort(names.begin(), names.end());
  harness::check_eq(names.size(), std::size_t{6}, "every case in exactly one shard: " + all);
  harness::check(std::adjacent_find(names.begin(), names.end()) == names.end(), "no case twice");
  // The skips leave alpha, beta and zeta. The "running" figure includes ignored cases, so the
  // shards must add up to 3 and not 2.
  harness::check_eq(ran, std::size_t{3}, "the three selected cases ran once in total");
  harness::check(os::exists(dir.path() / "shard_status"), "the status file is touched");
  // Indexes run from 0 to the total less one, so 2 of 2 is the smallest value out of range.
  Run bad = run_sample_program({}, {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "2"}});
  harness::check_eq(bad.status, 101);
  harness::check_eq(bad.err, std::string("error: TEST_SHARD_INDEX must be below TEST_TOTAL_SHARDS "
                                         "(was 2 of 2)\n"));
}

void report_build_system_protocol() {
  os::TempDir dir;
  const std::string xml = (dir.path() / "report.xml").string();
  const std::string marker = (dir.path() / "premature_exit").string();
  const std::string tmp = (dir.path() / "tmp").string();
  os::create_directories(tmp);
  const std::vector<std::pair<std::string, std::string>> base_env{
      {"TEST_PREMATURE_EXIT_FILE", marker}, {"TEST_TMPDIR", tmp}};
  // env is base_env plus XML_OUTPUT_FILE, so any difference between the runs that use them comes
  // from that variable alone.
  auto env = base_env;
  env.emplace_back("XML_OUTPUT_FILE", xml);

  // The report asked for is the same with XML_OUTPUT_FILE as without it, and a JUnit
  // document of the same run is written to the named file.
  const std::vector<std::string> args{"--test-threads", "1", "--show-output"};
  // --show-output is needed because temp_dir passes, and the directory it prints would otherwise
  // be missing from the report.
  Run plain = run_sample_program(args, base_env, "report_protocol");
  Run r = run_sample_program(args, env, "report_protocol");
  harness::check_eq(r.out, plain.out, "the pretty report is unchanged");
  harness::check_eq(r.status, 101, "a failed case makes the status 101");
  std::vector<std::string> junit_args{"-Z", "unstable-options", "--format", "junit"};
  junit_args.insert(junit_args.end(), args.begin(), args.end());
  Run junit = run_sample_program(junit_args, base_env, "report_protocol");
  // The file comes from a different run than the junit output, so its times and positions must be
  // masked as well before the two can match.
  harness::check_eq(normalise(os::read_file(xml)), junit.out, "the document in XML_OUTPUT_FILE");

  harness::check(r.out.find("temporary directory in " + std::filesystem::absolute(tmp).string() +
                            "\n") != std::string::npos,
                 "temporary directories go to TEST_TMPDIR: " + r.out);
  harness::check(r.out.find("test marker_exists ... ok\n") != std::string::npos, r.out);
  // The marker is checked from both sides: the case marker_exists sees it during the run, and here
  // it must be gone although the run had a failing case.
  harness::check(!os::exists(marker), "the premature-exit file is removed at a clean end");

  // Other formats and a listing: the document goes to the file all the same; a listing
  // runs nothing and writes nothing.
  os::write_file(xml, "old");
  Run json = run_sample_program({"-Z", "unstable-options", "--format", "json", "temp_dir"}, env,
                                "report_protocol");
  harness::check(
      os::read_file(xml).find(R"(<testcase classname="test" name="temp_dir")") != std::string::npos,
      os::read_file(xml));
  harness::check_eq(json.status, 0);
  // The known content is put back because the JSON run has replaced it. If "old" is still there
  // after the listing, nothing was written.
  os::write_file(xml, "old");
  Run list = run_sample_program({"--list"}, env, "report_protocol");
  harness::check_eq(os::read_file(xml), std::string("old"), "a listing writes no document");

  // A document that cannot be written is an error of the run.
  Run unwritable = run_sample_program(
      {"temp_dir"}, {{"XML_OUTPUT_FILE", (dir.path() / "no" / "such" / "dir.xml").string()}},
      "report_protocol");
  // The directories in the path do not exist, so the write fails. temp_dir itself passes, so the
  // status 101 comes from the missing document.
  harness::check_eq(unwritable.status, 101, unwritable.err);
  harness::check(unwritable.err.starts_with("error: cannot write the JUnit report named by "
                                            "XML_OUTPUT_FILE: write "),
                 unwritable.err);
  Run no_marker = run_sample_program(
      {"temp_dir"},
      {{"TEST_PREMATURE_EXIT_FILE", (dir.path() / "no" / "such" / "marker").string()}},
      "report_protocol");
  harness::check_eq(no_marker.status, 101, no_marker.err);
  harness::check(no_marker.err.starts_with("error: cannot create the file named by "
                                           "TEST_PREMATURE_EXIT_FILE: write "),
                 no_marker.err);
  // The marker has to exist before the first case starts, so failing to create it stops the run
  // with no report at all, unlike the XML file.
  harness::check(no_marker.out.empty(), "nothing runs: " + no_marker.out);
}

// A function above runs as a test only if it has an entry here. The names share the "report::"
// prefix, so one filter selects them all.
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
    harness::test("report::json_lines", report_json_lines),
    harness::test("report::junit_document", report_junit_document),
    harness::test("report::time_limits_and_log_file", report_time_limits_and_log_file),
    harness::test("report::log_file_warning_keeps_documents_whole",
                  report_log_file_warning_keeps_documents_whole),
    harness::test("report::colour_and_fail_fast", report_colour_and_fail_fast),
    harness::test("report::colour_choice", report_colour_choice),
    harness::test("report::filters_in_any_script", report_filters_in_any_script),
    harness::test("report::terse_lines_of_87", report_terse_lines_of_87),
    harness::test("report::shards_split_the_selection", report_shards_split_the_selection),
    harness::test("report::build_system_protocol", report_build_system_protocol),
};

}  // namespace
