// `quorl read` when the file system refuses a step of a claim: a claims directory that
// cannot be listed, an abandoned claim that cannot go back, a claim, a give-back or a
// removal that fails. Each is made with permission bits, so the tool runs as the
// unprivileged user 65534 when the tests run as root (who may do anything); a step that
// must fail half-way through a read is timed by a FIFO whose reader the script holds.
#include <unistd.h>

#include <chrono>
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

// Larger than any pipe holds, so that a read that writes it stays in the write until
// the script's reader takes it.
const std::string big_body(4 * 1024 * 1024, 'x');

std::size_t entries_in(const fs::path& dir) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
    ++count;
  }
  return count;
}

// `text` with every "{I}" replaced by `identity`.
std::string with_identity(std::string text, const std::string& identity) {
  for (std::size_t at = text.find("{I}"); at != std::string::npos; at = text.find("{I}", at)) {
    text.replace(at, 3, identity);
    at += identity.size();
  }
  return text;
}

// Runs `script` with /bin/sh: $Q is a copy of the tool in `home`, $T the home, $I the
// identity "me". As root the home is first given to the user 65534 and the script runs as
// that user, so that permission bits bind the tool.
driver::ToolResult run_unprivileged(const fs::path& home, const std::string& script) {
  // The user the tool runs as must be able to reach it: a copy in the home.
  const fs::path tool = driver::stage_copy(driver::built_tool(), home, "cannot stage the tool");
  // A child that another case's thread forked while the copy was being written holds it
  // open for writing until that child starts its own program, and the shell below would
  // then fail to start the copy ("Text file busy"). One start through the runner waits
  // that out; once it has started, nobody can hold it for writing any more.
  os::Command version = driver::isolated_tool_command(driver::built_tool(), home);
  version.program = tool;
  version.args = {"--version"};
  driver::check_exit_eq(driver::run_tool(version, "cannot start the staged tool"), 0,
                        "the staged tool starts");
  os::Command command = driver::isolated_tool_command(driver::built_tool(), home);
  command.program = "/bin/sh";
  const std::string as_user = ::geteuid() == 0 ? "chown -R 65534:65534 \"$T\" && exec setpriv "
                                                 "--reuid=65534 --regid=65534 --clear-groups "
                                               : "exec ";
  command.args = {"-c", as_user + "/bin/sh -c \"$S\""};
  command.set_env("S", script)
      .set_env("Q", driver::path_text(tool))
      .set_env("T", driver::path_text(home))
      .set_env("I", driver::path_text(driver::identity_dir(home, "me")));
  return driver::run_tool(command, "cannot run /bin/sh");
}

// The read stays in writing the big message until the script has read a byte of it;
// then `{step}` runs and the script's reader goes (`exec 3<&-`) or reads the rest.
std::string during_the_write(const std::string& step, const std::string& then) {
  return "mkfifo \"$T/out\" && { \"$Q\" read me > \"$T/out\" & } && exec 3< \"$T/out\" && "
         "dd bs=1 count=1 <&3 > /dev/null 2>&1 && " +
         step + " && " + then + "; wait $!";
}

void read_reports_what_the_file_system_refuses() {
  struct Row {
    const char* label;
    Texts claims;  // in claimed/ before the read: claims of a reader that has ended
    std::string script;
    Texts err_has;  // {I} is the identity's directory
    std::size_t inbox_left;
    std::size_t claimed_left;
    Texts later;  // delivered by the next read, once the permissions are back
  };
  const std::string denied = ": PermissionDenied (os error 13: Permission denied)\n";
  const std::string dead_claim = "1073741823.0.dead.msg";  // above every pid limit
  // clang-format off
  const std::vector<Row> rows = {
      // Opened (read permission) but not searchable: the listing fails, not the open.
      {"a claims directory that cannot be listed", {},
       "chmod 600 \"$I/claimed\" && exec \"$Q\" read me",
       {"quorl: cannot list the claimed messages: list directory {I}/claimed" + denied},
       2, 0, {"1-big.msg", "2.msg"}},
      {"a claims directory that cannot be opened", {},
       "chmod 000 \"$I/claimed\" && exec \"$Q\" read me",
       {"quorl: cannot create the claims directory of me: open directory {I}/claimed" + denied},
       2, 0, {"1-big.msg", "2.msg"}},
      {"an abandoned claim that cannot leave claimed/", {dead_claim},
       "chmod 500 \"$I/claimed\" && exec \"$Q\" read me",
       {"quorl: cannot return an abandoned claim: rename {I}/claimed/" + dead_claim +
        " to {I}/inbox/dead.msg" + denied},
       2, 1, {"dead.msg", "1-big.msg", "2.msg"}},
      {"an abandoned claim that cannot enter the inbox", {dead_claim},
       "chmod 500 \"$I/inbox\" && exec \"$Q\" read me",
       {"quorl: cannot return an abandoned claim: rename {I}/claimed/" + dead_claim +
        " to {I}/inbox/dead.msg" + denied},
       2, 1, {"dead.msg", "1-big.msg", "2.msg"}},
      {"a claim refused by the inbox", {},
       "chmod 500 \"$I/inbox\" && exec \"$Q\" read me",
       {"quorl: cannot claim the message 1-big.msg: rename {I}/inbox/1-big.msg to {I}/claimed/",
        ".1-big.msg" + denied},
       2, 0, {"1-big.msg", "2.msg"}},
      {"a claim refused by claimed/", {},
       "chmod 500 \"$I/claimed\" && exec \"$Q\" read me",
       {"quorl: cannot claim the message 1-big.msg: rename {I}/inbox/1-big.msg to {I}/claimed/",
        ".1-big.msg" + denied},
       2, 0, {"1-big.msg", "2.msg"}},
      // The reader of the output goes half-way and the inbox takes nothing back: the claim
      // stays, as a dead reader's, and the next read delivers it.
      {"a message not shown that cannot go back", {},
       during_the_write("chmod 500 \"$I/inbox\"", "exec 3<&-"),
       {"quorl: cannot put the message 1-big.msg back into the inbox: rename {I}/claimed/",
        ".1-big.msg to {I}/inbox/1-big.msg" + denied},
       1, 1, {"1-big.msg", "2.msg"}},
      // Shown whole, but claimed/ refuses the removal: said so, and the read stops.
      {"a delivered message that cannot be removed", {},
       during_the_write("chmod 500 \"$I/claimed\"", "cat <&3 > /dev/null"),
       {"quorl: cannot remove the delivered message {I}/claimed/",
        ".1-big.msg: remove {I}/claimed/", denied},
       1, 1, {"2.msg"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    driver::make_directories(me / "claimed");
    driver::write_fixture(me / "inbox" / "1-big.msg", big_body);
    driver::write_fixture(me / "inbox" / "2.msg", "two");
    // Oldest first by modification time: the big message is the first one read.
    fs::last_write_time(me / "inbox" / "1-big.msg",
                        fs::last_write_time(me / "inbox" / "2.msg") - std::chrono::hours(1));
    for (const std::string& claim : row.claims) {
      driver::write_fixture(me / "claimed" / claim, "abandoned");
    }

    const driver::ToolResult result = run_unprivileged(home.path(), row.script);
    for (const char* dir : {"inbox", "claimed"}) {
      fs::permissions(me / dir, fs::perms::owner_all);
    }
    const std::string label = row.label;
    driver::check_exit_eq(result, quorl::exit_failure, label + "; stderr: " + result.stderr_text());
    for (const std::string& text : row.err_has) {
      const std::string expected = with_identity(text, driver::path_text(me));
      driver::require_marker(result.stderr_text(), expected,
                             label + ": stderr lacks " + expected + ":\n" + result.stderr_text());
    }
    driver::forbid_marker(
        result.stderr_text(), "exists already",
        label + ": a failure of the system is no name taken:\n" + result.stderr_text());
    harness::check_eq(result.stdout_bytes, std::string(), label + ": standard output");
    harness::check_eq(entries_in(me / "inbox"), row.inbox_left, label + ": messages in the inbox");
    harness::check_eq(entries_in(me / "claimed"), row.claimed_left, label + ": claims left");

    // Nothing is lost: what was not delivered comes with the next read, by the owner of
    // the data directory (a data directory of another user is refused).
    if (::geteuid() == 0) {
      os::Command chown;
      chown.program = "/bin/chown";
      chown.args = {"-R", "0:0", driver::path_text(home.path())};
      driver::run_tool(chown, "cannot run chown");
    }
    os::Command again = driver::isolated_tool_command(driver::built_tool(), home.path());
    again.args = {"read", "me"};
    const driver::ToolResult later = driver::run_tool(again, "cannot run quorl read");
    driver::check_exit_eq(later, quorl::exit_ok, label + ": the next read; " + later.stderr_text());
    for (const std::string& file : row.later) {
      driver::require_marker(later.stdout_bytes, "--- " + file + " (",
                             label + ": the next read delivers " + file);
    }
    harness::check_eq(entries_in(me / "claimed"), 0u, label + ": no claim after the next read");
  }
}

const harness::Registration tests{
    harness::test("quorl::claims::faults::read_reports_what_the_file_system_refuses",
                  read_reports_what_the_file_system_refuses),
};

}  // namespace
