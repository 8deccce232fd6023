// `quorl read` end to end: how many messages it takes, what it leaves, what it skips.
#include <algorithm>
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
using Texts = std::vector<std::string>;

// Counts the direct entries of any kind, subdirectories and dot files included. A missing
// directory counts as 0, so "no claim left" holds whether the claimed directory was emptied or
// never made.
std::size_t files_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
    ++count;
  }
  return count;
}

// Five messages, oldest first: "one" ... "five", each sent by the tool.
fs::path identity_with_five_messages(const driver::Sandbox& home) {
  const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
  // Each send has finished, and its exit code has been checked, before the next one starts; the
  // order of this list is therefore the order in which the messages were sent, which the callers
  // rely on.
  for (const char* body : {"one", "two", "three", "four", "five"}) {
    os::Command send = driver::built_tool_command(home.path());
    send.args = {"send", "me", body};
    const driver::ToolResult sent = driver::run_tool(send, "failed to run quorl send");
    driver::check_exit_eq(sent, 0, sent.stderr_bytes);
  }
  return me;
}

void read_takes_what_it_is_asked_for() {
  struct Row {
    Texts args;
    int exit_code;
    Texts shown;  // bodies on standard output, in this order
    std::size_t left;
  };
  // Serves both as the expected output of the rows that show everything and as the full set from
  // which the bodies that must not appear are worked out.
  const Texts all = {"one", "two", "three", "four", "five"};
  // clang-format off
  const std::vector<Row> rows = {
      {{"read", "me"}, 0, all, 0},
      {{"read", "me", "--max", "2"}, 0, {"one", "two"}, 3},
      {{"read", "--max=3", "me"}, 0, {"one", "two", "three"}, 2},
      {{"read", "me", "--max", "9"}, 0, all, 0},
      {{"read", "me", "--keep"}, 0, all, 5},
      {{"read", "me", "--keep", "--max", "1"}, 0, {"one"}, 5},
      {{"read", "me", "--max", "0"}, quorl::exit_usage, {}, 5},
      {{"read", "me", "--max", "some"}, quorl::exit_usage, {}, 5},
      {{"read", "me", "--max"}, quorl::exit_usage, {}, 5},
      {{"read", "me", "--all"}, quorl::exit_usage, {}, 5},
      {{"read", "me", "you"}, quorl::exit_usage, {}, 5},
  };
  // clang-format on
  for (const Row& row : rows) {
    // A new home for each row, because a read without --keep removes what it delivers and would
    // spoil the counts of the next row.
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = identity_with_five_messages(home);
    os::Command command = driver::built_tool_command(home.path());
    command.args = row.args;
    const driver::ToolResult result = driver::run_tool(command, "failed to run quorl read");
    std::string label = "quorl";
    for (const std::string& arg : row.args) {
      label += " " + arg;
    }
    driver::check_exit_eq(result, row.exit_code, label + "; stderr: " + result.stderr_bytes);
    // Carries the position of the last match into the next search, which enforces the order. The
    // search restarts at the match and not after it, because neighbouring lines share a line
    // break: in "\none\ntwo\n" the one that ends "one" also begins "\ntwo\n".
    std::size_t at = 0;
    for (const std::string& body : row.shown) {
      at = result.stdout_bytes.find("\n" + body + "\n", at);
      harness::check(at != std::string::npos,
                     label + " shows " + body + " in order: " + result.stdout_bytes);
    }
    for (const std::string& body : all) {
      // With --max 2 this leaves "three", "four" and "five" to be absent. A usage error shows
      // nothing, so all five are checked. The line breaks around a body keep a word inside other
      // text from counting as a message.
      if (std::find(row.shown.begin(), row.shown.end(), body) != row.shown.end()) continue;
      driver::require_lacks(result.stdout_bytes, "\n" + body + "\n", label);
    }
    // Five were sent, so --max 2 leaves 5 - 2 = 3, while --keep and the refused command lines
    // leave all 5.
    harness::check_eq(files_in(me / "inbox"), row.left, label + ": messages left");
    harness::check_eq(files_in(me / "claimed"), 0u, label + ": no claim left");
  }
}

void read_skips_what_is_no_message_and_delivers_the_rest() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path me = identity_with_five_messages(home);
  // Neither this directory nor the dot file below may stop the read; only the directory is
  // expected to be named on standard error.
  fs::create_directories(me / "inbox" / "a-directory");
  driver::write_fixture(me / "inbox" / ".hidden", "not a message");
  // A claim of a reader that died half-way waits again.
  driver::write_fixture(me / "claimed" / "1073741823.0.00000000000000000001-1-0.msg", "orphan");
  os::Command command = driver::built_tool_command(home.path());
  command.args = {"read", "me"};
  const driver::ToolResult result = driver::run_tool(command, "failed to run quorl read");
  driver::check_exit_eq(result, 0, result.stderr_bytes);
  driver::require_contains(result.stderr_bytes, "skipping inbox/a-directory: a directory",
                           "stderr");
  driver::require_contains(result.stdout_bytes, "orphan", "the abandoned claim is delivered");
  for (const char* body : {"one", "two", "three", "four", "five"}) {
    driver::require_contains(result.stdout_bytes, std::string("\n") + body + "\n", "stdout");
  }
  // Seven entries were in the inbox; the five sent messages are gone, and the orphan must not
  // remain here either.
  harness::check_eq(files_in(me / "inbox"), 2u, "the directory and the dot file stay");
  harness::check_eq(files_in(me / "claimed"), 0u, "no claim left");

  // Same home, other name: a well-formed command for an identity that does not exist ends with
  // exit_failure, not with the usage error that bad switches get.
  command.args = {"read", "nobody"};
  const driver::ToolResult missing = driver::run_tool(command, "failed to run quorl read");
  driver::check_exit_eq(missing, quorl::exit_failure, missing.stderr_bytes);
  driver::require_contains(missing.stderr_bytes, "no quorl named \"nobody\"", "stderr");
}

const harness::Registration tests{
    harness::test("quorl::read::takes_what_it_is_asked_for", read_takes_what_it_is_asked_for),
    harness::test("quorl::read::skips_what_is_no_message_and_delivers_the_rest",
                  read_skips_what_is_no_message_and_delivers_the_rest),
};

}  // namespace
