// A run on a pool of worker threads, whose events the reporting thread reports in the
// order they happen while it watches the time limit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crash.hpp"
#include "os/signals.hpp"
#include "runner_parts.hpp"

namespace harness::runner {
namespace {

/// What a worker thread tells the reporting thread: a case started or finished (`index`:
/// its position in the plan), or the worker (`index`: its slot) is done.
struct Event {
  enum class Kind { started, finished, worker_done } kind;
  std::size_t index = 0;
  CaseResult result;
};

/// What the workers of a pool share with the reporting thread. Owned jointly, so that a
/// worker left behind in a hung case never touches freed memory.
struct PoolShared {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable started_shown;
  std::deque<Event> queue;
  std::size_t starts_shown = 0;  // guarded by mutex
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};

  /// Hands `e` to the reporting thread.
  void push(Event e) {
    {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(e));
    }
    ready.notify_one();
  }
};

/// The feed of one worker thread of a pool: cases are taken from the shared counter, and
/// their starts and ends go to the reporting thread as events.
class PoolFeed final : public CaseFeed {
 public:
  PoolFeed(std::shared_ptr<PoolShared> pool, const Options& opts, std::size_t cases,
           bool show_start_first)
      : pool_(std::move(pool)), opts_(opts), cases_(cases), show_start_first_(show_start_first) {}

  bool claim(std::size_t want, std::size_t& first, std::size_t& end) override {
    const std::size_t take = batches(opts_) ? want : 1;
    first = pool_->next.fetch_add(take);
    if (first >= cases_) return false;
    end = std::min(first + take, cases_);
    return true;
  }
  bool stopped() override { return pool_->stop.load() || os::stop_requested().has_value(); }
  bool start(std::size_t i) override {
    pool_->push(Event{Event::Kind::started, i, {}});
    ++started_;
    if (show_start_first_) {
      std::unique_lock lock(pool_->mutex);
      pool_->started_shown.wait(lock, [&] { return pool_->starts_shown >= started_; });
    }
    crash::case_started(i);
    return true;
  }
  bool finish(std::size_t i, CaseResult result) override {
    crash::case_ended();
    if (opts_.fail_fast && is_failure(result)) pool_->stop = true;
    pool_->push(Event{Event::Kind::finished, i, std::move(result)});
    return true;
  }

 private:
  std::shared_ptr<PoolShared> pool_;
  const Options& opts_;
  std::size_t cases_;
  bool show_start_first_;
  std::size_t started_ = 0;
};

/// The result of a case still running when its time limit passed.
CaseResult timed_out_result(const TestCase& test, std::chrono::seconds limit) {
  CaseResult r;
  r.test = &test;
  r.outcome = Outcome::failed;
  r.message = "timed out after " + std::to_string(limit.count()) + " s";
  // What the case wrote is in a buffer its thread may still be writing to; the report
  // shows the reason in its place.
  r.output = "case '" + std::string(test.name) + "' failed:\n" + *r.message + "\n";
  r.exec_time = limit;
  return r;
}

/// The reporting thread's account of a pool: the cases running and since when, which of
/// them were given up on at their time limit (their workers hung) or noticed as long
/// running, and which workers are done. Each worker runs one case at a time, so at most
/// one running case per worker is held. Used by the reporting thread only.
class PoolWatch {
 public:
  using Clock = std::chrono::steady_clock;

  /// `limit`: the time limit the reporting thread enforces, if any.
  PoolWatch(std::size_t workers, std::optional<std::chrono::seconds> limit)
      : limit_(limit), worker_done_(workers, false) {
    running_.reserve(workers);
  }

  void started(std::size_t i, Clock::time_point now) { running_.push_back(Running{i, now}); }

  /// The case at `i` ended; returns whether its result is to be recorded (no: it was
  /// reported as timed out already, and its worker is no longer stuck).
  bool finished(std::size_t i) {
    const auto it = std::find_if(running_.begin(), running_.end(),
                                 [&](const Running& r) { return r.index == i; });
    if (it == running_.end()) return true;
    const bool abandoned = it->abandoned;
    running_.erase(it);
    if (abandoned) --hung_;
    return !abandoned;
  }

  void worker_finished(std::size_t w) {
    worker_done_[w] = true;
    ++done_workers_;
  }
  /// Whether some worker may still send an event that is waited for.
  bool waiting() const { return done_workers_ + hung_ < worker_done_.size(); }
  bool worker_done(std::size_t w) const { return worker_done_[w]; }
  bool any_hung() const { return hung_ > 0; }

  /// How long the reporting thread may wait for events: until the nearest time limit, and
  /// at most a second (the notices of long-running cases).
  Clock::duration wait(Clock::time_point now) const {
    Clock::duration wait = std::chrono::seconds(1);
    if (!limit_) return wait;
    for (const Running& r : running_) {
      if (!r.abandoned)
        wait = std::min(wait, std::max(Clock::duration::zero(), r.since + *limit_ - now));
    }
    return wait;
  }

  /// Calls `timed_out(i)` for each case whose time limit has passed (from now on it counts
  /// as hung) and `long_running(i)` once for each case running longer than a minute.
  template <class TimedOut, class LongRunning>
  void check(Clock::time_point now, TimedOut timed_out, LongRunning long_running) {
    constexpr auto notice_after = std::chrono::seconds(60);
    for (Running& r : running_) {
      if (r.abandoned) continue;
      if (limit_ && now - r.since >= *limit_) {
        r.abandoned = true;
        ++hung_;
        timed_out(r.index);
      } else if (!r.noticed && now - r.since >= notice_after) {
        r.noticed = true;
        long_running(r.index);
      }
    }
  }

 private:
  struct Running {
    std::size_t index;
    Clock::time_point since;
    bool noticed = false;
    bool abandoned = false;
  };
  std::optional<std::chrono::seconds> limit_;
  std::vector<Running> running_;
  std::vector<bool> worker_done_;
  std::size_t done_workers_ = 0;
  std::size_t hung_ = 0;
};

}  // namespace

/// Several worker threads, or one under a time limit: workers take cases in plan order and
/// hand their events to the reporting thread, which reports them in the order they happen
/// and watches the time limit. A case still running when its limit passes is reported as
/// failed at once; no further case starts, the others still running are waited for (or
/// time out in turn), and the run is marked abandoned: the hung workers cannot be joined.
void execute_pool(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                  RunSummary& summary, std::size_t workers, ReportSink* logfile) {
  const auto shared = std::make_shared<PoolShared>();
  // With one worker the report shows a case's start before the case runs, as inline.
  const bool show_start_first = workers == 1;

  auto work = [&plan, &opts, show_start_first](std::shared_ptr<PoolShared> pool, std::size_t slot) {
    const crash::WorkerScope worker(slot);
    std::optional<isolation::Worker> child;
    if (opts.isolate) child.emplace(opts.case_timeout, plan.table);
    PoolFeed feed(pool, opts, plan.cases.size(), show_start_first);
    run_from_feed(plan, opts, child ? &*child : nullptr, feed);
    pool->push(Event{Event::Kind::worker_done, slot, {}});
  };

  if (sink.failed()) shared->stop = true;
  std::vector<std::thread> pool;
  pool.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w)
    pool.emplace_back(work, shared, w);

  // An isolated case's child is ended at its time limit by its worker; no worker is stuck.
  const std::optional<std::chrono::seconds> limit = opts.isolate ? std::nullopt : opts.case_timeout;
  PoolWatch watch(workers, limit);
  std::deque<Event> batch;
  while (watch.waiting()) {
    {
      const auto wait = watch.wait(PoolWatch::Clock::now());
      std::unique_lock lock(shared->mutex);
      shared->ready.wait_for(lock, wait, [&] { return !shared->queue.empty(); });
      batch.swap(shared->queue);
    }
    std::size_t starts = 0;
    for (Event& e : batch) {
      switch (e.kind) {
        case Event::Kind::started:
          watch.started(e.index, PoolWatch::Clock::now());
          reporter.case_started(*plan.cases[e.index]);
          ++starts;
          break;
        case Event::Kind::finished:
          if (watch.finished(e.index))
            record(std::move(e.result), summary, reporter, logfile, opts);
          break;
        case Event::Kind::worker_done:
          watch.worker_finished(e.index);
          break;
      }
    }
    batch.clear();
    watch.check(
        PoolWatch::Clock::now(),
        [&](std::size_t i) {
          shared->stop = true;
          record(timed_out_result(*plan.cases[i], *limit), summary, reporter, logfile, opts);
        },
        [&](std::size_t i) { reporter.case_still_running(*plan.cases[i]); });
    sink.flush();
    // A report that can no longer be written: no worker takes a further case.
    if (sink.failed()) shared->stop = true;
    if (starts > 0) {
      {
        std::lock_guard lock(shared->mutex);
        shared->starts_shown += starts;
      }
      shared->started_shown.notify_all();
    }
  }
  summary.abandoned = watch.any_hung();
  for (std::size_t w = 0; w < workers; ++w) {
    // A worker that never said it was done is stuck in a case that timed out.
    if (watch.worker_done(w)) {
      pool[w].join();
    } else {
      pool[w].detach();
    }
  }
}

}  // namespace harness::runner
