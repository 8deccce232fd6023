// The json report: one JSON object per line, one line per event.
#include "document.hpp"
#include "escape.hpp"
#include "harness/reporter.hpp"
#include "reporter_lines.hpp"

namespace harness {
namespace {

/// A JSON string literal of `raw`, which may hold any bytes.
std::string quote(std::string_view raw) {
  return "\"" + json_escaped(raw) + "\"";
}

std::string number(std::size_t n) {
  return std::to_string(n);
}

// Builds each event line in full and hands it to the sink in one write. Finished cases and the end
// of the run go through the append_json functions, which write into a StringSink first; the other
// lines are put together here, with names passed through quote so that they cannot break the JSON.
class JsonReporter : public Reporter {
 public:
  JsonReporter(const Options& opts, ReportSink& sink) : opts_(opts), sink_(sink) {}

  void run_started(const RunStart& start) override {
    std::string line =
        R"({ "type": "suite", "event": "started", "test_count": )" + number(start.test_count);
    // The seed appears only when the run has one, so a reader must treat the member as optional.
    if (start.shuffle_seed) line += R"(, "shuffle_seed": )" + std::to_string(*start.shuffle_seed);
    sink_.write(line + " }\n");
  }

  void case_started(const TestCase& test) override {
    sink_.write(R"({ "type": "test", "event": "started", "name": )" + quote(test.name) + " }\n");
  }

  // Only reports: the event is called "timeout", but nothing here ends the case.
  void case_still_running(const TestCase& test) override {
    sink_.write(R"({ "type": "test", "event": "timeout", "name": )" + quote(test.name) + " }\n");
  }

  void case_finished(const CaseResult& r) override {
    StringSink line;
    append_json_case(CaseRecord::of(r), opts_, line);
    sink_.write(line.text);
  }

  void run_finished(const RunSummary& s) override {
    SuiteTotals totals;
    totals.ok = s.success();
    totals.passed = s.passed;
    totals.failed = s.failed;
    totals.ignored = s.ignored;
    totals.measured = s.measured;
    totals.filtered_out = s.filtered_out;
    totals.exec_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(s.exec_time).count();
    // Set only when retries are allowed; otherwise the field keeps its initial value, whatever the
    // summary holds.
    if (opts_.retries > 0) totals.flaky = s.flaky;
    totals.interrupted = s.interrupted;
    totals.not_started = s.not_started;
    StringSink line;
    append_json_suite_end(totals, line);
    sink_.write(line.text);
  }

  // The unnamed flag, which the junit reporter takes as terse, has no effect: the listing is the
  // same either way.
  void list(const std::vector<const TestCase*>& cases, bool) override {
    sink_.write("{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
    std::size_t ignored = 0;
    for (const TestCase* c : cases) {
      if (c->ignored) ++ignored;
      const auto line = c->location.line();
      const auto col = c->location.column();
      // The location is a single point, so the end is derived from it: the same line, and the
      // start column plus the unescaped name's length in bytes. A 10-byte name at column 5 gets
      // end_col 15.
      sink_.write(R"({ "type": "test", "event": "discovered", "name": )" + quote(c->name) +
                  R"(, "ignore": )" + (c->ignored ? "true" : "false") + R"(, "ignore_message": )" +
                  quote(c->ignore_reason) + R"(, "source_path": )" +
                  quote(c->location.file_name()) + R"(, "start_line": )" + std::to_string(line) +
                  R"(, "start_col": )" + std::to_string(col) + R"(, "end_line": )" +
                  std::to_string(line) + R"(, "end_col": )" + std::to_string(col + c->name.size()) +
                  " }\n");
    }
    // Ignored cases count in "tests" and "total" too: five cases with two ignored give 5, 5 and 2.
    sink_.write(R"({ "type": "suite", "event": "completed", "tests": )" + number(cases.size()) +
                R"(, "benchmarks": 0, "total": )" + number(cases.size()) + R"(, "ignored": )" +
                number(ignored) + " }\n");
  }

 private:
  const Options& opts_;
  ReportSink& sink_;
};

}  // namespace

// Appends one case as a finished line, piece by piece, escaping text straight into `out`. Optional
// members bring their own leading comma, so any of them can be left out without breaking the
// object.
void append_json_case(const CaseRecord& r, const Options& opts, TextSink& out) {
  out.append(R"({ "type": "test", "name": ")");
  escape_json(r.test->name, out);
  out.append(R"(", "event": )");
  switch (r.outcome) {
    case Outcome::ok:
      out.append("\"ok\"");
      break;
    case Outcome::ignored:
      out.append("\"ignored\"");
      break;
    // Both kinds of failure give the same event; the "reason" member further down tells an overrun
    // time limit apart.
    case Outcome::failed:
    case Outcome::failed_time_limit:
      out.append("\"failed\"");
      break;
  }
  if (opts.report_time && r.exec_time) {
    out.append(R"(, "exec_time": )");
    append_seconds(r.exec_time->count(), 9, out);
  }
  const bool failed = r.outcome == Outcome::failed || r.outcome == Outcome::failed_time_limit;
  // A failed case carries "stdout" even when it wrote nothing. A passed case needs show_output and
  // some output, and an ignored case never gets the member.
  if (failed || (opts.show_output && r.outcome == Outcome::ok && !r.output.empty())) {
    out.append(R"(, "stdout": ")");
    escape_json(r.output, out);
    out.append("\"");
  }
  if (r.message) {
    out.append(R"(, "message": ")");
    // Head and message are escaped one after the other into the same string literal, so they read
    // as one text.
    escape_json(r.message_head, out);
    escape_json(*r.message, out);
    out.append("\"");
  }
  if (r.outcome == Outcome::failed_time_limit) out.append(R"(, "reason": "time limit exceeded")");
  if (r.outcome == Outcome::ignored && !r.test->ignore_reason.empty()) {
    out.append(R"(, "message": ")");
    escape_json(r.test->ignore_reason, out);
    out.append("\"");
  }
  // The final try is not among earlier_tries, hence the one added: two earlier tries make 3.
  const std::size_t tries = r.earlier_tries.size() + 1;
  if (tries > 1) {
    out.append(R"(, "tries": )");
    append_number(tries, out);
  }
  // A case that failed on its last try gets "tries" but not "flaky".
  if (r.outcome == Outcome::ok && tries > 1) out.append(R"(, "flaky": true)");
  out.append(" }\n");
}

// The reporter keeps references to both arguments, so they must outlive it.
std::unique_ptr<Reporter> make_json_reporter(const Options& opts, ReportSink& sink) {
  return std::make_unique<JsonReporter>(opts, sink);
}

}  // namespace harness
