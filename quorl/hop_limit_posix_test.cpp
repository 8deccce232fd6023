// Two installations that keep naming each other: the hop counter ends the chain.
#include <chrono>
#include <filesystem>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void forwarding_loop_stops_after_one_hop() {
  const driver::Tool& tool = driver::built_tool();
  const driver::Sandbox home = driver::make_temp_dir();
  const driver::Sandbox install = driver::make_temp_dir();
  // The registered "installation" hands every run straight back to the tool under test,
  // and drops the guard on the way, as an installation that knows nothing of it would.
  // Only the hop counter can then keep the tool from forwarding forever.
  const fs::path loop_back = install.path() / tool.program.filename();
  driver::write_fixture(loop_back, "#!/bin/sh\nunset QZT_TRAMPOLINE_GUARD\nexec '" +
                                       driver::path_text(tool.program) + "' \"$@\"\n");
  fs::permissions(loop_back, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  driver::write_manifest(home.path(), driver::manifest_json({install.path(), "loop", "user"}));

  os::Command command = driver::isolated_tool_command(tool, home.path());
  command.args = {"version"};
  command.timeout = std::chrono::seconds(20);
  const driver::ToolResult result = driver::run_tool(command, "failed to run quorl version");
  const std::string err = result.stderr_text();
  const std::string out = result.stdout_text();

  harness::check(!result.timed_out, "the forwarding chain ended by itself");
  driver::check_exit_eq(result, 0, err);
  harness::check_eq(count_of(err, "HANDOFF: trampoline -> " + driver::path_text(loop_back)), 1u,
                    "exactly one forward; stderr: " + err);
  const std::string answer = "at " + driver::path_text(fs::weakly_canonical(tool.program));
  driver::require_marker(out, answer,
                         "the tool under test answers after the round trip: stdout must contain '" +
                             answer + "'; got: " + out);
}

const harness::Registration tests{
    harness::test("quorl::forwarding_loop_stops_after_one_hop",
                  forwarding_loop_stops_after_one_hop),
};

}  // namespace
