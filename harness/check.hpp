// Checks for case code. A failed check throws harness::Failure, which stops the case at
// once; the harness reports its message under the case's name.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include "harness/source_location.hpp"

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

/// The debug form of a value in failure messages: integers in decimal, booleans as
/// true/false, texts in double quotes with escapes, optionals as none or some(...).
std::string debug_repr(std::string_view text);
inline std::string debug_repr(const std::string& text) {
  return debug_repr(std::string_view(text));
}
inline std::string debug_repr(const char* text) {
  return debug_repr(std::string_view(text));
}
inline std::string debug_repr(bool value) {
  return value ? "true" : "false";
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) std::string debug_repr(T value) {
  return std::to_string(value);
}
template <class T>
std::string debug_repr(const std::optional<T>& value) {
  return value ? "some(" + debug_repr(*value) + ")" : std::string("none");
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

}  // namespace harness
