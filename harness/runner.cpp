#include "harness/runner.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "capture.hpp"
#include "case_body.hpp"
#include "crash.hpp"
#include "isolation.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "os/signals.hpp"

namespace harness {
namespace {

bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/// A sharding number from the environment: decimal digits, below a billion.
std::optional<std::size_t> env_number(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v) return std::nullopt;
  const std::optional<std::size_t> n = os::parse_decimal<std::size_t>(*v, 0, 999'999'999);
  if (!n) {
    throw OptionsError(std::string(name) + " is `" + *v +
                       "`, should be a non-negative integer below 1000000000");
  }
  return n;
}

/// How the body of a case went.
struct Ran {
  bool failed = false;
  /// The case did not get to its end (its process crashed, exited or timed out): it fails
  /// whatever it was expected to do, for this reason.
  std::optional<std::string> ended_early;
  /// The case's own run time, where it was measured elsewhere (in a child).
  std::optional<std::chrono::nanoseconds> exec_time;
};

/// How the isolated try of `test` went, from what its child said; writes what the case
/// wrote to std::cout (which the capture catches), with the reason where it ended early.
Ran report_isolated(const TestCase& test, isolation::ChildOutcome child) {
  Ran ran;
  std::string text = std::move(child.output);
  if (!child.finished) {
    ran.failed = true;
    ran.ended_early = child.reason;
    text += "case '" + std::string(test.name) + "' failed:\n" + child.reason + "\n";
  } else {
    ran.failed = child.failed;
    ran.exec_time = child.exec_time;
    // The hint a failure report in this process would have carried.
    if (ran.failed) text += take_backtrace_hint();
  }
  std::cout << text << std::flush;
  return ran;
}

/// Completes `result` (its case and output set) from how the try went: `ran`, and the
/// time it took where the case's process did not measure it.
CaseResult judge(CaseResult result, const Ran& ran, std::chrono::nanoseconds elapsed,
                 const Options& opts) {
  const TestCase& test = *result.test;
  result.exec_time = ran.exec_time.value_or(elapsed);

  if (ran.ended_early) {
    result.outcome = Outcome::failed;
    result.message = ran.ended_early;
    return result;
  }
  switch (test.should_fail) {
    case ShouldFail::no:
      result.outcome = ran.failed ? Outcome::failed : Outcome::ok;
      break;
    case ShouldFail::yes:
      result.outcome = ran.failed ? Outcome::ok : Outcome::failed;
      if (!ran.failed) result.message = "the case passed although it was expected to fail";
      break;
    case ShouldFail::yes_with_message:
      if (!ran.failed) {
        result.outcome = Outcome::failed;
        result.message = "the case passed although it was expected to fail";
      } else if (result.output.find(test.expected_message) == std::string::npos) {
        result.outcome = Outcome::failed;
        result.message = "the failure did not contain the expected text \"" +
                         std::string(test.expected_message) + "\"";
      } else {
        result.outcome = Outcome::ok;
      }
      break;
  }
  if (result.outcome == Outcome::ok && opts.ensure_time &&
      *result.exec_time > text::limits_for(test, opts).critical) {
    result.outcome = Outcome::failed_time_limit;
  }
  return result;
}

/// One try of `test`; `worker`: the calling thread's child process, where cases run
/// isolated.
CaseResult run_once(const TestCase& test, bool run_it, const Options& opts,
                    isolation::Worker* worker) {
  CaseResult result;
  result.test = &test;
  if (!run_it) {
    result.outcome = Outcome::ignored;
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  Ran ran;
  {
    CaptureScope scope(opts.capture ? &result.output : nullptr);
    if (worker) {
      ran = report_isolated(test, worker->run(test));
    } else {
      ran.failed = run_body(test, /*hint=*/true);
    }
  }
  return judge(std::move(result), ran, std::chrono::steady_clock::now() - start, opts);
}

/// Whether isolated cases may run in batches: nothing is decided between the end of one
/// case and the start of the next (no retry, no stop at the first failure).
bool batches(const Options& opts) {
  return opts.isolate && opts.retries == 0 && !opts.fail_fast;
}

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

bool runs(const TestCase& test, const Options& opts) {
  return !test.ignored || opts.ignored != IgnoredMode::skip;
}

bool is_failure(const CaseResult& r) {
  return r.outcome == Outcome::failed || r.outcome == Outcome::failed_time_limit;
}

/// Runs `test`, and again while it fails, up to opts.retries more times. The result is
/// the last try's, with the failed tries before it.
CaseResult run_case(const TestCase& test, bool run_it, const Options& opts,
                    isolation::Worker* worker) {
  CaseResult result = run_once(test, run_it, opts, worker);
  for (std::size_t retry = 0; retry < opts.retries && is_failure(result) && !os::stop_requested();
       ++retry) {
    std::vector<FailedTry> earlier = std::move(result.earlier_tries);
    earlier.push_back(
        FailedTry{result.outcome, std::move(result.message), std::move(result.output)});
    result = run_once(test, run_it, opts, worker);
    result.earlier_tries = std::move(earlier);
  }
  return result;
}

std::string log_line(const CaseResult& r) {
  std::string outcome;
  switch (r.outcome) {
    case Outcome::ok:
      outcome = "ok";
      break;
    case Outcome::failed:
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

struct Event {
  enum class Kind { started, finished, worker_done } kind;
  std::size_t index = 0;
  CaseResult result;
};

}  // namespace

void shuffle_cases(std::vector<const TestCase*>& cases, std::uint64_t seed) {
  std::uint64_t state = seed;
  for (std::size_t i = cases.size(); i > 1; --i) {
    const std::size_t j = static_cast<std::size_t>(splitmix64(state) % i);
    std::swap(cases[i - 1], cases[j]);
  }
}

Plan select_cases(std::span<const TestCase> all, const Options& opts, const EnvLookup& env) {
  Plan plan;
  plan.table = all;
  for (const TestCase& test : all) {
    bool keep = opts.run_tests;
    if (keep && !opts.filters.empty()) {
      keep = std::any_of(opts.filters.begin(), opts.filters.end(),
                         [&](const std::string& f) { return matches(test.name, f, opts.exact); });
    }
    if (keep) {
      keep = std::none_of(opts.skip.begin(), opts.skip.end(),
                          [&](const std::string& f) { return matches(test.name, f, opts.exact); });
    }
    if (keep && opts.ignored == IgnoredMode::only) keep = test.ignored;
    if (keep && opts.exclude_should_fail) keep = test.should_fail == ShouldFail::no;
    if (keep) plan.cases.push_back(&test);
  }

  const auto total = env_number(env, shard_env::total);
  const auto index = env_number(env, shard_env::index);
  // One without the other is a caller's mistake: running every case would run them all in
  // every shard.
  if (total.has_value() != index.has_value()) {
    throw OptionsError(std::string(total ? shard_env::index : shard_env::total) +
                       " is not set, but " + (total ? shard_env::total : shard_env::index) +
                       " is: both or neither");
  }
  if (total && index) {
    if (*total == 0 || *index >= *total) {
      throw OptionsError(std::string(shard_env::index) + " must be below " + shard_env::total +
                         " (was " + std::to_string(*index) + " of " + std::to_string(*total) + ")");
    }
    std::vector<const TestCase*> share;
    for (std::size_t i = 0; i < plan.cases.size(); ++i) {
      if (i % *total == *index) share.push_back(plan.cases[i]);
    }
    plan.cases = std::move(share);
  }
  plan.filtered_out = all.size() - plan.cases.size();

  if (opts.shuffle) {
    plan.shuffle_seed = opts.shuffle_seed.value_or(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    shuffle_cases(plan.cases, *plan.shuffle_seed);
  }
  return plan;
}

namespace {

/// Counts a finished case into the summary, reports it and logs it. What a case that
/// passed (or was ignored) wrote is kept for the end of the run only where the report shows
/// it there (--show-output): a long run holds the output of its failures alone.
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
    logfile->flush();
  }
  if (!opts.show_output && (result.outcome == Outcome::ok || result.outcome == Outcome::ignored))
    std::string().swap(result.output);
  summary.results.push_back(std::move(result));
}

/// What a worker thread's way through its cases (run_lane) asks of the run it belongs to.
/// Called on that worker thread only.
class Lane {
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
  ~Lane() = default;
};

/// One worker thread's way through its cases, in plan order, as `lane` hands them out,
/// until none are left or the lane is stopped. A case runs on this thread, or in
/// `worker`'s child (isolated); there, consecutive cases that may run in batches go to the
/// child as batches that it runs back to back.
void run_lane(const Plan& plan, const Options& opts, isolation::Worker* worker, Lane& lane) {
  BatchSize size;
  std::size_t cur = 0;
  std::size_t end = 0;
  auto have = [&] { return cur < end || lane.claim(size.next(), cur, end); };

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
    lane.start(i);
    case_began = std::chrono::steady_clock::now();
    if (timings.front().began == std::chrono::steady_clock::time_point{}) {
      timings.front().began = case_began;
      batch_first = i;
    }
  };
  auto ended = [&](std::size_t i, isolation::ChildOutcome child) {
    CaseResult result;
    result.test = plan.cases[i];
    Ran ran;
    {
      CaptureScope scope(opts.capture ? &result.output : nullptr);
      ran = report_isolated(*result.test, std::move(child));
    }
    const auto now = std::chrono::steady_clock::now();
    if (i + 1 == timings.front().last) {
      size.took(now - timings.front().began, i + 1 - batch_first);
      timings.pop_front();
    }
    lane.finish(i, judge(std::move(result), ran, now - case_began, opts));
  };

  while (!lane.stopped() && have()) {
    const TestCase& test = *plan.cases[cur];
    const bool run_it = runs(test, opts);
    if (run_it && batches(opts)) {
      worker->run(next_batch, started, ended);
      // Batches taken but not run (the run was interrupted) are not run.
      timings.clear();
      continue;
    }
    if (!lane.start(cur)) break;
    const bool go_on = lane.finish(cur, run_case(test, run_it, opts, worker));
    ++cur;
    if (!go_on) break;
  }
}

/// The lane of a run with one worker thread, the reporting thread itself: it takes the
/// whole plan at once and reports each case as it starts and ends, so the start of a case
/// is on the console before anything the case writes.
class InlineLane final : public Lane {
 public:
  InlineLane(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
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

void execute_inline(const Plan& plan, const Options& opts, Reporter& reporter, ReportSink& sink,
                    RunSummary& summary, ReportSink* logfile) {
  const crash::WorkerScope worker(0);
  std::optional<isolation::Worker> child;
  if (opts.isolate) child.emplace(opts.case_timeout, plan.table);
  InlineLane lane(plan, opts, reporter, sink, summary, logfile);
  run_lane(plan, opts, child ? &*child : nullptr, lane);
}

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

/// The lane of one worker thread of a pool: cases are taken from the shared counter, and
/// their starts and ends go to the reporting thread as events.
class PoolLane final : public Lane {
 public:
  PoolLane(std::shared_ptr<PoolShared> pool, const Options& opts, std::size_t cases,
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
    PoolLane lane(pool, opts, plan.cases.size(), show_start_first);
    run_lane(plan, opts, child ? &*child : nullptr, lane);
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

}  // namespace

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
      execute_inline(plan, opts, reporter, sink, summary, logfile);
    } else {
      execute_pool(plan, opts, reporter, sink, summary, workers, logfile);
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
