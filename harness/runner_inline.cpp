// A run on the reporting thread itself: one worker thread, no time limit to watch.
#include <optional>

#include "crash.hpp"
#include "os/signals.hpp"
#include "runner_parts.hpp"

namespace harness::runner {
namespace {

/// The feed of a run with one worker thread, the reporting thread itself: it takes the
/// whole plan at once and reports each case as it starts and ends, so the start of a case
/// is on the console before anything the case writes.
class InlineFeed final : public CaseFeed {
 public:
  InlineFeed(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
             RunSummary& summary, ReportSink* logfile)
      : plan_(plan),
        opts_(opts),
        reporter_(reporter),
        sink_(sink),
        summary_(summary),
        logfile_(logfile) {}

  bool claim(std::size_t, std::size_t& first, std::size_t& end) override {
    if (claimed_) return false;
    claimed_ = true;
    first = 0;
    end = plan_.cases.size();
    return end > 0;
  }
  // A report that can no longer be written ends the run as an interrupt does.
  bool stopped() override { return os::stop_requested().has_value() || sink_.failed(); }
  // The end of a case goes out with the start of the next one (or the end of the run), in
  // one write: the start is on the console before the case runs, and a report that can no
  // longer be written is noticed there, before the case runs for nobody.
  bool start(std::size_t i) override {
    reporter_.case_started(*plan_.cases[i]);
    sink_.flush();
    if (sink_.failed()) return false;
    crash::case_started(i);
    return true;
  }
  bool finish(std::size_t, CaseResult result) override {
    crash::case_ended();
    const bool stop = opts_.fail_fast && is_failure(result);
    record(std::move(result), summary_, reporter_, logfile_, opts_);
    return !stop;
  }

 private:
  const Plan& plan_;
  const Options& opts_;
  Reporter& reporter_;
  ReportSink& sink_;
  RunSummary& summary_;
  ReportSink* logfile_;
  bool claimed_ = false;
};

}  // namespace

void execute_inline(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                    RunSummary& summary, ReportSink* logfile) {
  const crash::WorkerScope worker(0);
  std::optional<isolation::Worker> child;
  if (opts.isolate) child.emplace(opts.case_timeout, plan.table);
  InlineFeed feed(plan, opts, reporter, sink, summary, logfile);
  run_from_feed(plan, opts, child ? &*child : nullptr, feed);
}

}  // namespace harness::runner
