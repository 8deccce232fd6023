// The run report: one interface, one implementation per format (pretty_reporter.cpp,
// terse_reporter.cpp, json_reporter.cpp, junit_reporter.cpp). Reporters are called from
// the harness's reporting thread only, one event at a time, in the order they happen.
//
// Error model: a reporter never throws for its output: the sink remembers the first write
// that failed, the run starts no further case, and the entry reports it once, with the
// status of a failed run. Only std::bad_alloc passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/options.hpp"
#include "harness/test_case.hpp"

namespace harness {

/// How one case ended.
enum class Outcome {
  ok,
  failed,
  failed_time_limit,  ///< passed, but ran past its critical time under --ensure-time
  ignored,
};

/// A failed try of a case that was run again afterwards (--retries).
struct FailedTry {
  Outcome outcome = Outcome::failed;  ///< failed or failed_time_limit
  std::optional<std::string> message;
  std::string output;
};

/// The result of one case as the report shows it.
struct CaseResult {
  const TestCase* test = nullptr;
  Outcome outcome = Outcome::ok;
  /// The failure message, where the case failed with one.
  std::optional<std::string> message;
  /// Everything the case wrote while captured (including its failure report).
  std::string output;
  /// The case's run time; absent for ignored cases.
  std::optional<std::chrono::nanoseconds> exec_time;
  /// The failed tries before the one above, oldest first; empty without retries.
  std::vector<FailedTry> earlier_tries;

  /// How often the case ran.
  std::size_t tries() const { return earlier_tries.size() + 1; }
  /// Passed, but only after failing first.
  bool flaky() const { return outcome == Outcome::ok && !earlier_tries.empty(); }
};

/// Facts known when a run starts.
struct RunStart {
  std::size_t test_count = 0;
  std::optional<std::uint64_t> shuffle_seed;
  std::size_t worker_threads = 1;
};

/// The totals of a run.
struct RunSummary {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  /// Cases counted as passed that failed before passing on a retry.
  std::size_t flaky = 0;
  std::chrono::nanoseconds exec_time{};
  /// Every finished case in order of completion (ignored ones included).
  std::vector<CaseResult> results;
  /// A case was still running when its time limit passed: its thread cannot be stopped,
  /// so the process must end once the report is written (run_tests does).
  bool abandoned = false;
  /// The signal that interrupted the run (SIGINT, SIGTERM, SIGHUP; Ctrl+C and the like on
  /// Windows); absent when the run was not interrupted.
  std::optional<int> interrupted;
  /// How many cases of the run were never started because of the interruption.
  std::size_t not_started = 0;
  bool success() const { return failed == 0 && !interrupted; }
};

/// Writes text to the report's destination and remembers the first write error.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  /// Writes `text` as it stands; errors are recorded, not thrown.
  virtual void write(std::string_view text) = 0;
  /// Pushes buffered text out (called after every event).
  virtual void flush() = 0;
  /// Whether a write has failed (a pipe whose reader is gone, a full device): the rest of
  /// the report cannot reach its reader, so the run starts no further case. Never for a
  /// destination that cannot fail. Called on the thread that writes.
  virtual bool failed() const { return false; }
};

/// Style of the result words.
struct Palette {
  bool enabled = false;
  std::string ok(std::string_view word) const;
  std::string failed(std::string_view word) const;
  std::string ignored(std::string_view word) const;
};

/// The report of one run or one listing, in one format.
class Reporter {
 public:
  virtual ~Reporter() = default;
  /// Called once before the first case starts.
  virtual void run_started(const RunStart& start) = 0;
  /// Called when a case starts running (also for an ignored case about to be reported).
  virtual void case_started(const TestCase& test) = 0;
  /// Called when a case is still running 60 seconds after it started (several threads).
  virtual void case_still_running(const TestCase& test) = 0;
  /// Called when a case has finished, or has been skipped as ignored.
  virtual void case_finished(const CaseResult& result) = 0;
  /// Called once after the last case has finished.
  virtual void run_finished(const RunSummary& summary) = 0;
  /// Called once for --list, with the selected cases in run order.
  virtual void list(const std::vector<const TestCase*>& cases, bool terse) = 0;
};

/// The reporter for `opts.format`, writing to `sink` (borrowed; must outlive the reporter).
std::unique_ptr<Reporter> make_reporter(const Options& opts, ReportSink& sink, Palette palette);

/// A reporter that hands every event to each of `reporters` (borrowed; they must outlive
/// it), in the order given.
std::unique_ptr<Reporter> make_tee_reporter(std::vector<Reporter*> reporters);

/// Shared pieces of the human-readable formats.
namespace text {
/// "running 3 tests" with the optional shuffle seed, preceded by an empty line.
std::string run_header(const RunStart& start);
/// The successes and failures sections and the summary line, as pretty and terse print them.
std::string run_footer(const RunSummary& summary, const Options& opts, const Palette& palette);
/// The result word of a case, coloured, with " <1.234s>" under --report-time and the
/// flaky mark where the case passed on a retry.
std::string outcome_word(const CaseResult& result, const Options& opts, const Palette& palette);
/// The line that says a run was interrupted (with its line break); empty when it was not.
std::string interrupted_line(const RunSummary& summary);
/// The listing in the human-readable form.
std::string listing(const std::vector<const TestCase*>& cases, bool terse);
/// Seconds with `decimals` decimals.
std::string seconds(std::chrono::nanoseconds t, int decimals);
/// The time limits that apply to `test`.
const TimeLimits& limits_for(const TestCase& test, const Options& opts);
}  // namespace text

std::unique_ptr<Reporter> make_pretty_reporter(const Options& opts, ReportSink& sink,
                                               Palette palette);
std::unique_ptr<Reporter> make_terse_reporter(const Options& opts, ReportSink& sink,
                                              Palette palette);
std::unique_ptr<Reporter> make_json_reporter(const Options& opts, ReportSink& sink);
std::unique_ptr<Reporter> make_junit_reporter(const Options& opts, ReportSink& sink);

}  // namespace harness
