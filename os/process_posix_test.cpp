// Running programs: this test program starts itself as the child, in one of the roles
// below, and checks what the runner collects.
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

namespace {

using namespace std::chrono_literals;

// ---- Child roles -------------------------------------------------------------------

void write_raw(int fd, std::string_view bytes) {
  // A write to a pipe may take only part of the bytes, so the loop sends the remainder until the
  // view is empty. On an error it gives up silently; the lost output then shows as a mismatch in
  // the parent's checks.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int role_exit3(int, char**) {
  return 3;
}
int role_silent(int, char**) {
  return 0;
}
int role_invalid_utf8(int, char**) {
  // 0xff and 0xfe never occur in valid UTF-8, and the final 0xc3 starts a two-byte sequence that
  // is never completed. The runner has to hand such bytes over unchanged.
  write_raw(2, "before \xff\xfe after HANDOFF:\xc3");
  return 0;
}
int role_marker_in_pieces(int, char**) {
  write_raw(2, "HAND");
  // The pause makes it likely that the two halves arrive in separate reads, so the runner has to
  // join them in order.
  std::this_thread::sleep_for(20ms);
  write_raw(2, "OFF: trampoline ->");
  return 0;
}
int role_big_output(int, char**) {
  // 65,536 bytes a block, 64 times, is 4 MiB on each stream. That is more than the 1 MiB pipe
  // buffers the runner asks for, so the child blocks unless both pipes are being drained.
  const std::string block(1 << 16, 'x');
  // Interleaved, so a runner that drains one stream before the other would deadlock.
  for (int i = 0; i < 64; ++i) {
    write_raw(1, block);
    write_raw(2, block);
  }
  return 0;
}
int role_read_stdin(int, char**) {
  std::string all;
  char buf[256];
  ssize_t n;
  // `n` outlives the loop on purpose: 0 means end-of-file and -1 a read error, which the report
  // tells apart. With a runner that closes its write end at once, the loop body never runs.
  while ((n = ::read(0, buf, sizeof buf)) > 0)
    all.append(buf, static_cast<std::size_t>(n));
  std::printf("stdin bytes: %zu, eof: %s\n", all.size(), n == 0 ? "yes" : "no");
  return 0;
}
int role_sleep_forever(int, char**) {
  for (;;)
    std::this_thread::sleep_for(1s);
}
int role_grandchild_holds_pipe(int argc, char** argv) {
  // The grandchild keeps standard output open for a while after this process has ended.
  const bool forever = argc > 1 && std::string(argv[1]) == "forever";
  // The grandchild inherits the standard streams and the process group, so it keeps the pipes open
  // and is still reached when the runner kills the group.
  if (::fork() == 0) {
    std::this_thread::sleep_for(forever ? 3600s : 1500ms);
    write_raw(1, "grandchild done\n");
    // _Exit skips the exit handlers and stdio buffers copied from the parent process; write_raw
    // has no buffer that would need flushing.
    std::_Exit(0);
  }
  write_raw(1, "parent done\n");
  return 0;
}
int role_print_env(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // getenv returns null for a missing name, which must not be passed to %s; an empty value still
    // prints as empty.
    const char* v = std::getenv(argv[i]);
    std::printf("%s=%s\n", argv[i], v ? v : "(unset)");
  }
  return 0;
}
int role_open_fds(int, char**) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::printf("%s ", entry.path().filename().c_str());
  }
  return 0;
}
int role_kill_self(int, char**) {
  // The default action of SIGTERM ends the process here. The runner resets that signal to its
  // default in the child, so an ignored SIGTERM in the test program does not let the role reach
  // its return.
  std::raise(SIGTERM);
  return 0;
}

const harness::ChildRole roles[] = {
    {"exit3", role_exit3},
    {"silent", role_silent},
    {"invalid_utf8", role_invalid_utf8},
    {"marker_in_pieces", role_marker_in_pieces},
    {"big_output", role_big_output},
    {"read_stdin", role_read_stdin},
    {"sleep_forever", role_sleep_forever},
    {"grandchild_holds_pipe", role_grandchild_holds_pipe},
    {"print_env", role_print_env},
    {"open_fds", role_open_fds},
    {"kill_self", role_kill_self},
};

// Starts this same executable with the role's name in an environment variable, not in the
// arguments, so `args` reach the role untouched from argv[1] on.
os::Command child(const char* role, std::vector<std::string> args = {}) {
  os::Command cmd;
  cmd.program = os::current_exe();
  cmd.args = std::move(args);
  cmd.set_env(std::string(harness::child_role_variable), role);
  return cmd;
}

// ---- Cases -------------------------------------------------------------------------

void process_results_of_simple_children() {
  struct Row {
    const char* role;
    // Empty when a signal ended the child; `signal` is 0 when it exited by itself.
    std::optional<int> code;
    int signal;
    std::string out;
    std::string err;
  };
  const Row table[] = {
      {"exit3", 3, 0, "", ""},
      {"silent", 0, 0, "", ""},
      {"invalid_utf8", 0, 0, "", "before \xff\xfe after HANDOFF:\xc3"},
      {"marker_in_pieces", 0, 0, "", "HANDOFF: trampoline ->"},
      {"read_stdin", 0, 0, "stdin bytes: 0, eof: yes\n", ""},
      {"kill_self", std::nullopt, SIGTERM, "", ""},
  };
  for (const Row& row : table) {
    os::ProcessResult r = os::run_process(child(row.role));
    harness::check_eq(r.exit_code, row.code, row.role);
    harness::check_eq(r.signal, row.signal, row.role);
    harness::check_eq(r.out, row.out, row.role);
    harness::check_eq(r.err, row.err, row.role);
    harness::check(!r.timed_out, "!r.timed_out");
  }
}

void process_collects_large_output_on_both_streams() {
  os::ProcessResult r = os::run_process(child("big_output"));
  harness::check_eq(r.out.size(), std::size_t{64} << 16, "stdout bytes");
  harness::check_eq(r.err.size(), std::size_t{64} << 16, "stderr bytes");
  harness::check_eq(r.exit_code, std::optional<int>(0));
}

void process_timeout_ends_the_whole_group() {
  // One clock covers both runs below: about 600 ms of time-outs, against a limit of 10 s that
  // leaves room for a slow machine.
  const auto start = std::chrono::steady_clock::now();
  os::Command cmd = child("sleep_forever");
  cmd.timeout = 300ms;
  os::ProcessResult r = os::run_process(cmd);
  harness::check(r.timed_out, "r.timed_out");
  harness::check_eq(r.exit_code, std::optional<int>(), "a killed process has no exit code");
  harness::check_eq(r.signal, SIGKILL);

  // A grandchild that would hold the pipes for an hour goes with its group at the time-out.
  os::Command held = child("grandchild_holds_pipe", {"forever"});
  // Here the direct child exits well before the time-out, so it is the wait for the pipe readers
  // that runs out. What was read before the kill is kept, hence "parent done" in the output.
  held.timeout = 300ms;
  os::ProcessResult g = os::run_process(held);
  harness::check_eq(g.out, std::string("parent done\n"));
  harness::check(std::chrono::steady_clock::now() - start < 10s,
                 "the runs ended at their time-outs");
}

void process_waits_for_a_grandchild_holding_the_pipe() {
  // Without a time-out the runner simply joins its readers, which see end-of-file only when the
  // grandchild exits after about 1.5 s.
  os::ProcessResult r = os::run_process(child("grandchild_holds_pipe"));
  harness::check_eq(r.out, std::string("parent done\ngrandchild done\n"),
                    "the run lasts until every writer has closed the pipe");
  harness::check_eq(r.exit_code, std::optional<int>(0));
}

void process_environment_entries() {
  os::Command cmd = child("print_env", {"HOME", "QH_TEST_ADDED", "PATH"});
  // HOME is set twice to show that the later value wins.
  cmd.set_env("HOME", "/first").set_env("QH_TEST_ADDED", "a").set_env("HOME", "/sandbox");
  os::ProcessResult r = os::run_process(cmd);
  // The fallback matches what the role prints for a missing variable, so the check also holds
  // where PATH is not set.
  const std::string path = os::get_env("PATH").value_or("(unset)");
  harness::check_eq(r.out, "HOME=/sandbox\nQH_TEST_ADDED=a\nPATH=" + path + "\n",
                    "added entries replace inherited ones; the rest is inherited");

  // Both "Path" and "path" give way to the one added PATH, which leaves HOME and PATH=/c, the
  // added entry last.
  const auto merged = os::merge_environment({"Path=/a", "HOME=/h", "path=/b"}, {{"PATH", "/c"}},
                                            /*ignore_case=*/true);
  harness::check_eq(merged.size(), std::size_t{2}, "names match without regard to case");
  harness::check_eq(merged.back(), std::string("PATH=/c"));
  const auto exact = os::merge_environment({"Path=/a"}, {{"PATH", "/c"}}, false);
  harness::check_eq(exact.size(), std::size_t{2}, "names match exactly on POSIX");
}

void process_child_sees_only_its_three_streams() {
  // Other runs going on at the same time must not leak their pipes into this child.
  std::vector<std::jthread> others;
  for (int i = 0; i < 4; ++i) {
    others.emplace_back([] {
      for (int j = 0; j < 5; ++j)
        os::run_process(child("marker_in_pieces"));
    });
  }
  for (int i = 0; i < 20; ++i) {
    os::ProcessResult r = os::run_process(child("open_fds"));
    // The listing's own directory descriptor shows up as a fourth entry.
    int count = 0;
    // The role prints a space after each descriptor, so "0 1 2 3 " counts as 4.
    for (char c : r.out)
      count += c == ' ';
    harness::check_eq(count, 4, "descriptors open in the child: " + r.out);
  }
}

void process_missing_program_is_an_error() {
  os::Command cmd;
  cmd.program = "/nonexistent/quorl";
  try {
    os::run_process(cmd);
  } catch (const os::Error& e) {
    // The spawn call returns the error number 2 (ENOENT), which run_process throws as an Error
    // before any reader thread exists.
    harness::check_eq(std::string(e.kind()), std::string("NotFound"), e.what());
    harness::check(e.debug().starts_with("NotFound (os error 2: "), e.debug());
    return;
  }
  harness::fail("starting a missing program did not fail");
}

const harness::Registration tests{
    harness::test("process::results_of_simple_children", process_results_of_simple_children),
    harness::test("process::collects_large_output_on_both_streams",
                  process_collects_large_output_on_both_streams),
    harness::test("process::timeout_ends_the_whole_group", process_timeout_ends_the_whole_group),
    harness::test("process::waits_for_a_grandchild_holding_the_pipe",
                  process_waits_for_a_grandchild_holding_the_pipe),
    harness::test("process::environment_entries", process_environment_entries),
    harness::test("process::child_sees_only_its_three_streams",
                  process_child_sees_only_its_three_streams),
    harness::test("process::missing_program_is_an_error", process_missing_program_is_an_error),
};

}  // namespace
