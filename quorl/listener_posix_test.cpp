// A running listener: ended by a signal it releases its record first; while it waits it
// reads no message body twice. `list` reads none.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

/// `quorl poll me listen` (pulse 600 s) in `home`, running on a thread of this process
/// until stop().
class RunningListener {
 public:
  /// Starts `quorl poll me listen` with a pulse far away, and `extra` options.
  RunningListener(const driver::Sandbox& home, const fs::path& identity, std::chrono::seconds limit,
                  const std::vector<std::string>& extra = {})
      : command_(driver::built_tool_command(home.path())) {
    command_.args = {"poll", "me", "listen", "--pulse-interval", "600"};
    command_.args.insert(command_.args.end(), extra.begin(), extra.end());
    command_.timeout = limit;
    thread_ =
        std::thread([this] { heard_ = driver::run_tool(command_, "failed to run quorl poll"); });
    pid_ = driver::registered_pid(identity / "info.json");
  }
  ~RunningListener() {
    if (thread_.joinable()) stop("KILL");
  }
  RunningListener(const RunningListener&) = delete;
  RunningListener& operator=(const RunningListener&) = delete;

  /// The listener's process id once it registered; empty when it never did.
  const std::string& pid() const { return pid_; }
  /// Sends the signal `name` (as kill(1) spells it) when the listener registered, and
  /// returns how the listener ended.
  const driver::ToolResult& stop(const std::string& name) {
    if (!pid_.empty()) {
      os::Command kill;
      kill.program = "/bin/sh";
      kill.args = {"-c", "kill -" + name + " " + pid_};
      driver::run_tool(kill, "failed to run kill");
    }
    return wait();
  }
  /// Waits until the listener ends by itself (or its time limit ends it).
  const driver::ToolResult& wait() {
    thread_.join();
    return heard_;
  }

 private:
  os::Command command_;
  driver::ToolResult heard_;
  std::thread thread_;
  std::string pid_;
};

void a_signal_releases_the_record() {
  struct Row {
    const char* name;
    int number;
  };
  const std::vector<Row> rows = {
      {"HUP", SIGHUP},   {"INT", SIGINT},   {"QUIT", SIGQUIT}, {"TERM", SIGTERM},
      {"PIPE", SIGPIPE}, {"USR1", SIGUSR1}, {"ALRM", SIGALRM},
  };
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
    RunningListener listener(home, identity, std::chrono::seconds(30));
    const driver::ToolResult& heard = listener.stop(row.name);
    harness::check(!listener.pid().empty(), std::string(row.name) + ": the listener registered");
    driver::check_exit_eq(heard, 128 + row.number,
                          std::string("SIG") + row.name + "; stderr: " + heard.stderr_bytes);
    const std::string record = read_text(identity / "info.json");
    driver::require_contains(record, R"("pid":0,)", row.name);
    driver::require_contains(record, R"("state":"idle")", row.name);
  }
}

// Bytes the process `pid` has read so far (rchar of /proc/{pid}/io, which counts every
// read call, whatever it read from).
std::uint64_t bytes_read(const std::string& pid) {
  std::ifstream io("/proc/" + pid + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  harness::fail("no rchar in /proc/" + pid + "/io");
}

constexpr std::size_t big_message = 2 * 1024 * 1024;

// A listener waiting with two big messages reported: every wake-up looks at the inbox and
// its record again, but reads neither body. Files whose names start with "." (no
// messages) written into the inbox wake it.
void an_idle_listener_reads_each_body_once() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
  driver::write_fixture(identity / "inbox" / "a.msg", std::string(big_message, 'a'));
  driver::write_fixture(identity / "inbox" / "b.msg", std::string(big_message, 'b'));
  RunningListener listener(home, identity, std::chrono::seconds(60));
  const std::string pid = listener.pid();
  std::uint64_t reported = 0;
  std::uint64_t later = 0;
  if (!pid.empty()) {
    // Both bodies once, for the report; then at least 30 more wake-ups, each of which
    // reads the record (over 100 bytes) again.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((reported = bytes_read(pid)) < 2 * big_message &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int wake = 0; (later = bytes_read(pid)) < reported + 30 * 100 &&
                       std::chrono::steady_clock::now() < give_up;
         ++wake) {
      driver::write_fixture(identity / "inbox" / (".wake-" + std::to_string(wake)), "");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const driver::ToolResult& heard = listener.stop("TERM");
  harness::check(!pid.empty(), "the listener registered");
  harness::check(reported >= 2 * big_message, "the listener read both bodies");
  harness::check(later >= reported + 30 * 100, "the listener looked again on each wake-up");
  harness::check(later - reported < big_message,
                 "bytes read while idle: " + std::to_string(later - reported));
  driver::require_contains(heard.stdout_bytes, "MESSAGE_TRIGGER 2", "stdout");
}

// An inbox removed while the listener waits, or even between its registration and its
// first look at the inbox, is made again at once, watched, and a message sent to it then
// is reported long before the pulse (the listener, with --once, ends at that report, or at
// its time limit when the new inbox is not watched). Leftovers of dead writers, which the
// listener removes after registering, hold it in that gap long enough for the removal to
// come first.
void a_removed_inbox_is_made_again() {
  struct Row {
    const char* when;
    int leftovers;
    std::chrono::milliseconds pause;
  };
  const std::vector<Row> rows = {
      {"while waiting", 0, std::chrono::milliseconds(300)},
      {"before the first look", 20000, std::chrono::milliseconds(0)},
  };
  for (const Row& row : rows) {
    // A stalled test thread can miss the gap; that try proves nothing, so it is made again.
    for (int attempt = 1;; ++attempt) {
      const driver::Sandbox home = driver::make_temp_dir();
      const fs::path identity =
          driver::make_identity(home.path(), driver::listener_record("me", 0));
      for (int i = 0; i < row.leftovers; ++i)
        driver::write_fixture(identity / (".msg.1073741823.0.left" + std::to_string(i)), "");
      RunningListener listener(home, identity, std::chrono::seconds(60), {"--once"});
      bool remade = false;
      if (!listener.pid().empty()) {
        std::this_thread::sleep_for(row.pause);
        fs::remove_all(identity / "inbox");
        // Leftovers still there: the listener had not looked at the inbox yet.
        int left = 0;
        for (const auto& entry : fs::directory_iterator(identity))
          left += entry.path().filename().string().starts_with(".msg.") ? 1 : 0;
        if (row.leftovers > 0 && left == 0) {
          harness::check(attempt < 5, "the inbox went before the first look in one of 5 tries");
          continue;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(remade = fs::is_directory(identity / "inbox")) &&
               std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        os::Command send = driver::built_tool_command(home.path());
        send.args = {"send", "me", "after the removal"};
        driver::run_tool(send, "failed to run quorl send");
      }
      const driver::ToolResult& heard = listener.wait();
      const std::string when = std::string(row.when) + "; stderr: " + heard.stderr_bytes;
      harness::check(!listener.pid().empty(), "the listener registered " + when);
      harness::check(remade, "the listener made the inbox again, removed " + when);
      driver::require_contains(heard.stderr_bytes,
                               "was removed or moved away; listening on a new one", row.when);
      driver::require_contains(heard.stdout_bytes, "after the removal", row.when);
      break;
    }
  }
}

// `list` counts the waiting messages without reading them. The shell's own count of bytes
// read includes the children it has waited for.
void list_reads_no_body() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
  driver::write_fixture(identity / "inbox" / "a.msg", std::string(big_message, 'a'));
  os::Command command = driver::built_tool_command(home.path());
  command.program = "/bin/sh";
  command.args = {"-c",
                  "rchar() { while read k v; do [ \"$k\" = rchar: ] && echo \"$v\"; done < "
                  "/proc/$$/io; }; a=$(rchar); \"$Q\" list; b=$(rchar); echo \"read=$((b - a))\""};
  command.set_env("Q", driver::path_text(driver::built_tool().program));
  const driver::ToolResult result = driver::run_tool(command, "failed to run quorl list");
  driver::require_contains(result.stdout_bytes, "1 message waiting", "stdout");
  const std::size_t at = result.stdout_bytes.find("read=");
  harness::check(at != std::string::npos, "the shell counted: " + result.stdout_bytes);
  const std::uint64_t read = std::stoull(result.stdout_bytes.substr(at + 5));
  harness::check(read < big_message / 2, "bytes read by list: " + std::to_string(read));
}

const harness::Registration tests{
    harness::test("quorl::listener::an_idle_listener_reads_each_body_once",
                  an_idle_listener_reads_each_body_once),
    harness::test("quorl::listener::list_reads_no_body", list_reads_no_body),
    harness::test("quorl::listener::a_removed_inbox_is_made_again", a_removed_inbox_is_made_again),
    harness::test("quorl::listener::a_signal_releases_the_record", a_signal_releases_the_record),
};

}  // namespace
