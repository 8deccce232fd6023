// A report that cannot be written: standard output closed, or a full device.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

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

const harness::Registration tests{
    harness::test("report::unwritable_output", report_unwritable_output),
};

}  // namespace
