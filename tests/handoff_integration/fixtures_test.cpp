// The fixture files byte for byte, the tool command, the staged copy, and the registry of
// the built suite as the user lists it.
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"

namespace {

namespace fs = std::filesystem;

using driver::failure_of;

// The rows that use this tool need only its path as text, so nothing has to exist there.
const suite::Tool tool{"/opt/quorl/bin/quorl", {}};

/// Whether a file name is a byte string that may hold bytes that are not UTF-8 (POSIX),
/// rather than UTF-16 text (Windows).
constexpr bool byte_file_names = std::is_same_v<fs::path::value_type, char>;

// Each row gives a path and the form it must take inside the JSON string. The whole text is
// compared, then its length, and then a JSON parser reads the path back, so an escaping mistake
// shows up even if the expected text shared it.
void fixtures_plugin_manifest_json() {
  struct Row {
    std::string path;
    std::string expected_path_text;
  };
  // Backslashes are ordinary characters in a POSIX path, so the first row runs on both platforms.
  // Its 34 characters hold 6 backslashes, each doubled, which gives 40 bytes in the JSON.
  std::vector<Row> table = {
      {R"(C:\Users\x\AppData\Local\Temp\inst)", R"(C:\\Users\\x\\AppData\\Local\\Temp\\inst)"},
      {"/tmp/inst", "/tmp/inst"},
      {"/tmp/caf\xC3\xA9", "/tmp/caf\xC3\xA9"},
      // Characters a POSIX file name may hold but JSON cannot carry raw.
      {"/tmp/a\"b\x01", "/tmp/a\\\"b\\u0001"},
  };
  // The single byte FF becomes the three bytes of U+FFFD, so this 9-byte path takes 11 bytes in
  // the JSON and the whole text is 108 bytes long.
  if constexpr (byte_file_names) {
    // No Windows file name can hold a byte that is not UTF-8.
    table.push_back({"/tmp/bad\xFF", "/tmp/bad\xEF\xBF\xBD"});
  }
  for (const Row& row : table) {
    const std::string text = suite::plugin_manifest_json(os::path_from_utf8(row.path));
    const std::string expected = R"({"version":2,"plugins":{"qzt@hobnix":[{"installPath":")" +
                                 row.expected_path_text +
                                 R"(","version":"test-bin-b","scope":"user"}]}})";
    harness::check_eq(text, expected, row.path);
    // The fixed text is 54 bytes before the path and 43 after it. For /tmp/inst, 9 bytes, the
    // total is 106.
    harness::check_eq(text.size(), 97 + row.expected_path_text.size(), "97 bytes plus the path");
    const auto doc = nlohmann::json::parse(text);
    const std::string read_back = doc["plugins"]["qzt@hobnix"][0]["installPath"];
    // The comparison is with path_text and not with the row's path, because a replaced byte cannot
    // be recovered: the FF row reads back as U+FFFD.
    harness::check_eq(read_back, suite::path_text(os::path_from_utf8(row.path)),
                      "a JSON reader gets the path text back");
  }
}

void fixtures_host_config_files() {
  // Given as raw text, the path keeps its backslashes on every platform, so the change to forward
  // slashes is tested on POSIX too.
  const suite::Tool windows_style{R"(C:\build\quorl.exe)", {}};
  harness::check_eq(
      suite::host_settings_json(windows_style),
      std::string(
          R"({"env":{"QUORL":"C:/build/quorl.exe","LIVE":"C:/build/quorl.exe live"},"hooks":{}})"));

  // Declared outside the block so that the path outlives the sandbox and can be looked up after
  // its destructor has run.
  fs::path kept;
  {
    const suite::Sandbox home = suite::write_host_config(tool, std::nullopt);
    kept = home.path();
    const fs::path rezuze = home.path() / ".rezuze";
    harness::check(fs::is_directory(rezuze / "plugins") && fs::is_empty(rezuze / "plugins"),
                   "plugins/ exists and is empty without a manifest");
    harness::check_eq(
        os::read_file(rezuze / "settings.json"),
        std::string(
            R"({"env":{"QUORL":"/opt/quorl/bin/quorl","LIVE":"/opt/quorl/bin/quorl live"},"hooks":{}})"));
    harness::check_eq(os::read_file(rezuze / "LIVE_AGENT_IDS.json"),
                      std::string(R"({"ids":[],"last_used":""})"));
    // Compared with a separator at the end of both: Windows gives the temporary directory
    // with one, POSIX without.
    harness::check(home.path().parent_path() / "" == fs::temp_directory_path() / "",
                   "the sandbox lies in the system temporary directory");
    // tool_command names this directory in the environment but does not make it; in these fixtures
    // it appears once make_identity is called.
    harness::check(!fs::exists(home.path() / ".qzt"), "QZT_HOME is not created");
  }
  harness::check(!fs::exists(kept), "the sandbox goes with its owner");

  // Text that is not JSON shows that the manifest is neither parsed nor repaired on the way to
  // disk, which a case about a malformed registry depends on.
  const suite::Sandbox with = suite::write_host_config(tool, "NOT JSON");
  harness::check_eq(os::read_file(with.path() / ".rezuze/plugins/installed_plugins.json"),
                    std::string("NOT JSON"), "the manifest is written unchanged");
}

// The failed copy leaves the lambda by an exception, and unwinding destroys the sandbox before
// failure_of hands back the message.
void fixtures_sandbox_goes_when_a_case_stops() {
  fs::path sandbox;
  const std::string message = failure_of([&] {
    const suite::Sandbox home = suite::write_host_config(tool, std::nullopt);
    // Saved before the call that stops the case; after it, this line would never be reached.
    sandbox = home.path();
    // The directory "missing" is never created, so the copy fails whether or not the tool itself
    // exists.
    suite::copy_tool_binary(tool, home.path() / "missing");
  });
  // The code differs by platform: ENOENT on POSIX, ERROR_PATH_NOT_FOUND on Windows.
  harness::check(message.starts_with("failed to copy test binary: NotFound (os error "), message);
  // An empty path does not exist either, so without the first half this check would pass even if
  // the lambda had stopped before saving the path.
  harness::check(!sandbox.empty() && !fs::exists(sandbox), "the sandbox is gone after the stop");
}

void fixtures_tool_command_and_copy() {
  const suite::Sandbox home = suite::make_temp_dir();
  const os::Command cmd = suite::tool_command(tool, home.path());
  // The command comes without a time-out, so a caller that needs a limit must set one, as it must
  // add its own arguments.
  harness::check(cmd.program == tool.program && cmd.args.empty() && !cmd.timeout,
                 "program, no arguments, no time-out");
  // The entries are read by position below, so the order HOME, USERPROFILE, QZT_HOME is fixed by
  // this case as well as their number.
  harness::check_eq(cmd.env.size(), std::size_t{3});
  harness::check_eq(cmd.env[0].first + "=" + cmd.env[0].second,
                    "HOME=" + suite::path_text(home.path()));
  harness::check_eq(cmd.env[1].first + "=" + cmd.env[1].second,
                    "USERPROFILE=" + suite::path_text(home.path()));
  harness::check_eq(cmd.env[2].first + "=" + cmd.env[2].second,
                    "QZT_HOME=" + suite::path_text(home.path() / ".qzt"));

  // A copy of a real executable, made over an existing file, runs.
  const suite::Tool self{os::current_exe(), {}};
  // The five bytes of "stale" are no program, so the run below can succeed only if the copy really
  // replaced this file.
  os::write_file(home.path() / self.program.filename(), "stale");
  const fs::path copy = suite::copy_tool_binary(self, home.path());
  harness::check(copy == home.path() / self.program.filename(), "the copy keeps the file name");
  os::Command run;
  run.program = copy;
  // With --list the copy prints names instead of running cases; without it, this test program
  // would start its own cases again, this one included.
  run.args = {"--list", "no_such_case"};
  const os::ProcessResult r = os::run_process(run);
  harness::check_eq(r.exit_code, std::optional<int>(0), "the staged copy is executable");
}

// Checks the identity's layout and exact record first, then calls make_identity twice more on the
// same home to show what a repeated call and a second name leave in place.
void fixtures_make_identity() {
  const suite::Sandbox home = suite::make_temp_dir();
  const fs::path identity = suite::make_identity(home.path(), "fix-d-defer-test");
  harness::check(identity == home.path() / ".qzt" / "quorlery" / "fix-d-defer-test",
                 "the identity directory is returned, not its inbox");
  harness::check(fs::is_directory(identity / "inbox") && fs::is_empty(identity / "inbox"),
                 "an empty inbox");
  harness::check_eq(os::read_file(identity / "ready"), std::string());
  // The record is compared as text, so the order of the keys counts too. The pid is that of this
  // test process, which is alive while the case runs, and it is written as a number without
  // quotes.
  const std::string record =
      R"({"quorl_id":"fix-d-defer-test","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
      std::to_string(os::process_id()) + R"(,"session_id":"test","state":"listener"})";
  harness::check_eq(os::read_file(identity / "info.json"), record);

  // A marker file: if the next call emptied or recreated the inbox, it would be gone.
  os::write_file(identity / "inbox" / "kept.msg", "x");
  suite::make_identity(home.path(), "fix-d-defer-test");
  harness::check(fs::exists(identity / "inbox" / "kept.msg"), "a second call keeps the inbox");
  suite::make_identity(home.path(), "another");
  // The path still points to the first identity, so this shows that adding a sibling did not
  // remove its record.
  harness::check(fs::exists(identity / "info.json"), "a second identity beside the first");
}

// Runs the built suite as a separate process, because its cases are registered there and not in
// this program. Adding, renaming or removing a case means changing the list, its total and the
// filtered-out count below.
void suite_lists_its_cases_in_name_order() {
  os::Command cmd;
  cmd.program = SUITE_PROGRAM_PATH;
  cmd.args = {"--list"};
  const os::ProcessResult r = os::run_process(cmd);
  const std::string expected =
      "chain_root_still_uses_stdio_relay: test\n"
      "extract_from_missing_plugin: test\n"
      "extract_from_valid_manifest: test\n"
      "handoff_child_defers_via_sentinel_exit_code: test\n"
      "handoff_child_does_not_wipe_inbox: test\n"
      "handoff_child_env_bypasses_duplicate_guard: test\n"
      "handoff_none_when_installpath_has_no_binary: test\n"
      "handoff_none_when_installpath_points_to_same_binary: test\n"
      "handoff_none_when_manifest_malformed_passes_through: test\n"
      "handoff_none_when_manifest_missing_passes_through: test\n"
      "handoff_none_when_qzt_hobnix_missing: test\n"
      "is_same_file_literal_path_equality: test\n"
      "is_same_file_nonexistent_pair_returns_false: test\n"
      "trampoline_forwards_to_new_binary: test\n"
      "trampoline_guard_breaks_infinite_loop: test\n"
      "under_wrapper_env_causes_exit_2_and_defer_tag: test\n"
      "under_wrapper_env_without_handoff_polls_normally: test\n"
      "\n17 tests, 0 benchmarks\n";
  // The match is exact, including the blank line before the totals. The ignored case is listed
  // like the others and counts towards the 17.
  harness::check_eq(r.out, expected);

  // The assignment replaces --list, so this time the suite runs the cases that match the name.
  // Only one of the 17 contains "chain_root", and it is reported as ignored together with its
  // reason.
  cmd.args = {"chain_root"};
  const os::ProcessResult ignored = os::run_process(cmd);
  harness::check(
      ignored.out.find("test chain_root_still_uses_stdio_relay ... ignored, "
                       "negative-control: long-running subprocess fixture deferred; "
                       "positive assertion in "
                       "handoff_child_defers_via_sentinel_exit_code\n") != std::string::npos,
      ignored.out);
  cmd.args = {"chain_root", "--include-ignored"};
  const os::ProcessResult included = os::run_process(cmd);
  // The flag makes the same case run: 1 passes and none is ignored, and the other 16 of the 17 are
  // filtered out.
  harness::check(included.out.find("1 passed; 0 failed; 0 ignored; 0 measured; 16 filtered out") !=
                     std::string::npos,
                 included.out);
}

// Constructing this object registers the cases, so a new test function must be added here or it
// will not run. The names given here are separate from the function names, as the last entry
// shows.
const harness::Registration tests{
    harness::test("fixtures::plugin_manifest_json", fixtures_plugin_manifest_json),
    harness::test("fixtures::host_config_files", fixtures_host_config_files),
    harness::test("fixtures::sandbox_goes_when_a_case_stops",
                  fixtures_sandbox_goes_when_a_case_stops),
    harness::test("fixtures::tool_command_and_copy", fixtures_tool_command_and_copy),
    harness::test("fixtures::make_identity", fixtures_make_identity),
    harness::test("fixtures::suite_lists_its_cases_in_name_order",
                  suite_lists_its_cases_in_name_order),
};

}  // namespace
