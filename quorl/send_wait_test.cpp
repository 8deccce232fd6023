// `send --wait SECONDS` through the built tool: a send started before the listener has
// created the identity delivers once it has; one whose time runs out fails as a send to
// an unknown name does.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

void send_waits_for_the_listener_to_create_the_identity() {
  const driver::Sandbox home = driver::make_temp_dir();
  driver::ToolResult sent;
  std::thread sending([&] {
    sent = driver::run_built_tool(home.path(), {"send", "--wait", "25", "alice", "early bird"});
  });
  // The waiting send makes the directory it watches; only then does the listener come.
  const fs::path quorlery = driver::data_dir(home.path()) / "quorlery";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(quorlery) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const driver::ToolResult polled = driver::run_built_tool(
      home.path(), {"poll", "alice", "listen", "--once", "--pulse-interval", "1"});
  sending.join();
  driver::check_exit_eq(polled, 0, "poll: " + polled.stderr_text());
  driver::check_exit_eq(sent, 0, "send --wait: " + sent.stderr_text());
  driver::require_contains(sent.stdout_text(), "Sent to alice", "send --wait");
  const driver::ToolResult read = driver::run_built_tool(home.path(), {"read", "alice", "--keep"});
  driver::require_contains(read.stdout_text(), "early bird", "the message arrived");
}

void send_wait_fails_as_before_once_the_time_is_up() {
  for (const std::string seconds : {"0", "1"}) {
    const driver::Sandbox home = driver::make_temp_dir();
    const driver::ToolResult result =
        driver::run_built_tool(home.path(), {"send", "--wait", seconds, "nobody", "hello"});
    driver::check_exit_eq(result, quorl::exit_failure, "--wait " + seconds);
    harness::check_eq(result.stderr_text(),
                      std::string("quorl: no quorl named \"nobody\": it exists once its listener "
                                  "has run poll\n"),
                      "--wait " + seconds + ": the error");
  }
}

const harness::Registration tests{
    harness::test("quorl::send_wait::waits_for_the_listener_to_create_the_identity",
                  send_waits_for_the_listener_to_create_the_identity),
    harness::test("quorl::send_wait::fails_as_before_once_the_time_is_up",
                  send_wait_fails_as_before_once_the_time_is_up),
};

}  // namespace
