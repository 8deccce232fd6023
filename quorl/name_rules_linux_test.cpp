// Names holding a default-ignorable code point are refused for new identities, through
// the built tool. The rule needs a table of the property, which the Linux build takes
// from libutf8proc; the Windows build has none (see name_rules.hpp), so these rows run
// on Linux. The rules every build applies are in conventions_test.cpp.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

void names_with_default_ignorable_code_points_are_refused() {
  struct Row {
    std::string name;
    std::string refusal;  // after "quorl: invalid identity name {quoted}: "
  };
  const std::string rule = ", a default-ignorable code point, which shows as nothing, at ";
  // clang-format off
  const std::vector<Row> rows = {
      {"\xef\xbb\xbf" "bob", "it holds U+FEFF" + rule + "character 1 (byte 1)"},
      {"car\xe2\x80\x8bol", "it holds U+200B" + rule + "character 4 (byte 4)"},
      {"star\xef\xb8\x8f", "it holds U+FE0F" + rule + "character 5 (byte 5)"},
      {"a\xc2\xad" "b", "it holds U+00AD" + rule + "character 2 (byte 2)"},
      {"x\xe2\x81\xa0y", "it holds U+2060" + rule + "character 2 (byte 2)"},
      {"\xc3\xa9\xe2\x80\x8d", "it holds U+200D" + rule + "character 2 (byte 3)"},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    os::Command command = driver::built_tool_command(home.path());
    command.args = {"poll", "--once", "--pulse-interval", "1", row.name, "listen"};
    const driver::ToolResult result = driver::run_tool(command, "failed to run quorl poll");
    driver::check_exit_eq(result, quorl::exit_bad_input, row.refusal + ": " + result.stderr_text());
    driver::require_contains(result.stderr_text(), "\": " + row.refusal + "\n", row.refusal);
    harness::check(!fs::exists(driver::identity_dir(home.path(), row.name)),
                   row.refusal + ": no identity made");
  }
}

const harness::Registration tests{
    harness::test("quorl::names::default_ignorable_code_points_are_refused_for_new_identities",
                  names_with_default_ignorable_code_points_are_refused),
};

}  // namespace
