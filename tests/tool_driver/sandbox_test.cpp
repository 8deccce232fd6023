// Fixture files: every inserted text escaped for JSON, identities, and files written
// where parents are missing or in the way.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

// Each row goes through manifest_json() and back through a JSON reader. The plain path also has
// its whole text compared, which fixes the member order and the absence of spaces, things a reader
// would not notice.
void sandbox_manifest_carries_any_path() {
  // A plain path stands in the registry as it is; a path with characters JSON must escape
  // still reads back whole, every other text of the entry unchanged.
  struct Row {
    std::string path;
    std::string expected_text;  // the whole registry text, or empty: only read back
  };
  // The explicit length 16 keeps the NUL inside the string: 4 + 1 + 3 + 1 + 2 + 1 + 3 + 1
  // characters. Built from the literal alone, the text would end after "/nul".
  const Row table[] = {
      {"/plain-dir_1.2",
       R"({"version":2,"plugins":{"qzt@hobnix":[{"installPath":"/plain-dir_1.2","version":"v","scope":"user"}]}})"},
      {R"(C:\Users\x)", ""},
      {R"(/say "hi")", ""},
      {std::string("/nul\0tab\tnl\nesc\x1b", 16), ""},
      {"/del\x7f caf\xC3\xA9", ""},
  };
  for (const Row& row : table) {
    const fs::path path = row.path;
    const std::string text = driver::manifest_json({path, "v", "user"});
    if (!row.expected_text.empty()) harness::check_eq(text, row.expected_text, row.path);
    // parse() throws on malformed text, so a character left unescaped stops the case here, before
    // the members are compared.
    const nlohmann::json manifest = nlohmann::json::parse(text);
    const nlohmann::json& entry = manifest["plugins"]["qzt@hobnix"][0];
    // The expected value is path_text(path), not row.path, because the registry records the path
    // in the form path_text gives it.
    harness::check_eq(entry["installPath"].get<std::string>(), driver::path_text(path), text);
    harness::check_eq(entry["version"].get<std::string>(), std::string("v"), text);
    harness::check_eq(entry["scope"].get<std::string>(), std::string("user"), text);
  }
}

// One text holding a quote, a backslash, a newline, a control character and a two-byte UTF-8
// letter fills every text member. The space after \x01 ends that escape; without it the letters c,
// a and f would be read as further hex digits.
void sandbox_records_carry_any_text() {
  // Texts that break a record built without escaping; a JSON reader must get them back.
  const std::string awkward = "a\"b\\c\nd\x01 caf\xC3\xA9";
  // 4294967295 is 2^32 - 1, the largest pid the field can hold.
  const driver::ListenerRecord record{awkward, awkward, awkward, 4294967295u, awkward, awkward};
  const nlohmann::json info = nlohmann::json::parse(driver::record_json(record));
  // The pid is left out because it is a number; it is compared on its own below.
  for (const char* member : {"quorl_id", "started", "mode", "session_id", "state"}) {
    harness::check_eq(info[member].get<std::string>(), awkward, member);
  }
  harness::check_eq(info["pid"].get<std::uint32_t>(), 4294967295u);

  // The path needs escaping too: it holds a backslash and two quotes.
  const driver::Installation installation{os::path_from_utf8(R"(C:\in "q")"), awkward, awkward};
  const nlohmann::json manifest = nlohmann::json::parse(driver::manifest_json(installation));
  const nlohmann::json& entry = manifest["plugins"]["qzt@hobnix"][0];
  harness::check_eq(entry["installPath"].get<std::string>(), std::string(R"(C:\in "q")"));
  harness::check_eq(entry["version"].get<std::string>(), awkward);
  harness::check_eq(entry["scope"].get<std::string>(), awkward);
}

void sandbox_identity_with_a_non_ascii_name() {
  const driver::Sandbox home = driver::make_temp_dir();
  const std::string name = "zo\xC3\xAB";
  // The members are given in declaration order, so the start time and the session are empty and
  // the pid is 7.
  const fs::path identity = driver::make_identity(home.path(), {name, "", "listen", 7, "", "idle"});
  harness::check(identity == home.path() / ".qzt" / "quorlery" / fs::path(u"zo\u00eb"),
                 "the directory is named by the UTF-8 name");
  harness::check(identity == driver::identity_dir(home.path(), name), "identity_dir names it");
  harness::check(fs::is_directory(identity / "inbox"), "an inbox");
  harness::check_eq(
      nlohmann::json::parse(os::read_file(identity / "info.json"))["quorl_id"].get<std::string>(),
      name);
}

void sandbox_listener_record() {
  const driver::ListenerRecord record = driver::listener_record("me", 4242);
  // The whole line is compared, so a change in member order, spacing or the fixed start time fails
  // here.
  harness::check_eq(
      driver::record_json(record),
      std::string(R"({"quorl_id":"me","started":"2026-04-19T00:00:00Z","mode":"listen",)"
                  R"("pid":4242,"session_id":"test","state":"listener"})"));
}

// registered_pid() waits through every record that does not yet name a registered
// listener, and takes the first that does.
void sandbox_registered_pid_waits_for_a_listener() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path info = home.path() / "info.json";
  // The record is in place before the call, so the first look can already return 31.
  driver::write_fixture(info, driver::record_json(driver::listener_record("me", 31)));
  harness::check_eq(driver::registered_pid(info), std::string("31"), "a registered listener");

  // This record keeps a usable pid, 5, so its state alone must rule it out. The last entry of the
  // list below is the reverse: the state is "listener" but the pid is 0.
  driver::ListenerRecord idle = driver::listener_record("me", 5);
  idle.state = "idle";
  const std::vector<std::string> not_yet = {
      "",                                                     // no record yet
      R"({"quorl_id":"me","pid":)",                           // half-written
      driver::record_json(idle),                              // not a listener
      driver::record_json(driver::listener_record("me", 0)),  // no pid yet
  };
  for (const std::string& before : not_yet) {
    // The record of the round before names a registered listener (31, then 77) and would be
    // accepted at once if it stayed.
    fs::remove(info);
    if (!before.empty()) driver::write_fixture(info, before);
    std::thread later([&] {
      // With a look every 20 ms, 200 ms leaves room for about ten looks at the unfinished state
      // before the real record arrives.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      driver::write_fixture(info, driver::record_json(driver::listener_record("me", 77)));
    });
    const std::string pid = driver::registered_pid(info);
    // The join comes before the check: a failing check leaves the scope, and destroying a thread
    // that is still joinable ends the whole process.
    later.join();
    // Accepting the earlier record would give 5 or 0 here, and giving up would give an empty text.
    harness::check_eq(pid, std::string("77"), "after: " + before);
  }
}

void sandbox_fixture_files_and_their_failures() {
  const driver::Sandbox home = driver::make_temp_dir();
  driver::write_fixture(home.path() / "a" / "b" / "c.json", "{}");
  harness::check_eq(os::read_file(home.path() / "a" / "b" / "c.json"), std::string("{}"),
                    "missing parents are created");
  // The text is deliberately not JSON: write_manifest() stores what it is given, so a case can
  // also plant a broken registry.
  driver::write_manifest(home.path(), "NOT JSON");
  harness::check_eq(os::read_file(home.path() / ".rezuze" / "plugins" / "installed_plugins.json"),
                    std::string("NOT JSON"));

  // A file where a directory must go.
  driver::write_fixture(home.path() / "file", "x");
  // "file" is a regular file, so it cannot serve as the parent directory of c.json. Just the start
  // of the message is compared, since the rest is the operating system's error.
  const std::string message =
      driver::failure_of([&] { driver::write_fixture(home.path() / "file" / "c.json", "{}"); });
  harness::check(message.starts_with("unexpected error: "), message);
}

// The constructor runs during program start-up and hands the cases to the harness. A new case has
// to be listed here as well as written.
const harness::Registration tests{
    harness::test("sandbox::manifest_carries_any_path", sandbox_manifest_carries_any_path),
    harness::test("sandbox::records_carry_any_text", sandbox_records_carry_any_text),
    harness::test("sandbox::identity_with_a_non_ascii_name",
                  sandbox_identity_with_a_non_ascii_name),
    harness::test("sandbox::listener_record", sandbox_listener_record),
    harness::test("sandbox::registered_pid_waits_for_a_listener",
                  sandbox_registered_pid_waits_for_a_listener),
    harness::test("sandbox::fixture_files_and_their_failures",
                  sandbox_fixture_files_and_their_failures),
};

}  // namespace
