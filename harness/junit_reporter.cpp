// The junit report: one JUnit XML document, written when the run has finished.
#include <algorithm>
#include <optional>
#include <string_view>

#include "document.hpp"
#include "escape.hpp"
#include "harness/reporter.hpp"
#include "reporter_lines.hpp"

namespace harness {
namespace {

/// Splits "module::case" into the class name "module" and the name "case".
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  const auto sep = name.rfind("::");
  if (sep == std::string_view::npos) return {"test", name};
  return {name.substr(0, sep), name.substr(sep + 2)};
}

/// Appends the earlier tries of a case as elements named `element` (flakyFailure for a
/// case that passed in the end, rerunFailure for one that did not), in the form surefire
/// gives them.
void append_earlier_tries(const CaseRecord& r, std::string_view element, TextSink& out) {
  for (const FailedTry& t : r.earlier_tries) {
    out.append("<");
    out.append(element);
    out.append(t.outcome == Outcome::failed_time_limit ? " type=\"timeout\"" : " type=\"assert\"");
    if (t.message) {
      out.append(" message=\"");
      escape_xml(*t.message, out);
      out.append("\"");
    }
    out.append("><stackTrace>");
    if (t.message) escape_xml(*t.message, out);
    out.append("</stackTrace><system-out>");
    escape_xml(t.output, out);
    out.append("</system-out></");
    out.append(element);
    out.append(">");
  }
}

/// Appends the element of what a case wrote.
void append_system_out(std::string_view output, TextSink& out) {
  out.append("<system-out>");
  escape_xml(output, out);
  out.append("</system-out>");
}

/// The first line of `text`.
std::string_view first_line(std::string_view text) {
  return text.substr(0, text.find('\n'));
}

/// The first line of what a failed case failed with: its message where the result has
/// one, otherwise the line after the failure report's heading in its output
/// ("case '{name}' failed at ...:"), which comes after everything else the case wrote.
/// Absent when neither is there.
std::optional<std::string_view> failure_line(const CaseResult& r) {
  if (r.message) return first_line(*r.message);
  const std::string heading = "case '" + std::string(r.test->name) + "' failed";
  const auto at = r.output.rfind(heading);
  if (at == std::string::npos) return std::nullopt;
  const auto end = r.output.find(":\n", at + heading.size());
  if (end == std::string::npos) return std::nullopt;
  return first_line(std::string_view(r.output).substr(end + 2));
}

}  // namespace

void append_junit_case(const CaseRecord& r, const Options& opts, TextSink& out) {
  const auto [classname, name] = split_name(r.test->name);
  out.append("<testcase classname=\"");
  escape_xml(classname, out);
  out.append("\" name=\"");
  escape_xml(name, out);
  out.append("\" time=\"");
  if (r.exec_time) {
    append_seconds(r.exec_time->count(), 3, out);
  } else {
    out.append("0");
  }
  out.append("\"");
  switch (r.outcome) {
    case Outcome::ok: {
      const bool shown = opts.show_output && !r.output.empty();
      if (r.earlier_tries.empty() && !shown) {
        out.append("/>");
        return;
      }
      out.append(">");
      append_earlier_tries(r, "flakyFailure", out);
      if (shown) append_system_out(r.output, out);
      break;
    }
    case Outcome::ignored:
      if (r.test->ignore_reason.empty()) {
        out.append("><skipped/>");
      } else {
        out.append("><skipped message=\"");
        escape_xml(r.test->ignore_reason, out);
        out.append("\"/>");
      }
      break;
    case Outcome::failed_time_limit:
      out.append("><failure type=\"timeout\"/>");
      append_earlier_tries(r, "rerunFailure", out);
      append_system_out(r.output, out);
      break;
    case Outcome::failed:
      out.append("><failure type=\"assert\"");
      if (r.message) {
        out.append(" message=\"");
        escape_xml(r.message_head, out);
        escape_xml(*r.message, out);
        out.append("\"");
      }
      out.append("/>");
      append_earlier_tries(r, "rerunFailure", out);
      append_system_out(r.output, out);
      break;
  }
  out.append("</testcase>");
}

void append_junit_result(const CaseResult& result, const Options& opts, TextSink& out) {
  CaseRecord record = CaseRecord::of(result);
  record.message = failure_line(result);
  append_junit_case(record, opts, out);
}

namespace {

class JunitReporter : public Reporter {
 public:
  JunitReporter(const Options& opts, ReportSink& sink) : opts_(opts), sink_(sink) {}

  void run_started(const RunStart&) override {}
  void case_started(const TestCase&) override {}
  void case_still_running(const TestCase&) override {}
  void case_finished(const CaseResult&) override {}

  void run_finished(const RunSummary& s) override {
    StringSink doc;
    append_junit_opening(s.failed, s.results.size(), s.ignored, doc);
    // By name, so the document is the same however the cases were scheduled.
    std::vector<const CaseResult*> ordered;
    for (const CaseResult& r : s.results)
      ordered.push_back(&r);
    std::sort(ordered.begin(), ordered.end(), [](const CaseResult* a, const CaseResult* b) {
      return a->test->name < b->test->name;
    });
    for (const CaseResult* r : ordered)
      append_junit_result(*r, opts_, doc);
    // An interrupted run says so where a reader of the document looks for what went wrong
    // outside the cases.
    append_junit_closing(text::interrupted_line(s), doc);
    sink_.write(doc.text);
  }

  void list(const std::vector<const TestCase*>& cases, bool terse) override {
    sink_.write(text::listing(cases, terse));
  }

 private:
  const Options& opts_;
  ReportSink& sink_;
};

}  // namespace

std::unique_ptr<Reporter> make_junit_reporter(const Options& opts, ReportSink& sink) {
  return std::make_unique<JunitReporter>(opts, sink);
}

}  // namespace harness
