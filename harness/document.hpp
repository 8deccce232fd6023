// The lines that open and close the json and junit documents, written once for the
// reporters and the crash report, and the numbers inside them.
//
// Error model: as the escapers (escape.hpp): nothing is allocated and nothing thrown here;
// what the TextSink throws goes through. With a sink that allocates nothing (the crash
// report's fixed buffer) they are async-signal-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "escape.hpp"

namespace harness {

/// Appends `n` in decimal.
void append_number(std::uint64_t n, TextSink& out);

/// Appends `ns` nanoseconds as seconds with `decimals` (0 to 9) decimals, rounded half up;
/// a negative time as 0.
void append_seconds(std::int64_t ns, int decimals, TextSink& out);

/// The totals of a run, as the json document's last line gives them.
struct SuiteTotals {
  bool ok = false;
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t measured = 0;
  std::size_t filtered_out = 0;
  std::int64_t exec_ns = 0;
  /// Given where cases are retried.
  std::optional<std::size_t> flaky;
  /// The signal (a positive number) that interrupted the run, and how many cases it left
  /// unstarted.
  std::optional<int> interrupted;
  std::size_t not_started = 0;
};

/// Appends the json document's last line, its newline included.
void append_json_suite_end(const SuiteTotals& totals, TextSink& out);

/// Appends the junit document's declaration and the opening of its one suite, up to its
/// first case.
void append_junit_opening(std::size_t failures, std::size_t tests, std::size_t skipped,
                          TextSink& out);

/// Appends the end of the junit document after its last case: the suite's output elements,
/// with `system_err` (any bytes, escaped here) as its error text, and the closing tags.
void append_junit_closing(std::string_view system_err, TextSink& out);

}  // namespace harness
