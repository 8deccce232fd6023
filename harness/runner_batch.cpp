// Batching: the way of one worker thread through its cases, where consecutive isolated
// cases go to its child in batches that the child runs back to back.
#include <algorithm>
#include <chrono>
#include <deque>
#include <span>
#include <utility>

#include "capture.hpp"
#include "runner_parts.hpp"

namespace harness::runner {
namespace {

/// How many cases a worker's next batch takes: it doubles while the cases of a batch take
/// under a millisecond each on average (cases that short gain most from a child that need
/// not wait for its parent between them), and is one again after slower ones, so that
/// cases held in a batch behind a slow one are few. At most isolation::max_batch.
class BatchSize {
 public:
  std::size_t next() const { return size_; }
  void took(std::chrono::steady_clock::duration time, std::size_t cases) {
    size_ = time < cases * std::chrono::steady_clock::duration(std::chrono::milliseconds(1))
                ? std::min<std::size_t>(size_ * 2, isolation::max_batch)
                : 1;
  }

 private:
  std::size_t size_ = 1;
};

}  // namespace

bool batches(const Options& opts) {
  return opts.isolate && opts.retries == 0 && !opts.fail_fast;
}

void run_from_feed(const Plan& plan, const Options& opts, isolation::Worker* worker,
                   CaseFeed& feed) {
  BatchSize size;
  std::size_t cur = 0;
  std::size_t end = 0;
  auto have = [&] { return cur < end || feed.claim(size.next(), cur, end); };

  // The batches handed to the child and not yet ended, for their timing.
  struct Timing {
    std::size_t last;
    std::chrono::steady_clock::time_point began;
  };
  std::deque<Timing> timings;
  auto next_batch = [&]() -> isolation::Batch {
    if (!have() || !runs(*plan.cases[cur], opts)) return {};
    std::size_t last = cur + 1;
    for (std::size_t room = isolation::request_cost(*plan.cases[cur]);
         last < end && last - cur < size.next() && runs(*plan.cases[last], opts) &&
         room + isolation::request_cost(*plan.cases[last]) <= isolation::batch_room;
         ++last)
      room += isolation::request_cost(*plan.cases[last]);
    timings.push_back(Timing{last, {}});
    const isolation::Batch batch{
        cur, std::span<const TestCase* const>(plan.cases).subspan(cur, last - cur)};
    cur = last;
    return batch;
  };
  std::chrono::steady_clock::time_point case_began;
  std::size_t batch_first = 0;
  auto started = [&](std::size_t i) {
    feed.start(i);
    case_began = std::chrono::steady_clock::now();
    if (timings.front().began == std::chrono::steady_clock::time_point{}) {
      timings.front().began = case_began;
      batch_first = i;
    }
  };
  auto ended = [&](std::size_t i, isolation::ChildOutcome child) {
    CaseResult result;
    result.test = plan.cases[i];
    UnjudgedTry tried;
    {
      CaptureScope scope(opts.capture ? &result.output : nullptr);
      tried = report_isolated(*result.test, std::move(child));
    }
    const auto now = std::chrono::steady_clock::now();
    if (i + 1 == timings.front().last) {
      size.took(now - timings.front().began, i + 1 - batch_first);
      timings.pop_front();
    }
    feed.finish(i, judge(std::move(result), tried, now - case_began, opts));
  };

  while (!feed.stopped() && have()) {
    const TestCase& test = *plan.cases[cur];
    const bool run_it = runs(test, opts);
    if (run_it && batches(opts)) {
      worker->run(next_batch, started, ended);
      // Batches taken but not run (the run was interrupted) are not run.
      timings.clear();
      continue;
    }
    if (!feed.start(cur)) break;
    const bool go_on = feed.finish(cur, run_case(test, run_it, opts, worker));
    ++cur;
    if (!go_on) break;
  }
}

}  // namespace harness::runner
