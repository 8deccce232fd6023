// The numbers and the opening and closing lines of the json and junit documents.
#include <string>

#include "document.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"

namespace {

// Each row pins one rule of append_seconds: clamping of negative times, rounding at the last
// decimal kept, the carry, and no point at 0 decimals. 59'999'999'999 ns at 2 decimals is 6000
// hundredths after rounding, so "60.00"; the last row needs the leading zero of its fraction kept.
void seconds_are_rounded_with_their_carry() {
  struct Row {
    std::int64_t ns;
    int decimals;
    std::string_view text;
  };
  const Row table[] = {
      {0, 3, "0.000"},
      {0, 0, "0"},
      {-5, 2, "0.00"},
      {1'234'567'891, 9, "1.234567891"},
      {1'234'567'891, 3, "1.235"},
      {999'500'000, 3, "1.000"},  // the carry reaches the whole seconds
      {999'499'999, 3, "0.999"},
      {59'999'999'999, 2, "60.00"},
      {1'500'000'000, 0, "2"},
      {18'446'744'073'709'551, 6, "18446744.073710"},
  };
  for (const Row& row : table) {
    // A fresh sink for each row, since StringSink only ever adds to its text.
    harness::StringSink out;
    harness::append_seconds(row.ns, row.decimals, out);
    harness::check_eq(out.text, std::string(row.text),
                      std::to_string(row.ns) + " ns, " + std::to_string(row.decimals));
  }
  harness::StringSink numbers;
  harness::append_number(0, numbers);
  numbers.append(" ");
  // The largest 64-bit value, which has the most digits append_number can be asked for.
  harness::append_number(18'446'744'073'709'551'615ULL, numbers);
  harness::check_eq(numbers.text, std::string("0 18446744073709551615"));
}

void json_suite_end_lines() {
  harness::SuiteTotals plain;
  plain.ok = true;
  plain.passed = 16;
  plain.ignored = 1;
  // Written with nine decimals, so the expected lines end in 2.110000000 rather than 2.11.
  plain.exec_ns = 2'110'000'000;
  // Both variants start as copies of `plain`, so their lines differ from the first only through
  // the fields set here.
  harness::SuiteTotals retried = plain;
  retried.ok = false;
  retried.failed = 2;
  retried.flaky = 3;
  harness::SuiteTotals interrupted = plain;
  interrupted.ok = false;
  interrupted.interrupted = 2;
  // Appears in the output only because `interrupted` is set too; the other two rows show that
  // neither key is written without it.
  interrupted.not_started = 5;
  struct Row {
    // A reference, so the totals above must outlive the table.
    const harness::SuiteTotals& totals;
    std::string_view line;
  };
  const Row table[] = {
      {plain,
       R"({ "type": "suite", "event": "ok", "passed": 16, "failed": 0, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": 2.110000000 })"
       "\n"},
      {retried,
       R"({ "type": "suite", "event": "failed", "passed": 16, "failed": 2, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": 2.110000000, "flaky": 3 })"
       "\n"},
      {interrupted,
       R"({ "type": "suite", "event": "failed", "passed": 16, "failed": 0, "ignored": 1, "measured": 0, "filtered_out": 0, "exec_time": 2.110000000, "interrupted": 2, "not_started": 5 })"
       "\n"},
  };
  for (const Row& row : table) {
    harness::StringSink out;
    harness::append_json_suite_end(row.totals, out);
    harness::check_eq(out.text, std::string(row.line));
  }
}

void junit_opening_and_closing() {
  harness::StringSink doc;
  // Three different counts, so that swapping two of the arguments would change the text.
  harness::append_junit_opening(1, 3, 2, doc);
  // An empty error text takes the branch that writes a self-closed system-err element.
  harness::append_junit_closing({}, doc);
  harness::check_eq(doc.text, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                          "<testsuites><testsuite name=\"test\" package=\"test\" "
                                          "id=\"0\" errors=\"0\" failures=\"1\" tests=\"3\" "
                                          "skipped=\"2\"><system-out/><system-err/>"
                                          "</testsuite></testsuites>\n"));
  // The suite's error text is escaped as every other text of the document.
  harness::StringSink closing;
  // The newline must come through unchanged, while the control byte becomes the four visible
  // characters \x01.
  harness::append_junit_closing("stopped <by> \"signal\" 2 & \x01\n", closing);
  harness::check_eq(closing.text,
                    std::string("<system-out/><system-err>stopped &lt;by&gt; &quot;signal&quot; 2 "
                                "&amp; \\x01\n</system-err></testsuite></testsuites>\n"));
}

// Names must be unique in the whole program: run_tests runs nothing when two cases share one.
const harness::Registration registration{
    harness::test("document::seconds_are_rounded_with_their_carry",
                  seconds_are_rounded_with_their_carry),
    harness::test("document::json_suite_end_lines", json_suite_end_lines),
    harness::test("document::junit_opening_and_closing", junit_opening_and_closing),
};

}  // namespace
