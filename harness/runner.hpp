// Selecting the cases of a run and running them on a pool of worker threads.
#pragma once

#include <span>
#include <vector>

#include "harness/options.hpp"
#include "harness/reporter.hpp"
#include "harness/test_case.hpp"

namespace harness {

/// The cases a run reports, in the order they start.
struct Plan {
  /// The cases to run, in order: entries of `table`.
  std::vector<const TestCase*> cases;
  /// The program's whole table of cases, which the plan was selected from.
  std::span<const TestCase> table;
  /// How many registered cases the filters, --skip, --ignored or sharding left out.
  std::size_t filtered_out = 0;
  /// The shuffle seed, when the order is shuffled.
  std::optional<std::uint64_t> shuffle_seed;
};

/// Environment variables of the sharding protocol.
namespace shard_env {
inline constexpr const char* total = "TEST_TOTAL_SHARDS";
inline constexpr const char* index = "TEST_SHARD_INDEX";
inline constexpr const char* status_file = "TEST_SHARD_STATUS_FILE";
}  // namespace shard_env

/// Further variables of the same build-system test protocol. (TEST_TMPDIR, the directory
/// for temporary files, is read where temporary files are made: os::temp_directory.)
namespace protocol_env {
/// Where a JUnit document of the run is written, whatever the report format.
inline constexpr const char* xml_output_file = "XML_OUTPUT_FILE";
/// Created when a run starts and removed when it ends cleanly, so a caller can tell a
/// program that ended half-way from one that finished.
inline constexpr const char* premature_exit_file = "TEST_PREMATURE_EXIT_FILE";
}  // namespace protocol_env

/// Applies the selection rules of `opts` to `all` (registry order) and orders the result
/// (shuffled when asked). Throws OptionsError for bad sharding settings. Pure apart from
/// `env` and the clock (for a shuffle without a seed).
Plan select_cases(std::span<const TestCase> all, const Options& opts,
                  const EnvLookup& env = process_env);

/// The seeded order used by --shuffle: the same seed gives the same order everywhere.
void shuffle_cases(std::vector<const TestCase*>& cases, std::uint64_t seed);

/// Runs `plan` on min(threads, cases) worker threads, reporting each event to `reporter`
/// from the calling thread and a line per finished case to `logfile` (when given; flushed
/// after each line), and returns the totals. Blocks until every started case has ended;
/// cases never share a thread at the same time. Under a case time-out, returns once every
/// started case has ended or timed out; a timed-out case's thread is left running, and
/// the summary is marked abandoned. Interrupts (os::stop_requested(), after
/// os::catch_interrupt_signals()): no further case starts, every tool process tree that
/// os::run_process is waiting for is ended (and ended again while cases unwind), the
/// running cases are waited for, and the summary carries the signal.
RunSummary execute(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                   std::size_t threads, ReportSink* logfile);

}  // namespace harness
