// The tool command, its isolated form, and staging a copy of the tool.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

/// The stand-in: shows what it was given of the variables the tool reads.
int env_standin(int, char**) {
  harness::prepare_report_streams();
  for (const char* name : {"HOME", "USERPROFILE", "QZT_HOME", "QUORL_HANDOFF_CHILD", "QUORL_ID"}) {
    // An unset variable prints "(unset)" and one set to nothing prints an empty value, so the
    // parent can tell a cleared switch from a missing one.
    std::cout << name << "=" << os::get_env(name).value_or("(unset)") << "\n";
  }
  return 0;
}
// The name is the link to child_role_command("driver_env_standin") below; the two must stay the
// same.
const harness::ChildRole env_standin_role{"driver_env_standin", env_standin};

/// "NAME=value" for each entry of `cmd`, in order.
std::string env_lines(const os::Command& cmd) {
  // Nothing is sorted or merged, so the comparisons below also catch a changed order or a repeated
  // entry.
  std::string lines;
  for (const auto& [name, value] : cmd.env)
    lines += name + "=" + value + "\n";
  return lines;
}

void tool_command_adds_the_homes_then_the_tool_entries() {
  const driver::Sandbox home = driver::make_temp_dir();
  const std::string home_text = driver::path_text(home.path());
  // ".qzt" is spelled out instead of taken from data_dir(), so a change there shows up as a
  // difference.
  const std::string homes = "HOME=" + home_text + "\nUSERPROFILE=" + home_text +
                            "\nQZT_HOME=" + driver::path_text(home.path() / ".qzt") + "\n";
  // This program need not exist, because the commands are built and compared but not run.
  const driver::Tool tool{"/opt/quorl/bin/quorl", {{"STANDIN", "slow"}}};

  const os::Command plain = driver::tool_command(tool, home.path());
  harness::check_eq(env_lines(plain), homes + "STANDIN=slow\n");
  harness::check(plain.program == tool.program && plain.args.empty() && !plain.timeout,
                 "program, no arguments, no time-out");

  const os::Command isolated = driver::isolated_tool_command(tool, home.path());
  // The six switches come after the tool's own entry, each with an empty value.
  harness::check_eq(
      env_lines(isolated),
      homes +
          "STANDIN=slow\nQZT_TRAMPOLINE_GUARD=\nQZT_TRAMPOLINE_HOPS=\n"
          "QUORL_HANDOFF_CHILD=\nQUORL_UNDER_WRAPPER=\nQUORL_ID=\nQUORL_SESSION_ID=\n");
  harness::check(isolated.timeout == std::chrono::seconds(30), "a 30-second time-out");
}

// Compares the two commands member by member: program, arguments, environment and time-out.
void tool_built_tool_command_is_the_isolated_built_tool() {
  const driver::Sandbox home = driver::make_temp_dir();
  const os::Command built = driver::built_tool_command(home.path());
  const os::Command isolated = driver::isolated_tool_command(driver::built_tool(), home.path());
  harness::check(built.program == driver::built_tool().program && built.args.empty(),
                 "the built tool, no arguments");
  harness::check_eq(env_lines(built), env_lines(isolated), "the isolated environment");
  harness::check(built.timeout == isolated.timeout, "the same time-out");
}

void tool_isolated_run_sees_its_home_and_no_switch() {
  const driver::Sandbox home = driver::make_temp_dir();
  const os::Command role = harness::child_role_command("driver_env_standin");
  const driver::Tool standin{role.program, role.env};
  const driver::ToolResult result = driver::run_tool(
      driver::isolated_tool_command(standin, home.path()), "failed to run stand-in");
  driver::check_exit_eq(result, 0, result.stderr_text());
  const std::string home_text = driver::path_text(home.path());
  // The last two lines must end in an empty value; "(unset)" there would mean the switch was not
  // passed on as set.
  harness::check_eq(result.stdout_text(),
                    "HOME=" + home_text + "\nUSERPROFILE=" + home_text +
                        "\nQZT_HOME=" + driver::path_text(home.path() / ".qzt") +
                        "\nQUORL_HANDOFF_CHILD=\nQUORL_ID=\n");
}

// Covers both ways stage_copy() stops a case: a copy the system refuses, and a program path
// without a file name.
void tool_stage_copy_failures() {
  const driver::Sandbox dir = driver::make_temp_dir();
  // The running test program surely exists, which leaves the missing target directory as the
  // reason for the first failure.
  const driver::Tool tool{os::current_exe(), {}};
  const std::string missing_dir = driver::failure_of(
      [&] { driver::stage_copy(tool, dir.path() / "missing", "failed to stage"); });
  // The comparison stops before the error number, which differs by platform: a missing directory
  // is 2 on Linux and 3 on Windows.
  harness::check(missing_dir.starts_with("failed to stage: NotFound (os error "), missing_dir);

  // The trailing slash makes filename() empty, so stage_copy() stops before it copies anything.
  // That is why the message below lacks the "failed to stage" prefix.
  const driver::Tool no_name{"/opt/quorl/bin/", {}};
  harness::check_eq(
      driver::failure_of([&] { driver::stage_copy(no_name, dir.path(), "failed to stage"); }),
      std::string("a value that must be present is missing"));
  // This also shows that stage_copy() did not create the "missing" directory on its way to
  // failing.
  harness::check(fs::is_empty(dir.path()), "nothing is left of a failed copy");
}

void tool_built_tool_is_absolute() {
  const driver::Tool& tool = driver::built_tool();
  harness::check(tool.program.is_absolute() && tool.extra_env.empty(),
                 "the built tool has an absolute path and no entries of its own");
  // Comparing addresses shows that both calls return the same static object, so references to it
  // stay good for the whole run.
  harness::check(&tool == &driver::built_tool(), "one built tool per run");
}

// Registers the cases at program start-up; a case left off this list is not run.
const harness::Registration tests{
    harness::test("tool::command_adds_the_homes_then_the_tool_entries",
                  tool_command_adds_the_homes_then_the_tool_entries),
    harness::test("tool::isolated_run_sees_its_home_and_no_switch",
                  tool_isolated_run_sees_its_home_and_no_switch),
    harness::test("tool::built_tool_command_is_the_isolated_built_tool",
                  tool_built_tool_command_is_the_isolated_built_tool),
    harness::test("tool::stage_copy_failures", tool_stage_copy_failures),
    harness::test("tool::built_tool_is_absolute", tool_built_tool_is_absolute),
};

}  // namespace
