// Names no identity may have, refused end to end before any file is touched.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// Every name is tried with each command that takes one as an argument, and then through the
// environment with `whoami`.
void device_names_controls_and_overrides_are_refused() {
  // The device names include a lower-case one and one with an extension, so neither spelling may
  // get round the rule. The next two hold the control characters U+0085 and U+009B, and the last
  // two the bidirectional controls U+202E and U+2066, which can make text display in another order
  // than it is stored.
  const std::vector<std::string> names = {
      "CON",
      "NUL",
      "COM1",
      "AUX",
      "lpt1",
      "con.txt",
      "a\xc2\x85z",
      "a\xc2\x9bz",
      "evil\xe2\x80\xaetxt.exe",
      "x\xe2\x81\xa6y",
  };
  for (const std::string& name : names) {
    const std::vector<std::vector<std::string>> runs = {
        {"poll", name, "listen", "--once", "--pulse-interval", "1"},
        {"send", name, "hello"},
        {"read", name},
    };
    for (const std::vector<std::string>& args : runs) {
      // A fresh home for each command, so a data directory found afterwards can only be the work
      // of that command.
      const driver::Sandbox home = driver::make_temp_dir();
      os::Command command = driver::built_tool_command(home.path());
      command.args = args;
      const driver::ToolResult result =
          driver::run_tool(command, "failed to run quorl " + args.front());
      const std::string label = args.front() + " " + name;
      driver::check_exit_eq(result, quorl::exit_bad_input, label + ": " + result.stderr_bytes);
      driver::require_contains(result.stderr_bytes, "invalid identity name", label);
      // The exit code alone would not show that the refusal came before anything was created.
      harness::check(!fs::exists(driver::data_dir(home.path())), label + ": no data directory");
    }
    const driver::Sandbox home = driver::make_temp_dir();
    os::Command whoami = driver::built_tool_command(home.path());
    whoami.args = {"whoami"};
    // Here the name arrives through QUORL_ID instead of the arguments, and has to be refused with
    // the same exit code.
    whoami.set_env("QUORL_ID", name);
    const driver::ToolResult result = driver::run_tool(whoami, "failed to run quorl whoami");
    driver::check_exit_eq(result, quorl::exit_bad_input, "whoami " + name);
  }
}

const harness::Registration tests{
    harness::test("quorl::names::device_names_controls_and_overrides_are_refused",
                  device_names_controls_and_overrides_are_refused),
};

}  // namespace
