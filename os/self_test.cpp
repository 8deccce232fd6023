// The running process: its path, its arguments, and handing the run
// over to another program. The handover cases start this test program itself in the
// roles below.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

namespace {

constexpr const char* marker_variable = "QH_SELF_TEST_MARKER";

// ---- Child roles -------------------------------------------------------------------

// Prints every argument in brackets and the marker variable, then ends with code 7.
int role_echo(int argc, char** argv) {
  // The lines are compared byte for byte: no "\r\n" from a text-mode stream.
  harness::prepare_report_streams();
  for (int i = 1; i < argc; ++i) {
    std::printf("[%s]\n", argv[i]);
  }
  const char* marker = std::getenv(marker_variable);
  std::printf("marker=%s\n", marker != nullptr ? marker : "(unset)");
  return 7;
}

// Hands the run over to this program in the echo role, with awkward arguments and the
// marker variable replaced. Returns what hand_over returns (on POSIX it does not).
int role_hand_over(int, char**) {
  std::fflush(nullptr);
  try {
    os::Command echo = harness::child_role_command("self_echo");
    echo.set_env(std::string(marker_variable), "new");
    return os::hand_over(
        echo.program, {"two words", "quote\"inside", "", "trailing\\", "back\\\"slash"}, echo.env);
  } catch (const os::Error& error) {
    std::fprintf(stderr, "hand_over failed: %s\n", error.debug().c_str());
    return 99;
  }
}

// Prints every argument os::command_line_arguments() reads, in brackets.
int role_print_arguments(int argc, char** argv) {
  harness::prepare_report_streams();
  for (const std::string& arg : os::command_line_arguments(argc, argv)) {
    std::printf("[%s]\n", arg.c_str());
  }
  return 0;
}

const harness::ChildRole print_arguments_role("self_print_arguments", role_print_arguments);
const harness::ChildRole echo_role("self_echo", role_echo);
const harness::ChildRole hand_over_role("self_hand_over", role_hand_over);

os::ProcessResult run_role(const char* role, std::vector<std::pair<std::string, std::string>> env) {
  os::Command command = harness::child_role_command(role);
  for (auto& [name, value] : env) {
    command.set_env(name, value);
  }
  try {
    return os::run_process(command);
  } catch (const os::Error& error) {
    harness::fail(std::string("failed to run role ") + role + ": " + error.debug());
  }
}

// ---- Cases -------------------------------------------------------------------------

void current_exe_is_this_program() {
  const std::filesystem::path exe = os::current_exe();
  harness::check(exe.is_absolute(), "exe.is_absolute()");
  harness::check(std::filesystem::is_regular_file(exe), "is_regular_file(exe)");
  harness::check_eq(exe.stem().string(), "os_tests");
}

void hand_over_runs_the_program_with_args_and_env() {
  const os::ProcessResult result = run_role("self_hand_over", {{marker_variable, "old"}});
  // The exit code of the program handed over to is the run's exit code.
  harness::check_eq(result.exit_code, std::optional<std::int32_t>(7), result.err);
  harness::check_eq(result.out,
                    "[two words]\n[quote\"inside]\n[]\n[trailing\\]\n[back\\\"slash]\n"
                    "marker=new\n",
                    "arguments arrive unchanged and the added entry replaces the old one");
}

void hand_over_to_a_missing_program_throws() {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "qh-self-test-no-such-program";
  try {
    os::hand_over(missing, {"x"}, {});
    harness::fail("hand_over returned for a missing program");
  } catch (const os::Error& error) {
    harness::check_eq(error.kind(), os::ErrorKind::not_found, error.debug());
  }
}

// The arguments come back as UTF-8, whole: on Windows argv would have lost every
// character outside the ANSI code page.
void command_line_arguments_are_utf8_and_whole() {
  const std::vector<std::string> args = {
      "plain",         "two words",       "", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
      "quote\"inside", "\xF0\x9F\x99\x82"};
  os::Command command = harness::child_role_command("self_print_arguments");
  command.args = args;
  os::ProcessResult result;
  try {
    result = os::run_process(command);
  } catch (const os::Error& error) {
    harness::fail("failed to run the arguments role: " + error.debug());
  }
  std::string expected;
  for (const std::string& arg : args) {
    expected += "[" + arg + "]\n";
  }
  harness::check_eq(result.out.str(), expected,
                    "the arguments, one a line; stderr: " + result.err.str());
}

const harness::Registration tests{
    harness::test("os::self::command_line_arguments_are_utf8_and_whole",
                  command_line_arguments_are_utf8_and_whole),
    harness::test("os::self::current_exe_is_this_program", current_exe_is_this_program),
    harness::test("os::self::hand_over_runs_the_program_with_args_and_env",
                  hand_over_runs_the_program_with_args_and_env),
    harness::test("os::self::hand_over_to_a_missing_program_throws",
                  hand_over_to_a_missing_program_throws),
};

}  // namespace
