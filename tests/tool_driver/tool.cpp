#include "tests/tool_driver/tool.hpp"

#include <chrono>

#include "harness/check.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/sandbox.hpp"

namespace driver {
namespace fs = std::filesystem;

const Tool& built_tool() {
  static const Tool tool{fs::absolute(fs::path(QUORL_TOOL_PATH).make_preferred()), {}};
  return tool;
}

os::Command tool_command(const Tool& tool, const fs::path& home) {
  os::Command cmd;
  cmd.program = tool.program;
  const std::string home_text = path_text(home);
  cmd.set_env("HOME", home_text);
  cmd.set_env("USERPROFILE", home_text);
  cmd.set_env("QZT_HOME", path_text(data_dir(home)));
  for (const auto& entry : tool.extra_env)
    cmd.env.push_back(entry);
  return cmd;
}

os::Command isolated_tool_command(const Tool& tool, const fs::path& home) {
  os::Command cmd = tool_command(tool, home);
  for (const char* name : {"QZT_TRAMPOLINE_GUARD", "QZT_TRAMPOLINE_HOPS", "QUORL_HANDOFF_CHILD",
                           "QUORL_UNDER_WRAPPER", "QUORL_ID", "QUORL_SESSION_ID"}) {
    cmd.set_env(name, "");
  }
  cmd.timeout = std::chrono::seconds(30);
  return cmd;
}

os::Command built_tool_command(const fs::path& home) {
  return isolated_tool_command(built_tool(), home);
}

fs::path stage_copy(const Tool& tool, const fs::path& dir, std::string_view failure) {
  const fs::path name = tool.program.filename();
  if (name.empty()) harness::fail_missing_value();
  const fs::path destination = dir / name;
  // os::copy_file keeps the new file from leaking into programs that other cases start
  // meanwhile, which would keep it busy and unable to run.
  try {
    os::copy_file(tool.program, destination);
  } catch (const os::Error& e) {
    harness::fail(std::string(failure) + ": " + e.debug());
  }
  // A build under a umask of 002 makes a group-writable program, which the tool would
  // refuse to hand off to.
  close_to_others(destination);
  return destination;
}

}  // namespace driver
