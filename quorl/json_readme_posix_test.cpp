// The JSON examples of quorl/README.md ("JSON objects") run as they stand: every
// `console` block of that section, in order, each `$ ` line through bash (with jq) in one
// home where a listener registered `bob` once and two messages were sent to it; each
// command's standard output must be the lines that follow it.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// A command without its "$ " prompt and the exact standard output expected of it, each line ending
// in a line break; an empty output means the command must print nothing.
struct Example {
  std::string command;
  std::string output;
};

// The examples of the README's section `heading`.
std::vector<Example> examples(const std::string& readme, const std::string& heading) {
  const std::size_t start = readme.find("\n" + heading + "\n");
  harness::check(start != std::string::npos, "the README has " + heading);
  // Searching from start + 1 skips the line break that begins the heading itself, which would
  // match at once. When no later section follows, end is npos and substr stops at the end of the
  // text.
  const std::size_t end = readme.find("\n## ", start + 1);
  const std::string section = readme.substr(start, end - start);
  std::vector<Example> out;
  const std::string open = "```console\n";
  for (std::size_t at = section.find(open); at != std::string::npos; at = section.find(open, at)) {
    at += open.size();
    const std::size_t close = section.find("```\n", at);
    harness::check(close != std::string::npos, "a console block is closed");
    std::size_t line_start = at;
    while (line_start < close) {
      const std::size_t line_end = section.find('\n', line_start);
      const std::string line = section.substr(line_start, line_end - line_start);
      if (line.starts_with("$ ")) {
        out.push_back({line.substr(2), ""});
      } else {
        // Output before the first command has no example to join, and out.back() needs a non-empty
        // vector.
        harness::check(!out.empty(), "a console block starts with a command: " + line);
        out.back().output += line + "\n";
      }
      line_start = line_end + 1;
    }
    // The closing fence does not match the opening one, so the next search moves on to the
    // following block.
    at = close;
  }
  return out;
}

// Runs the built tool, or `program` when given, with the same isolated environment around `home`.
driver::ToolResult run_in(const fs::path& home, std::vector<std::string> args,
                          std::string program = "") {
  os::Command command = driver::isolated_tool_command(driver::built_tool(), home);
  if (!program.empty()) command.program = program;
  command.args = std::move(args);
  return driver::run_tool(command, "failed to run " + command.program.string());
}

void json_examples_of_the_readme_hold() {
  const std::vector<Example> all = examples(os::read_file(QUORL_README_PATH), "## JSON objects");
  // Without a minimum, a section that yielded no examples would pass, as the loop below would
  // check nothing.
  harness::check(all.size() >= 6, "the section has its examples");
  const driver::Sandbox home = driver::make_temp_dir();
  driver::check_exit_eq(
      run_in(home.path(), {"poll", "bob", "listen", "--once", "--pulse-interval", "1"}), 0,
      "registering bob");
  driver::check_exit_eq(run_in(home.path(), {"send", "bob", "hello"}), 0, "send hello");
  driver::check_exit_eq(run_in(home.path(), {"send", "bob", "second"}), 0, "send second");
  const std::string tools = driver::built_tool().program.parent_path().string();
  // The examples share one home, so whatever a command changes there is seen by those after it.
  for (const Example& example : all) {
    // After the script, bash takes "bash" as $0 and the tool's directory as $1; passing it as an
    // argument keeps spaces or quotes in the path out of the script's syntax. With pipefail, a
    // failing command ahead of jq fails the whole example.
    const driver::ToolResult result =
        run_in(home.path(),
               {"-c", "set -o pipefail; PATH=\"$1:$PATH\"; " + example.command, "bash", tools},
               "/bin/bash");
    driver::check_exit_eq(result, 0, example.command + ": " + result.stderr_text());
    harness::check_eq(result.stdout_text(), example.output, example.command);
  }
}

const harness::Registration tests{
    harness::test("quorl::json::examples_of_the_readme_hold", json_examples_of_the_readme_hold),
};

}  // namespace
