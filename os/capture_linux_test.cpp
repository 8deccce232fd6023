// A large capture where a file size limit is set: the runner must not put it in a memory
// file (a write past the limit would end the process with SIGXFSZ), and keeps it in
// ordinary memory instead. A child of this test program sets the limit and captures.
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "os/process.hpp"
#include "os/self.hpp"

namespace {

constexpr std::size_t captured_bytes = (std::size_t{20} << 20) + 1;

/// Sets a file size limit of 1 MiB, captures 20 MiB + 1 from another child (the writer of
/// os/process_test.cpp) and exits 0 only when every byte arrived as written.
int capture_under_file_limit(int, char**) {
  const rlimit limit{rlim_t{1} << 20, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  os::Command cmd = harness::child_role_command("process_write_bytes");
  cmd.args = {std::to_string(captured_bytes), "0"};
  const os::ProcessResult r = os::run_process(cmd);
  if (r.exit_code != 0 || r.out.size() != captured_bytes) {
    std::fprintf(stderr, "captured %zu bytes, %s\n", r.out.size(), r.describe_end().c_str());
    return 1;
  }
  for (std::size_t i = 0; i < captured_bytes; ++i) {
    // The writer's pattern: 'A' onwards, repeating every 37 bytes.
    if (r.out[i] != static_cast<char>('A' + static_cast<int>(i % 37))) {
      std::fprintf(stderr, "byte %zu differs\n", i);
      return 1;
    }
  }
  return 0;
}
const harness::ChildRole role{"capture_under_file_limit", capture_under_file_limit};

void a_large_capture_under_a_file_size_limit_stays_in_memory() {
  const os::ProcessResult r =
      os::run_process(harness::child_role_command("capture_under_file_limit"));
  harness::check_eq(r.signal, 0, "not ended by a signal (SIGXFSZ is 25): " + r.err);
  harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), r.err.str());
}

const harness::Registration tests{
    harness::test("process::a_large_capture_under_a_file_size_limit_stays_in_memory",
                  a_large_capture_under_a_file_size_limit_stays_in_memory),
};

}  // namespace
