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
#include "tool_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl::fixtures;
using Texts = std::vector<std::string>;

std::string read_text(const fs::path& path) {
  return os::read_file_if_exists(path).value_or("");
}

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(text_of(entry.path().filename()));
  }
  return names;
}

os::ProcessResult run_shell(const Home& home, const std::string& script) {
  os::Command command = tool_command(home);
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.set_env("Q", text_of(tool_path())).set_env("T", text_of(home.path()));
  return run(command, "failed to run /bin/sh");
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
       {"inbox", "info.json", "ready", "listener.lock"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    Home home;
    const fs::path me = make_identity(home, "me", 0);
    const std::string record = read_text(me / "info.json");
    const os::ProcessResult result = run_shell(home, row.script);
    // Not SIGXFSZ: the run ends with its own exit code.
    harness::check_eq(exit_code_of(result), quorl::exit_failure,
                      std::string(row.label) + "; stderr: " + result.err);
    for (const std::string& text : row.err_has) {
      require_contains(result.err, text, row.label);
    }
    harness::check(entries_of(home.data() / "quorlery") == row.quorlery,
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
  Home home;
  make_identity(home, "me", 0);
  const char* const commands[] = {"version", "help", "list"};
  for (const char* command : commands) {
    const os::ProcessResult r =
        run_shell(home, std::string("\"$Q\" ") + command + " > /dev/full; echo \"status=$?\" >&2");
    require_contains(r.err, "status=1\n", command);
    require_contains(r.err, "cannot write to standard output", command);
    require_contains(r.err, "No space left on device", command);
  }
}

// A small tmpfs on the data directory, unmounted when the case ends; absent where this
// process may not mount (not root, or no right to in a container).
struct SmallDisk {
  const Home& home;
  bool mounted = false;

  explicit SmallDisk(const Home& h) : home(h) {
    fs::create_directories(home.data());
    mounted = exit_code_of(run_shell(home,
                                     "exec mount -t tmpfs -o size=64k tmpfs \"$T/.qzt\" "
                                     "2>/dev/null")) == 0;
  }
  ~SmallDisk() {
    if (mounted) run_shell(home, "exec umount \"$T/.qzt\"");
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Takes all the room that is left.
  void fill() const {
    run_shell(home, "dd if=/dev/zero of=\"$T/.qzt/filler\" bs=4096 2>/dev/null; exit 0");
  }
};

void a_full_disk_is_reported_and_cleaned_up() {
  {
    Home home;
    const SmallDisk disk(home);
    if (!disk.mounted) {
      std::printf("note: no tmpfs could be mounted here; the full-disk rows did not run\n");
      return;
    }
    os::ProcessResult r = run_shell(home, "exec \"$Q\" poll me listen --once --pulse-interval 1");
    harness::check_eq(exit_code_of(r), 0, r.err);
    const std::set<std::string> registered = entries_of(home.identity("me"));
    disk.fill();
    struct Row {
      const char* label;
      const char* command;
      const char* err_has;
    };
    const std::vector<Row> rows = {
        {"poll making a new identity", "poll new listen --once --pulse-interval 1",
         "cannot create the identity new"},
        {"send", "send me hello", "cannot deliver a message to me"},
        {"poll registering again", "poll me listen --once --pulse-interval 1",
         "cannot write the listener record of me"},
    };
    for (const Row& row : rows) {
      r = run_shell(home, std::string("exec \"$Q\" ") + row.command);
      harness::check_eq(exit_code_of(r), quorl::exit_failure,
                        std::string(row.label) + "; stderr: " + r.err);
      require_contains(r.err, row.err_has, row.label);
      require_contains(r.err, "No space left on device", row.label);
      harness::check(entries_of(home.data() / "quorlery") == std::set<std::string>{"me"},
                     std::string(row.label) + ": no half-made identity");
      harness::check(entries_of(home.identity("me")) == registered,
                     std::string(row.label) + ": no temporary file left");
    }
  }
  // A listener whose release cannot be written says so.
  Home home;
  const SmallDisk disk(home);
  os::Command listener = tool_command(home);
  listener.args = {"poll", "me", "listen", "--pulse-interval", "600"};
  os::ProcessResult heard;
  std::thread listening([&] { heard = run(listener, "failed to run quorl poll"); });
  const std::string pid = registered_pid(home.identity("me") / "info.json");
  if (!pid.empty()) {
    disk.fill();
    run_shell(home, "kill -TERM " + pid);
  }
  listening.join();
  harness::check(!pid.empty(), "the listener registered");
  harness::check_eq(exit_code_of(heard), 128 + 15, heard.err);
  require_contains(heard.err, "warning: the record of me still names this listener", "stderr");
  require_contains(heard.err, "No space left on device", "stderr");
}

const harness::Registration tests{
    harness::test("quorl::full::output_to_a_full_device_fails_the_command",
                  output_to_a_full_device_fails_the_command),
    harness::test("quorl::full::a_file_size_limit_is_reported_and_cleaned_up",
                  a_file_size_limit_is_reported_and_cleaned_up),
    harness::test("quorl::full::a_full_disk_is_reported_and_cleaned_up",
                  a_full_disk_is_reported_and_cleaned_up),
};

}  // namespace
