// Several quorl processes on one identity at the same time: every message is delivered
// exactly once between concurrent readers.
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "quorl/store.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// How often each "body-N" line appears in `outputs`.
std::map<std::string, int> body_counts(const std::vector<std::string>& outputs) {
  std::map<std::string, int> counts;
  for (const std::string& out : outputs) {
    std::size_t at = 0;
    // The leading newline ties a match to the start of a line. In "\nbody-1\nbody-2\n" the first
    // match is at 0 and ends at 7, giving "body-1"; searching again from 7 lets that same newline
    // open the next match. A last line without a newline makes `end` npos, which takes the rest of
    // the text and ends the loop.
    while ((at = out.find("\nbody-", at)) != std::string::npos) {
      const std::size_t end = out.find('\n', at + 1);
      ++counts[out.substr(at + 1, end - at - 1)];
      at = end;
    }
  }
  return counts;
}

// Fills one inbox, then lets 2 and later 8 `read` processes empty it together. Each round gets its
// own home, so nothing is carried over from the round before.
void concurrent_readers_deliver_each_message_once() {
  constexpr int messages = 1000;
  for (int readers : {2, 8}) {
    const driver::Sandbox home = driver::make_temp_dir();
    driver::make_identity(home.path(), driver::listener_record("me", 0));
    {
      // These handles live in a block of their own and are gone before the first reader starts.
      const os::Dir quorlery = *quorl::open_quorlery(driver::data_dir(home.path()));
      const quorl::Identity me = *quorl::Identity::open(quorlery, "me");
      const os::Dir inbox = *me.open_inbox();
      for (int i = 0; i < messages; ++i) {
        me.deliver(inbox, "body-" + std::to_string(i));
      }
    }
    // Sized before the threads start and never resized: each thread writes only its own element,
    // so no lock is needed.
    std::vector<driver::ToolResult> results(static_cast<std::size_t>(readers));
    std::vector<std::thread> threads;
    for (std::size_t r = 0; r < results.size(); ++r) {
      threads.emplace_back([&home, &results, r] {
        os::Command command = driver::built_tool_command(home.path());
        command.args = {"read", "me"};
        command.timeout = std::chrono::seconds(120);
        // Not on the case's thread: a run that fails is kept as its message, for the
        // checks after the join.
        try {
          results[r] = driver::run_tool(command, "failed to run quorl read");
        } catch (const harness::Failure& failure) {
          results[r].stderr_bytes = failure.message;
        }
      });
    }
    // The results are read only after every join, when no thread can still write to them.
    for (std::thread& thread : threads) {
      thread.join();
    }
    std::vector<std::string> outputs;
    for (const driver::ToolResult& result : results) {
      driver::check_exit_eq(result, 0, result.stderr_bytes);
      // The added newline lets body_counts() find a body on the very first line.
      outputs.push_back("\n" + result.stdout_bytes);
    }
    const std::map<std::string, int> counts = body_counts(outputs);
    // Duplicates and losses are checked apart: the map's size counts distinct bodies, so one
    // message lost and another shown twice gives 999 and one duplicate.
    int duplicated = 0;
    for (const auto& [body, count] : counts) {
      if (count > 1) ++duplicated;
    }
    const std::string label = std::to_string(readers) + " readers";
    harness::check_eq(duplicated, 0, label + ": messages shown twice");
    harness::check_eq(static_cast<int>(counts.size()), messages, label + ": messages shown");
    harness::check(fs::is_empty(driver::identity_dir(home.path(), "me") / "inbox"),
                   label + ": inbox empty");
    harness::check(fs::is_empty(driver::identity_dir(home.path(), "me") / "claimed"),
                   label + ": no claim left");
  }
}

const harness::Registration tests{
    harness::test("quorl::race::concurrent_readers_deliver_each_message_once",
                  concurrent_readers_deliver_each_message_once),
};

}  // namespace
