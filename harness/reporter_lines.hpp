// The json line and the junit element of one finished case, written once for the
// reporters (json_reporter.cpp, junit_reporter.cpp) and the crash report, which describes
// the cases it interrupts with them.
//
// Error model: as the escapers (escape.hpp): nothing is allocated and nothing thrown here;
// what the TextSink throws goes through. With a sink that allocates nothing (the crash
// report's fixed buffer) they are async-signal-safe.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "escape.hpp"
#include "harness/options.hpp"
#include "harness/reporter.hpp"
#include "harness/test_case.hpp"

namespace harness {

/// A finished case as its json line and junit element give it. Views only (of a
/// CaseResult, or of what the crash report holds), so making one allocates nothing.
struct CaseRecord {
  const TestCase* test = nullptr;
  Outcome outcome = Outcome::ok;
  /// The failure message, written as `message_head` followed by `message` (the crash
  /// report's says how the case ended, then what ended the process); none when `message`
  /// is absent.
  std::string_view message_head{};
  std::optional<std::string_view> message{};
  /// What the case wrote while captured.
  std::string_view output{};
  /// The case's run time; absent where it has none.
  std::optional<std::chrono::nanoseconds> exec_time{};
  /// The failed tries before this one, oldest first.
  std::span<const FailedTry> earlier_tries{};

  /// The record of `result`, viewing its texts; valid while `result` lives.
  static CaseRecord of(const CaseResult& result) noexcept;
};

/// Appends the json report's line of a finished case, its newline included. The run time
/// is given under --report-time, the output for a failure (and under --show-output for a
/// pass).
void append_json_case(const CaseRecord& record, const Options& opts, TextSink& out);

/// Appends the junit <testcase> element of a finished case. A failure's message attribute
/// is the whole message of `record` (the junit reporter gives it the first line).
void append_junit_case(const CaseRecord& record, const Options& opts, TextSink& out);

/// The junit element of a result the report has, as the junit reporter writes it: a
/// failure's message attribute is the first line of its message or, without one, of the
/// failure report in its output. Allocates; not for a signal handler.
void append_junit_result(const CaseResult& result, const Options& opts, TextSink& out);

}  // namespace harness
