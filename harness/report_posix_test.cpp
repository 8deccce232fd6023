// Reports where POSIX is needed: standard output closed or a full device, and the JUnit
// document checked by xmllint.
#include <fcntl.h>
#include <unistd.h>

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

namespace {

void passes() {}
const harness::TestCase cases[] = {harness::test("passes", passes)};

/// argv[1] says what standard output is: "closed" or "full"; the rest is the command line.
int run_with_broken_stdout(int argc, char** argv) {
  harness::prepare_report_streams();
  if (std::string(argv[1]) == "closed") {
    ::close(1);
  } else {
    const int full = ::open("/dev/full", O_WRONLY);
    ::dup2(full, 1);
  }
  std::vector<std::string> args{argv[0]};
  args.insert(args.end(), argv + 2, argv + argc);
  return harness::run_tests(args, cases, stdout, stderr);
}
const harness::ChildRole role{"report_broken_stdout", run_with_broken_stdout};

void report_unwritable_output() {
  struct Row {
    std::vector<std::string> args;
    const char* error;
  };
  const Row table[] = {
      {{"closed"}, "error: io error when listing tests: BadFileDescriptor (os error 9: "},
      {{"closed", "--list"}, "error: io error when listing tests: BadFileDescriptor (os error 9: "},
      {{"full"}, "error: io error when listing tests: StorageFull (os error 28: "},
      {{"full", "--list"}, "error: io error when listing tests: StorageFull (os error 28: "},
  };
  for (const Row& row : table) {
    os::Command cmd{os::current_exe(), row.args, {}, std::nullopt};
    cmd.set_env(std::string(harness::child_role_variable), "report_broken_stdout");
    const os::ProcessResult r = os::run_process(cmd);
    harness::check_eq(r.exit_code, std::optional<int>(101), r.err);
    harness::check(r.err.starts_with(row.error), r.err);
  }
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
    os::Command cmd{os::current_exe(), v.args, {}, std::nullopt};
    cmd.set_env(std::string(harness::child_role_variable), "report_odd");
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
    harness::test("report::junit_meets_the_schema", report_junit_meets_the_schema),
};

}  // namespace
