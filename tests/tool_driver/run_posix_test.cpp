// Running a tool where POSIX is needed: a capture that runs out of memory. A child of
// this test program limits its own address space (RLIMIT_AS) and runs two cases, one of
// which captures far more output than the limit leaves room for.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/file.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "tests/tool_driver/run.hpp"

// The sanitizers reserve terabytes of address space up front: no limit can be set there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QH_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QH_SANITIZED_BUILD 1
#endif
#endif

namespace {

/// The stand-in tool: writes 1 GiB to standard output in 1 MiB pieces.
int flood(int, char**) {
  const std::string chunk(std::size_t{1} << 20, 'x');
  for (int i = 0; i < 1024; ++i) {
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = ::write(1, chunk.data() + done, chunk.size() - done);
      if (n <= 0) return 1;
      done += static_cast<std::size_t>(n);
    }
  }
  return 0;
}
const harness::ChildRole flood_role{"driver_flood", flood};

void captures_a_flood() {
  driver::run_tool(harness::child_role_command("driver_flood"), "failed to run the flood");
}
void passes() {}
const harness::TestCase cases[] = {
    harness::test("a_captures_a_flood", captures_a_flood),
    harness::test("b_passes", passes),
};

/// Limits its address space to what it has now plus 256 MiB, then runs the cases above.
int run_limited(int argc, char** argv) {
  harness::prepare_report_streams();
  // First field: the size of the address space in pages.
  const std::string statm = os::read_file("/proc/self/statm");
  const auto pages =
      os::parse_decimal<std::uint64_t>(statm.substr(0, statm.find(' ')), 1, std::uint64_t{1} << 40);
  if (!pages) return 2;
  const rlim_t limit =
      *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
  const rlimit rl{limit, limit};
  if (::setrlimit(RLIMIT_AS, &rl) != 0) return 2;
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, cases, stdout, stderr);
}
const harness::ChildRole limited_role{"driver_limited", run_limited};

void run_capture_out_of_memory_fails_only_its_case() {
#ifndef QH_SANITIZED_BUILD
  os::Command cmd = harness::child_role_command("driver_limited");
  cmd.args = {"--test-threads", "1"};
  cmd.set_env("HARNESS_BACKTRACE", "0");
  // A reader that gives up without draining its pipe leaves the flood blocked for ever.
  cmd.timeout = std::chrono::seconds(120);
  const os::ProcessResult r = os::run_process(cmd);
  const std::string report = r.describe_end() + "\n" + r.out + r.err;
  harness::check(!r.timed_out, "still running after 120 s\n" + report);
  harness::check_eq(r.exit_code, std::optional<int>(101), report);
  harness::check(r.out.find("test a_captures_a_flood ... FAILED\n") != std::string::npos, report);
  harness::check(r.out.find("test b_passes ... ok\n") != std::string::npos, report);
  harness::check(r.out.find("\nunexpected error: OutOfMemory (os error 12: ") != std::string::npos,
                 report);
#endif
}

const harness::Registration tests{
    harness::test("run::capture_out_of_memory_fails_only_its_case",
                  run_capture_out_of_memory_fails_only_its_case),
};

}  // namespace
