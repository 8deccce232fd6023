// Waits for directory changes on Linux: what counts as a change and what does not, a stop
// request that ends a wait, and a watch that the system refuses.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "os/dir_watch.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto patience = std::chrono::seconds(20);
constexpr auto a_while = std::chrono::milliseconds(200);

// What a row does to the directory `box` inside `parent`, and what a wait then says.
struct Row {
  const char* name;
  const char* only;  ///< the one entry that counts; empty: every entry
  std::function<void(const fs::path& box, const fs::path& parent)> make;
  os::WatchWake expected;
};

void changes_that_count_and_changes_that_do_not() {
  const std::vector<Row> rows = {
      {"a file written", "",
       [](const fs::path& box, const fs::path&) { os::write_file(box / "m.msg", "x"); },
       os::WatchWake::change},
      {"a file renamed into it", "",
       [](const fs::path& box, const fs::path& parent) {
         os::write_file(parent / "m", "x");
         fs::rename(parent / "m", box / "m.msg");
       },
       os::WatchWake::change},
      {"the directory removed", "",
       [](const fs::path& box, const fs::path&) { fs::remove_all(box); }, os::WatchWake::change},
      {"the directory moved", "",
       [](const fs::path& box, const fs::path& parent) { fs::rename(box, parent / "elsewhere"); },
       os::WatchWake::change},
      {"the directory replaced", "",
       [](const fs::path& box, const fs::path& parent) {
         fs::remove(box / "old");
         fs::create_directory(parent / "new");
         fs::rename(parent / "new", box);
       },
       os::WatchWake::change},
      {"a file removed", "", [](const fs::path& box, const fs::path&) { fs::remove(box / "old"); },
       os::WatchWake::deadline},
      {"a file renamed out of it", "",
       [](const fs::path& box, const fs::path& parent) { fs::rename(box / "old", parent / "old"); },
       os::WatchWake::deadline},
      {"a file in the parent written", "",
       [](const fs::path&, const fs::path& parent) { os::write_file(parent / "m.msg", "x"); },
       os::WatchWake::deadline},
      {"the entry watched for written", "info.json",
       [](const fs::path& box, const fs::path&) { os::write_file(box / "info.json", "{}"); },
       os::WatchWake::change},
      {"the entry watched for renamed into place", "info.json",
       [](const fs::path& box, const fs::path&) {
         os::write_file(box / ".new", "{}");
         fs::rename(box / ".new", box / "info.json");
       },
       os::WatchWake::change},
      {"another entry written", "info.json",
       [](const fs::path& box, const fs::path&) { os::write_file(box / ".new", "{}"); },
       os::WatchWake::deadline},
      {"the directory of the entry removed", "info.json",
       [](const fs::path& box, const fs::path&) { fs::remove_all(box); }, os::WatchWake::change},
  };
  for (const Row& row : rows) {
    os::TempDir temp;
    const fs::path box = temp.path() / "box";
    fs::create_directory(box);
    os::write_file(box / "old", "x");
    os::DirWatch watch;
    {
      const os::Dir dir = os::Dir::open(box);
      const bool watched = *row.only == '\0' ? watch.watch(dir) : watch.watch(dir, row.only);
      harness::check(watched, std::string(row.name) + ": the watch is set up");
    }  // the watch outlives the open directory
    row.make(box, temp.path());
    const auto wait = row.expected == os::WatchWake::change ? patience : a_while;
    const os::WatchWake wake = watch.wait_until(Clock::now() + wait);
    harness::check(wake == row.expected, row.name);
  }
}

void a_change_is_reported_once() {
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  os::DirWatch watch;
  harness::check(watch.watch(dir), "the watch is set up");
  os::write_file(temp.path() / "a", "x");
  os::write_file(temp.path() / "b", "x");
  harness::check(watch.wait_until(Clock::now() + patience) == os::WatchWake::change, "two files");
  harness::check(watch.wait_until(Clock::now() + a_while) == os::WatchWake::deadline,
                 "then nothing more");
}

constexpr const char* mode_variable = "QH_DIR_WATCH_TEST_MODE";

// Exit codes of the role.
constexpr int role_stopped = 0;
constexpr int role_refused_as_expected = 10;

// Waits for a stop request that arrives during the wait (from another thread, by a
// signal to the process) or before it; in mode "no-descriptors" first takes every free
// descriptor away, so that the system cannot watch. Ends with role_stopped when the
// wait said "stop", other codes for anything else.
int role_wait_for_stop(int, char**) {
  const std::string mode = std::getenv(mode_variable);
  os::catch_stop_signals();
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  rlimit usual{};
  if (::getrlimit(RLIMIT_NOFILE, &usual) != 0) return 21;
  if (mode == "no-descriptors") {
    // The lowest free descriptor becomes the limit: every new one fails with EMFILE.
    const int lowest_free = ::dup(0);
    if (lowest_free < 0) return 20;
    ::close(lowest_free);
    rlimit limit = usual;
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 22;
  }
  os::DirWatch watch;
  const bool watched = watch.watch(dir);
  if (mode == "no-descriptors") {
    // The usual limit again: the refused watch is what is tested, and the thread below
    // (and a sanitizer's runtime with it) may need descriptors of its own.
    if (::setrlimit(RLIMIT_NOFILE, &usual) != 0) return 27;
    if (watched) return 23;
    // Refused: the wait still lasts until its deadline.
    const auto deadline = Clock::now() + a_while;
    if (watch.wait_until(deadline) != os::WatchWake::deadline) return 24;
    if (Clock::now() < deadline) return 25;
  } else if (mode != "nothing-watched" && !watched) {
    return 26;
  }
  if (mode == "before") {
    ::kill(::getpid(), SIGTERM);
  }
  // A thread of its own: the signal may be handled on either thread, and the wait must
  // end either way.
  std::thread stopper([&] {
    if (mode == "before") return;
    std::this_thread::sleep_for(a_while);
    ::kill(::getpid(), SIGTERM);
  });
  const os::WatchWake wake = watch.wait_until(Clock::now() + patience);
  stopper.join();
  if (wake != os::WatchWake::stop) return wake == os::WatchWake::deadline ? 30 : 31;
  if (os::stop_requested() != SIGTERM) return 32;
  return mode == "no-descriptors" ? role_refused_as_expected : role_stopped;
}

const harness::ChildRole stop_role("dir_watch_stop", role_wait_for_stop);

void a_stop_request_ends_the_wait() {
  struct Case {
    const char* mode;
    int expected;
  };
  for (const Case& row :
       {Case{"during", role_stopped}, Case{"before", role_stopped},
        Case{"nothing-watched", role_stopped}, Case{"no-descriptors", role_refused_as_expected}}) {
    os::Command command = harness::child_role_command("dir_watch_stop");
    command.set_env(mode_variable, row.mode);
    command.timeout = std::chrono::seconds(60);
    os::ProcessResult result;
    try {
      result = os::run_process(command);
    } catch (const os::Error& error) {
      harness::fail(std::string("failed to run the role: ") + error.debug());
    }
    harness::check_eq(result.exit_code, std::optional<std::int32_t>(row.expected),
                      std::string(row.mode) + ": " + result.describe_end() + " " + result.err);
  }
}

const harness::Registration tests{
    harness::test("os::dir_watch::changes_that_count_and_changes_that_do_not",
                  changes_that_count_and_changes_that_do_not),
    harness::test("os::dir_watch::a_change_is_reported_once", a_change_is_reported_once),
    harness::test("os::dir_watch::a_stop_request_ends_the_wait", a_stop_request_ends_the_wait),
};

}  // namespace
