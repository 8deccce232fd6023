// `quorl read`, `list` and `poll` when the world is unkind: an output that fails half-way
// (a pipe closed by its reader, a full device), run through /bin/sh, which sets these up;
// and a message file nobody may read.
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

std::size_t files_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
    ++count;
  }
  return count;
}

// Runs `script` with /bin/sh in `home`'s environment; $Q is the tool, $T the home.
driver::ToolResult run_shell(const driver::Sandbox& home, const std::string& script,
                             const fs::path& tool) {
  return driver::run_tool(driver::shell_command(home.path(), script, tool),
                          "failed to run /bin/sh");
}

// The user and group "nobody".
constexpr uid_t nobody_uid = 65534;
constexpr gid_t nobody_gid = 65534;

void write_all(std::string_view bytes, std::FILE* stream) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Child role: becomes "nobody" (user and group, no supplementary groups), then runs the
// program argv[1] with the arguments after it through os::run_process, which waits out a
// program that is still "text file busy" (a copy made a moment ago whose descriptor a
// program started meanwhile by another thread of the tests took along), as the tests'
// own runs do. Passes on the program's output and exit code.
int run_as_nobody(int argc, char** argv) {
  if (argc < 2) return 120;
  // Groups first: once the user is "nobody" this process may no longer change them.
  if (::setgroups(0, nullptr) != 0 || ::setgid(nobody_gid) != 0 || ::setuid(nobody_uid) != 0) {
    std::perror("cannot become nobody");
    return 121;
  }
  os::Command command;
  command.program = argv[1];
  command.args.assign(argv + 2, argv + argc);
  os::ProcessResult result;
  try {
    result = os::run_process(command);
  } catch (const os::Error& error) {
    std::fprintf(stderr, "cannot run %s: %s\n", argv[1], error.debug().c_str());
    return 122;
  }
  write_all(result.out.view(), stdout);
  write_all(result.err.view(), stderr);
  if (!result.exit_code) {
    std::fprintf(stderr, "the program ended by %s\n", result.describe_end().c_str());
    return 123;
  }
  return *result.exit_code;
}
const harness::ChildRole as_nobody_role{"quorl_run_as_nobody", run_as_nobody};

// The exit status the script reported on standard error as "status=N".
std::string reported_status(const driver::ToolResult& result) {
  const std::size_t at = result.stderr_bytes.rfind("status=");
  if (at == std::string::npos) harness::fail("no status reported; stderr: " + result.stderr_bytes);
  return result.stderr_bytes.substr(at + 7, result.stderr_bytes.find('\n', at) - at - 7);
}

void read_keeps_what_it_could_not_write() {
  struct Row {
    const char* label;
    const char* script;
    Texts statuses;  // any of these
    Texts err_has;
    std::size_t min_left;
    std::size_t max_left;
  };
  // clang-format off
  const std::vector<Row> rows = {
      // The reading end is closed before the tool writes anything: the first write fails.
      {"a pipe whose reader is gone",
       "mkfifo \"$T/go\"; { read x < \"$T/go\"; \"$Q\" read me; echo \"status=$?\" >&2; } | "
       "{ exec 0<&-; echo > \"$T/go\"; }",
       {"1"}, {"cannot write to standard output: Broken pipe"}, 5, 5},
      {"a full device", "\"$Q\" read me > /dev/full; echo \"status=$?\" >&2",
       {"1"}, {"cannot write to standard output: No space left on device"}, 5, 5},
      // head takes one line and leaves: what the pipe took before that is delivered,
      // the message whose write failed and every later one stay. Never killed by SIGPIPE.
      {"head -1", "{ \"$Q\" read me; echo \"status=$?\" >&2; } | head -1 > /dev/null",
       {"0", "1"}, {}, 0, 5},
      {"--max 1 into head -1",
       "{ \"$Q\" read me --max 1; echo \"status=$?\" >&2; } | head -1 > /dev/null",
       {"0"}, {}, 4, 4},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    for (const char* body : {"one", "two", "three", "four", "five"}) {
      driver::write_fixture(me / "inbox" / (std::string(body) + ".msg"), body);
    }
    const driver::ToolResult result = run_shell(home, row.script, driver::built_tool().program);
    const std::string status = reported_status(result);
    harness::check(
        std::find(row.statuses.begin(), row.statuses.end(), status) != row.statuses.end(),
        std::string(row.label) + ": exit status " + status + "; stderr: " + result.stderr_bytes);
    for (const std::string& text : row.err_has) {
      driver::require_contains(result.stderr_bytes, text, row.label);
    }
    if (status == "1")
      driver::require_contains(result.stderr_bytes, "cannot write to standard output", row.label);
    const std::size_t left = files_in(me / "inbox");
    harness::check(left >= row.min_left && left <= row.max_left,
                   std::string(row.label) + ": " + std::to_string(left) + " messages left");
    harness::check_eq(files_in(me / "claimed"), 0u, std::string(row.label) + ": no claim left");
  }
}

// A message file the tool may not read: mode 000, and when the tests run as root (who may
// read anything) the tool runs as the unprivileged user "nobody" on a home it owns.
void unreadable_message_is_skipped_and_the_rest_delivered() {
  struct Row {
    Texts args;
    int exit_code;
    Texts out_has;
    Texts err_has;
    std::size_t left;  // files in the inbox afterwards
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{"read", "me"}, 0, {"\ngood one\n", "\ngood two\n"}, {"skipping inbox/bad.msg", "Permission denied"}, 1},
      {{"read", "me", "--keep"}, 0, {"\ngood one\n", "\ngood two\n"}, {"skipping inbox/bad.msg"}, 3},
      {{"list"}, 0, {"me ", "3 messages waiting", "other "}, {}, 3},
      {{"poll", "me", "listen", "--once", "--pulse-interval", "30"}, 0,
       {"MESSAGE_TRIGGER 2", "\ngood one\n", "\ngood two\n"}, {"skipping inbox/bad.msg"}, 3},
  };
  // clang-format on
  const bool as_root = ::geteuid() == 0;
  for (const Row& row : rows) {
    std::string label;
    for (const std::string& arg : row.args)
      label += (label.empty() ? "" : " ") + arg;
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    driver::make_identity(home.path(), driver::listener_record("other", 0));
    driver::write_fixture(me / "inbox" / "1-good.msg", "good one");
    driver::write_fixture(me / "inbox" / "bad.msg", "secret");
    driver::write_fixture(me / "inbox" / "3-good.msg", "good two");
    fs::permissions(me / "inbox" / "bad.msg", fs::perms::none);
    // The tool must be reachable by the user it runs as: a copy in the home.
    const fs::path tool =
        driver::stage_copy(driver::built_tool(), home.path(), "failed to copy the tool");
    os::Command command = driver::built_tool_command(home.path());
    command.program = tool;
    command.args = row.args;
    if (as_root) {
      const driver::ToolResult chown =
          run_shell(home, "exec chown -R 65534:65534 \"$T\"", driver::built_tool().program);
      driver::check_exit_eq(chown, 0, "chown; stderr: " + chown.stderr_bytes);
      const os::Command role = harness::child_role_command("quorl_run_as_nobody");
      command.args.insert(command.args.begin(), driver::path_text(tool));
      command.program = role.program;
      command.env.insert(command.env.end(), role.env.begin(), role.env.end());
    }
    const driver::ToolResult result = driver::run_tool(command, "failed to run quorl " + label);
    driver::check_exit_eq(result, row.exit_code, label + "; stderr: " + result.stderr_bytes);
    for (const std::string& text : row.out_has) {
      driver::require_contains(result.stdout_bytes, text, label);
    }
    for (const std::string& text : row.err_has) {
      driver::require_contains(result.stderr_bytes, text, label);
    }
    harness::check_eq(files_in(me / "inbox"), row.left, label + ": inbox");
    harness::check(fs::exists(me / "inbox" / "bad.msg"), "the unreadable file stays");
  }
}

// A name another program gave a file cannot forge the text output (a line break and a
// header in it, an escape sequence), and names that differ only in bytes that are not
// UTF-8 stay distinct in JSON.
void file_names_cannot_forge_the_output() {
  const std::string forged = "evil\n--- fake.msg (5 bytes) ---\nhello";
  const std::string escape = "bell\x1b]0;title\x07.msg";
  struct Row {
    std::vector<std::string> names;
    std::vector<std::string> args;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {{forged}, {"read", "me", "--keep"},
       {"--- \"evil\\n--- fake.msg (5 bytes) ---\\nhello\" (3 bytes) ---\n"}, {"\n--- fake.msg"}},
      {{escape}, {"read", "me"}, {"--- \"bell\\u001b]0;title\\u0007.msg\" (3 bytes) ---\n"}, {"\x1b"}},
      {{"a\xff.msg", "a\xfe.msg"}, {"read", "me", "--json"},
       {"\"file_base64\":\"Yf8ubXNn\"", "\"file_base64\":\"Yf4ubXNn\""}, {"\\ufffd"}},
      {{"plain.msg"}, {"read", "me", "--json"}, {"\"file\":\"plain.msg\""}, {"file_base64"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    for (const std::string& name : row.names) {
      driver::write_fixture(me / "inbox" / fs::path(name), "abc");
    }
    os::Command command = driver::built_tool_command(home.path());
    command.args = row.args;
    const driver::ToolResult result = driver::run_tool(command, "cannot run quorl read");
    driver::check_exit_eq(result, quorl::exit_ok, result.stderr_text());
    for (const std::string& text : row.has) {
      driver::require_contains(result.stdout_bytes, text, "output of " + row.names.front());
    }
    for (const std::string& text : row.lacks) {
      driver::require_lacks(result.stdout_bytes, text, "output of " + row.names.front());
    }
  }
}

// A file that another program writes in place under its final name (a shell's `exec
// 8>file`) is a message only once that program has closed it: until then `read` leaves it
// (and takes what else waits), and a listener woken by another message does not report
// it; after the close each delivers it whole, once.
void a_file_still_being_written_waits_for_its_close() {
  struct Row {
    const char* label;
    const char* start;  // before the file is written to
    const char* mid;    // while it is open, half-written; "other" must come out
    const char* end;    // once it is closed
    const char* whole;  // how the whole message shows
    std::size_t left;   // files in the inbox afterwards
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"read", "", "\"$Q\" send me other >/dev/null; \"$Q\" read me", "\"$Q\" read me",
       "--- w.msg (11 bytes) ---\npart1-part2\n", 0},
      {"read --max 1", "", "\"$Q\" send me other >/dev/null; \"$Q\" read me --max 1",
       "\"$Q\" read me --max 1", "--- w.msg (11 bytes) ---\npart1-part2\n", 0},
      {"read --keep", "", "\"$Q\" send me other >/dev/null; \"$Q\" read me --keep",
       "\"$Q\" read me --keep", "--- w.msg (11 bytes) ---\npart1-part2\n", 2},
      {"a listener",
       "\"$Q\" poll me listen --json --pulse-interval 600 > \"$T/heard\" 2>&1 & L=$!; heard REGISTERED",
       "\"$Q\" send me other >/dev/null; heard '\"body\":\"other\"'; cat \"$T/heard\"",
       "heard part1-part2; kill $L; wait $L; cat \"$T/heard\"",
       "\"file\":\"w.msg\",\"bytes\":11,\"body\":\"part1-part2\"", 2},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    // heard TEXT: waits up to 20 s for TEXT in what the listener wrote.
    const std::string script =
        "heard() { i=0; until grep -q \"$1\" \"$T/heard\"; do i=$((i+1)); "
        "[ $i -ge 400 ] && return 1; sleep 0.05; done; }\n"
        "I='" +
        driver::path_text(me / "inbox") + "'\n" + row.start + "\n" +
        "exec 8>\"$I/w.msg\"; printf part1- >&8\n" + row.mid + "\n" +
        "echo '=== closed ==='; printf part2 >&8; exec 8>&-\n" + row.end + "\n";
    const driver::ToolResult result = run_shell(home, script, driver::built_tool().program);
    driver::check_exit_eq(result, 0, std::string(row.label) + "; stderr: " + result.stderr_bytes);
    const std::string& out = result.stdout_bytes;
    const std::size_t closed = out.find("=== closed ===\n");
    harness::check(closed != std::string::npos, std::string(row.label) + ": " + out);
    const std::string before = out.substr(0, closed);
    const std::string after = out.substr(closed);
    driver::require_contains(before, "other", std::string(row.label) + " while it is written");
    driver::require_lacks(before, "w.msg", std::string(row.label) + " while it is written");
    const std::size_t first = after.find(row.whole);
    harness::check(first != std::string::npos &&
                       after.find("w.msg", first + std::strlen(row.whole)) == std::string::npos,
                   std::string(row.label) + ": once whole, once only: " + after);
    harness::check_eq(files_in(me / "inbox"), row.left, std::string(row.label) + ": inbox");
    harness::check_eq(files_in(me / "claimed"), 0u, std::string(row.label) + ": no claim left");
  }
}

// `poll --setup` empties the inbox of its messages only: what another program still writes,
// under a dot name that it renames into place later or in place under its final name,
// stays; the message written in place is delivered whole once its writer has closed it.
void setup_leaves_what_is_still_being_written() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
  const std::string script = "I='" + driver::path_text(me / "inbox") +
                             "'\n"
                             "\"$Q\" send me stale >/dev/null\n"
                             "printf half > \"$I/.incoming\"\n"
                             "exec 8>\"$I/w.msg\"; printf part1- >&8\n"
                             "\"$Q\" poll me listen --once --setup --pulse-interval 1\n"
                             "echo '=== closed ==='; printf part2 >&8; exec 8>&-\n"
                             "\"$Q\" read me\n";
  const driver::ToolResult result = run_shell(home, script, driver::built_tool().program);
  driver::check_exit_eq(result, 0, "stderr: " + result.stderr_bytes);
  driver::require_contains(result.stderr_bytes, "setup: removed 1 file(s) from the inbox of me",
                           "only the message that was whole is removed");
  const std::string& out = result.stdout_bytes;
  const std::size_t closed = out.find("=== closed ===\n");
  harness::check(closed != std::string::npos, out);
  const std::string before = out.substr(0, closed);
  driver::require_contains(before, "PULSE_TRIGGER", "the listener saw no whole message");
  driver::require_lacks(before, "stale", "the old message is gone");
  driver::require_lacks(before, "w.msg", "the message being written is not reported yet");
  driver::require_contains(out.substr(closed), "--- w.msg (11 bytes) ---\npart1-part2\n",
                           "the message written in place is read whole once closed");
  harness::check_eq(os::read_file(me / "inbox" / ".incoming"), std::string("half"),
                    "the file under a dot name stays as it was");
}

const harness::Registration tests{
    harness::test("quorl::read::keeps_what_it_could_not_write", read_keeps_what_it_could_not_write),
    harness::test("quorl::read::file_names_cannot_forge_the_output",
                  file_names_cannot_forge_the_output),
    harness::test("quorl::read::unreadable_message_is_skipped_and_the_rest_delivered",
                  unreadable_message_is_skipped_and_the_rest_delivered),
    harness::test("quorl::read::a_file_still_being_written_waits_for_its_close",
                  a_file_still_being_written_waits_for_its_close),
    harness::test("quorl::poll::setup_leaves_what_is_still_being_written",
                  setup_leaves_what_is_still_being_written),
};

}  // namespace
