// Running programs on Windows: this test program starts itself as the child, in one of the
// roles below, and checks what the runner collects.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

namespace {

using namespace std::chrono_literals;

// ---- Child roles -------------------------------------------------------------------

void write_raw(DWORD stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(stream);
  // WriteFile may take fewer bytes than it was offered, so the loop cuts off what was written and
  // offers the rest; empty text writes nothing.
  while (!bytes.empty()) {
    DWORD written = 0;
    // A failed write is dropped silently: the role still ends with its own exit code, and the loss
    // shows only as text missing from what the runner collected.
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

// Converts in two calls: the first has no buffer and returns the number of UTF-8 bytes, the second
// fills a string of that size. The length is passed explicitly, so no terminator is converted or
// counted.
std::string to_utf8(std::wstring_view wide) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text must not reach it.
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), size, nullptr, nullptr);
  return text;
}

int role_exit3(int, char**) {
  return 3;
}
// Windows keeps the exit code as an unsigned 32-bit number, here 0xFFFFFFFE; the runner has to
// read it back as signed to report -2.
int role_exit_negative(int, char**) {
  return -2;
}
int role_silent(int, char**) {
  return 0;
}
int role_invalid_utf8(int, char**) {
  // Neither 0xff nor 0xfe can occur in UTF-8, and 0xc3 opens a two-byte sequence that the end of
  // the output cuts short. The case expects all of these bytes back unchanged.
  write_raw(STD_ERROR_HANDLE, "before \xff\xfe after HANDOFF:\xc3");
  return 0;
}
int role_marker_in_pieces(int, char**) {
  write_raw(STD_ERROR_HANDLE, "HAND");
  // The pause makes it likely that the runner gets the word in two separate reads, which it must
  // join without a gap.
  std::this_thread::sleep_for(20ms);
  write_raw(STD_ERROR_HANDLE, "OFF: trampoline ->");
  return 0;
}
int role_big_output(int, char**) {
  // 64 KiB per block and 64 rounds make 4 MiB on each stream, far more than a pipe of default size
  // holds, so the writes block unless the runner keeps reading.
  const std::string block(1 << 16, 'x');
  // Interleaved, so a runner that drains one stream before the other would deadlock.
  for (int i = 0; i < 64; ++i) {
    write_raw(STD_OUTPUT_HANDLE, block);
    write_raw(STD_ERROR_HANDLE, block);
  }
  return 0;
}
int role_read_stdin(int, char**) {
  std::string all;
  char buffer[256];
  DWORD got = 0;
  bool eof = false;
  for (;;) {
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr)) {
      // The writer closing its end shows up as a broken pipe: that is end-of-file.
      eof = GetLastError() == ERROR_BROKEN_PIPE;
      break;
    }
    // A read that succeeds with 0 bytes is the other form of end-of-file, as the NUL device gives
    // it. Any other read error leaves eof false and shows up as "no" in the report.
    if (got == 0) {
      eof = true;
      break;
    }
    all.append(buffer, got);
  }
  write_raw(STD_OUTPUT_HANDLE,
            "stdin bytes: " + std::to_string(all.size()) + ", eof: " + (eof ? "yes" : "no") + "\n");
  return 0;
}
// Ends only by being terminated, so its exit code is the one chosen by whoever ends it.
int role_sleep_forever(int, char**) {
  for (;;)
    std::this_thread::sleep_for(1s);
}
int role_grandchild(int argc, char**) {
  // Holds the standard output it inherited for a while (or for an hour), then writes.
  std::this_thread::sleep_for(argc > 1 ? 3600s : 1500ms);
  write_raw(STD_OUTPUT_HANDLE, "grandchild done\n");
  return 0;
}
int role_grandchild_holds_pipe(int argc, char** argv) {
  // Starts this program again in the grandchild role with this process's standard
  // streams, and ends without waiting for it.
  const bool forever = argc > 1 && std::string(argv[1]) == "forever";
  // Changes this process's own environment: CreateProcessW below gets no environment block, so the
  // grandchild starts with a copy of this one and takes the new role from it.
  SetEnvironmentVariableW(L"HARNESS_CHILD_ROLE", L"process_grandchild");
  // The quotes keep a path with spaces in one piece. The extra word gives the grandchild an argc
  // of 2, which selects the hour-long sleep.
  std::wstring line = L"\"" + os::current_exe().wstring() + L"\"" + (forever ? L" forever" : L"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // TRUE lets the grandchild inherit the standard handles, so the runner's pipes stay open after
  // this process has ended. The command line is passed as a writable buffer because CreateProcessW
  // may modify it.
  if (!CreateProcessW(os::current_exe().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info)) {
    write_raw(STD_ERROR_HANDLE, "cannot start the grandchild\n");
    return 1;
  }
  // Closing these handles does not end the grandchild; it only gives up this process's references
  // to it.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // The grandchild sleeps at least 1.5 s before it writes, which is what puts this line first in
  // the collected output.
  write_raw(STD_OUTPUT_HANDLE, "parent done\n");
  return 0;
}
// Prints, in the order of the environment block, every entry whose name matches one of the
// arguments without regard to case.
int role_print_env(int argc, char** argv) {
  std::string out;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings closed by an empty one, so each step skips the
    // entry and its terminator.
    for (const wchar_t* e = strings; *e != L'\0'; e += lstrlenW(e) + 1) {
      const std::string entry = to_utf8(e);
      // The search starts at index 1 because Windows keeps entries whose name itself begins with
      // an equals sign: "=C:=C:\dir" has the name "=C:", not an empty one.
      const std::string name = entry.substr(0, entry.find('=', 1));
      for (int i = 1; i < argc; ++i) {
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, argv[i], -1) ==
            CSTR_EQUAL) {
          // Prints the entry as stored, not the argument, so the output also shows which spelling
          // of the name reached the child.
          out += entry + "\n";
        }
      }
    }
    FreeEnvironmentStringsW(strings);
  }
  write_raw(STD_OUTPUT_HANDLE, out);
  return 0;
}
// Prints each argument as the system splits the UTF-16 command line, in brackets, and
// notes where the C runtime's argv (ANSI) disagrees on an ASCII argument.
int role_echo_args(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return 1;
  std::string out;
  for (int i = 1; i < count; ++i) {
    const std::string word = to_utf8(words[i]);
    out += "[" + word + "]\n";
    // Only ASCII words are compared, since the ANSI argv may be unable to hold other characters.
    const bool ascii = std::all_of(word.begin(), word.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && (i >= argc || word != argv[i])) out += "C runtime differs at " + word + "\n";
  }
  if (count != argc) out += "C runtime counts " + std::to_string(argc) + "\n";
  // CommandLineToArgvW puts the pointers and the words in one block, so a single LocalFree
  // releases everything.
  LocalFree(words);
  write_raw(STD_OUTPUT_HANDLE, out);
  return 0;
}
// Whether the handle value given in argv[1] is open here, and the kinds of the three
// standard handles.
int role_handle_info(int argc, char** argv) {
  if (argc < 2) return 1;
  // An inherited handle has the same value in the child as in the parent, so a number passed as
  // decimal text is enough to look for it here.
  const auto value = static_cast<std::uintptr_t>(std::stoull(argv[1]));
  DWORD flags = 0;
  const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  std::string out = open ? "inherited" : "not inherited";
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    out += GetFileType(GetStdHandle(stream)) == FILE_TYPE_PIPE ? " pipe" : " other";
  }
  write_raw(STD_OUTPUT_HANDLE, out);
  return 0;
}

// These names must match the strings given to child() below, and "process_grandchild" the one that
// role_grandchild_holds_pipe sets itself.
const harness::ChildRole roles[] = {
    {"process_exit3", role_exit3},
    {"process_exit_negative", role_exit_negative},
    {"process_silent", role_silent},
    {"process_invalid_utf8", role_invalid_utf8},
    {"process_marker_in_pieces", role_marker_in_pieces},
    {"process_big_output", role_big_output},
    {"process_read_stdin", role_read_stdin},
    {"process_sleep_forever", role_sleep_forever},
    {"process_grandchild", role_grandchild},
    {"process_grandchild_holds_pipe", role_grandchild_holds_pipe},
    {"process_print_env", role_print_env},
    {"process_echo_args", role_echo_args},
    {"process_handle_info", role_handle_info},
};

// This process's own entry for `name` (matched without regard to case), as "NAME=value".
std::string own_entry(std::string_view name) {
  // Stays empty when no entry matches. The entry keeps its stored spelling, so looking up "PATH"
  // may return "Path=...".
  std::string found;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* e = strings; *e != L'\0'; e += lstrlenW(e) + 1) {
      const std::string entry = to_utf8(e);
      const std::string entry_name = entry.substr(0, entry.find('=', 1));
      if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry_name.c_str(), -1,
                         std::string(name).c_str(), -1) == CSTR_EQUAL) {
        found = entry;
      }
    }
    FreeEnvironmentStringsW(strings);
  }
  return found;
}

// A command that starts this same program again, with the role passed in the environment. That
// leaves the argument list entirely to the case; callers add time-outs and further entries before
// running it.
os::Command child(const char* role, std::vector<std::string> args = {}) {
  os::Command cmd;
  cmd.program = os::current_exe();
  cmd.args = std::move(args);
  cmd.set_env(std::string(harness::child_role_variable), role);
  return cmd;
}

// For cases in which the start must succeed: an os::Error becomes a failed check that names the
// program. Nothing is returned after harness::fail, so this relies on that call not returning.
os::ProcessResult run(const os::Command& cmd) {
  try {
    return os::run_process(cmd);
  } catch (const os::Error& error) {
    harness::fail("failed to run " + cmd.program.string() + ": " + error.debug());
  }
}

// ---- Cases -------------------------------------------------------------------------

void process_results_of_simple_children() {
  struct Row {
    const char* role;
    std::int32_t code;
    std::string out;
    std::string err;
  };
  // No row sets any input, so process_read_stdin expects an immediate end-of-file rather than a
  // read that hangs.
  const Row table[] = {
      {"process_exit3", 3, "", ""},
      {"process_exit_negative", -2, "", ""},
      {"process_silent", 0, "", ""},
      {"process_invalid_utf8", 0, "", "before \xff\xfe after HANDOFF:\xc3"},
      {"process_marker_in_pieces", 0, "", "HANDOFF: trampoline ->"},
      {"process_read_stdin", 0, "stdin bytes: 0, eof: yes\n", ""},
  };
  for (const Row& row : table) {
    const os::ProcessResult r = run(child(row.role));
    harness::check_eq(r.exit_code, std::optional<std::int32_t>(row.code), row.role);
    harness::check_eq(r.signal, 0, row.role);
    harness::check_eq(r.out, row.out, row.role);
    harness::check_eq(r.err, row.err, row.role);
    harness::check(!r.timed_out, "!r.timed_out");
  }
}

void process_collects_large_output_on_both_streams() {
  const os::ProcessResult r = run(child("process_big_output"));
  // 64 blocks of 65,536 bytes: 4,194,304 on each stream, with nothing lost or added.
  harness::check_eq(r.out.size(), std::size_t{64} << 16, "stdout bytes");
  harness::check_eq(r.err.size(), std::size_t{64} << 16, "stderr bytes");
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0));
}

void process_timeout_ends_the_whole_tree() {
  // The clock covers both runs. Their time-outs add up to 2.3 s, so the 20 s limit leaves room for
  // a slow machine and is still far below the grandchild's hour.
  const auto start = std::chrono::steady_clock::now();
  os::Command cmd = child("process_sleep_forever");
  cmd.timeout = 300ms;
  const os::ProcessResult r = run(cmd);
  harness::check(r.timed_out, "r.timed_out");
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(1),
                    "a terminated process ends with 1");

  // A grandchild that would hold the pipes for an hour goes with the job at the time-out.
  os::Command held = child("process_grandchild_holds_pipe", {"forever"});
  // Long enough for the tool to start the grandchild, write its line and exit with 0 before the
  // time-out strikes.
  held.timeout = 2s;
  const os::ProcessResult g = run(held);
  harness::check_eq(g.out, std::string("parent done\n"), g.err);
  harness::check_eq(g.exit_code, std::optional<std::int32_t>(0), "the tool itself ended in time");
  // Timed out in spite of exit code 0: the limit also covers the wait for the pipes, which the
  // grandchild still holds after the tool has gone.
  harness::check(g.timed_out, "g.timed_out");
  harness::check(std::chrono::steady_clock::now() - start < 20s,
                 "the runs ended at their time-outs");
}

void process_waits_for_a_grandchild_holding_the_pipe() {
  // No time-out is set: the child ends at once, and its grandchild writes about 1.5 s later, so a
  // runner that stopped at the child's exit would miss the second line.
  const os::ProcessResult r = run(child("process_grandchild_holds_pipe"));
  harness::check_eq(r.out, std::string("parent done\ngrandchild done\n"),
                    "the run lasts until every writer has closed the pipe");
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0));
}

void process_environment_names_match_without_case() {
  os::Command cmd = child("process_print_env", {"QH_TEST_ADDED", "HOME", "PATH"});
  // Each name is set twice in different case, to show that the later call replaces both the value
  // and the spelling.
  cmd.set_env("QH_TEST_ADDED", "first")
      .set_env("Home", "C:\\first")
      .set_env("qh_test_added", "second")
      .set_env("HOME", "C:\\sandbox");
  const os::ProcessResult r = run(cmd);
  // The role prints in block order, so this also checks the sorting: HOME, PATH, qh_test_added.
  // PATH is looked up because its value and spelling depend on the machine.
  harness::check_eq(r.out, "HOME=C:\\sandbox\n" + own_entry("PATH") + "\nqh_test_added=second\n",
                    "the last entry of a name wins whatever its case; the rest is inherited");

  os::Command replaced = child("process_print_env", {"path"});
  replaced.set_env("path", "C:\\only");
  // Had the inherited entry survived next to the new one, the role would have printed a second
  // line.
  harness::check_eq(run(replaced).out, std::string("path=C:\\only\n"),
                    "an added entry replaces the inherited PATH");

  // The block is sorted by name without regard to case: neither in the order added nor
  // in byte order (which puts C before a).
  os::Command sorted = child("process_print_env", {"QH_SORT_a", "QH_SORT_b", "QH_SORT_C"});
  sorted.set_env("QH_SORT_b", "1").set_env("QH_SORT_C", "2").set_env("QH_SORT_a", "3");
  harness::check_eq(run(sorted).out, std::string("QH_SORT_a=3\nQH_SORT_b=1\nQH_SORT_C=2\n"),
                    "entries in the order Windows keeps them");
}

void process_arguments_reach_the_child_unchanged() {
  // Chosen for the quoting rules: an empty argument survives only as a pair of quotes, and a
  // backslash before a closing quote must be doubled, so "with space\" travels with two. The last
  // one checks that UTF-8 becomes UTF-16 intact.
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
  // The role adds a line whenever the C runtime splits the command line differently, so equality
  // here covers both parsers.
  harness::check_eq(r.out, expected);
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0));
}

void process_child_inherits_only_its_three_streams() {
  // An inheritable handle of this process that the handle list must keep from the child.
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  harness::check(event != nullptr, "CreateEventW");
  const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
  // The event stays open until the run is over, so the child cannot miss it merely because it was
  // closed too early.
  const os::ProcessResult r = run(child("process_handle_info", {value}));
  CloseHandle(event);
  harness::check_eq(r.out, std::string("not inherited pipe pipe pipe"));
}

void process_missing_program_is_an_error() {
  os::Command cmd;
  cmd.program = "C:\\nonexistent\\quorl.exe";
  try {
    // Called directly and not through run(), which would turn the expected error into a failure.
    os::run_process(cmd);
  } catch (const os::Error& e) {
    harness::check_eq(std::string(e.kind()), std::string("NotFound"), e.what());
    // Only the text up to the number is checked, so the case does not depend on which system error
    // is reported.
    harness::check(e.debug().starts_with("NotFound (os error "), e.debug());
    return;
  }
  harness::fail("starting a missing program did not fail");
}

const harness::Registration tests{
    harness::test("process::results_of_simple_children", process_results_of_simple_children),
    harness::test("process::collects_large_output_on_both_streams",
                  process_collects_large_output_on_both_streams),
    harness::test("process::timeout_ends_the_whole_tree", process_timeout_ends_the_whole_tree),
    harness::test("process::waits_for_a_grandchild_holding_the_pipe",
                  process_waits_for_a_grandchild_holding_the_pipe),
    harness::test("process::environment_names_match_without_case",
                  process_environment_names_match_without_case),
    harness::test("process::arguments_reach_the_child_unchanged",
                  process_arguments_reach_the_child_unchanged),
    harness::test("process::child_inherits_only_its_three_streams",
                  process_child_inherits_only_its_three_streams),
    harness::test("process::missing_program_is_an_error", process_missing_program_is_an_error),
};

}  // namespace
