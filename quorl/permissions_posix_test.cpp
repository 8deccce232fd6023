// What the tool creates is private to its owner: directories 0700, files 0600, whatever
// the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/process.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  harness::check(::lstat(path.c_str(), &st) == 0, "lstat " + driver::path_text(path));
  return st.st_mode & 07777;
}

// Whatever the umask of the caller: a strict one (0277) must not leave directories their
// owner cannot add to, nor a permissive one (0000) files others may read.
void every_file_is_private_to_its_owner() {
  for (const char* umask : {"0022", "0277", "0077", "0000"}) {
    const std::string label = std::string("umask ") + umask + ": ";
    const driver::Sandbox home = driver::make_temp_dir();
    const std::vector<std::vector<std::string>> runs = {
        {"poll", "me", "listen", "--once", "--pulse-interval", "1"},
        {"poll", "open", "listen", "--once", "--pulse-interval", "1"},
        {"send", "me", "one"},
        {"send", "me", "two"},
        {"read", "me", "--max", "1"},
    };
    fs::path open_identity;
    for (const std::vector<std::string>& args : runs) {
      if (args[1] == "open") {
        // An identity another program made, open to everyone, beside the one the tool made.
        open_identity = driver::make_identity(home.path(), driver::listener_record("open", 0));
        fs::permissions(open_identity, fs::perms::all);
      }
      os::Command command = driver::built_tool_command(home.path());
      command.program = "/bin/sh";
      command.args = {"-c", std::string("umask ") + umask + "; exec \"$0\" \"$@\"",
                      driver::path_text(driver::built_tool().program)};
      command.args.insert(command.args.end(), args.begin(), args.end());
      const driver::ToolResult result =
          driver::run_tool(command, "failed to run quorl " + args.front());
      driver::check_exit_eq(result, 0, label + args.front() + ": " + result.stderr_bytes);
    }
    harness::check_eq(mode_of(driver::data_dir(home.path())), 0700u, label + "the data directory");
    harness::check_eq(mode_of(driver::data_dir(home.path()) / "quorlery"), 0700u,
                      label + "quorlery");
    harness::check_eq(mode_of(open_identity), 0700u, label + "an identity made open is closed");
    std::size_t looked_at = 0;
    for (const auto& entry :
         fs::recursive_directory_iterator(driver::identity_dir(home.path(), "me"))) {
      const unsigned expected = entry.is_directory() ? 0700u : 0600u;
      harness::check_eq(mode_of(entry.path()), expected, label + driver::path_text(entry.path()));
      ++looked_at;
    }
    harness::check_eq(mode_of(driver::identity_dir(home.path(), "me")), 0700u,
                      label + "the identity me");
    // inbox/, claimed/, ready, info.json and the message left.
    harness::check(looked_at >= 5, label + "the identity holds its files");
  }
}

// A data directory that belongs to another user is refused, with what to do instead, and
// nothing is made in it: root acting with a user's HOME would otherwise leave `claimed/`
// or messages only root can use. Runs as root, where setpriv can take another user's id.
void another_users_data_directory_is_refused() {
  if (::geteuid() != 0) {
    std::printf("note: not root; the other-user rows did not run\n");
    return;
  }
  struct Row {
    const char* label;
    const char* owner;   // chown of the sandbox before the run; empty: root's
    const char* runner;  // prefix of the tool's command
  };
  const char* const as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const std::vector<Row> rows = {
      {"nobody on root's directory", "", as_nobody},
      {"root on nobody's directory", "65534:65534", ""},
  };
  for (const Row& row : rows) {
    for (const char* command :
         {"read me", "send me hello", "poll me listen --once --pulse-interval 1", "list"}) {
      const std::string label = std::string(row.label) + ", " + command;
      const driver::Sandbox home = driver::make_temp_dir();
      const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
      driver::write_fixture(me / "inbox" / "1-waiting.msg", "waiting");
      os::Command shell = driver::built_tool_command(home.path());
      shell.program = "/bin/sh";
      shell.args = {"-c", std::string(*row.owner ? "chown -R " : "true ") + row.owner +
                              " \"$T\" && chmod 755 \"$T\" && exec " + row.runner + "\"$Q\" " +
                              command};
      shell.set_env("Q", driver::path_text(driver::built_tool().program))
          .set_env("T", driver::path_text(home.path()));
      const driver::ToolResult r = driver::run_tool(shell, "cannot run /bin/sh");
      driver::check_exit_eq(r, 1, label + ": " + r.stderr_text());
      driver::require_contains(r.stderr_bytes, "refusing to use the data directory", label);
      driver::require_contains(r.stderr_bytes, "run quorl as the user who owns it", label);
      harness::check(!fs::exists(me / "claimed"), label + ": no claims directory is made");
      harness::check(fs::exists(me / "inbox" / "1-waiting.msg"), label + ": the message waits");
      harness::check_eq(
          std::distance(fs::directory_iterator(me / "inbox"), fs::directory_iterator()),
          std::ptrdiff_t{1}, label + ": nothing is delivered");
    }
  }
}

const harness::Registration tests{
    harness::test("quorl::files::another_users_data_directory_is_refused",
                  another_users_data_directory_is_refused),
    harness::test("quorl::files::every_file_is_private_to_its_owner",
                  every_file_is_private_to_its_owner),
};

}  // namespace
