// A listener that waits for its inbox: what happens meanwhile wakes it. Each row starts a
// listener (`--once`, and a pulse far beyond the run's time-out, so that only the row's
// own event can end it in time), lets it settle into its wait, does one thing and checks
// how the listener ended. A message sent by `quorl send` is tool_test.cpp's
// poll_waits_until_a_message_arrives; a stop signal, listener_posix_test.cpp's
// a_signal_releases_the_record.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* name;
  /// What happens while the listener waits in `home`.
  std::function<void(const driver::Sandbox& home)> act;
  std::vector<const char*> out;  ///< texts the listener's standard output must hold
  std::vector<const char*> err;  ///< texts its standard error must hold
  /// What is done once the listener has ended, if anything.
  std::function<void(const driver::Sandbox& home)> after = nullptr;
};

/// A second listener, run by a thread of its own.
struct Successor {
  std::thread thread;
  driver::ToolResult took;
};

void a_waiting_listener_wakes_for_what_concerns_it() {
  const auto successor = std::make_shared<Successor>();
  const std::vector<Row> rows = {
      {"a message written into the inbox by another program",
       [](const driver::Sandbox& home) {
         driver::write_fixture(driver::identity_dir(home.path(), "me") / "inbox" / "x.msg",
                               "from afar");
       },
       {"MESSAGE_TRIGGER 1", "from afar"},
       {}},
      {"another listener taking the identity over",
       [successor](const driver::Sandbox& home) {
         // A handoff child takes over. It waits (`--once`) for a message, sent only once
         // the first listener has ended, so that it holds the identity however long the
         // first one takes to notice.
         os::Command command = driver::built_tool_command(home.path());
         command.args = {"poll", "me", "listen", "--once", "--pulse-interval", "3600"};
         command.set_env("QUORL_HANDOFF_CHILD", "1");
         command.timeout = std::chrono::seconds(60);
         successor->thread = std::thread([successor, command] {
           successor->took = driver::run_tool(command, "failed to run quorl poll");
         });
       },
       {},
       {"took me over; this listener ends"},
       [successor](const driver::Sandbox& home) {
         os::Command send = driver::built_tool_command(home.path());
         send.args = {"send", "me", "you are it"};
         // Joined however the send goes; a successor that gets no message ends at its
         // time-out.
         driver::ToolResult sent;
         try {
           sent = driver::run_tool(send, "failed to run quorl send");
         } catch (...) {
           successor->thread.join();
           throw;
         }
         successor->thread.join();
         driver::check_exit_eq(sent, 0, "quorl send; stderr: " + sent.stderr_bytes);
         driver::check_exit_eq(successor->took, 0,
                               "the successor; stderr: " + successor->took.stderr_bytes);
         driver::require_contains(successor->took.stdout_bytes, "you are it", "the successor");
       }},
  };
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
    os::Command listener = driver::built_tool_command(home.path());
    listener.args = {"poll", "me", "listen", "--once", "--pulse-interval", "3600"};
    driver::ToolResult heard;
    std::thread listening([&] { heard = driver::run_tool(listener, "failed to run quorl poll"); });
    const std::string pid = driver::registered_pid(identity / "info.json");
    if (!pid.empty()) {
      // Long enough to be waiting by now; were it not yet, the row still holds, as the
      // listener looks at the inbox and its record before it first waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      row.act(home);
    }
    listening.join();
    if (row.after && !pid.empty()) row.after(home);
    harness::check(!pid.empty(), std::string(row.name) + ": the listener registered");
    driver::check_exit_eq(heard, 0, std::string(row.name) + "; stderr: " + heard.stderr_bytes);
    for (const char* text : row.out)
      driver::require_contains(heard.stdout_bytes, text, row.name);
    for (const char* text : row.err)
      driver::require_contains(heard.stderr_bytes, text, row.name);
  }
}

const harness::Registration tests{
    harness::test("quorl::poll_wait::a_waiting_listener_wakes_for_what_concerns_it",
                  a_waiting_listener_wakes_for_what_concerns_it),
};

}  // namespace
