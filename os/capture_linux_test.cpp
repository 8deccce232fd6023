// A large capture where a file size limit is set: the runner must not put it in a memory
// file (a write past the limit would end the process with SIGXFSZ), and keeps it in
// ordinary memory instead. A child of this test program sets the limit and captures.
// Under an address-space limit as well, a capture whose reservation is refused doubles
// instead, and one that runs out of memory reads the rest of its stream without keeping it.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/file.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "process_platform.hpp"

namespace {

// The sanitizers reserve terabytes of address space up front: no limit can be set there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized_build = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized_build = true;
#else
constexpr bool sanitized_build = false;
#endif
#else
constexpr bool sanitized_build = false;
#endif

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

// ---- Captures under an address-space limit -----------------------------------------

/// The byte at `at` of what capture_flood writes: 'A' onwards, repeating every 37 bytes.
char flood_byte(std::size_t at) {
  return static_cast<char>('A' + static_cast<int>(at % 37));
}

/// capture_flood BYTES MARKER: writes BYTES bytes (see flood_byte) to standard output in
/// pieces of 1 MiB, then creates the file MARKER, which says it got to its end.
int capture_flood(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::size_t total = std::stoull(argv[1]);
  constexpr std::size_t piece = std::size_t{1} << 20;
  // One piece and a period more, so that a piece can start at any point of the pattern.
  std::string text(piece + 37, '\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = flood_byte(i);
  for (std::size_t at = 0; at < total;) {
    const std::size_t n = std::min(piece, total - at);
    std::size_t done = 0;
    while (done < n) {
      // Blocks while the pipe is full: a reader that stops reading keeps this here.
      const ssize_t w = ::write(1, text.data() + at % 37 + done, n - done);
      if (w <= 0) return 1;
      done += static_cast<std::size_t>(w);
    }
    at += n;
  }
  os::write_file(argv[2], "");
  return 0;
}
const harness::ChildRole flood_role{"capture_flood", capture_flood};

/// capture_under_memory_limit BYTES MARKER: limits its own address space to what it has
/// now and 512 MiB more, far less than a capture's reservation, and its file size, so that
/// captures stay in ordinary memory; captures BYTES bytes from capture_flood (which creates
/// MARKER at its end) and says on standard output how the run went.
int capture_under_memory_limit(int argc, char** argv) {
  harness::prepare_report_streams();
  if (argc != 3) return 2;
  // Under a file size limit the runner keeps captures in ordinary memory, where the
  // reservation is made.
  const rlimit file_limit{rlim_t{1} << 20, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_FSIZE, &file_limit) != 0) return 2;
  // First field: the size of the address space in pages.
  const std::string statm = os::read_file("/proc/self/statm");
  const auto pages =
      os::parse_decimal<std::uint64_t>(statm.substr(0, statm.find(' ')), 1, std::uint64_t{1} << 40);
  if (!pages) return 2;
  const rlim_t limit =
      *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
  // The writer started below inherits the limit, which leaves it far more than it needs.
  const rlimit memory_limit{limit, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &memory_limit) != 0) return 2;
  // Without a refused reservation the row would show nothing.
  try {
    std::string probe;
    probe.reserve(os::platform::capture_reservation());
    std::fputs("the limit leaves room for the reservation", stdout);
    return 0;
  } catch (const std::bad_alloc&) {
  }

  os::Command cmd = harness::child_role_command("capture_flood");
  cmd.args = {argv[1], argv[2]};
  std::string report;
  try {
    const os::ProcessResult r = os::run_process(cmd);
    std::size_t same = 0;
    while (same < r.out.size() && r.out[same] == flood_byte(same))
      ++same;
    report = "captured " + std::to_string(r.out.size()) + " bytes" +
             (same == r.out.size() ? "" : ", byte " + std::to_string(same) + " differs") + ", " +
             r.describe_end();
  } catch (const os::CaptureError& e) {
    report = "capture failed: " + std::string(os::error_kind_name(e.kind()));
  } catch (const os::Error& e) {
    report = "run failed: " + e.debug();
  }
  report += os::exists(argv[2]) ? "; the writer got to its end" : "; the writer did not finish";
  std::fputs(report.c_str(), stdout);
  return 0;
}
const harness::ChildRole limited_role{"capture_under_memory_limit", capture_under_memory_limit};

void a_capture_under_an_address_space_limit() {
  if (sanitized_build) return;
  struct Row {
    const char* label;
    std::size_t bytes;
    const char* report;
  };
  constexpr std::size_t mib = std::size_t{1} << 20;
  const Row table[] = {
      // Past 16 MiB the capture asks for its reservation, which the limit refuses; it
      // doubles on instead (32, then 64 MiB) and holds every byte.
      {"a refused reservation falls back to doubling", 40 * mib + 3,
       "captured 41943043 bytes, code 0; the writer got to its end"},
      // Far more than the limit can hold: the capture fails, the rest of the output is
      // read and dropped, so the writer is not left blocked on a full pipe, and the run ends.
      {"running out of memory drains the rest", 1024 * mib,
       "capture failed: OutOfMemory; the writer got to its end"},
  };
  for (const Row& row : table) {
    const os::TempDir dir;
    os::Command cmd = harness::child_role_command("capture_under_memory_limit");
    cmd.args = {std::to_string(row.bytes), (dir.path() / "finished").string()};
    // A run that waits for ever for a blocked writer ends here instead.
    cmd.timeout = std::chrono::seconds(120);
    const os::ProcessResult r = os::run_process(cmd);
    harness::check(!r.timed_out, std::string(row.label) + ": still running after 120 s");
    harness::check_eq(r.exit_code, std::optional<std::int32_t>(0), row.label + (": " + r.err));
    harness::check_eq(r.out, std::string(row.report), row.label);
  }
}

const harness::Registration tests{
    harness::test("process::a_large_capture_under_a_file_size_limit_stays_in_memory",
                  a_large_capture_under_a_file_size_limit_stays_in_memory),
    harness::test("process::a_capture_under_an_address_space_limit",
                  a_capture_under_an_address_space_limit),
};

}  // namespace
