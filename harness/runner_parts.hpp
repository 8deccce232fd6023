// What the runner's files share, internal to the runner: judging a try of a case
// (runner_judge.cpp), one worker thread's way through its cases and their batches
// (runner_batch.cpp), counting, reporting and logging a finished case (runner_record.cpp),
// and the two ways a run spreads its cases over threads: on the reporting thread itself
// (runner_inline.cpp) or on a pool of worker threads (runner_pool.cpp). Selection is
// runner_select.cpp; execute() itself is runner.cpp.
//
// Error model: as the runner's (runner.hpp): a case's failure is part of its result, not
// thrown; what the reporter or the child processes throw goes through unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "harness/options.hpp"
#include "harness/reporter.hpp"
#include "harness/runner.hpp"
#include "harness/test_case.hpp"
#include "isolation.hpp"

namespace harness::runner {

/// How one try of a case went, before it is judged against what the case expects.
struct UnjudgedTry {
  bool failed = false;
  /// The case did not get to its end (its process crashed, exited or timed out): it fails
  /// whatever it was expected to do, for this reason.
  std::optional<std::string> ended_early;
  /// The case's own run time, where it was measured elsewhere (in a child).
  std::optional<std::chrono::nanoseconds> exec_time;
};

/// How the isolated try of `test` went, from what its child said; writes what the case
/// wrote to std::cout (which the capture catches), with the reason where it ended early.
/// On the calling thread; blocks only while writing.
UnjudgedTry report_isolated(const TestCase& test, isolation::ChildOutcome child);

/// Completes `result` (its case and output set) from how the try went: `tried`, and the
/// time it took where the case's process did not measure it. Pure.
CaseResult judge(CaseResult result, const UnjudgedTry& tried, std::chrono::nanoseconds elapsed,
                 const Options& opts);

/// Runs `test` (or reports it ignored, when not `run_it`), and again while it fails, up to
/// opts.retries more times. The result is the last try's, with the failed tries before
/// it. A try runs on the calling thread, or in `worker`'s child when given (isolated).
/// Blocks while the case runs.
CaseResult run_case(const TestCase& test, bool run_it, const Options& opts,
                    isolation::Worker* worker);

/// Whether `test` runs under `opts` (rather than being reported ignored).
bool runs(const TestCase& test, const Options& opts);

/// Whether `result` counts as a failure.
bool is_failure(const CaseResult& result);

/// Whether isolated cases may run in batches: nothing is decided between the end of one
/// case and the start of the next (no retry, no stop at the first failure).
bool batches(const Options& opts);

/// What one worker thread's way through its cases (run_from_feed) asks of the run it
/// belongs to: it hands out cases and takes their starts and ends. Called on that worker
/// thread only.
class CaseFeed {
 public:
  /// Sets [first, end) to at most `want` positions of the plan, the ones this thread runs
  /// next, and returns true; returns false when none are left.
  virtual bool claim(std::size_t want, std::size_t& first, std::size_t& end) = 0;
  /// Whether no further case is to start.
  virtual bool stopped() = 0;
  /// The case at `i` begins; returns false when it is not to run after all (nobody could
  /// see its report).
  virtual bool start(std::size_t i) = 0;
  /// The case at `i` has ended with `result`; returns false to end the way there.
  virtual bool finish(std::size_t i, CaseResult result) = 0;

 protected:
  ~CaseFeed() = default;
};

/// One worker thread's way through its cases, in plan order, as `feed` hands them out,
/// until none are left or the feed is stopped. A case runs on this thread, or in
/// `worker`'s child (isolated); there, consecutive cases that may run in batches go to the
/// child as batches that it runs back to back. Blocks while the cases run.
void run_from_feed(const Plan& plan, const Options& opts, isolation::Worker* worker,
                   CaseFeed& feed);

/// Counts a finished case into the summary, reports it and logs it (a line per case to
/// `logfile`, when given, flushed after each). What a case that passed (or was ignored)
/// wrote is kept for the end of the run only where the report shows it there
/// (--show-output): a long run holds the output of its failures alone. On the reporting
/// thread only.
void record(CaseResult result, RunSummary& summary, Reporter& reporter, ReportSink* logfile,
            const Options& opts);

/// Runs the plan on the calling thread, which reports each case as it starts and ends.
/// Blocks until the run ends.
void execute_inline(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                    RunSummary& summary, ReportSink* logfile);

/// Runs the plan on `workers` worker threads, the calling thread reporting their events
/// and watching the time limit. Blocks until every worker is done or hung in a case that
/// timed out (see execute()).
void execute_pool(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                  RunSummary& summary, std::size_t workers, ReportSink* logfile);

}  // namespace harness::runner
