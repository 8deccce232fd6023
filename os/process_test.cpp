// The runner's contract, on every platform: this test program starts itself as the child,
// in one of the roles below (or of process_roles_test.hpp), and checks what the runner
// collects. A row whose expectation differs by platform gives both.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/dir.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "process_platform.hpp"
#include "process_roles_test.hpp"

namespace {

using namespace std::chrono_literals;
using process_test::Ending;
using process_test::per_platform;

os::Command child(const char* role, std::vector<std::string> args = {}) {
  os::Command cmd = harness::child_role_command(role);
  cmd.args = std::move(args);
  return cmd;
}

os::ProcessResult run(const os::Command& cmd) {
  try {
    return os::run_process(cmd);
  } catch (const os::Error& error) {
    harness::fail("failed to run " + cmd.program.string() + ": " + error.debug());
  }
}

/// "code N" or "signal N", as os::ProcessResult::describe_end() says it.
std::string describe(const Ending& ending) {
  os::ProcessResult result;
  result.exit_code = ending.exit_code;
  result.signal = ending.signal;
  return result.describe_end();
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_without_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

/// The entries, each followed by a line end.
std::string lines(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries)
    text += entry + "\n";
  return text;
}

/// `size` bytes of a pattern that starts at `first` and repeats every 37 bytes, so that a
/// piece lost, doubled or moved shows.
std::string pattern(std::size_t size, char first) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(first + static_cast<int>(i % 37));
  return text;
}

// ---- Child roles -------------------------------------------------------------------

void write_to(std::FILE* stream, std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

int role_exit3(int, char**) {
  return 3;
}
int role_exit_negative(int, char**) {
  return -2;
}
int role_silent(int, char**) {
  return 0;
}
int role_invalid_utf8(int, char**) {
  harness::prepare_report_streams();
  write_to(stderr, "before \xff\xfe after HANDOFF:\xc3");
  return 0;
}
int role_marker_in_pieces(int, char**) {
  harness::prepare_report_streams();
  write_to(stderr, "HAND");
  std::this_thread::sleep_for(20ms);
  write_to(stderr, "OFF: trampoline ->");
  return 0;
}
int role_big_output(int, char**) {
  harness::prepare_report_streams();
  const std::string block(1 << 16, 'x');
  // Interleaved, so a runner that drains one stream before the other would deadlock.
  for (int i = 0; i < 64; ++i) {
    write_to(stdout, block);
    write_to(stderr, block);
  }
  return 0;
}
// Writes argv[1] bytes of pattern(.., 'A') to standard output and argv[2] bytes of
// pattern(.., 'a') to standard error, alternating in pieces of 64 KiB.
int role_write_bytes(int argc, char** argv) {
  harness::prepare_report_streams();
  if (argc != 3) return 2;
  const std::string out = pattern(std::stoull(argv[1]), 'A');
  const std::string err = pattern(std::stoull(argv[2]), 'a');
  constexpr std::size_t piece = std::size_t{1} << 16;
  for (std::size_t at = 0; at < out.size() || at < err.size(); at += piece) {
    if (at < out.size()) write_to(stdout, std::string_view(out).substr(at, piece));
    if (at < err.size()) write_to(stderr, std::string_view(err).substr(at, piece));
  }
  return 0;
}
int role_read_stdin(int, char**) {
  harness::prepare_report_streams();
  std::string all;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0)
    all.append(buffer, n);
  // A closed pipe is end-of-file on every platform (on Windows the C runtime reads the
  // broken pipe as such).
  const bool eof = std::feof(stdin) != 0;
  write_to(stdout,
           "stdin bytes: " + std::to_string(all.size()) + ", eof: " + (eof ? "yes" : "no") + "\n");
  return 0;
}
int role_sleep_forever(int, char**) {
  for (;;)
    std::this_thread::sleep_for(1s);
}
// Each argument's variable as the C runtime sees it, "NAME=value" or "NAME=(unset)", in
// the order of the arguments.
int role_print_env(int argc, char** argv) {
  harness::prepare_report_streams();
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const char* v = std::getenv(argv[i]);
    out += std::string(argv[i]) + "=" + (v ? v : "(unset)") + "\n";
  }
  write_to(stdout, out);
  return 0;
}
// Every entry of this process's environment whose name matches one of the arguments
// without regard to case, in the environment's own order.
int role_print_env_entries(int argc, char** argv) {
  harness::prepare_report_streams();
  std::string out;
  for (const std::string& entry : os::child_environment({})) {
    for (int i = 1; i < argc; ++i) {
      if (same_without_case(os::environment_name(entry), argv[i])) out += entry + "\n";
    }
  }
  write_to(stdout, out);
  return 0;
}
int role_kill_self(int, char**) {
  std::raise(SIGTERM);
  return 0;
}
// Runs a child that sleeps on another thread and ends it through end_running_processes(),
// then runs one more; reports how both ended. Its own process, so that the case's calls
// cannot end the runs of other cases going on at the same time.
int role_end_running(int, char**) {
  harness::prepare_report_streams();
  os::Command sleeper = child("process_sleep_forever");
  // Should ending fail, the run stops here and says so instead of waiting forever.
  sleeper.timeout = 60s;
  auto running = std::async(std::launch::async, [&] { return os::run_process(sleeper); });
  // Until the run has started its child, a call finds nothing to end: call until it ends.
  while (running.wait_for(10ms) != std::future_status::ready)
    os::end_running_processes();
  const os::ProcessResult ended = running.get();
  const os::ProcessResult after = os::run_process(child("process_exit3"));
  write_to(stdout, "ended: " + ended.describe_end() + (ended.timed_out ? ", timed out" : "") +
                       "; after: " + after.describe_end());
  return 0;
}

// The other end of a ServingChild: takes the link, says on standard output whether its
// standard input is empty now, then answers each request with "ok {size of the output
// file}" after writing "got {request}" to standard output.
int role_serve(int, char**) {
  os::ParentLink link = os::ParentLink::take();
  harness::prepare_report_streams();
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  char byte = 0;
  std::printf("stdin: %s\n", std::fread(&byte, 1, 1, stdin) == 0 ? "empty" : "not empty");
  char buffer[256];
  while (const std::size_t n = link.read(buffer, sizeof buffer)) {
    std::printf("got %.*s\n", static_cast<int>(n), buffer);
    link.write("ok " + std::to_string(link.output_size()));
  }
  return 0;
}

// A ServingChild that says its process id over the link and then waits a minute without
// reading the link (whose end would end it).
int role_serve_and_wait(int, char**) {
  os::ParentLink link = os::ParentLink::take();
  link.write(std::to_string(os::process_id()));
  std::this_thread::sleep_for(60s);
  return 0;
}

// Starts process_serve_and_wait as a ServingChild, writes its process id to standard
// output, and ends at once, without a destructor: as a process ends that is killed.
int role_leave_a_serving_child(int, char**) {
  harness::prepare_report_streams();
  const os::ScratchFile err = os::Dir::open(os::temp_directory()).create_scratch();
  os::ServingChild served(child("process_serve_and_wait"), err.writer.get());
  char buffer[32];
  const std::size_t n = served.read(buffer, sizeof buffer);
  std::fwrite(buffer, 1, n, stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

const harness::ChildRole roles[] = {
    {"process_serve_and_wait", role_serve_and_wait},
    {"process_leave_a_serving_child", role_leave_a_serving_child},
    {"process_serve", role_serve},
    {"process_exit3", role_exit3},
    {"process_exit_negative", role_exit_negative},
    {"process_silent", role_silent},
    {"process_invalid_utf8", role_invalid_utf8},
    {"process_marker_in_pieces", role_marker_in_pieces},
    {"process_big_output", role_big_output},
    {"process_write_bytes", role_write_bytes},
    {"process_read_stdin", role_read_stdin},
    {"process_sleep_forever", role_sleep_forever},
    {"process_print_env", role_print_env},
    {"process_print_env_entries", role_print_env_entries},
    {"process_kill_self", role_kill_self},
    {"process_end_running", role_end_running},
};

// This process's own entry for `name` (matched without regard to case), as "NAME=value".
std::string own_entry(std::string_view name) {
  std::string found;
  for (const std::string& entry : os::child_environment({})) {
    if (same_without_case(os::environment_name(entry), name)) found = entry;
  }
  return found;
}

// ---- Cases -------------------------------------------------------------------------

void process_results_of_simple_children() {
  struct Row {
    const char* role;
    Ending posix;
    Ending windows;
    std::string out;
    std::string err;
    std::vector<std::string> args = {};
  };
  constexpr std::size_t mib = std::size_t{1} << 20;
  // The capture reads 1 MiB at a time, doubles its buffer up to 16 MiB and then moves
  // into a memory file (Linux) or keeps doubling (Windows).
  auto write_bytes = [](std::size_t out, std::size_t err) {
    return Row{"process_write_bytes",
               {0},
               {0},
               pattern(out, 'A'),
               pattern(err, 'a'),
               {std::to_string(out), std::to_string(err)}};
  };
  const Row table[] = {
      {"process_exit3", {3}, {3}, "", ""},
      write_bytes(0, 0),
      write_bytes(mib, 0),
      write_bytes(mib + 1, mib - 1),
      // Exactly the last doubled buffer, on both streams at once.
      write_bytes(16 * mib, 16 * mib),
      // One byte past it: the memory file, or one more doubling.
      write_bytes(16 * mib + 1, 1),
      write_bytes(40 * mib + 3, 3 * mib + 5),
      // POSIX keeps the low 8 bits of an exit status; Windows the whole 32-bit code.
      {"process_exit_negative", {254}, {-2}, "", ""},
      {"process_silent", {0}, {0}, "", ""},
      {"process_invalid_utf8", {0}, {0}, "", "before \xff\xfe after HANDOFF:\xc3"},
      {"process_marker_in_pieces", {0}, {0}, "", "HANDOFF: trampoline ->"},
      {"process_read_stdin", {0}, {0}, "stdin bytes: 0, eof: yes\n", ""},
      // The C runtime of Windows ends a process that raises SIGTERM with exit code 3.
      {"process_kill_self", {std::nullopt, SIGTERM}, {3}, "", ""},
  };
  for (const Row& row : table) {
    const Ending& expected = per_platform(row.posix, row.windows);
    std::string label = row.role;
    for (const std::string& arg : row.args)
      label += " " + arg;
    const os::ProcessResult r = run(child(row.role, row.args));
    harness::check_eq(r.exit_code, expected.exit_code, label);
    harness::check_eq(r.signal, expected.signal, label);
    // Sizes first, so that a large capture that differs is reported in a line.
    harness::check_eq(r.out.size(), row.out.size(), label);
    harness::check_eq(r.err.size(), row.err.size(), label);
    harness::check_eq(r.out, row.out, row.role);
    harness::check_eq(r.err, row.err, row.role);
    harness::check(!r.timed_out, "!r.timed_out");
  }
}

void process_collects_large_output_on_both_streams() {
  const os::ProcessResult r = run(child("process_big_output"));
  harness::check_eq(r.out.size(), std::size_t{64} << 16, "stdout bytes");
  harness::check_eq(r.err.size(), std::size_t{64} << 16, "stderr bytes");
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0));
}

void process_capture_capacity_doubles_then_reserves() {
  struct Row {
    const char* label;
    std::size_t capacity;
    std::size_t needed;
    std::size_t reservation;
    std::size_t expected;
  };
  constexpr std::size_t mib = std::size_t{1} << 20;
  constexpr std::size_t gib = std::size_t{1} << 30;
  const Row table[] = {
      {"a short output: the next power of two", 15, 100, 8 * gib, 128},
      {"at least double", 128, 129, 8 * gib, 256},
      {"one read of 1 MiB into an empty buffer", 0, mib, 8 * gib, mib},
      {"up to 16 MiB, doubling", 8 * mib, 8 * mib + 1, 8 * gib, 16 * mib},
      {"past 16 MiB, the reservation", 16 * mib, 16 * mib + 1, 8 * gib, 8 * gib},
      {"a reservation not a power of two", 16 * mib, 17 * mib, 3 * gib, 3 * gib},
      {"no reservation: doubling", 16 * mib, 16 * mib + 1, 0, 32 * mib},
      {"a reservation smaller than the doubled size", 32 * mib, 40 * mib, 48 * mib, 64 * mib},
      {"past the reservation: doubling", 3 * gib, 3 * gib + 1, 3 * gib, 8 * gib},
      {"a read larger than double", 16 * mib, 70 * mib, 0, 128 * mib},
  };
  for (const Row& row : table) {
    harness::check_eq(os::capture_capacity(row.capacity, row.needed, row.reservation), row.expected,
                      row.label);
  }
}

void process_timeout_ends_the_whole_tree() {
  const auto start = std::chrono::steady_clock::now();
  os::Command cmd = child("process_sleep_forever");
  cmd.timeout = 300ms;
  const os::ProcessResult r = run(cmd);
  harness::check(r.timed_out, "r.timed_out");
  harness::check_eq(r.exit_code, process_test::ended_by_runner.exit_code,
                    "a killed process has no exit code (POSIX); a terminated one ends with 1 "
                    "(Windows)");
  harness::check_eq(r.signal, process_test::ended_by_runner.signal);

  // A grandchild that would hold the pipes for an hour goes with the tree at the time-out.
  // The time-out leaves room for starting the grandchild (a whole program on Windows), also
  // on a machine busy with sanitizer builds.
  os::Command held = child("process_grandchild_holds_pipe", {"forever"});
  held.timeout = per_platform(5s, 15s);
  const os::ProcessResult g = run(held);
  harness::check_eq(g.out, std::string("parent done\n"), g.err);
  harness::check_eq(g.exit_code, std::optional<std::int32_t>(0), "the tool itself ended in time");
  harness::check(g.timed_out, "g.timed_out");
  // Only a hang reaches this bound: the grandchild would hold the pipes for an hour. How
  // soon after its time-out a run ends depends on the machine's load and is not judged.
  harness::check(std::chrono::steady_clock::now() - start < 300s,
                 "the runs ended at their time-outs, not the grandchild's hour");
}

void process_waits_for_a_grandchild_holding_the_pipe() {
  const os::ProcessResult r = run(child("process_grandchild_holds_pipe"));
  harness::check_eq(r.out, std::string("parent done\ngrandchild done\n"),
                    "the run lasts until every writer has closed the pipe");
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0));
}

void process_end_running_processes_ends_a_run_in_progress() {
  const os::ProcessResult r = run(child("process_end_running"));
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), r.err);
  harness::check_eq(r.out, "ended: " + describe(process_test::ended_by_runner) + "; after: code 3",
                    "the running child's tree was ended, not timed out; a later run is not");
}

void process_environment_entries() {
  os::Command cmd = child("process_print_env", {"HOME", "QH_TEST_ADDED", "PATH"});
  cmd.set_env("HOME", "/first").set_env("QH_TEST_ADDED", "a").set_env("HOME", "/sandbox");
  const os::ProcessResult r = run(cmd);
  const std::string path = os::get_env("PATH").value_or("(unset)");
  harness::check_eq(r.out, "HOME=/sandbox\nQH_TEST_ADDED=a\nPATH=" + path + "\n",
                    "added entries replace inherited ones; the rest is inherited");

  const auto merged = os::merge_environment({"Path=/a", "HOME=/h", "path=/b"}, {{"PATH", "/c"}},
                                            /*ignore_case=*/true);
  harness::check_eq(merged.size(), std::size_t{2}, "names match without regard to case");
  harness::check_eq(merged.back(), std::string("PATH=/c"));
  const auto exact = os::merge_environment({"Path=/a"}, {{"PATH", "/c"}}, false);
  harness::check_eq(exact.size(), std::size_t{2}, "names match exactly on POSIX");
}

void process_environment_names_match_without_case_on_windows() {
  const std::string path = own_entry("PATH");
  os::Command cmd = child("process_print_env_entries", {"QH_TEST_ADDED", "HOME", "PATH"});
  cmd.set_env("QH_TEST_ADDED", "first")
      .set_env("Home", "C:\\first")
      .set_env("qh_test_added", "second")
      .set_env("HOME", "C:\\sandbox");
  harness::check_eq(
      run(cmd).out,
      per_platform(path + "\nQH_TEST_ADDED=first\nHome=C:\\first\nqh_test_added=second\n"
                          "HOME=C:\\sandbox\n",
                   "HOME=C:\\sandbox\n" + path + "\nqh_test_added=second\n"),
      "the last entry of a name wins whatever its case (Windows); names differing in case are "
      "different (POSIX); the rest is inherited");

  os::Command replaced = child("process_print_env_entries", {"path"});
  replaced.set_env("path", "C:\\only");
  harness::check_eq(run(replaced).out,
                    per_platform(path + "\npath=C:\\only\n", std::string("path=C:\\only\n")),
                    "an added entry replaces the inherited PATH (Windows)");

  // Windows keeps the block sorted by name without regard to case: neither in the order
  // added nor in byte order (which puts C before a). POSIX keeps the order added.
  os::Command sorted = child("process_print_env_entries", {"QH_SORT_a", "QH_SORT_b", "QH_SORT_C"});
  sorted.set_env("QH_SORT_b", "1").set_env("QH_SORT_C", "2").set_env("QH_SORT_a", "3");
  harness::check_eq(run(sorted).out,
                    per_platform(std::string("QH_SORT_b=1\nQH_SORT_C=2\nQH_SORT_a=3\n"),
                                 std::string("QH_SORT_a=3\nQH_SORT_b=1\nQH_SORT_C=2\n")),
                    "entries in the order the platform keeps them");
}

void process_environment_name_of_an_entry() {
  struct Row {
    const char* entry;
    const char* name;
  };
  const Row table[] = {
      {"NAME=value", "NAME"},
      {"A=b=c", "A"},
      {"NAME=", "NAME"},
      {"NAME", "NAME"},
      {"", ""},
      // Windows keeps each drive's current directory under a name that starts with '='.
      {"=C:=C:\\x", "=C:"},
      {"=", "="},
      {"==x", "="},
  };
  for (const Row& row : table) {
    harness::check_eq(std::string(os::environment_name(row.entry)), std::string(row.name),
                      row.entry);
  }

  // The merge goes by the same names.
  const auto merged = os::merge_environment({"=C:=C:\\x", "=D:=D:\\y", "C=1"}, {{"=c:", "C:\\new"}},
                                            /*ignore_case=*/true);
  harness::check_eq(lines(merged), std::string("=D:=D:\\y\nC=1\n=c:=C:\\new\n"));
  const auto exact = os::merge_environment({"=C:=C:\\x", "C=1"}, {{"=C:", "C:\\new"}}, false);
  harness::check_eq(lines(exact), std::string("C=1\n=C:=C:\\new\n"));
}

void process_arguments_reach_the_child_unchanged() {
  const std::vector<std::string> args = {
      "plain",
      "two words",
      "",
      "quote\"inside",
      "\"",
      "trailing\\",
      "with space\\",
      "back\\\"slash",
      "\\\\server\\share\\",
      "C:\\Program Files\\",
      "tab\there",
      "a\\\\b c",
      "\xc3\xbcnicode \xe2\x82\xac",
  };
  std::string expected;
  for (const std::string& arg : args)
    expected += "[" + arg + "]\n";
  const os::ProcessResult r = run(child("process_echo_args", args));
  harness::check_eq(r.out, expected);
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0));
}

void process_zero_byte_is_refused() {
  struct Row {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const std::string zero("a\0b", 3);
  const Row table[] = {
      {"in an argument", {"x", zero}, {}},
      {"in an added name", {}, {{zero, "v"}}},
      {"in an added value", {}, {{"QH_TEST_ZERO", zero}}},
  };
  for (const Row& row : table) {
    os::Command cmd = child("process_exit3", row.args);
    for (const auto& [name, value] : row.env)
      cmd.set_env(name, value);
    try {
      os::run_process(cmd);
      harness::fail(std::string("a zero byte ") + row.label + " was passed on");
    } catch (const os::Error& e) {
      harness::check_eq(e.kind(), os::ErrorKind::invalid_input, e.what());
      harness::check(std::string(e.what()).starts_with("start "), e.what());
    }
  }
}

void process_child_sees_only_its_three_streams() {
  // A handle of this process that any child could inherit, were the runner to let it.
  const os::UniqueHandle inheritable = process_test::make_inheritable_handle();
  const std::string value = process_test::handle_text(inheritable.get());
  // Other runs going on at the same time must not leak their pipes into this child.
  std::vector<std::jthread> others;
  for (int i = 0; i < 4; ++i) {
    others.emplace_back([] {
      for (int j = 0; j < 5; ++j)
        os::run_process(child("process_marker_in_pieces"));
    });
  }
  for (int i = 0; i < 20; ++i) {
    const os::ProcessResult r = run(child("process_open_handles", {value}));
    harness::check_eq(r.out, process_test::clean_handles_report(),
                      "handles open in the child: " + r.out);
  }
}

void process_missing_program_is_an_error() {
  os::Command cmd;
  cmd.program = per_platform<std::string>("/nonexistent/quorl", "C:\\nonexistent\\quorl.exe");
  try {
    os::run_process(cmd);
  } catch (const os::Error& e) {
    harness::check_eq(e.kind(), os::ErrorKind::not_found, e.what());
    harness::check(e.debug().starts_with(
                       per_platform<std::string>("NotFound (os error 2: ", "NotFound (os error ")),
                   e.debug());
    return;
  }
  harness::fail("starting a missing program did not fail");
}

void process_serving_child_talks_over_its_own_pipes() {
  // What the child writes to its standard streams goes to the file, its answers come over
  // the link, and the file's size it reports covers what it wrote before answering.
  os::TempDir dir;
  const os::Dir open = os::Dir::open(dir.path());
  os::NewFile file = open.create_new("out");
  const os::UniqueHandle reader = open.open_regular(file.name);
  os::ServingChild served(child("process_serve"), file.handle.get());
  std::string written;
  for (const std::string request : {"one", "two"}) {
    served.write(request);
    char buffer[64];
    const std::size_t n = served.read(buffer, sizeof buffer);
    written += os::read_all(reader, 1 << 20, "read the output");
    harness::check_eq(std::string(buffer, n), "ok " + std::to_string(written.size()), written);
  }
  harness::check_eq(written, std::string("stdin: empty\ngot one\ngot two\n"));
  served.close_input();
  char rest[8];
  harness::check_eq(served.read(rest, sizeof rest), std::size_t{0}, "the link closes");
  harness::check_eq(served.wait().exit_code, std::optional<std::int32_t>(0));
}

void process_serving_child_ends_with_its_parent() {
  const os::ProcessResult r = run(child("process_leave_a_serving_child"));
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), r.err.str());
  const std::string pid = r.out.str();
  harness::check(!pid.empty(), "the serving child said its process id");
  harness::check(process_test::ends(static_cast<std::uint32_t>(std::stoul(pid))),
                 "the serving child " + pid + " outlives its parent");
}

const harness::Registration tests{
    harness::test("process::results_of_simple_children", process_results_of_simple_children),
    harness::test("process::serving_child_ends_with_its_parent",
                  process_serving_child_ends_with_its_parent),
    harness::test("process::collects_large_output_on_both_streams",
                  process_collects_large_output_on_both_streams),
    harness::test("process::capture_capacity_doubles_then_reserves",
                  process_capture_capacity_doubles_then_reserves),
    harness::test("process::timeout_ends_the_whole_tree", process_timeout_ends_the_whole_tree),
    harness::test("process::waits_for_a_grandchild_holding_the_pipe",
                  process_waits_for_a_grandchild_holding_the_pipe),
    harness::test("process::end_running_processes_ends_a_run_in_progress",
                  process_end_running_processes_ends_a_run_in_progress),
    harness::test("process::environment_entries", process_environment_entries),
    harness::test("process::environment_names_match_without_case_on_windows",
                  process_environment_names_match_without_case_on_windows),
    harness::test("process::environment_name_of_an_entry", process_environment_name_of_an_entry),
    harness::test("process::arguments_reach_the_child_unchanged",
                  process_arguments_reach_the_child_unchanged),
    harness::test("process::zero_byte_is_refused", process_zero_byte_is_refused),
    harness::test("process::child_sees_only_its_three_streams",
                  process_child_sees_only_its_three_streams),
    harness::test("process::missing_program_is_an_error", process_missing_program_is_an_error),
    harness::test("process::serving_child_talks_over_its_own_pipes",
                  process_serving_child_talks_over_its_own_pipes),
};

}  // namespace
