// Reports where POSIX is needed: standard output closed or a full device, and the JUnit
// document checked by xmllint.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

void passes() {}
/// Leaves a mark in the file REPORT_MARK_FILE names, if any, to show that it ran.
void leaves_a_mark() {
  if (const std::optional<std::string> path = os::get_env("REPORT_MARK_FILE")) {
    os::write_file(*path, "ran");
  }
}
const harness::TestCase cases[] = {harness::test("passes", passes),
                                   harness::test("leaves_a_mark", leaves_a_mark)};

/// argv[1] says what standard output is: "closed", "full" or "open" (left as it is); the
/// rest is the command line.
int run_with_broken_stdout(int argc, char** argv) {
  harness::prepare_report_streams();
  if (std::string(argv[1]) == "closed") {
    ::close(1);
  } else if (std::string(argv[1]) == "full") {
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 1);
  }
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  return harness::run_tests(args, cases, stdout, stderr);
}
const harness::ChildRole role{"report_broken_stdout", run_with_broken_stdout};

void report_unwritable_output() {
  const os::TempDir dir;
  // A FIFO nobody reads: opening it for writing would wait for a reader for ever.
  const std::string fifo = (dir.path() / "fifo").string();
  harness::check(::mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
  const std::string refused = "error: cannot create the log file " + fifo + ": write " + fifo +
                              " (not a regular file or a character device): ";
  const std::string directory = dir.path().string();
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const Row table[] = {
      {{"closed"}, 101, "error: io error when listing tests: BadFileDescriptor (os error 9: "},
      {{"closed", "--list"},
       101,
       "error: io error when listing tests: BadFileDescriptor (os error 9: "},
      {{"full"}, 101, "error: io error when listing tests: StorageFull (os error 28: "},
      {{"full", "--list"}, 101, "error: io error when listing tests: StorageFull (os error 28: "},
      {{"closed", "--help"},
       101,
       "error: io error when listing tests: BadFileDescriptor (os error 9: "},
      {{"full", "--help"}, 101, "error: io error when listing tests: StorageFull (os error 28: "},
      {{"open", "--logfile", "/dev/full"},
       101,
       "error: io error when listing tests: StorageFull (os error 28: "},
      {{"open", "--logfile", fifo}, 101, refused},
      {{"open", "--logfile", directory},
       101,
       "error: cannot create the log file " + directory + ": write " + directory +
           ": IsADirectory"},
      {{"open", "--logfile", "/dev/null"}, 0, ""},
      {{"open", "--help"}, 0, ""},
  };
  for (const Row& row : table) {
    std::string what;
    for (const std::string& arg : row.args)
      what += arg + " ";
    os::Command cmd = harness::child_role_command("report_broken_stdout");
    cmd.args = row.args;
    // A run that waits on the FIFO fails here instead of hanging the test.
    cmd.timeout = std::chrono::seconds(20);
    const os::ProcessResult r = os::run_process(cmd);
    harness::check(!r.timed_out, what + ": still running after 20 s");
    harness::check_eq(r.exit_code, std::optional<int>(row.status), what + r.err);
    harness::check(r.err.starts_with(row.error), what + r.err);
    if (row.status == 0) harness::check_eq(r.err, std::string(), what);
  }
}

// A report that cannot be written (a reader that has gone, a full device) ends the run
// before its next case, on one thread and on several: no case runs for nobody.
void report_unwritable_output_runs_no_further_case() {
  for (const char* output : {"closed", "full"}) {
    for (const char* threads : {"1", "2"}) {
      const os::TempDir dir;
      const std::string mark = (dir.path() / "mark").string();
      const std::string what = std::string(output) + " output, " + threads + " threads: ";
      os::Command cmd = harness::child_role_command("report_broken_stdout");
      cmd.args = {output, "--test-threads", threads};
      cmd.set_env("REPORT_MARK_FILE", mark);
      cmd.timeout = std::chrono::seconds(20);
      const os::ProcessResult r = os::run_process(cmd);
      harness::check_eq(r.exit_code, std::optional<int>(101), what + r.err);
      harness::check(!os::read_file_if_exists(mark), what + "a case ran after the report failed");
    }
  }
}

// Preparing the report's streams keeps the run alive on a broken pipe or a file size
// limit, but leaves SIGPIPE and SIGXFSZ at their defaults in every program a case starts,
// by the runner or not (here through popen): a pipeline there ends as it would anywhere.
void report_streams_leave_signals_of_started_programs_alone() {
  harness::prepare_report_streams();
  std::FILE* grep = ::popen("grep '^SigIgn:' /proc/self/status", "r");
  harness::check(grep != nullptr, "popen");
  char line[128] = {};
  const bool got = std::fgets(line, sizeof line, grep) != nullptr;
  ::pclose(grep);
  harness::check(got && std::string_view(line).starts_with("SigIgn:"), "read the status");
  const unsigned long long ignored = std::strtoull(line + 7, nullptr, 16);
  harness::check_eq(ignored & (1ull << (SIGPIPE - 1)), 0ull, "SIGPIPE ignored there");
  harness::check_eq(ignored & (1ull << (SIGXFSZ - 1)), 0ull, "SIGXFSZ ignored there");
}

// The files a caller names in the environment (the JUnit document, the premature-exit
// marker, the shard status file): nothing waits on a FIFO, not even after a crash, and the
// marker, which the run removes again, is never a link or a device, so nothing that is
// not the run's is emptied or removed.
void report_caller_named_files() {
  const os::TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  harness::check(::mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
  const std::string kept = (dir.path() / "kept").string();
  os::write_file(kept, "the caller's own");
  const std::string link = (dir.path() / "link").string();
  harness::check(::symlink(kept.c_str(), link.c_str()) == 0, "symlink");
  const std::string missing = (dir.path() / "no" / "status").string();
  const std::string not_regular = " (not a regular file or a character device): ";
  struct Row {
    const char* variable;
    std::string path;
    std::string error;
  };
  const Row table[] = {
      {"XML_OUTPUT_FILE", fifo,
       "error: cannot write the JUnit report named by XML_OUTPUT_FILE: write " + fifo +
           not_regular},
      {"TEST_SHARD_STATUS_FILE", fifo,
       "error: cannot create the file named by TEST_SHARD_STATUS_FILE: write " + fifo +
           not_regular},
      {"TEST_SHARD_STATUS_FILE", missing,
       "error: cannot create the file named by TEST_SHARD_STATUS_FILE: write " + missing +
           ": NotFound"},
      {"TEST_PREMATURE_EXIT_FILE", fifo,
       "error: cannot create the file named by TEST_PREMATURE_EXIT_FILE: " + fifo +
           " is not a regular file\n"},
      {"TEST_PREMATURE_EXIT_FILE", link,
       "error: cannot create the file named by TEST_PREMATURE_EXIT_FILE: " + link +
           " is not a regular file\n"},
      {"TEST_PREMATURE_EXIT_FILE", "/dev/null",
       "error: cannot create the file named by TEST_PREMATURE_EXIT_FILE: /dev/null is not a "
       "regular file\n"},
  };
  for (const Row& row : table) {
    const std::string what = std::string(row.variable) + "=" + row.path + ": ";
    os::Command cmd = harness::child_role_command("report_broken_stdout");
    cmd.arg("open");
    cmd.set_env(row.variable, row.path);
    // A run that waits on the FIFO fails here instead of hanging the test.
    cmd.timeout = std::chrono::seconds(20);
    const os::ProcessResult r = os::run_process(cmd);
    harness::check(!r.timed_out, what + "still running after 20 s");
    harness::check_eq(r.exit_code, std::optional<int>(101), what + r.err);
    harness::check(r.err.starts_with(row.error), what + r.err);
  }
  harness::check_eq(os::read_file(kept), std::string("the caller's own"), "the link's target");
  struct stat st {};
  harness::check(::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode), "the link stays");
  harness::check(::stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode), "/dev/null stays");

  // A crash writes the document from its signal handler: a FIFO there is passed over too.
  os::Command crash = harness::child_role_command("misbehaving");
  crash.args = {"--exact", "crashes"};
  crash.set_env(std::string(harness::testing::sample_dir_variable), dir.path().string());
  crash.set_env("HARNESS_BACKTRACE", "0");
  crash.set_env("XML_OUTPUT_FILE", fifo);
  crash.timeout = std::chrono::seconds(20);
  const os::ProcessResult crashed = os::run_process(crash);
  harness::check(!crashed.timed_out, "the crashed run still waits after 20 s");
  harness::check_eq(crashed.exit_code, std::optional<int>(101), crashed.err);
}

// Odd characters in names, messages and output (the cases of the "report_odd" role), and a
// time-limit failure: the JUnit document must still be accepted by a schema-checking XML
// reader.
void report_junit_meets_the_schema() {
  struct Variant {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
  };
  const Variant variants[] = {
      {{"-Z", "unstable-options", "--format", "junit", "--include-ignored"}, {}},
      {{"-Z", "unstable-options", "--format", "junit", "--ensure-time"},
       {{"HARNESS_TIME_UNIT", "0,0"}}},
  };
  for (const Variant& v : variants) {
    os::Command cmd = harness::child_role_command("report_odd");
    cmd.args = v.args;
    cmd.set_env("HARNESS_EXPERIMENTAL", "1");
    cmd.set_env("HARNESS_BACKTRACE", "0");
    cmd.env.insert(cmd.env.end(), v.env.begin(), v.env.end());
    const os::ProcessResult odd = os::run_process(cmd);
    os::TempDir dir;
    os::write_file(dir.path() / "report.xml", odd.out);
    os::Command lint;
    lint.program = "/usr/bin/xmllint";
    lint.args = {"--noout", "--schema", JUNIT_SCHEMA_PATH, (dir.path() / "report.xml").string()};
    const os::ProcessResult checked = os::run_process(lint);
    harness::check_eq(checked.exit_code, std::optional<int>(0),
                      "xmllint rejects the report: " + checked.err + "\n" + odd.out);
  }
}

const harness::Registration tests{
    harness::test("report::unwritable_output", report_unwritable_output),
    harness::test("report::streams_leave_signals_of_started_programs_alone",
                  report_streams_leave_signals_of_started_programs_alone),
    harness::test("report::unwritable_output_runs_no_further_case",
                  report_unwritable_output_runs_no_further_case),
    harness::test("report::junit_meets_the_schema", report_junit_meets_the_schema),
    harness::test("report::caller_named_files", report_caller_named_files),
};

}  // namespace
