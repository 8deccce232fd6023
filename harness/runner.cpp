// Running a plan: on the reporting thread itself or on a pool of worker threads
// (runner_parts.hpp names the files of each role).
#include "harness/runner.hpp"

#include <algorithm>
#include <chrono>

#include "case_body.hpp"
#include "os/signals.hpp"
#include "runner_parts.hpp"

namespace harness {

RunSummary execute(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                   std::size_t threads, ReportSink* logfile) {
  const auto run_start = std::chrono::steady_clock::now();
  reset_backtrace_hint();
  RunSummary summary;
  summary.filtered_out = plan.filtered_out;
  // One result per case: room for all at once, rather than a copy at each doubling, which
  // at its peak holds the results one and a half times over.
  summary.results.reserve(plan.cases.size());
  reporter.run_started(RunStart{plan.cases.size(), plan.shuffle_seed, threads});
  sink.flush();
  const std::size_t workers = std::min(threads, plan.cases.size());
  // A time limit needs the reporting thread free to watch it, so even one case at a time
  // runs on a worker then.
  const bool watched = opts.case_timeout && !opts.isolate;
  {
    const InterruptWatcher interrupts;
    if (workers == 0 || (workers == 1 && !watched)) {
      runner::execute_inline(plan, opts, reporter, sink, summary, logfile);
    } else {
      runner::execute_pool(plan, opts, reporter, sink, summary, workers, logfile);
    }
  }
  summary.exec_time = std::chrono::steady_clock::now() - run_start;
  summary.interrupted = os::stop_requested();
  if (summary.interrupted) summary.not_started = plan.cases.size() - summary.results.size();
  reporter.run_finished(summary);
  sink.flush();
  return summary;
}

}  // namespace harness
