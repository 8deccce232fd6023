// Running one case, retried while it fails, and judging how each try went against what
// the case expects.
#include <iostream>
#include <utility>
#include <vector>

#include "capture.hpp"
#include "case_body.hpp"
#include "os/signals.hpp"
#include "runner_parts.hpp"

namespace harness::runner {
namespace {

/// One try of `test`; `worker`: the calling thread's child process, where cases run
/// isolated.
CaseResult run_once(const TestCase& test, bool run_it, const Options& opts,
                    isolation::Worker* worker) {
  CaseResult result;
  result.test = &test;
  // An ignored case leaves here without being judged, so its exec_time stays absent.
  if (!run_it) {
    result.outcome = Outcome::ignored;
    return result;
  }
  const auto start = std::chrono::steady_clock::now();
  UnjudgedTry tried;
  {
    // The scope closes before judge() runs, because judge() takes over result.output and may
    // search it for the expected text.
    CaptureScope scope(opts.capture ? &result.output : nullptr);
    if (worker) {
      tried = report_isolated(test, worker->run(test));
    } else {
      tried.failed = run_body(test, /*hint=*/true);
    }
  }
  return judge(std::move(result), tried, std::chrono::steady_clock::now() - start, opts);
}

}  // namespace

UnjudgedTry report_isolated(const TestCase& test, isolation::ChildOutcome child) {
  UnjudgedTry tried;
  std::string text = std::move(child.output);
  if (!child.finished) {
    // Set together with ended_early, which judge() looks at first; the reason also goes into the
    // text, so the case's output shows it.
    tried.failed = true;
    tried.ended_early = child.reason;
    text += "case '" + std::string(test.name) + "' failed:\n" + child.reason + "\n";
  } else {
    tried.failed = child.failed;
    tried.exec_time = child.exec_time;
    // The hint a failure report in this process would have carried.
    if (tried.failed) text += take_backtrace_hint();
  }
  std::cout << text << std::flush;
  return tried;
}

CaseResult judge(CaseResult result, const UnjudgedTry& tried, std::chrono::nanoseconds elapsed,
                 const Options& opts) {
  const TestCase& test = *result.test;
  // A time measured in the child wins; `elapsed` is taken in this process and also covers handing
  // the result over.
  result.exec_time = tried.exec_time.value_or(elapsed);

  // Decided before should_fail is looked at, so a crash or time-out never counts as the failure a
  // case was expected to have.
  if (tried.ended_early) {
    result.outcome = Outcome::failed;
    result.message = tried.ended_early;
    return result;
  }
  switch (test.should_fail) {
    case ShouldFail::no:
      result.outcome = tried.failed ? Outcome::failed : Outcome::ok;
      break;
    case ShouldFail::yes:
      result.outcome = tried.failed ? Outcome::ok : Outcome::failed;
      if (!tried.failed) result.message = "the case passed although it was expected to fail";
      break;
    // Failing is not enough here: the expected text must occur as a plain substring of the try's
    // captured output.
    case ShouldFail::yes_with_message:
      if (!tried.failed) {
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
  // Only a try that is ok so far can become failed_time_limit, including one that failed as
  // expected. A time exactly equal to the critical limit still passes.
  if (result.outcome == Outcome::ok && opts.ensure_time &&
      *result.exec_time > text::limits_for(test, opts).critical) {
    result.outcome = Outcome::failed_time_limit;
  }
  return result;
}

bool runs(const TestCase& test, const Options& opts) {
  return !test.ignored || opts.ignored != IgnoredMode::skip;
}

bool is_failure(const CaseResult& result) {
  return result.outcome == Outcome::failed || result.outcome == Outcome::failed_time_limit;
}

CaseResult run_case(const TestCase& test, bool run_it, const Options& opts,
                    isolation::Worker* worker) {
  CaseResult result = run_once(test, run_it, opts, worker);
  // With retries = 2 a case runs at most three times. Ignored and passed results never enter the
  // loop, and a stop request prevents further tries.
  for (std::size_t retry = 0; retry < opts.retries && is_failure(result) && !os::stop_requested();
       ++retry) {
    // The list is taken out first because run_once() returns a fresh result that replaces this
    // one. If two tries fail and the third passes, it ends with two entries, so tries() is 3 and
    // flaky() is true.
    std::vector<FailedTry> earlier = std::move(result.earlier_tries);
    earlier.push_back(
        FailedTry{result.outcome, std::move(result.message), std::move(result.output)});
    result = run_once(test, run_it, opts, worker);
    result.earlier_tries = std::move(earlier);
  }
  return result;
}

}  // namespace harness::runner
