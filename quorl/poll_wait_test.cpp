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
#include "tool_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl::fixtures;

struct Row {
  const char* name;
  /// What happens while the listener waits in `home`.
  std::function<void(const Home& home)> act;
  std::vector<const char*> out;  ///< texts the listener's standard output must hold
  std::vector<const char*> err;  ///< texts its standard error must hold
  /// What is done once the listener has ended, if anything.
  std::function<void(const Home& home)> after = nullptr;
};

/// A second listener, run by a thread of its own.
struct Successor {
  std::thread thread;
  os::ProcessResult took;
};

void a_waiting_listener_wakes_for_what_concerns_it() {
  const auto successor = std::make_shared<Successor>();
  const std::vector<Row> rows = {
      {"a message written into the inbox by another program",
       [](const Home& home) { write_file(home.identity("me") / "inbox" / "x.msg", "from afar"); },
       {"MESSAGE_TRIGGER 1", "from afar"},
       {}},
      {"another listener taking the identity over",
       [successor](const Home& home) {
         // A handoff child takes over. It waits (`--once`) for a message, sent only once
         // the first listener has ended, so that it holds the identity however long the
         // first one takes to notice.
         os::Command command = tool_command(home);
         command.args = {"poll", "me", "listen", "--once", "--pulse-interval", "3600"};
         command.set_env("QUORL_HANDOFF_CHILD", "1");
         command.timeout = std::chrono::seconds(60);
         successor->thread = std::thread(
             [successor, command] { successor->took = run(command, "failed to run quorl poll"); });
       },
       {},
       {"took me over; this listener ends"},
       [successor](const Home& home) {
         os::Command send = tool_command(home);
         send.args = {"send", "me", "you are it"};
         // Joined however the send goes; a successor that gets no message ends at its
         // time-out.
         os::ProcessResult sent;
         try {
           sent = run(send, "failed to run quorl send");
         } catch (...) {
           successor->thread.join();
           throw;
         }
         successor->thread.join();
         harness::check_eq(exit_code_of(sent), 0, "quorl send; stderr: " + sent.err);
         harness::check_eq(exit_code_of(successor->took), 0,
                           "the successor; stderr: " + successor->took.err);
         require_contains(successor->took.out, "you are it", "the successor");
       }},
  };
  for (const Row& row : rows) {
    Home home;
    const fs::path identity = make_identity(home, "me", 0);
    os::Command listener = tool_command(home);
    listener.args = {"poll", "me", "listen", "--once", "--pulse-interval", "3600"};
    os::ProcessResult heard;
    std::thread listening([&] { heard = run(listener, "failed to run quorl poll"); });
    const std::string pid = registered_pid(identity / "info.json");
    if (!pid.empty()) {
      // Long enough to be waiting by now; were it not yet, the row still holds, as the
      // listener looks at the inbox and its record before it first waits.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      row.act(home);
    }
    listening.join();
    if (row.after && !pid.empty()) row.after(home);
    harness::check(!pid.empty(), std::string(row.name) + ": the listener registered");
    harness::check_eq(exit_code_of(heard), 0, std::string(row.name) + "; stderr: " + heard.err);
    for (const char* text : row.out)
      require_contains(heard.out, text, row.name);
    for (const char* text : row.err)
      require_contains(heard.err, text, row.name);
  }
}

const harness::Registration tests{
    harness::test("quorl::poll_wait::a_waiting_listener_wakes_for_what_concerns_it",
                  a_waiting_listener_wakes_for_what_concerns_it),
};

}  // namespace
