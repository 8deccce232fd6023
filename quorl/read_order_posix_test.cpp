// The order in which messages come out. `quorl read` writes each message out before it
// reads the next, so where standard output and standard error go to one place (one pipe
// for both, through /bin/sh), a "skipping" note stands between the messages it was met
// between, also while the output is a pipe the C library would otherwise hold back. And
// the messages one sender sent one after another come out in that order, to a reader and
// to the listener, while other senders send at the same time.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

void read_keeps_notes_between_the_messages() {
  struct Row {
    Texts args;
    Texts in_order;  // in the one stream, in this order
  };
  const std::string note = "quorl: skipping inbox/2-long.msg: ";
  // clang-format off
  const std::vector<Row> rows = {
      {{"read", "me", "--keep"}, {"\none\n", note, "\nthree\n"}},
      {{"read", "me", "--keep", "--json"}, {"\"body\":\"one\"", note, "\"body\":\"three\""}},
      {{"read", "me"}, {"\none\n", note, "\nthree\n"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    const fs::path inbox = me / "inbox";
    driver::write_fixture(inbox / "1-one.msg", "one");
    // Longer than a message may be (and sparse, so it costs nothing): skipped.
    driver::write_fixture(inbox / "2-long.msg", "");
    fs::resize_file(inbox / "2-long.msg", quorl::max_message_bytes + 1);
    driver::write_fixture(inbox / "3-three.msg", "three");
    // Oldest first by modification time.
    const fs::file_time_type now = fs::last_write_time(inbox / "3-three.msg");
    fs::last_write_time(inbox / "1-one.msg", now - std::chrono::hours(2));
    fs::last_write_time(inbox / "2-long.msg", now - std::chrono::hours(1));

    os::Command command = driver::isolated_tool_command(driver::built_tool(), home.path());
    command.program = "/bin/sh";
    command.args = {"-c", "exec \"$0\" \"$@\" 2>&1",
                    driver::path_text(driver::built_tool().program)};
    command.args.insert(command.args.end(), row.args.begin(), row.args.end());
    const driver::ToolResult result = driver::run_tool(command, "cannot run /bin/sh");
    std::string label = "quorl";
    for (const std::string& arg : row.args) {
      label += " " + arg;
    }
    driver::check_exit_eq(result, quorl::exit_ok, label + ": " + result.stdout_text());
    harness::check_eq(result.stderr_bytes, std::string(), label + ": all went to one stream");
    std::size_t at = 0;
    for (const std::string& text : row.in_order) {
      at = result.stdout_bytes.find(text, at);
      harness::check(at != std::string::npos,
                     label + ": " + text + " in its place:\n" + result.stdout_text());
    }
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// The bodies "s{sender}-{n}" in `output`, in the order they come, by sender.
std::map<int, std::vector<int>> sequences(const std::string& output) {
  std::map<int, std::vector<int>> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    int sender = 0;
    int n = 0;
    char end = 0;
    if (line.starts_with("s") && std::sscanf(line.c_str(), "s%d-%d%c", &sender, &n, &end) == 2) {
      found[sender].push_back(n);
    }
  }
  return found;
}

std::size_t count_of(const std::map<int, std::vector<int>>& found) {
  std::size_t count = 0;
  for (const auto& [sender, numbers] : found) {
    count += numbers.size();
  }
  return count;
}

// Eight senders each send a numbered sequence, one `quorl send` after the other, while a
// reader reads again and again, or a listener listens. Each sender's messages come out
// in the order it sent them, every one once. A pass over a directory that files are
// renamed into meanwhile may miss one and find another renamed in after it; an inbox
// padded with 50,000 files that are no messages (their names start with ".") makes each
// pass take about as long as a send, so a pass meets two sends of one sender often.
void one_senders_messages_come_in_its_order() {
  constexpr int senders = 8;
  constexpr int per_sender = 40;
  constexpr int padding = 50'000;
  for (const std::string consumer : {"read", "poll"}) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), driver::listener_record("me", 0));
    for (int i = 0; i < padding; ++i) {
      std::ofstream(me / "inbox" / (".pad-" + std::to_string(i)));
    }
    const fs::path heard = home.path() / "heard";
    // Declared before the threads that write them, and the threads join as they go: a
    // check that fails half-way waits for them (each run has its time limit) instead of
    // ending the program.
    driver::ToolResult listened;
    std::optional<std::jthread> listener;
    std::string pid;
    if (consumer == "poll") {
      os::Command command = driver::shell_command(
          home.path(), R"(exec "$Q" poll me listen --pulse-interval 600 > "$T/heard")",
          driver::built_tool().program);
      command.timeout = std::chrono::seconds(120);
      // The command is the thread's own: this block ends while the listener runs.
      listener.emplace([&listened, command] {
        listened = driver::run_tool(command, "failed to run quorl poll");
      });
      pid = driver::registered_pid(me / "info.json");
      harness::check(!pid.empty(), "the listener registered");
    }

    std::atomic<int> sending{senders};
    std::vector<driver::ToolResult> sent(senders);
    std::vector<std::jthread> threads;
    for (int k = 0; k < senders; ++k) {
      threads.emplace_back([&, k] {
        os::Command command = driver::shell_command(
            home.path(),
            "i=0; while [ $i -lt " + std::to_string(per_sender) + " ]; do \"$Q\" send me \"s" +
                std::to_string(k) + "-$i\" > /dev/null || exit 1; i=$((i + 1)); done",
            driver::built_tool().program);
        command.timeout = std::chrono::seconds(120);
        // Not on the case's thread: a run that fails is kept as its message.
        try {
          sent[static_cast<std::size_t>(k)] = driver::run_tool(command, "failed to run sh");
        } catch (const harness::Failure& failure) {
          sent[static_cast<std::size_t>(k)].stderr_bytes = failure.message;
        }
        --sending;
      });
    }
    std::string output;
    if (consumer == "read") {
      // Reads while the senders send, and once more after they are done.
      for (bool last = false; !last;) {
        last = sending == 0;
        output += driver::run_built_tool(home.path(), {"read", "me"}).stdout_bytes;
      }
    }
    for (std::jthread& thread : threads) {
      thread.join();
    }
    for (const driver::ToolResult& result : sent) {
      driver::check_exit_eq(result, 0, "a sender: " + result.stderr_bytes);
    }
    if (listener) {
      // Until the listener has reported every message, or a minute has passed.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (count_of(sequences(read_text(heard))) < std::size_t{senders * per_sender} &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      os::Command stop;
      stop.program = "/bin/sh";
      stop.args = {"-c", "kill -TERM " + pid};
      driver::run_tool(stop, "failed to run kill");
      listener->join();
      driver::check_exit_eq(listened, 128 + 15, "the listener: " + listened.stderr_bytes);
      output = read_text(heard);
    }

    const std::map<int, std::vector<int>> found = sequences(output);
    int out_of_order = 0;
    std::string example;
    for (const auto& [sender, numbers] : found) {
      for (std::size_t i = 1; i < numbers.size(); ++i) {
        if (numbers[i] <= numbers[i - 1]) {
          ++out_of_order;
          example = "s" + std::to_string(sender) + "-" + std::to_string(numbers[i]) + " after s" +
                    std::to_string(sender) + "-" + std::to_string(numbers[i - 1]);
        }
      }
    }
    harness::check_eq(out_of_order, 0, consumer + ": messages after a later one; e.g. " + example);
    harness::check_eq(count_of(found), std::size_t{senders * per_sender},
                      consumer + ": messages that came out");
  }
}

const harness::Registration tests{
    harness::test("quorl::read::order::notes_stand_between_the_messages",
                  read_keeps_notes_between_the_messages),
    harness::test("quorl::read::order::one_senders_messages_come_in_its_order",
                  one_senders_messages_come_in_its_order),
};

}  // namespace
