// Writes that fail: a file size limit (ulimit -f, through /bin/sh) and, where this test
// may mount one, a full tmpfs. Every failure says what failed and why, ends the run with
// exit 1 rather than a signal, and leaves no temporary file and no half-made identity.
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

std::string read_text(const fs::path& path) {
  return os::read_file_if_exists(path).value_or("");
}

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(driver::path_text(entry.path().filename()));
  }
  return names;
}

driver::ToolResult run_shell(const driver::Sandbox& home, const std::string& script) {
  os::Command command = driver::shell_command(home.path(), script, driver::built_tool().program);
  return driver::run_tool(command, "failed to run /bin/sh");
}

// What an identity made by the fixture holds; a failed run adds no temporary file.
const std::set<std::string> fixture_entries = {"inbox", "info.json", "ready"};

void a_file_size_limit_is_reported_and_cleaned_up() {
  struct Row {
    const char* label;
    const char* script;
    Texts err_has;
    std::set<std::string> quorlery;  // entries of quorlery afterwards
    std::set<std::string> identity;  // entries of the identity me afterwards
  };
  // TMPDIR names nothing: a sanitizer runtime (ThreadSanitizer) writes a scratch file there
  // before main, and the limit must meet the tool's own writes only.
  // clang-format off
  const std::vector<Row> rows = {
      {"send past the limit", "ulimit -f 1; exec env TMPDIR=/nonexistent \"$Q\" send me \"$(printf %3000s '' | tr ' ' x)\"",
       {"cannot deliver a message to me", "File too large"}, {"me"}, fixture_entries},
      {"poll making a new identity", "ulimit -f 0; exec env TMPDIR=/nonexistent \"$Q\" poll new listen --once --pulse-interval 1",
       {"cannot create the identity new", "File too large"}, {"me"}, fixture_entries},
      {"poll registering an existing identity",
       "ulimit -f 0; exec env TMPDIR=/nonexistent \"$Q\" poll me listen --once --pulse-interval 1",
       {"cannot write the listener record of me", "File too large"}, {"me"},
       {"inbox", "claimed", "info.json", "ready", "listener.lock"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    const std::string record = read_text(me / "info.json");
    const driver::ToolResult result = run_shell(home, row.script);
    // Not SIGXFSZ: the run ends with its own exit code.
    driver::check_exit_eq(result, quorl::exit_failure,
                          std::string(row.label) + "; stderr: " + result.stderr_bytes);
    for (const std::string& text : row.err_has) {
      driver::require_contains(result.stderr_bytes, text, row.label);
    }
    harness::check(entries_of(driver::data_dir(home.path()) / "quorlery") == row.quorlery,
                   std::string(row.label) + ": no half-made identity");
    harness::check(entries_of(me) == row.identity,
                   std::string(row.label) + ": no temporary file left");
    harness::check(fs::is_empty(me / "inbox"), std::string(row.label) + ": nothing delivered");
    harness::check_eq(read_text(me / "info.json"), record,
                      std::string(row.label) + ": the record is untouched");
  }
}

// What a command prints to a device that takes nothing fails the command, with the reason,
// whichever command printed it.
void output_to_a_full_device_fails_the_command() {
  const driver::Sandbox home = driver::make_temp_dir();
  driver::make_identity(home.path(), driver::listener_record("me", 0));
  const char* const commands[] = {"version", "help", "list"};
  for (const char* command : commands) {
    const driver::ToolResult r =
        run_shell(home, std::string("\"$Q\" ") + command + " > /dev/full; echo \"status=$?\" >&2");
    driver::require_contains(r.stderr_bytes, "status=1\n", command);
    driver::require_contains(r.stderr_bytes, "cannot write to standard output", command);
    driver::require_contains(r.stderr_bytes, "No space left on device", command);
  }
}

// A message that was delivered is a success, even when its confirmation cannot be
// written: a caller that took exit 1 for a failure would send it twice.
void a_delivered_message_succeeds_without_its_confirmation() {
  struct Row {
    const char* label;
    const char* redirection;
    const char* reason;
  };
  const std::vector<Row> rows = {
      {"a full device", "> /dev/full", "No space left on device"},
      {"a closed standard output", ">&-", "Bad file descriptor"},
  };
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    const driver::ToolResult r = run_shell(
        home, std::string("\"$Q\" send me hello ") + row.redirection + "; echo \"status=$?\" >&2");
    driver::require_contains(r.stderr_bytes, "status=0\n", row.label);
    driver::require_contains(r.stderr_bytes, "warning: the message was delivered to me (",
                             row.label);
    driver::require_contains(r.stderr_bytes, row.reason, row.label);
    harness::check_eq(entries_of(me / "inbox").size(), std::size_t{1},
                      std::string(row.label) + ": the message is in the inbox");
  }
}

// A small tmpfs on the data directory (64 KiB, 64 inodes), unmounted when the case ends;
// absent where this process may not mount (not root, or no right to in a container).
struct SmallDisk {
  const driver::Sandbox& home;
  bool mounted = false;

  explicit SmallDisk(const driver::Sandbox& h) : home(h) {
    fs::create_directories(driver::data_dir(home.path()));
    const driver::ToolResult mount = run_shell(
        home, "exec mount -t tmpfs -o size=64k,nr_inodes=64 tmpfs \"$T/.qzt\" 2>/dev/null");
    harness::check(mount.exit_code.has_value(), "mount ended: " + mount.code_text());
    mounted = mount.exit_code == 0;
  }
  ~SmallDisk() {
    if (mounted) run_shell(home, "exec umount \"$T/.qzt\"");
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes all the room that is left, and every inode: nothing new can be made.
  void fill() const {
    run_shell(home,
              "dd if=/dev/zero of=\"$T/.qzt/filler\" bs=4096 2>/dev/null; i=0; "
              "while [ $i -lt 100 ] && : 2>/dev/null > \"$T/.qzt/inode$i\"; do i=$((i+1)); done; "
              "exit 0");
  }
};

void a_full_disk_is_reported_and_cleaned_up() {
  {
    const driver::Sandbox home = driver::make_temp_dir();
    const SmallDisk disk(home);
    if (!disk.mounted) {
      std::printf("note: no tmpfs could be mounted here; the full-disk rows did not run\n");
      return;
    }
    driver::ToolResult r = run_shell(home, "exec \"$Q\" poll me listen --once --pulse-interval 1");
    driver::check_exit_eq(r, 0, r.stderr_bytes);
    const std::set<std::string> registered = entries_of(driver::identity_dir(home.path(), "me"));
    r = run_shell(home, "\"$Q\" send me one && exec \"$Q\" send me two");
    driver::check_exit_eq(r, 0, r.stderr_bytes);
    disk.fill();
    struct Row {
      const char* label;
      const char* command;
      int exit_code;
      Texts err_has;
      Texts out_has;
    };
    const std::string full = "No space left on device";
    // clang-format off
    const std::vector<Row> rows = {
        {"poll making a new identity", "poll new listen --once --pulse-interval 1",
         quorl::exit_failure, {"cannot create the identity new", full}, {}},
        {"send", "send me hello", quorl::exit_failure, {"cannot deliver a message to me", full}, {}},
        {"poll registering again", "poll me listen --once --pulse-interval 1",
         quorl::exit_failure, {"cannot write the listener record of me", full}, {}},
        // Reading is what makes room: it needs no new entry (claimed/ is made when the
        // listener registers).
        {"read", "read me", quorl::exit_ok, {}, {"\none\n", "\ntwo\n"}},
    };
    // clang-format on
    for (const Row& row : rows) {
      r = run_shell(home, std::string("exec \"$Q\" ") + row.command);
      driver::check_exit_eq(r, row.exit_code,
                            std::string(row.label) + "; stderr: " + r.stderr_bytes);
      for (const std::string& text : row.err_has) {
        driver::require_contains(r.stderr_bytes, text, row.label);
      }
      for (const std::string& text : row.out_has) {
        driver::require_contains(r.stdout_bytes, text, row.label);
      }
      harness::check(
          entries_of(driver::data_dir(home.path()) / "quorlery") == std::set<std::string>{"me"},
          std::string(row.label) + ": no half-made identity");
      harness::check(entries_of(driver::identity_dir(home.path(), "me")) == registered,
                     std::string(row.label) + ": no temporary file left");
    }
  }
  // A listener whose release cannot be written says so.
  const driver::Sandbox home = driver::make_temp_dir();
  const SmallDisk disk(home);
  os::Command listener = driver::built_tool_command(home.path());
  listener.args = {"poll", "me", "listen", "--pulse-interval", "600"};
  driver::ToolResult heard;
  std::thread listening([&] { heard = driver::run_tool(listener, "failed to run quorl poll"); });
  const std::string pid =
      driver::registered_pid(driver::identity_dir(home.path(), "me") / "info.json");
  if (!pid.empty()) {
    disk.fill();
    run_shell(home, "kill -TERM " + pid);
  }
  listening.join();
  harness::check(!pid.empty(), "the listener registered");
  driver::check_exit_eq(heard, 128 + 15, heard.stderr_bytes);
  driver::require_contains(heard.stderr_bytes,
                           "warning: the record of me still names this listener", "stderr");
  driver::require_contains(heard.stderr_bytes, "No space left on device", "stderr");
}

const harness::Registration tests{
    harness::test("quorl::full::output_to_a_full_device_fails_the_command",
                  output_to_a_full_device_fails_the_command),
    harness::test("quorl::full::a_delivered_message_succeeds_without_its_confirmation",
                  a_delivered_message_succeeds_without_its_confirmation),
    harness::test("quorl::full::a_file_size_limit_is_reported_and_cleaned_up",
                  a_file_size_limit_is_reported_and_cleaned_up),
    harness::test("quorl::full::a_full_disk_is_reported_and_cleaned_up",
                  a_full_disk_is_reported_and_cleaned_up),
};

}  // namespace
