// Running a tool and judging its result, against a stand-in tool: this test program
// started again in a child role.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "tests/tool_driver/run.hpp"

namespace {

/// The stand-in: reads its standard input to the end, says how much it got, writes bytes
/// that are not UTF-8 around a marker to standard error and exits with 3.
int standin(int, char**) {
  // The bytes leave unchanged ("\n", not "\r\n"), as the tool's do.
  harness::prepare_report_streams();
  const std::string input((std::istreambuf_iterator<char>(std::cin)), {});
  std::cout << "stdin: " << input.size() << " bytes\n" << std::flush;
  std::cerr << "\xff\xfeNo quorls.\xc3" << std::flush;
  return 3;
}
const harness::ChildRole standin_role{"driver_run_standin", standin};

os::Command standin_command() {
  return harness::child_role_command("driver_run_standin");
}

void run_collects_the_exit_code_and_both_streams() {
  const driver::ToolResult result = driver::run_tool(standin_command(), "failed to run stand-in");
  harness::check_eq(result.exit_code, std::optional<std::int32_t>(3));
  harness::check_eq(result.code_text(), std::string("3"));
  harness::check(!result.timed_out, "no time-out was set");
  harness::check_eq(result.stdout_bytes, std::string("stdin: 0 bytes\n"),
                    "standard input is at its end at once");
  harness::check_eq(result.stderr_bytes, std::string("\xff\xfeNo quorls.\xc3"));
  harness::check_eq(result.stderr_text(),
                    std::string("\xEF\xBF\xBD\xEF\xBF\xBDNo quorls.\xEF\xBF\xBD"),
                    "each invalid sequence becomes one U+FFFD");
  harness::check_eq(result.stdout_text(), result.stdout_bytes, "valid text comes through");
}

void run_start_failure_names_the_run() {
  os::Command cmd;
  cmd.program = "/nonexistent/quorl";
  const std::string message =
      driver::failure_of([&] { driver::run_tool(cmd, "failed to run quorl list"); });
  // The code is the platform's own; the kind is NotFound everywhere.
  harness::check(message.starts_with("failed to run quorl list: NotFound (os error "), message);
}

/// A result without output that ended with `exit_code`, or by `signal`.
driver::ToolResult ended(std::optional<std::int32_t> exit_code, int signal) {
  driver::ToolResult result;
  result.exit_code = exit_code;
  result.signal = signal;
  return result;
}

void run_exit_checks() {
  const driver::ToolResult exited_0 = ended(0, 0);
  const driver::ToolResult exited_1 = ended(1, 0);
  const driver::ToolResult killed = ended(std::nullopt, 9);
  struct Row {
    std::string got;
    const char* expected;
  };
  const Row table[] = {
      {driver::failure_of([&] { driver::check_exit_eq(exited_0, 0); }), "(passed)"},
      {driver::failure_of([&] { driver::check_exit_eq(exited_1, 0, "why"); }),
       "check `left == right` failed: why\n  left: 1\n right: 0"},
      {driver::failure_of([&] { driver::check_exit_ne(exited_0, 1); }), "(passed)"},
      {driver::failure_of([&] { driver::check_exit_ne(exited_1, 1, "why"); }),
       "check `left != right` failed: why\n  left: 1\n right: 1"},
      // A run without an exit code fails equality and inequality alike.
      {driver::failure_of([&] { driver::check_exit_eq(killed, 0); }),
       "check `left == right` failed\n  left: none (ended by signal 9)\n right: 0"},
      {driver::failure_of([&] { driver::check_exit_ne(killed, 1, "why"); }),
       "check `left != right` failed: why\n  left: none (ended by signal 9)\n right: 1"},
  };
  for (const Row& row : table)
    harness::check_eq(row.got, std::string(row.expected));
}

void run_marker_checks() {
  const std::string text = "x HANDOFF: trampoline -> /a\nb";
  struct Row {
    std::string got;
    const char* expected;
  };
  const Row table[] = {
      {driver::failure_of([&] { driver::require_marker(text, "-> /a\nb", "m"); }), "(passed)"},
      {driver::failure_of([&] { driver::require_marker(text, "handoff:", "missing"); }), "missing"},
      {driver::failure_of([&] { driver::forbid_marker(text, "HANDOFF:", "present"); }), "present"},
      {driver::failure_of([&] { driver::forbid_marker(text, "HANDOFF_DEFER:", "m"); }), "(passed)"},
      {driver::failure_of([&] { driver::require_marker("", "", "m"); }), "(passed)"},
      // The worded forms name the run and show the whole text looked in.
      {driver::failure_of([&] { driver::require_contains(text, "-> /a", "stderr"); }), "(passed)"},
      {driver::failure_of([&] { driver::require_contains(text, "handoff:", "stderr"); }),
       "stderr must contain 'handoff:'; got: x HANDOFF: trampoline -> /a\nb"},
      {driver::failure_of([&] { driver::require_lacks(text, "HANDOFF:", "read me"); }),
       "read me must not contain 'HANDOFF:'; got: x HANDOFF: trampoline -> /a\nb"},
      {driver::failure_of([&] { driver::require_lacks(text, "DEFER", "read me"); }), "(passed)"},
  };
  for (const Row& row : table)
    harness::check_eq(row.got, std::string(row.expected));
}

const harness::Registration tests{
    harness::test("run::collects_the_exit_code_and_both_streams",
                  run_collects_the_exit_code_and_both_streams),
    harness::test("run::start_failure_names_the_run", run_start_failure_names_the_run),
    harness::test("run::exit_checks", run_exit_checks),
    harness::test("run::marker_checks", run_marker_checks),
};

}  // namespace
