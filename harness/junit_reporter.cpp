// The junit report: one JUnit XML document, written when the run has finished.
#include <algorithm>
#include <optional>
#include <string_view>

#include "document.hpp"
#include "escape.hpp"
#include "harness/reporter.hpp"

namespace harness {
namespace {

/// Splits "module::case" into the class name "module" and the name "case".
std::pair<std::string_view, std::string_view> split_name(std::string_view name) {
  const auto sep = name.rfind("::");
  if (sep == std::string_view::npos) return {"test", name};
  return {name.substr(0, sep), name.substr(sep + 2)};
}

/// The earlier tries of a case as elements named `element` (flakyFailure for a case that
/// passed in the end, rerunFailure for one that did not), in the form surefire gives them.
std::string earlier_tries(const CaseResult& r, std::string_view element) {
  std::string out;
  for (const FailedTry& t : r.earlier_tries) {
    out += "<" + std::string(element) + " type=\"";
    out += t.outcome == Outcome::failed_time_limit ? "timeout" : "assert";
    out += "\"";
    if (t.message) out += " message=\"" + xml_escaped(*t.message) + "\"";
    out += "><stackTrace>" + (t.message ? xml_escaped(*t.message) : std::string()) +
           "</stackTrace><system-out>" + xml_escaped(t.output) + "</system-out></" +
           std::string(element) + ">";
  }
  return out;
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

std::string text::junit_testcase_start(const TestCase& test) {
  auto [classname, name] = split_name(test.name);
  return "<testcase classname=\"" + xml_escaped(classname) + "\" name=\"" + xml_escaped(name) +
         "\"";
}

std::string text::junit_testcase(const CaseResult& r, const Options& opts) {
  std::string doc = junit_testcase_start(*r.test) + " time=\"" +
                    (r.exec_time ? text::seconds(*r.exec_time, 3) : "0") + "\"";
  switch (r.outcome) {
    case Outcome::ok: {
      std::string inner = earlier_tries(r, "flakyFailure");
      if (opts.show_output && !r.output.empty()) {
        inner += "<system-out>" + xml_escaped(r.output) + "</system-out>";
      }
      doc += inner.empty() ? "/>" : ">" + inner + "</testcase>";
      break;
    }
    case Outcome::ignored:
      doc += r.test->ignore_reason.empty()
                 ? "><skipped/></testcase>"
                 : "><skipped message=\"" + xml_escaped(r.test->ignore_reason) + "\"/></testcase>";
      break;
    case Outcome::failed_time_limit:
      doc += "><failure type=\"timeout\"/>" + earlier_tries(r, "rerunFailure") + "<system-out>" +
             xml_escaped(r.output) + "</system-out></testcase>";
      break;
    case Outcome::failed:
      doc += "><failure type=\"assert\"";
      if (const auto line = failure_line(r)) doc += " message=\"" + xml_escaped(*line) + "\"";
      doc += "/>" + earlier_tries(r, "rerunFailure") + "<system-out>" + xml_escaped(r.output) +
             "</system-out></testcase>";
      break;
  }
  return doc;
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
      doc.text += text::junit_testcase(*r, opts_);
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
