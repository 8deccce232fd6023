// Two polls of one identity started at the same instant, 200 times over: each time exactly
// one registers and listens, the other reports the duplicate. A listener here never ends
// by itself (no --once, a long pulse), so the two always overlap however slowly they
// start; once one of a pair has ended, the test ends the other by SIGTERM.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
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

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The pid of the listener the record names, empty when it names none.
std::string listener_pid(const fs::path& info) {
  const std::string record = read_text(info);
  const std::size_t at = record.find(R"("pid":)");
  if (at == std::string::npos || record.find(R"("state":"listener")") == std::string::npos) {
    return {};
  }
  std::string pid = record.substr(at + 6, record.find(',', at) - at - 6);
  return pid == "0" ? std::string() : pid;
}

struct Pair {
  const driver::Sandbox home = driver::make_temp_dir();
  driver::ToolResult results[2];
  std::atomic<int> ended{0};
  bool stopped = false;
};

void simultaneous_polls_register_one_listener() {
  constexpr int pairs = 200;
  constexpr int pairs_per_batch = 25;
  int both = 0;
  int other = 0;
  std::string example;
  for (int batch = 0; batch < pairs / pairs_per_batch; ++batch) {
    std::vector<std::unique_ptr<Pair>> batch_pairs;
    for (int i = 0; i < pairs_per_batch; ++i) {
      batch_pairs.push_back(std::make_unique<Pair>());
    }
    std::latch start(2 * pairs_per_batch);
    std::vector<std::thread> threads;
    for (const std::unique_ptr<Pair>& pair : batch_pairs) {
      for (driver::ToolResult& result : pair->results) {
        threads.emplace_back([&start, &pair = *pair, &result] {
          os::Command command = driver::built_tool_command(pair.home.path());
          command.args = {"poll", "race", "listen", "--pulse-interval", "3600"};
          command.timeout = std::chrono::seconds(120);
          start.arrive_and_wait();
          // Not on the case's thread: a run that fails is kept as its message.
          try {
            result = driver::run_tool(command, "failed to run quorl poll");
          } catch (const harness::Failure& failure) {
            result.stderr_bytes = failure.message;
          }
          ++pair.ended;
        });
      }
    }
    // Once one of a pair has ended, the other is a listener that waits to be stopped.
    std::size_t stopped = 0;
    while (stopped < batch_pairs.size()) {
      for (const std::unique_ptr<Pair>& pair : batch_pairs) {
        if (pair->stopped || pair->ended == 0) continue;
        if (pair->ended == 1) {
          const std::string pid =
              listener_pid(driver::identity_dir(pair->home.path(), "race") / "info.json");
          if (pid.empty()) continue;  // still registering: look again
          os::Command stop;
          stop.program = "/bin/sh";
          stop.args = {"-c", "kill -TERM " + pid};
          driver::run_tool(stop, "failed to run kill");
        }
        pair->stopped = true;
        ++stopped;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    for (const std::unique_ptr<Pair>& pair : batch_pairs) {
      int listened = 0;
      int refused = 0;
      for (const driver::ToolResult& result : pair->results) {
        // A listener stopped by the test ends with 128 + SIGTERM.
        const bool listener = result.exit_code == 128 + 15;
        const bool duplicate = result.exit_code == 1 &&
                               result.stderr_bytes.find("DUPLICATE: race") != std::string::npos;
        listened += listener ? 1 : 0;
        refused += duplicate ? 1 : 0;
        if (!listener && !duplicate)
          example = "exit code " + result.code_text() + ": " + result.stderr_bytes;
      }
      // Neither refused: both registered (one may have seen the other take over).
      if (refused == 0) ++both;
      if (listened != 1 || refused != 1) ++other;
    }
  }
  harness::check_eq(both, 0, "pairs in which both registered; e.g. " + example);
  harness::check_eq(other, 0,
                    "pairs without exactly one listener and one duplicate; e.g. " + example);
}

const harness::Registration tests{
    harness::test("quorl::race::simultaneous_polls_register_one_listener",
                  simultaneous_polls_register_one_listener),
};

}  // namespace
