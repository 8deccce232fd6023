// Claims: their names, and abandoned claims going back to the inbox.
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "quorl/claims.hpp"
#include "quorl/store.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// Each row is parsed, and a row that parses is also formatted back and must give the same text
// byte for byte. The rows with nullopt test the refusal alone, as there is no value to format.
void claim_names_round_trip() {
  struct Row {
    std::string name;
    std::optional<quorl::ClaimName> parsed;
  };
  // Only the first two dots separate fields, so "4294967295.0.a.b.c" keeps "a.b.c" as its file
  // name. 4294967295 is the largest 32-bit process id; 4294967296 is one more and must be refused,
  // not wrapped round to 0. An empty field is refused wherever it stands: id, start time or file
  // name.
  const std::vector<Row> rows = {
      {"12.345.01797-1-0.msg", quorl::ClaimName{12, 345, "01797-1-0.msg"}},
      {"4294967295.0.a.b.c", quorl::ClaimName{4294967295u, 0, "a.b.c"}},
      {"1.2.x", quorl::ClaimName{1, 2, "x"}},
      {"1.2.", std::nullopt},
      {"1..x", std::nullopt},
      {".1.x", std::nullopt},
      {"4294967296.1.x", std::nullopt},
      {"-1.1.x", std::nullopt},
      {"a.1.x", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    harness::check(quorl::parse_claim_name(row.name) == row.parsed, "parse " + row.name);
    if (row.parsed) {
      harness::check_eq(quorl::claim_name(*row.parsed), row.name, "format " + row.name);
    }
  }
}

void abandoned_claims_go_back_to_the_inbox() {
  os::TempDir data;
  const os::Dir quorlery = quorl::create_quorlery(data.path());
  quorlery.make_dir("bob");
  const quorl::Identity bob = *quorl::Identity::open(quorlery, "bob");
  const os::Dir inbox = bob.open_or_create_inbox();
  // Constructed before the fixtures are written, because it creates `claimed/` when missing. It
  // keeps a reference to `inbox`, which is therefore declared first and destroyed last.
  quorl::Claims claims(bob, inbox);

  const std::uint32_t own = os::process_id();
  const std::uint64_t own_start = os::process_start_time(own).value_or(0);
  struct Row {
    std::string claim;
    bool returned;
  };
  // The second row has this process's id but a start time one higher, so it names another process,
  // one that is gone. The third has start 0, unknown, so the id alone decides and the running test
  // counts as its reader. The last has no id to judge by and stays where it is.
  const std::vector<Row> rows = {
      {"1073741823.0.dead-reader.msg", true},  // above every pid limit: never a process
      {std::to_string(own) + "." + std::to_string(own_start + 1) + ".reused-pid.msg", true},
      {std::to_string(own) + ".0.this-reader.msg", false},
      {"not-a-claim", false},
  };
  for (const Row& row : rows) {
    // The body is the claim's own name, so the read further down can tell that the message came
    // through the renames unchanged.
    driver::write_fixture(bob.path() / "claimed" / row.claim, row.claim);
  }
  harness::check_eq(claims.return_abandoned(), 2u, "the claims of readers that have ended");
  harness::check(fs::exists(bob.path() / "inbox" / "dead-reader.msg"),
                 "the dead reader's message waits again under its own name");
  for (const Row& row : rows) {
    harness::check_eq(fs::exists(bob.path() / "claimed" / row.claim), !row.returned, row.claim);
  }

  // A claimed message that cannot be shown goes back whole.
  const std::optional<std::string> claim = claims.claim("dead-reader.msg").name;
  harness::check(claim.has_value(), "claimed");
  // The body still names the dead reader, though the claim now held carries this process's id. An
  // absent body becomes "?", which matches no fixture.
  harness::check_eq(claims.read(*claim).value_or("?"), std::string("1073741823.0.dead-reader.msg"),
                    "its body");
  claims.give_back(*claim, "dead-reader.msg");
  harness::check(fs::exists(bob.path() / "inbox" / "dead-reader.msg"), "given back");
}

// Temporary files of writers that have died (a send, a record write, killed half-way) go
// at the next read or poll; those of a running writer, and of another form, stay.
void files_left_by_dead_writers_go() {
  const std::uint32_t own = os::process_id();
  const std::uint64_t own_start = os::process_start_time(own).value_or(0);
  // Starts with a dot so that it can follow either prefix: ".msg" gives ".msg.{pid}.{start}.live".
  // The writer it names is this test, which is still running while the tool it starts looks at the
  // files.
  const std::string live = "." + std::to_string(own) + "." + std::to_string(own_start) + ".live";
  struct Row {
    std::string name;
    bool removed;
  };
  // ".msg.abcdefghijkl" has the prefix but no process id or start time, so nothing tells whether
  // its writer has ended, and it must stay.
  const std::vector<Row> rows = {
      {".msg.1073741823.0.abcdef", true},
      {".info.json.1073741823.0.abcdef", true},
      {".msg." + std::to_string(own) + "." + std::to_string(own_start + 1) + ".reused", true},
      {".msg" + live, false},
      {".info.json" + live, false},
      {".msg.abcdefghijkl", false},
      {"ready", false},
  };
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"read", "bob"},
        std::vector<std::string>{"poll", "bob", "listen", "--once", "--pulse-interval", "1"}}) {
    // A new home for each command: the first one removes the files, which would leave the second
    // nothing to prove.
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path bob = driver::make_identity(home.path(), driver::listener_record("bob", 0));
    for (const Row& row : rows)
      driver::write_fixture(bob / row.name, "left behind");
    os::Command tool = driver::built_tool_command(home.path());
    tool.args = command;
    const driver::ToolResult result =
        driver::run_tool(tool, "failed to run quorl " + command.front());
    driver::check_exit_eq(result, 0, command.front() + ": " + result.stderr_bytes);
    for (const Row& row : rows) {
      harness::check_eq(fs::exists(bob / row.name), !row.removed,
                        command.front() + ": " + row.name);
    }
  }
}

const harness::Registration tests{
    harness::test("quorl::claims::files_left_by_dead_writers_go", files_left_by_dead_writers_go),
    harness::test("quorl::claims::names_round_trip", claim_names_round_trip),
    harness::test("quorl::claims::abandoned_claims_go_back_to_the_inbox",
                  abandoned_claims_go_back_to_the_inbox),
};

}  // namespace
