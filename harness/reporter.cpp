/*
 * Picks the reporter for the chosen output format and builds the pieces of text that make up a
 * readable report. A run reaches a Reporter as a series of events from run_started to
 * run_finished, and a tee reporter passes each event on to several others. The functions in
 * namespace text turn cases, results and summaries into strings without printing them or keeping
 * state. run_footer joins the closing sections, the line of counts and the notes on flaky and
 * interrupted runs.
 */
#include "harness/reporter.hpp"

#include <algorithm>

#include "document.hpp"
#include "os/utf8.hpp"
#include "reporter_lines.hpp"

namespace harness {

// Wraps a word in the ANSI code for green, with the two methods below using red and yellow. The
// reset code is part of the result, so colour cannot leak into the text after it.
std::string Palette::ok(std::string_view word) const {
  return enabled ? "\x1b[32m" + std::string(word) + "\x1b[0m" : std::string(word);
}
std::string Palette::failed(std::string_view word) const {
  return enabled ? "\x1b[31m" + std::string(word) + "\x1b[0m" : std::string(word);
}
std::string Palette::ignored(std::string_view word) const {
  return enabled ? "\x1b[33m" + std::string(word) + "\x1b[0m" : std::string(word);
}

std::unique_ptr<Reporter> make_reporter(const Options& opts, ReportSink& sink, Palette palette) {
  switch (opts.format) {
    case Format::terse:
      return make_terse_reporter(opts, sink, palette);
    case Format::json:
      return make_json_reporter(opts, sink);
    case Format::junit:
      return make_junit_reporter(opts, sink);
    case Format::pretty:
      // Pretty leaves the switch, so the return below also gives any value without a label a
      // reporter. The JSON and JUnit reporters are given no palette, which keeps colour codes out
      // of their documents.
      break;
  }
  return make_pretty_reporter(opts, sink, palette);
}

namespace {

// Sends each event to its reporters in the order of the vector, one after the other. It holds
// plain pointers and deletes nothing, so the reporters must outlive it.
class TeeReporter : public Reporter {
 public:
  explicit TeeReporter(std::vector<Reporter*> reporters) : reporters_(std::move(reporters)) {}
  void run_started(const RunStart& start) override {
    for (Reporter* r : reporters_)
      r->run_started(start);
  }
  void case_started(const TestCase& test) override {
    for (Reporter* r : reporters_)
      r->case_started(test);
  }
  void case_still_running(const TestCase& test) override {
    for (Reporter* r : reporters_)
      r->case_still_running(test);
  }
  void case_finished(const CaseResult& result) override {
    for (Reporter* r : reporters_)
      r->case_finished(result);
  }
  void run_finished(const RunSummary& summary) override {
    for (Reporter* r : reporters_)
      r->run_finished(summary);
  }
  void list(const std::vector<const TestCase*>& cases, bool terse) override {
    for (Reporter* r : reporters_)
      r->list(cases, terse);
  }

 private:
  std::vector<Reporter*> reporters_;
};

}  // namespace

CaseRecord CaseRecord::of(const CaseResult& r) noexcept {
  CaseRecord record;
  record.test = r.test;
  record.outcome = r.outcome;
  // The message is optional and must not be dereferenced when absent; the record then keeps its
  // default.
  if (r.message) record.message = *r.message;
  record.output = r.output;
  record.exec_time = r.exec_time;
  record.earlier_tries = r.earlier_tries;
  return record;
}

std::unique_ptr<Reporter> make_tee_reporter(std::vector<Reporter*> reporters) {
  return std::make_unique<TeeReporter>(std::move(reporters));
}

namespace text {

std::string seconds(std::chrono::nanoseconds t, int decimals) {
  StringSink out;
  append_seconds(t.count(), decimals, out);
  // text is a member of a local object, so a plain return would copy it; the move avoids that.
  return std::move(out.text);
}

// Returns a reference into opts, so the result must not be used after opts is gone.
const TimeLimits& limits_for(const TestCase& test, const Options& opts) {
  switch (test.kind) {
    case TestKind::integration:
      return opts.integration_time;
    case TestKind::doc:
      return opts.doc_time;
    case TestKind::unit:
      break;
  }
  return opts.unit_time;
}

std::string run_header(const RunStart& start) {
  std::string line = "\nrunning " + std::to_string(start.test_count) +
                     (start.test_count == 1 ? " test" : " tests");
  // With three tests and seed 5 the line reads "running 3 tests (shuffle seed: 5)".
  if (start.shuffle_seed) line += " (shuffle seed: " + std::to_string(*start.shuffle_seed) + ")";
  return line + "\n";
}

std::string outcome_word(const CaseResult& result, const Options& opts, const Palette& palette) {
  std::string word;
  switch (result.outcome) {
    case Outcome::ok:
      word = palette.ok("ok");
      break;
    case Outcome::failed:
      word = palette.failed("FAILED");
      break;
    case Outcome::failed_time_limit:
      word = palette.failed("FAILED (time limit exceeded)");
      break;
    case Outcome::ignored:
      word = palette.ignored("ignored");
      if (!result.test->ignore_reason.empty()) {
        word += ", " + std::string(result.test->ignore_reason);
      }
      // An ignored case did not run, so it returns before the time and the flaky note are added.
      return word;
  }
  if (opts.report_time && result.exec_time) {
    std::string time = "<" + seconds(*result.exec_time, 3) + "s>";
    const TimeLimits& limits = limits_for(*result.test, opts);
    // The critical limit is tested first, because a time above it is normally above the warning
    // limit too. With limits of 50 ms and 100 ms, 120 ms is red, 70 ms is yellow and 20 ms stays
    // plain.
    if (*result.exec_time >= limits.critical) {
      time = palette.failed(time);
    } else if (*result.exec_time >= limits.warn) {
      time = palette.ignored(time);
    }
    word += " " + time;
  }
  if (result.flaky()) word += " (flaky: passed on try " + std::to_string(result.tries()) + ")";
  return word;
}

namespace {

/// One of the two closing sections ("successes" or "failures").
std::string section(std::string_view title, const std::vector<const CaseResult*>& results) {
  std::string out = "\n" + std::string(title) + ":\n";
  std::string outputs;
  std::vector<std::string_view> names;
  for (const CaseResult* r : results) {
    // Every result gets into the list of names, but only those with output get a block. The blocks
    // keep the order of the results, while the names are sorted below.
    names.push_back(r->test->name);
    if (!r->output.empty()) {
      outputs += "---- " + std::string(r->test->name) + " stdout ----\n";
      // Shown as text: whatever bytes a case wrote, invalid sequences are replaced.
      outputs += os::decode_utf8_lossy(r->output);
      outputs += '\n';
    }
  }
  if (!outputs.empty()) out += "\n" + outputs;
  out += "\n" + std::string(title) + ":\n";
  std::sort(names.begin(), names.end());
  for (auto name : names)
    out += "    " + std::string(name) + "\n";
  return out;
}

}  // namespace

std::string run_footer(const RunSummary& summary, const Options& opts, const Palette& palette) {
  std::string out;
  if (opts.show_output) {
    // The pointers refer to elements of summary.results, which stays unchanged while the footer is
    // built.
    std::vector<const CaseResult*> successes;
    for (const auto& r : summary.results) {
      if (r.outcome == Outcome::ok) successes.push_back(&r);
    }
    out += section("successes", successes);
  }
  std::vector<const CaseResult*> failures;
  for (const auto& r : summary.results) {
    if (r.outcome == Outcome::failed || r.outcome == Outcome::failed_time_limit) {
      failures.push_back(&r);
    }
  }
  // Left out when nothing failed, whereas --show-output prints the successes section even with no
  // names in it.
  if (!failures.empty()) out += section("failures", failures);
  out += "\ntest result: ";
  out += summary.success() ? palette.ok("ok") : palette.failed("FAILED");
  out += ". " + std::to_string(summary.passed) + " passed; " + std::to_string(summary.failed) +
         " failed; " + std::to_string(summary.ignored) + " ignored; " +
         std::to_string(summary.measured) + " measured; " + std::to_string(summary.filtered_out) +
         " filtered out; finished in " + seconds(summary.exec_time, 2) + "s\n";
  if (summary.flaky > 0) {
    // A sentence of its own: the line above keeps its fixed form for whoever reads it.
    out += summary.flaky == 1 ? "1 test was flaky: it passed only on a retry.\n"
                              : std::to_string(summary.flaky) +
                                    " tests were flaky: they passed only on a retry.\n";
  }
  // Adds nothing unless a signal ended the run early.
  out += interrupted_line(summary);
  out += "\n";
  return out;
}

std::string interrupted_line(const RunSummary& summary) {
  if (!summary.interrupted) return {};
  // For signal 2 with three cases left over: "run interrupted by signal 2: 3 tests were not
  // started".
  return "run interrupted by signal " + std::to_string(*summary.interrupted) + ": " +
         std::to_string(summary.not_started) +
         (summary.not_started == 1 ? " test was" : " tests were") + " not started\n";
}

std::string listing(const std::vector<const TestCase*>& cases, bool terse) {
  std::string out;
  for (const TestCase* c : cases)
    out += std::string(c->name) + ": test\n";
  if (terse) return out;
  // The blank line separates names from the count, so an empty listing goes without it. The
  // benchmark count is a fixed 0.
  if (!cases.empty()) out += "\n";
  out +=
      std::to_string(cases.size()) + (cases.size() == 1 ? " test" : " tests") + ", 0 benchmarks\n";
  return out;
}

}  // namespace text
}  // namespace harness
