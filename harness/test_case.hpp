// The description of one test case, as a test program hands it to the harness, and the
// status a test program ends with when a case fails.
//
// Error model: plain constant data; nothing here throws. A case's body fails by throwing
// harness::Failure (or any other exception), which the harness reports under its name.
#pragma once

#include <string_view>
#include "harness/source_location.hpp"

namespace harness {

/// Exit status of a run in which a case failed, the command line was rejected or the
/// report could not be written.
inline constexpr int failure_status = 101;

/// How a case is classified in listings.
enum class TestKind { unit, integration, doc };

/// Whether a case is expected to fail.
enum class ShouldFail { no, yes, yes_with_message };

/// One registered case. Plain, constant data: programs keep their cases in static
/// tables and the harness only reads them.
struct TestCase {
  /// Unique name; the case's identity for filters and in every report.
  std::string_view name;
  /// The case's body: returns to pass, stops with harness::Failure (or any other
  /// exception) to fail.
  void (*run)() = nullptr;
  /// Set for a case that is only run with --ignored or --include-ignored.
  bool ignored = false;
  /// Why the case is ignored; empty for none.
  std::string_view ignore_reason{};
  /// Whether the case is expected to fail (it then passes only by failing).
  ShouldFail should_fail = ShouldFail::no;
  /// The text an expected failure's message must contain, for yes_with_message.
  std::string_view expected_message{};
  /// Where the case is defined; informational, shown in json listings.
  SourceLocation location = SourceLocation::current();
  /// The case's classification.
  TestKind kind = TestKind::unit;
};

/// A plain case named `name` running `run`, defined at the caller's position.
constexpr TestCase test(std::string_view name, void (*run)(), TestKind kind = TestKind::unit,
                        SourceLocation location = SourceLocation::current()) {
  TestCase c;
  c.name = name;
  c.run = run;
  c.kind = kind;
  c.location = location;
  return c;
}

/// A case registered as ignored, with the reason shown in the report.
constexpr TestCase ignored_test(std::string_view name, void (*run)(), std::string_view reason,
                                TestKind kind = TestKind::unit,
                                SourceLocation location = SourceLocation::current()) {
  TestCase c = test(name, run, kind, location);
  c.ignored = true;
  c.ignore_reason = reason;
  return c;
}

}  // namespace harness
