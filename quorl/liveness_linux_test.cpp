// Whether a reader or a listener is alive is told by a lock the kernel drops when it ends,
// not by its process id: a process in another PID namespace (a container with its own
// /proc, here `unshare --pid --fork --mount-proc`) records an id that names another
// process outside, often 1. A reader killed while it writes a message leaves a claim
// that `list` counts as waiting and the listener reports; a live reader's claim, in
// whatever namespace, is never taken from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

std::size_t entries_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!driver::path_text(entry.path().filename()).starts_with(".")) ++n;
  }
  return n;
}

// Waits (a minute at most) until `ready` says yes; whether it did is returned.
bool settle(const std::function<bool()>& ready) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

driver::ToolResult run_shell(const driver::Sandbox& home, const std::string& script) {
  os::Command command = driver::shell_command(home.path(), script, driver::built_tool().program);
  command.timeout = std::chrono::seconds(120);
  return driver::run_tool(command, "cannot run /bin/sh");
}

// A process started through /bin/sh in the background, its pid (that of `exec`'s
// program) in "$T/pid", ended by `end()` with SIGKILL.
struct Background {
  const driver::Sandbox& home;
  driver::ToolResult result;
  std::thread running;

  Background(const driver::Sandbox& h, const std::string& script) : home(h) {
    running = std::thread(
        [this, script] { result = run_shell(home, "echo $$ > \"$T/pid\"; exec " + script); });
  }
  void end() {
    if (!running.joinable()) return;
    settle([&] { return fs::exists(home.path() / "pid"); });
    run_shell(home, "kill -KILL $(cat \"$T/pid\")");
    running.join();
  }
  ~Background() { end(); }
};

bool unshare_works(const driver::Sandbox& home) {
  return run_shell(home, "exec unshare --pid --fork --mount-proc true 2>/dev/null").exit_code == 0;
}

void a_reader_that_is_gone_gives_its_message_back() {
  struct Row {
    const char* label;
    const char* launch;  // runs `quorl read me` in the background, to the FIFO "$T/f"
    bool namespaced;
  };
  const std::vector<Row> rows = {
      {"a reader here", "\"$Q\" read me > \"$T/f\"", false},
      {"a reader in its own PID namespace",
       "unshare --pid --fork --kill-child=SIGKILL --mount-proc \"$Q\" read me > \"$T/f\"", true},
  };
  for (const Row& row : rows) {
    const std::string label = row.label;
    const driver::Sandbox home = driver::make_temp_dir();
    if (row.namespaced && !unshare_works(home)) {
      std::printf("note: unshare --pid is refused here; the namespace row did not run\n");
      continue;
    }
    const fs::path me = driver::make_identity(home.path(), {"me", "", "listen", 0, "", "idle"});
    // Longer than a pipe holds: the reader is held in its write, its claim taken.
    driver::write_fixture(me / "inbox" / "1-big.msg", std::string(300000, 'x'));
    const fs::path fifo = home.path() / "f";
    harness::check(::mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
    const os::UniqueHandle drain(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    harness::check(drain.valid(), "open the FIFO");

    Background reader(home, row.launch);
    harness::check(settle([&] { return entries_in(me / "claimed") == 1; }),
                   label + ": the reader claimed the message");

    // While it lives, its claim is its own, whatever namespace it is in.
    driver::ToolResult r = run_shell(home, "exec \"$Q\" read me");
    driver::check_exit_eq(r, 0, label + ": " + r.stderr_text());
    harness::check_eq(r.stdout_bytes, std::string(),
                      label + ": a live reader's claim is not taken");
    r = run_shell(home, "exec \"$Q\" list");
    driver::require_contains(r.stdout_bytes, "0 messages waiting", label + ": list while it lives");

    reader.end();
    r = run_shell(home, "exec \"$Q\" list");
    driver::require_contains(r.stdout_bytes, "1 message waiting",
                             label + ": list counts a gone reader's claim: " + r.stdout_bytes);
    r = run_shell(home, "exec \"$Q\" poll me listen --once --pulse-interval 600");
    driver::check_exit_eq(r, 0, label + ": " + r.stderr_text());
    driver::require_contains(r.stdout_bytes, "MESSAGE_TRIGGER 1\n--- 1-big.msg (300000 bytes) ---",
                             label + ": the listener reports it");
    r = run_shell(home, "exec \"$Q\" read me");
    driver::require_contains(r.stdout_bytes, "--- 1-big.msg (300000 bytes) ---",
                             label + ": read delivers it");
    harness::check_eq(entries_in(me / "claimed") + entries_in(me / "inbox"), std::size_t{0},
                      label + ": delivered once");
  }
}

void a_listener_in_another_pid_namespace_is_alive_while_it_runs() {
  const driver::Sandbox home = driver::make_temp_dir();
  if (!unshare_works(home)) {
    std::printf("note: unshare --pid is refused here; this case did not run\n");
    return;
  }
  Background listener(
      home,
      "unshare --pid --fork --kill-child=SIGKILL --mount-proc \"$Q\" poll ns listen "
      "--pulse-interval 600 > /dev/null");
  const fs::path record = driver::identity_dir(home.path(), "ns") / "info.json";
  harness::check(settle([&] {
                   return os::read_file_if_exists(record).value_or("").find(
                              "\"state\":\"listener\"") != std::string::npos;
                 }),
                 "the listener registered");
  driver::ToolResult r = run_shell(home, "exec \"$Q\" list");
  driver::require_contains(r.stdout_bytes, "alive (pid 1)",
                           "list while it runs: " + r.stdout_bytes);
  r = run_shell(home, "exec \"$Q\" poll ns listen --once --pulse-interval 1");
  driver::check_exit_eq(r, 1, "a second listener: " + r.stderr_text());
  driver::require_contains(r.stderr_bytes, "DUPLICATE: ns", "a second listener");
  listener.end();
  r = run_shell(home, "exec \"$Q\" list");
  driver::require_contains(r.stdout_bytes, "gone (pid 1)",
                           "list once it was killed: " + r.stdout_bytes);
}

const harness::Registration tests{
    harness::test("quorl::liveness::a_reader_that_is_gone_gives_its_message_back",
                  a_reader_that_is_gone_gives_its_message_back),
    harness::test("quorl::liveness::a_listener_in_another_pid_namespace_is_alive_while_it_runs",
                  a_listener_in_another_pid_namespace_is_alive_while_it_runs),
};

}  // namespace
