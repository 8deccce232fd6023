// End-to-end runs of the built quorl tool in private homes.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "quorl/error.hpp"
#include "quorl/forward.hpp"
#include "quorl/tool_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl::fixtures;
using Env = std::vector<std::pair<std::string, std::string>>;
using Texts = std::vector<std::string>;

// Replaces every "{key}" of `replacements` in `text`.
std::string expand(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& replacements) {
  for (const auto& [key, value] : replacements) {
    const std::string token = "{" + key + "}";
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// What the host registry of a row names.
enum class Registry {
  none,           // no registry file
  malformed,      // "NOT JSON"
  other_plugin,   // valid, but no qzt@hobnix entry
  own_directory,  // the directory the tool under test runs from
  copy,           // a directory holding a copy of the tool
  broken_copy,    // a directory holding a file of the tool's name that cannot run
};

void handoff_rules_end_to_end() {
  struct Row {
    const char* label;
    Registry registry;
    Env env;
    Texts args;
    int exit_code;
    Texts out_has;
    Texts out_lacks;
    Texts err_has;
    Texts err_lacks;
  };
  // {target}: the copy as the registry names it; {install}: the name of the copy's
  // directory, unique to the row, which `version` shows only when the copy answers;
  // {label}: the platform's failed-forward text.
  const Env guard = {{"QZT_TRAMPOLINE_GUARD", "1"}};
  const Texts version = {"version"};
  // clang-format off
  const std::vector<Row> rows = {
      {"missing registry: list passes through", Registry::none, {}, {"list"},
       0, {}, {}, {"No quorls."}, {"trampoline", "HANDOFF:"}},
      {"malformed registry: no handoff", Registry::malformed, {}, {"list"},
       0, {}, {}, {"No quorls."}, {"trampoline", "HANDOFF:"}},
      {"another plugin's entry: no handoff", Registry::other_plugin, {}, {"list"},
       0, {}, {}, {}, {"HANDOFF:"}},
      {"registry names this very binary: no handoff", Registry::own_directory, {}, version,
       0, {"quorl "}, {}, {}, {"HANDOFF: trampoline ->"}},
      {"pending copy: the run is forwarded and the copy answers", Registry::copy, {}, version,
       0, {"{install}"}, {}, {"HANDOFF: trampoline -> {target}"}, {"failed"}},
      {"forwarded whoami ends with the copy's exit code", Registry::copy, {}, {"whoami"},
       quorl::exit_failure, {}, {}, {"HANDOFF: trampoline -> {target}", "No quorl identity"},
       {"failed"}},
      {"guard: the tool answers itself", Registry::copy, guard, version,
       0, {"quorl "}, {"{install}"}, {}, {"trampoline"}},
      {"guard: help shows the banner and no forwarding", Registry::copy, guard, {"--help"},
       0, {"Riduviv quorl messaging"}, {}, {}, {"trampoline"}},
      {"one hop already: never forwarded again", Registry::copy,
       {{"QZT_TRAMPOLINE_HOPS", "1"}}, version,
       0, {"quorl "}, {"{install}"}, {}, {"trampoline"}},
      {"garbled hop counter: never forwarded", Registry::copy,
       {{"QZT_TRAMPOLINE_HOPS", "lots"}}, version,
       0, {"quorl "}, {"{install}"}, {}, {"trampoline"}},
      {"failed forward is reported and the tool carries on", Registry::broken_copy, {}, {"list"},
       0, {}, {}, {"HANDOFF: trampoline -> {target}", "{label}: ", "No quorls."}, {}},
      {"handoff child poll bubbles up", Registry::copy,
       {{"QUORL_HANDOFF_CHILD", "1"}, {"QZT_TRAMPOLINE_GUARD", "1"}},
       {"poll", "fix-d-defer-test", "listen", "--once", "--pulse-interval", "10"},
       quorl::handoff_defer_exit_code, {}, {}, {"HANDOFF_BUBBLE:fix-d-defer-test"},
       {"HANDOFF:fix-d-defer-test target=", "trampoline"}},
      {"wrapped poll defers", Registry::copy,
       {{"QUORL_UNDER_WRAPPER", "1"}, {"QZT_TRAMPOLINE_GUARD", "1"}},
       {"poll", "under-wrap-defer-test", "listen", "--once", "--psyche", "--pulse-interval", "5"},
       quorl::exit_wrapper_defer, {}, {}, {"HANDOFF_DEFER:under-wrap-defer-test"},
       {"HANDOFF:under-wrap-defer-test target=", "trampoline"}},
      {"wrapped poll without a handoff polls", Registry::none, {{"QUORL_UNDER_WRAPPER", "1"}},
       {"poll", "under-wrap-no-handoff-test", "listen", "--once", "--psyche",
        "--pulse-interval", "1"},
       0, {"PULSE_TRIGGER", "PSYCHE: under-wrap-no-handoff-test"}, {}, {}, {"HANDOFF_DEFER:"}},
      {"handoff child's other commands still forward", Registry::copy,
       {{"QUORL_HANDOFF_CHILD", "1"}}, version,
       0, {"{install}"}, {}, {"HANDOFF: trampoline -> {target}"}, {}},
  };
  // clang-format on

  for (const Row& row : rows) {
    Home home;
    os::TempDir install;
    const fs::path target = install.path() / tool_path().filename();
    switch (row.registry) {
      case Registry::none:
        break;
      case Registry::malformed:
        write_file(home.path() / ".rezuze" / "plugins" / "installed_plugins.json", "NOT JSON");
        break;
      case Registry::other_plugin:
        write_file(home.path() / ".rezuze" / "plugins" / "installed_plugins.json",
                   R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})");
        break;
      case Registry::own_directory:
        write_registry(home, tool_path().parent_path());
        break;
      case Registry::copy:
        stage_copy(install.path());
        write_registry(home, install.path());
        break;
      case Registry::broken_copy:
        write_file(target, "this is not a program\n");
        write_registry(home, install.path());
        break;
    }
    os::Command command = tool_command(home);
    command.args = row.args;
    for (const auto& [name, value] : row.env) {
      command.set_env(name, value);
    }
    const os::ProcessResult result = run(command, std::string("failed to run ") + row.label);

    const std::vector<std::pair<std::string, std::string>> values = {
        {"target", text_of(target)},
        {"install", text_of(install.path().filename())},
        {"label", std::string(quorl::forward_failure_label())},
    };
    const std::string context = std::string(row.label) + "; stderr: " + result.err;
    harness::check_eq(exit_code_of(result), row.exit_code, context);
    for (const std::string& text : row.out_has) {
      require_contains(result.out, expand(text, values), std::string(row.label) + ": stdout");
    }
    for (const std::string& text : row.out_lacks) {
      require_lacks(result.out, expand(text, values), std::string(row.label) + ": stdout");
    }
    for (const std::string& text : row.err_has) {
      require_contains(result.err, expand(text, values), std::string(row.label) + ": stderr");
    }
    for (const std::string& text : row.err_lacks) {
      require_lacks(result.err, expand(text, values), std::string(row.label) + ": stderr");
    }
  }
}

void refused_input_touches_no_file() {
  struct Row {
    Texts args;
    Env env;
    int exit_code;
  };
  const std::vector<Row> rows = {
      {{"poll", "", "listen", "--once"}, {}, quorl::exit_bad_input},
      {{"poll", "..", "listen", "--once"}, {}, quorl::exit_bad_input},
      {{"poll", "../escape", "listen", "--once"}, {}, quorl::exit_bad_input},
      {{"poll", "tab\there", "listen", "--once"}, {}, quorl::exit_bad_input},
      {{"send", "a/b", "hi"}, {}, quorl::exit_bad_input},
      {{"read", "a\\b"}, {}, quorl::exit_bad_input},
      {{"whoami"}, {{"QUORL_ID", "../x"}}, quorl::exit_bad_input},
      {{"poll", "x", "listen", "--bogus"}, {}, quorl::exit_usage},
      {{"poll", "x"}, {}, quorl::exit_usage},
      {{"poll", "x", "watch"}, {}, quorl::exit_usage},
      {{"poll", "x", "listen", "--pulse-interval"}, {}, quorl::exit_usage},
      {{"poll", "x", "listen", "--pulse-interval", "0"}, {}, quorl::exit_usage},
      {{"poll", "x", "listen", "--pulse-interval", "soon"}, {}, quorl::exit_usage},
      {{"frobnicate"}, {}, quorl::exit_usage},
      {{}, {}, quorl::exit_usage},
      {{"list", "extra"}, {}, quorl::exit_usage},
      {{"send"}, {}, quorl::exit_usage},
      {{"read"}, {}, quorl::exit_usage},
  };
  for (const Row& row : rows) {
    Home home;
    os::Command command = tool_command(home);
    command.args = row.args;
    for (const auto& [name, value] : row.env) {
      command.set_env(name, value);
    }
    const os::ProcessResult result = run(command, "failed to run quorl");
    std::string label = "quorl";
    for (const std::string& arg : row.args) {
      label += " [" + arg + "]";
    }
    harness::check_eq(exit_code_of(result), row.exit_code, label + "; stderr: " + result.err);
    require_contains(result.err, "quorl: ", label + ": stderr");
    if (row.exit_code == quorl::exit_usage) require_contains(result.err, "usage:", label);
    harness::check(!fs::exists(home.data()), "a refused command creates no data directory");
  }
}

void listener_guard_end_to_end() {
  struct Row {
    const char* label;
    std::string info;  // info.json to replace the live-listener fixture; empty keeps it
    Env env;
    int exit_code;
    Texts err_has;
    Texts err_lacks;
    bool record_released;  // the run registered and then released the identity
  };
  const std::string idle_record =
      R"({"quorl_id":"dup","started":"","mode":"listen","pid":{pid},"session_id":"",)"
      R"("state":"idle"})";
  const std::string dead_record =
      R"({"quorl_id":"dup","started":"","mode":"listen","pid":1073741823,"session_id":"",)"
      R"("state":"listener"})";  // above every pid limit: never a process
  const std::string corrupt_record = R"({"quorl_id":"dup","pid":)";
  const Env child = {{"QUORL_HANDOFF_CHILD", "1"}};
  // clang-format off
  const std::vector<Row> rows = {
      {"live listener: refused", "", {}, quorl::exit_failure,
       {"DUPLICATE: dup already has a live listener (pid {pid})"}, {}, false},
      {"live listener, handoff child: taken over", "", child, 0, {}, {"DUPLICATE:"}, true},
      {"dead listener: taken over", dead_record, {}, 0, {}, {"DUPLICATE:"}, true},
      {"idle record naming a live process: free", idle_record, {}, 0, {}, {"DUPLICATE:"}, true},
      {"corrupt record: reported and taken over", corrupt_record, {}, 0,
       {"is not a listener record", "taking over dup"}, {"DUPLICATE:"}, true},
  };
  // clang-format on
  const std::string own_pid = std::to_string(os::process_id());
  for (const Row& row : rows) {
    Home home;
    // Registered with this test process as the live listener, two messages waiting.
    const fs::path identity = make_identity(home, "dup", os::process_id());
    write_file(identity / "inbox" / "foo.msg", "hello from foo");
    write_file(identity / "inbox" / "bar.msg", "hello from bar");
    if (!row.info.empty()) write_file(identity / "info.json", expand(row.info, {{"pid", own_pid}}));
    const std::string info_before = read_text(identity / "info.json");

    os::Command command = tool_command(home);
    command.args = {"poll", "dup", "listen", "--once", "--pulse-interval", "2"};
    for (const auto& [name, value] : row.env) {
      command.set_env(name, value);
    }
    const os::ProcessResult result = run(command, std::string("failed to run ") + row.label);

    harness::check_eq(exit_code_of(result), row.exit_code,
                      std::string(row.label) + "; stderr: " + result.err);
    for (const std::string& text : row.err_has) {
      require_contains(result.err, expand(text, {{"pid", own_pid}}), row.label);
    }
    for (const std::string& text : row.err_lacks) {
      require_lacks(result.err, text, row.label);
    }
    // poll never consumes messages, whether it listened or not.
    harness::check_eq(read_text(identity / "inbox" / "foo.msg"), "hello from foo", row.label);
    harness::check_eq(read_text(identity / "inbox" / "bar.msg"), "hello from bar", row.label);
    if (row.record_released) {
      require_contains(result.out, "MESSAGE_TRIGGER 2", row.label);
      require_contains(result.out, "hello from foo", row.label);
      require_contains(result.out, "hello from bar", row.label);
      const std::string info = read_text(identity / "info.json");
      require_contains(info, R"("pid":0,)", row.label);
      require_contains(info, R"("state":"idle")", row.label);
    } else {
      harness::check_eq(read_text(identity / "info.json"), info_before,
                        std::string(row.label) + ": the live listener's record is untouched");
    }
  }
}

void send_read_poll_round_trip() {
  Home home;
  auto quorl_run = [&](Texts args, Env env = {}) {
    os::Command command = tool_command(home);
    command.args = std::move(args);
    for (auto& [name, value] : env) {
      command.set_env(name, value);
    }
    return run(command, "failed to run quorl");
  };
  const fs::path bob = home.identity("bob");

  os::ProcessResult r = quorl_run({"send", "bob", "too early"});
  harness::check_eq(exit_code_of(r), quorl::exit_failure, "no such recipient yet: " + r.err);

  r = quorl_run({"poll", "bob", "listen", "--once", "--pulse-interval", "1"},
                {{"QUORL_SESSION_ID", "session-42"}});
  harness::check_eq(exit_code_of(r), 0, r.err);
  require_contains(r.out, "PULSE_TRIGGER", "stdout");
  harness::check(fs::exists(bob / "ready") && fs::is_directory(bob / "inbox"),
                 "poll registers bob with ready and inbox/");
  const std::string record = read_text(bob / "info.json");
  require_contains(record, R"({"quorl_id":"bob","started":")", "info.json");
  require_contains(record, R"(,"mode":"listen","pid":0,"session_id":"session-42","state":"idle"})",
                   "info.json after the listener ended");

  r = quorl_run({"whoami"}, {{"QUORL_SESSION_ID", "session-42"}});
  harness::check_eq(exit_code_of(r), 0, r.err);
  harness::check_eq(r.out, "bob\n", "whoami by session");
  r = quorl_run({"whoami"}, {{"QUORL_ID", "carol"}});
  harness::check_eq(exit_code_of(r), 0, r.err);
  harness::check_eq(r.out, "carol\n", "whoami by QUORL_ID");
  r = quorl_run({"whoami"}, {{"QUORL_SESSION_ID", "someone-else"}});
  harness::check_eq(exit_code_of(r), quorl::exit_failure, "unknown session: " + r.out);

  harness::check_eq(exit_code_of(quorl_run({"send", "bob", "first"})), 0, "send first");
  harness::check_eq(exit_code_of(quorl_run({"send", "bob", "second", "part"})), 0, "send 2nd");
  r = quorl_run({"send", "bob"});  // standard input is empty
  harness::check_eq(exit_code_of(r), quorl::exit_bad_input, "empty message: " + r.err);

  r = quorl_run({"list"});
  harness::check_eq(exit_code_of(r), 0, r.err);
  require_contains(r.out, "bob", "list");
  require_contains(r.out, "2 messages waiting", "list");

  r = quorl_run({"poll", "bob", "listen", "--once", "--pulse-interval", "30"});
  harness::check_eq(exit_code_of(r), 0, r.err);
  require_contains(r.out, "MESSAGE_TRIGGER 2", "poll stdout");
  harness::check(r.out.find("first") < r.out.find("second part"), "oldest first: " + r.out);

  r = quorl_run({"read", "bob"});
  harness::check_eq(exit_code_of(r), 0, r.err);
  harness::check(r.out.find("first") < r.out.find("second part"), "read oldest first: " + r.out);
  harness::check(fs::is_empty(bob / "inbox"), "read removes what it printed");
  r = quorl_run({"read", "bob"});
  harness::check_eq(exit_code_of(r), 0, r.err);
  require_contains(r.err, "No messages", "second read");

  harness::check_eq(exit_code_of(quorl_run({"send", "bob", "stale"})), 0, "send stale");
  r = quorl_run({"poll", "bob", "listen", "--once", "--setup", "--pulse-interval", "1"});
  harness::check_eq(exit_code_of(r), 0, r.err);
  require_contains(r.out, "PULSE_TRIGGER", "--setup empties the inbox before listening");
  harness::check(fs::is_empty(bob / "inbox"), "--setup empties the inbox");
}

void poll_waits_until_a_message_arrives() {
  Home home;
  make_identity(home, "eve", 0);
  os::Command listener = tool_command(home);
  listener.args = {"poll", "eve", "listen", "--once", "--pulse-interval", "60"};
  listener.timeout = std::chrono::seconds(20);
  os::ProcessResult heard;
  std::thread listening([&] { heard = run(listener, "failed to run quorl poll"); });

  // The listener is up once its record names its pid instead of the fixture's 0.
  const fs::path info = home.identity("eve") / "info.json";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (read_text(info).find(R"("pid":0,)") != std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  os::Command sender = tool_command(home);
  sender.args = {"send", "eve", "wake up"};
  const os::ProcessResult sent = run(sender, "failed to run quorl send");
  listening.join();

  harness::check_eq(exit_code_of(sent), 0, sent.err);
  harness::check_eq(exit_code_of(heard), 0, heard.err);
  require_contains(heard.out, "MESSAGE_TRIGGER 1", "listener stdout");
  require_contains(heard.out, "wake up", "listener stdout");
  require_lacks(heard.out, "PULSE_TRIGGER", "listener stdout");
}

const harness::Registration tests{
    harness::test("quorl::handoff_rules_end_to_end", handoff_rules_end_to_end),
    harness::test("quorl::refused_input_touches_no_file", refused_input_touches_no_file),
    harness::test("quorl::listener_guard_end_to_end", listener_guard_end_to_end),
    harness::test("quorl::send_read_poll_round_trip", send_read_poll_round_trip),
    harness::test("quorl::poll_waits_until_a_message_arrives", poll_waits_until_a_message_arrives),
};

}  // namespace
