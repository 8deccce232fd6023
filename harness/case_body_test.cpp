// What run_body() writes for each way a case can end, and when the note on backtraces
// comes with it.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "case_body.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

namespace {

void body_passes() {}
void body_fails_check() {
  harness::check(false, "one is not two");
}
void body_throws() {
  throw std::runtime_error("no such thing");
}
void body_throws_int() {
  throw 7;
}

constexpr std::string_view hint =
    "note: run with `HARNESS_BACKTRACE=1` environment variable to display a backtrace\n";

/// Runs the bodies one after another with their own standard error going to a buffer,
/// in a child: the note on backtraces is process-wide state, and the run this test
/// belongs to has its own.
int run_bodies(int, char**) {
  const harness::TestCase cases[] = {
      harness::test("passes", body_passes),
      harness::test("throws", body_throws),
      harness::test("throws_int", body_throws_int),
      harness::test("fails", body_fails_check),
  };
  harness::prepare_report_streams();  // no line-end translation on Windows
  auto line = [](std::string_view text) { std::cerr << "[" << text << "]\n" << std::flush; };
  harness::reset_backtrace_hint();
  for (const harness::TestCase& c : cases)
    line(harness::run_body(c, /*hint=*/false) ? "failed" : "passed");
  // The first failure reported with a hint carries the note, later ones do not.
  line(harness::run_body(cases[1], /*hint=*/true) ? "failed" : "passed");
  line(harness::run_body(cases[1], /*hint=*/true) ? "failed" : "passed");
  line(harness::take_backtrace_hint());
  // A new run: the note once more, here for a failure reported elsewhere.
  harness::reset_backtrace_hint();
  line(harness::take_backtrace_hint());
  line(harness::take_backtrace_hint());
  return 0;
}
const harness::ChildRole bodies_role{"case_body_bodies", run_bodies};

void case_body_reports_each_ending_and_the_note_once() {
  os::Command cmd{os::current_exe(), {}, {}, std::nullopt};
  cmd.set_env(std::string(harness::child_role_variable), "case_body_bodies");
  cmd.set_env("HARNESS_BACKTRACE", "0");
  const os::ProcessResult r = os::run_process(cmd);
  harness::check_eq(r.exit_code, std::optional<int>(0), std::string(r.err.view()));
  std::string err(r.err.view());
  // The position of the failed check is the one line that differs between builds.
  const std::string where = "case 'fails' failed at ";
  const auto at = err.find(where);
  harness::check(at != std::string::npos, err);
  err.replace(at + where.size(), err.find(":\n", at) - at - where.size(), "POS");
  const std::string expected =
      "[passed]\n"
      "case 'throws' failed:\nthe case threw an exception: no such thing\n[failed]\n"
      "case 'throws_int' failed:\nthe case threw an exception of an unknown type\n[failed]\n"
      "case 'fails' failed at POS:\nassertion failed: one is not two\n[failed]\n"
      "case 'throws' failed:\nthe case threw an exception: no such thing\n" +
      std::string(hint) +
      "[failed]\n"
      "case 'throws' failed:\nthe case threw an exception: no such thing\n[failed]\n"
      "[]\n"
      "[" +
      std::string(hint) + "]\n[]\n";
  harness::check_eq(err, expected);
}

const harness::Registration registration{
    harness::test("case_body::reports_each_ending_and_the_note_once",
                  case_body_reports_each_ending_and_the_note_once),
};

}  // namespace
