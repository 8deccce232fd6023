// The crash report where the C library offers more ways out than exit: quick_exit.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

namespace testing = harness::testing;

// A program whose one case leaves by quick_exit, which runs none of exit's handlers.
void leaves_quickly() {
  std::cout << "about to quick_exit\n";
  std::quick_exit(0);
}
const harness::TestCase quick_exit_cases[] = {harness::test("leaves_quickly", leaves_quickly)};
int run_quick_exit_cases(int argc, char** argv) {
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, quick_exit_cases, stdout, stderr);
}
const harness::ChildRole quick_exit_role{"quick_exit", run_quick_exit_cases};

// quick_exit(0) in a case is a crash like exit(): the run fails and names the case, on
// one thread and on several, instead of ending with the status the case gave.
void crash_report_of_quick_exit() {
  for (const char* threads : {"1", "2"}) {
    os::TempDir dir;
    const auto r = testing::run_sample(dir.path(), {"--test-threads", threads}, {}, "quick_exit");
    const std::string context = std::string(threads) + " threads: ";
    harness::check_eq(r.status, 101, context + r.err);
    harness::check(
        r.err.find("test leaves_quickly crashed: quick_exit called\n") != std::string::npos,
        context + r.err);
  }
}

const harness::Registration tests{
    harness::test("crash::report_of_quick_exit", crash_report_of_quick_exit),
};

}  // namespace
