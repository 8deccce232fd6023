// Checks for case code. A failed check throws harness::Failure, which stops the case at
// once; the harness reports its message under the case's name.
//
// The macros HARNESS_CHECK(expr), HARNESS_CHECK_EQ(a, b) (and _NE, _LT, _LE, _GT, _GE) and
// HARNESS_CHECK_NEAR(a, b, tolerance) quote the checked expression in their failure, and a
// comparison shows both values (value_text.hpp); harness/short_names.hpp offers them
// without the prefix. The functions below them take the reader's text from the caller.
//
// Error model: a check that does not hold throws harness::Failure; nothing else is thrown
// but std::bad_alloc and what a value's own comparison or printing throws. Checks may be
// used from any thread of a case; a failure stops only the thread it is thrown on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "harness/source_location.hpp"
#include "harness/value_text.hpp"

namespace harness {

/// A failed check: the message and where the check stands. Deliberately not derived
/// from std::exception, so a case's own `catch (const std::exception&)` cannot swallow it.
struct Failure {
  std::string message;
  SourceLocation location;
  /// A backtrace taken where the check failed, when backtraces are enabled.
  std::string backtrace;
};

/// Stops the case with `message`.
[[noreturn]] void fail(std::string message, SourceLocation location = SourceLocation::current());

/// The debug form of a value in failure messages, by the one rule set of value_text.hpp:
/// integers in decimal, booleans as true/false, texts in double quotes with escapes,
/// optionals as none or some(...), and so on.
template <class T>
std::string debug_repr(const T& value) {
  return value_text(value);
}

/// Builds the generic comparison failure text: the operator, the case's message where it
/// has one, and the left (actual) and right (expected) values on lines of their own.
std::string comparison_message(std::string_view op, std::string_view message, std::string_view left,
                               std::string_view right);

/// Stops the case unless `left == right`; `left` is the actual value, `right` the expected.
template <class L, class R>
void check_eq(const L& left, const R& right, std::string_view message = {},
              SourceLocation location = SourceLocation::current()) {
  if (!(left == right)) {
    fail(comparison_message("==", message, debug_repr(left), debug_repr(right)), location);
  }
}

/// Stops the case unless `left != right`; `left` is the actual value, `right` the excluded.
template <class L, class R>
void check_ne(const L& left, const R& right, std::string_view message = {},
              SourceLocation location = SourceLocation::current()) {
  if (!(left != right)) {
    fail(comparison_message("!=", message, debug_repr(left), debug_repr(right)), location);
  }
}

/// Stops the case with "assertion failed: {expression}" unless `condition` holds.
/// `expression` is the checked expression as the reader should see it.
void check(bool condition, std::string_view expression,
           SourceLocation location = SourceLocation::current());

/// Stops the case with the generic failure for an unexpected error, showing `debug`
/// (the error in its debug form).
[[noreturn]] void fail_unexpected_error(std::string_view debug,
                                        SourceLocation location = SourceLocation::current());

/// Stops the case with the generic failure for a value that must exist but is missing.
[[noreturn]] void fail_missing_value(SourceLocation location = SourceLocation::current());

/// The value of `value`, or the generic missing-value failure when it is empty.
template <class T>
const T& check_some(const std::optional<T>& value,
                    SourceLocation location = SourceLocation::current()) {
  if (!value) fail_missing_value(location);
  return *value;
}

namespace check_detail {

enum class Op { eq, ne, lt, le, gt, ge };

/// The text of the value at `value`, of type T: how a failure shows an operand without
/// the check's caller compiling the printing.
template <class T>
std::string text_at(const void* value) {
  return value_text(*static_cast<const T*>(value));
}
using TextAt = std::string (*)(const void*);

/// Stops the case with "check `{expression}` failed" and the two values.
[[noreturn]] void comparison_failed(const char* expression, const void* left, TextAt left_text,
                                    const void* right, TextAt right_text,
                                    const SourceLocation& location);

/// Stops the case with "check `{expression}` failed", the two values, their distance
/// and the tolerance.
[[noreturn]] void near_failed(const char* expression, std::string left, std::string right,
                              std::string distance, std::string tolerance, SourceLocation location);

/// The comparison behind HARNESS_CHECK_EQ and its siblings; `expression` is the
/// comparison as written.
template <Op op, class L, class R>
inline void compare(const L& left, const R& right, const char* expression,
                    const SourceLocation& location = SourceLocation::current()) {
  bool holds;
  if constexpr (op == Op::eq) {
    holds = left == right;
  } else if constexpr (op == Op::ne) {
    holds = left != right;
  } else if constexpr (op == Op::lt) {
    holds = left < right;
  } else if constexpr (op == Op::le) {
    holds = left <= right;
  } else if constexpr (op == Op::gt) {
    holds = left > right;
  } else {
    holds = left >= right;
  }
  if (!holds) [[unlikely]] {
    comparison_failed(expression, &left, &text_at<L>, &right, &text_at<R>, location);
  }
}

/// The check behind HARNESS_CHECK_NEAR: |left - right| <= tolerance; NaN never is.
template <class L, class R, class T>
void within_tolerance(const L& left, const R& right, const T& tolerance, const char* expression,
                      SourceLocation location = SourceLocation::current()) {
  const auto distance = left < right ? right - left : left - right;
  if (!(distance <= tolerance)) {
    near_failed(expression, value_text(left), value_text(right), value_text(distance),
                value_text(tolerance), location);
  }
}

}  // namespace check_detail

}  // namespace harness

/// Stops the case with "assertion failed: {expr as written}" unless `expr` holds.
#define HARNESS_CHECK(...) ::harness::check(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__)

/// Stop the case unless the comparison holds, showing it as written and both values.
/// Each operand is evaluated once.
#define HARNESS_CHECK_EQ(a, b) \
  ::harness::check_detail::compare<::harness::check_detail::Op::eq>((a), (b), #a " == " #b)
#define HARNESS_CHECK_NE(a, b) \
  ::harness::check_detail::compare<::harness::check_detail::Op::ne>((a), (b), #a " != " #b)
#define HARNESS_CHECK_LT(a, b) \
  ::harness::check_detail::compare<::harness::check_detail::Op::lt>((a), (b), #a " < " #b)
#define HARNESS_CHECK_LE(a, b) \
  ::harness::check_detail::compare<::harness::check_detail::Op::le>((a), (b), #a " <= " #b)
#define HARNESS_CHECK_GT(a, b) \
  ::harness::check_detail::compare<::harness::check_detail::Op::gt>((a), (b), #a " > " #b)
#define HARNESS_CHECK_GE(a, b) \
  ::harness::check_detail::compare<::harness::check_detail::Op::ge>((a), (b), #a " >= " #b)

/// Stops the case unless |a - b| <= tolerance (floating point), showing both values, their
/// distance and the tolerance.
#define HARNESS_CHECK_NEAR(a, b, tolerance)                        \
  ::harness::check_detail::within_tolerance((a), (b), (tolerance), \
                                            "|" #a " - " #b "| <= " #tolerance)
