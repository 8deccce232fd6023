// The json report: one JSON object per line, one line per event.
#include "document.hpp"
#include "escape.hpp"
#include "harness/reporter.hpp"

namespace harness {
namespace {

/// A JSON string literal of `raw`, which may hold any bytes.
std::string quote(std::string_view raw) {
  return "\"" + json_escaped(raw) + "\"";
}

std::string number(std::size_t n) {
  return std::to_string(n);
}

class JsonReporter : public Reporter {
 public:
  JsonReporter(const Options& opts, ReportSink& sink) : opts_(opts), sink_(sink) {}

  void run_started(const RunStart& start) override {
    std::string line =
        R"({ "type": "suite", "event": "started", "test_count": )" + number(start.test_count);
    if (start.shuffle_seed) line += R"(, "shuffle_seed": )" + std::to_string(*start.shuffle_seed);
    sink_.write(line + " }\n");
  }

  void case_started(const TestCase& test) override {
    sink_.write(R"({ "type": "test", "event": "started", "name": )" + quote(test.name) + " }\n");
  }

  void case_still_running(const TestCase& test) override {
    sink_.write(R"({ "type": "test", "event": "timeout", "name": )" + quote(test.name) + " }\n");
  }

  void case_finished(const CaseResult& r) override {
    std::string line = R"({ "type": "test", "name": )" + quote(r.test->name) + R"(, "event": )";
    switch (r.outcome) {
      case Outcome::ok:
        line += "\"ok\"";
        break;
      case Outcome::ignored:
        line += "\"ignored\"";
        break;
      case Outcome::failed:
      case Outcome::failed_time_limit:
        line += "\"failed\"";
        break;
    }
    if (opts_.report_time && r.exec_time) {
      line += R"(, "exec_time": )" + text::seconds(*r.exec_time, 9);
    }
    const bool failed = r.outcome == Outcome::failed || r.outcome == Outcome::failed_time_limit;
    if (failed || (opts_.show_output && r.outcome == Outcome::ok && !r.output.empty())) {
      line += R"(, "stdout": )" + quote(r.output);
    }
    if (r.message) line += R"(, "message": )" + quote(*r.message);
    if (r.outcome == Outcome::failed_time_limit) line += R"(, "reason": "time limit exceeded")";
    if (r.outcome == Outcome::ignored && !r.test->ignore_reason.empty()) {
      line += R"(, "message": )" + quote(r.test->ignore_reason);
    }
    if (r.tries() > 1) line += R"(, "tries": )" + number(r.tries());
    if (r.flaky()) line += R"(, "flaky": true)";
    sink_.write(line + " }\n");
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
    if (opts_.retries > 0) totals.flaky = s.flaky;
    totals.interrupted = s.interrupted;
    totals.not_started = s.not_started;
    StringSink line;
    append_json_suite_end(totals, line);
    sink_.write(line.text);
  }

  void list(const std::vector<const TestCase*>& cases, bool) override {
    sink_.write("{ \"type\": \"suite\", \"event\": \"discovery\" }\n");
    std::size_t ignored = 0;
    for (const TestCase* c : cases) {
      if (c->ignored) ++ignored;
      const auto line = c->location.line();
      const auto col = c->location.column();
      sink_.write(R"({ "type": "test", "event": "discovered", "name": )" + quote(c->name) +
                  R"(, "ignore": )" + (c->ignored ? "true" : "false") + R"(, "ignore_message": )" +
                  quote(c->ignore_reason) + R"(, "source_path": )" +
                  quote(c->location.file_name()) + R"(, "start_line": )" + std::to_string(line) +
                  R"(, "start_col": )" + std::to_string(col) + R"(, "end_line": )" +
                  std::to_string(line) + R"(, "end_col": )" + std::to_string(col + c->name.size()) +
                  " }\n");
    }
    sink_.write(R"({ "type": "suite", "event": "completed", "tests": )" + number(cases.size()) +
                R"(, "benchmarks": 0, "total": )" + number(cases.size()) + R"(, "ignored": )" +
                number(ignored) + " }\n");
  }

 private:
  const Options& opts_;
  ReportSink& sink_;
};

}  // namespace

std::string text::json_string(std::string_view raw) {
  return quote(raw);
}

std::unique_ptr<Reporter> make_json_reporter(const Options& opts, ReportSink& sink) {
  return std::make_unique<JsonReporter>(opts, sink);
}

}  // namespace harness
