// Two installations that keep naming each other: the hop counter ends the chain.
#include <filesystem>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/temp_dir.hpp"
#include "quorl/tool_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl::fixtures;

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

void forwarding_loop_stops_after_one_hop() {
  Home home;
  os::TempDir install;
  // The registered "installation" hands every run straight back to the tool under test,
  // and drops the guard on the way, as an installation that knows nothing of it would.
  // Only the hop counter can then keep the tool from forwarding forever.
  const fs::path loop_back = install.path() / tool_path().filename();
  write_file(loop_back,
             "#!/bin/sh\nunset QZT_TRAMPOLINE_GUARD\nexec '" + text_of(tool_path()) + "' \"$@\"\n");
  fs::permissions(loop_back, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  write_registry(home, install.path());

  os::Command command = tool_command(home);
  command.args = {"version"};
  command.timeout = std::chrono::seconds(20);
  const os::ProcessResult result = run(command, "failed to run quorl version");

  harness::check(!result.timed_out, "the forwarding chain ended by itself");
  harness::check_eq(exit_code_of(result), 0, result.err);
  harness::check_eq(count_of(result.err, "HANDOFF: trampoline -> " + text_of(loop_back)), 1u,
                    "exactly one forward; stderr: " + result.err);
  require_contains(result.out, "at " + text_of(fs::weakly_canonical(tool_path())),
                   "the tool under test answers after the round trip; stdout");
}

const harness::Registration tests{
    harness::test("quorl::forwarding_loop_stops_after_one_hop",
                  forwarding_loop_stops_after_one_hop),
};

}  // namespace
