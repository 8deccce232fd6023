/*
 * Writes the fixed opening and closing text of the json and junit reports, handing literals and
 * formatted numbers to the caller's TextSink in document order. Digits are built in small stack
 * arrays. The two junit functions belong together: the closing one ends the two elements that the
 * opening one leaves open.
 */
#include "document.hpp"

namespace harness {

void append_number(std::uint64_t n, TextSink& out) {
  char digits[24];
  // Digits come out lowest first, so the array fills from its end; the 20 digits of the largest
  // value fit. The do-while still writes one digit for 0.
  std::size_t count = sizeof digits;
  do {
    digits[--count] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  out.append(std::string_view(digits + count, sizeof digits - count));
}

void append_seconds(std::int64_t ns, int decimals, TextSink& out) {
  if (ns < 0) ns = 0;
  if (decimals < 0) decimals = 0;
  if (decimals > 9) decimals = 9;
  std::uint64_t scale = 1;  // nanoseconds per unit of the last decimal
  for (int i = decimals; i < 9; ++i)
    scale *= 10;
  // Rounding before the split lets a carry reach the seconds: 999'500'000 ns at 3 decimals gives
  // 1000 units, hence "1.000".
  const std::uint64_t units = (static_cast<std::uint64_t>(ns) + scale / 2) / scale;
  std::uint64_t one = 1;  // units per second
  for (int i = 0; i < decimals; ++i)
    one *= 10;
  append_number(units / one, out);
  if (decimals == 0) return;
  char fraction[10];
  fraction[0] = '.';
  std::uint64_t rest = units % one;
  // Filling from the right keeps leading zeros: a rest of 5 at 2 decimals becomes ".05".
  for (int i = decimals; i >= 1; --i) {
    fraction[i] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  out.append(std::string_view(fraction, static_cast<std::size_t>(decimals) + 1));
}

void append_json_suite_end(const SuiteTotals& t, TextSink& out) {
  out.append(t.ok ? R"({ "type": "suite", "event": "ok", "passed": )"
                  : R"({ "type": "suite", "event": "failed", "passed": )");
  append_number(t.passed, out);
  out.append(R"(, "failed": )");
  append_number(t.failed, out);
  out.append(R"(, "ignored": )");
  append_number(t.ignored, out);
  out.append(R"(, "measured": )");
  append_number(t.measured, out);
  out.append(R"(, "filtered_out": )");
  append_number(t.filtered_out, out);
  out.append(R"(, "exec_time": )");
  append_seconds(t.exec_ns, 9, out);
  // Tests presence, not value, so a count of 0 is still written.
  if (t.flaky) {
    out.append(R"(, "flaky": )");
    append_number(*t.flaky, out);
  }
  if (t.interrupted) {
    out.append(R"(, "interrupted": )");
    append_number(static_cast<std::uint64_t>(*t.interrupted), out);  // a signal number
    out.append(R"(, "not_started": )");
    append_number(t.not_started, out);
  }
  out.append(" }\n");
}

void append_junit_opening(std::size_t failures, std::size_t tests, std::size_t skipped,
                          TextSink& out) {
  out.append(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<testsuites><testsuite name=\"test\" package=\"test\" id=\"0\" errors=\"0\" failures=\"");
  append_number(failures, out);
  out.append("\" tests=\"");
  append_number(tests, out);
  out.append("\" skipped=\"");
  append_number(skipped, out);
  out.append("\">");
}

void append_junit_closing(std::string_view system_err, TextSink& out) {
  if (system_err.empty()) {
    out.append("<system-out/><system-err/>");
  } else {
    out.append("<system-out/><system-err>");
    escape_xml(system_err, out);
    out.append("</system-err>");
  }
  out.append("</testsuite></testsuites>\n");
}

}  // namespace harness
