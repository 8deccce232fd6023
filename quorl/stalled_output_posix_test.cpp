// A listener or reader whose standard output is a FIFO nobody reads still answers a stop
// request (SIGTERM, SIGINT, SIGHUP): it does not stay blocked in its write, and it leaves
// the identity as it should be, the record released and no message left claimed.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/handle.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int message_count = 30;
constexpr std::size_t message_bytes = 10000;

std::size_t entries_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
    ++n;
  return n;
}

// How many whole messages of message_bytes `text` holds (a message cut off at the end does
// not count).
std::size_t whole_messages(const std::string& text) {
  std::size_t count = 0;
  std::size_t at = 0;
  const std::string tail = " (" + std::to_string(message_bytes) + " bytes) ---\n";
  for (;;) {
    const std::size_t header_end = text.find(tail, at);
    if (header_end == std::string::npos) break;
    const std::size_t body = header_end + tail.size();
    if (text.size() < body + message_bytes + 1) break;
    ++count;
    at = body + message_bytes + 1;
  }
  return count;
}

void a_stop_request_ends_a_write_nobody_reads() {
  struct Row {
    const char* label;
    const char* command;
    const char* signal;
    int status;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"poll, SIGTERM", "poll me listen --pulse-interval 600", "TERM", 128 + 15},
      {"poll, SIGINT", "poll me listen --pulse-interval 600", "INT", 128 + 2},
      {"read, SIGTERM", "read me", "TERM", 128 + 15},
      {"read, SIGHUP", "read me", "HUP", 128 + 1},
      {"read --keep, SIGTERM", "read me --keep", "TERM", 128 + 15},
  };
  // clang-format on
  for (const Row& row : rows) {
    const std::string label = row.label;
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    for (int i = 0; i < message_count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%02d.msg", i);
      driver::write_fixture(me / "inbox" / name, std::string(message_bytes, 'x'));
    }
    const fs::path fifo = home.path() / "out";
    harness::check(::mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
    // Open for reading first, without waiting for a writer, and never read until the end.
    const os::UniqueHandle reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    harness::check(reader.valid(), "open the FIFO");

    const fs::path pid_file = home.path() / "pid";
    os::Command command = driver::built_tool_command(home.path());
    command.program = "/bin/sh";
    command.args = {"-c", "echo $$ > \"$P\"; exec \"$Q\" " + std::string(row.command) + " > \"$F\"",
                    "sh"};
    command.set_env("Q", driver::path_text(driver::built_tool().program))
        .set_env("P", driver::path_text(pid_file))
        .set_env("F", driver::path_text(fifo));
    // A tool that stays blocked is ended after a while, and the row fails.
    command.timeout = std::chrono::seconds(60);
    driver::ToolResult result;
    std::thread running([&] { result = driver::run_tool(command, "cannot run /bin/sh"); });

    // Stalled: the FIFO holds much (a pipe takes 64 KiB at most, less when writes leave
    // its pages part-filled) and has held the same for a while: the tool waits on it.
    int held = 0;
    int unchanged = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (unchanged < 30 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int now = 0;
      if (::ioctl(reader.get(), FIONREAD, &now) != 0) now = 0;
      unchanged = now == held && now >= 32768 ? unchanged + 1 : 0;
      held = now;
    }
    std::string pid = os::read_file_if_exists(pid_file).value_or("");
    while (!pid.empty() && pid.back() == '\n')
      pid.pop_back();
    os::Command kill;
    kill.program = "/bin/sh";
    kill.args = {"-c", "kill -" + std::string(row.signal) + " " + pid};
    driver::run_tool(kill, "cannot run kill");
    running.join();
    harness::check(unchanged == 30, label + ": the FIFO filled up (" + std::to_string(held) + ")");

    // What the FIFO holds now, all of it.
    ::fcntl(reader.get(), F_SETFL, 0);
    std::string shown;
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
      shown.append(buffer, static_cast<std::size_t>(n));

    driver::check_exit_eq(result, row.status, label + ": " + result.stderr_text());
    harness::check_eq(entries_in(me / "claimed"), std::size_t{0}, label + ": nothing claimed");
    const std::string record = os::read_file(me / "info.json");
    driver::require_lacks(record, "\"state\":\"listener\"", label + ": the record is released");
    const std::size_t waiting = entries_in(me / "inbox");
    if (std::string(row.command) == "read me") {
      harness::check_eq(waiting + whole_messages(shown), std::size_t{message_count},
                        label + ": every message is either shown whole or waiting");
    } else {
      harness::check_eq(waiting, std::size_t{message_count}, label + ": every message waits");
    }
  }
}

const harness::Registration tests{
    harness::test("quorl::stalled::a_stop_request_ends_a_write_nobody_reads",
                  a_stop_request_ends_a_write_nobody_reads),
};

}  // namespace
