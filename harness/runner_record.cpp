// Counting, reporting and logging a finished case.
#include <string>
#include <utility>

#include "crash.hpp"
#include "runner_parts.hpp"

namespace harness::runner {
namespace {

/// The log file's line for a finished case: its outcome and its name.
std::string log_line(const CaseResult& r) {
  std::string outcome;
  switch (r.outcome) {
    case Outcome::ok:
      outcome = "ok";
      break;
    case Outcome::failed:
      // A missing message leaves the bare word; with one, the case timed out after 3 s logs as
      // "failed: timed out after 3 s hangs".
      outcome = r.message ? "failed: " + *r.message : "failed";
      break;
    case Outcome::failed_time_limit:
      outcome = "failed (time limit exceeded)";
      break;
    case Outcome::ignored:
      outcome = r.test->ignore_reason.empty() ? "ignored"
                                              : "ignored: " + std::string(r.test->ignore_reason);
      break;
  }
  return outcome + " " + std::string(r.test->name) + "\n";
}

}  // namespace

// Takes the result by value because it ends up in the summary. The counters go first, so that
// crash::case_recorded gets a summary that includes this case.
void record(CaseResult result, RunSummary& summary, Reporter& reporter, ReportSink* logfile,
            const Options& opts) {
  switch (result.outcome) {
    case Outcome::ok:
      ++summary.passed;
      if (result.flaky()) ++summary.flaky;
      break;
    case Outcome::failed:
    case Outcome::failed_time_limit:
      ++summary.failed;
      break;
    case Outcome::ignored:
      ++summary.ignored;
      break;
  }
  reporter.case_finished(result);
  crash::case_recorded(result, summary);
  if (logfile) {
    logfile->write(log_line(result));
    // Flushed per case, so that lines do not wait in the sink until the run ends.
    logfile->flush();
  }
  // Comes after case_finished, which still reads the output. Swapping with an empty string gives
  // the memory back, where clear() may keep the capacity.
  if (!opts.show_output && (result.outcome == Outcome::ok || result.outcome == Outcome::ignored))
    std::string().swap(result.output);
  summary.results.push_back(std::move(result));
}

}  // namespace harness::runner
