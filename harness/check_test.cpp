// What failed checks say.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/short_names.hpp"

namespace {

// Runs the harness's check functions and macros with operands that fail or hold, and compares the
// text of each failure with the exact message expected. Most rows go through one helper that turns
// the thrown failure into a string, so a table can pair actual with expected text. The comparisons
// use the same check functions that are under test, and a mismatch ends the case at the first
// wrong row. Two further cases count operand evaluations and look at the recorded source line. The
// enum has no text form of its own, so its value is expected as the number 3.
enum class Color { red = 3 };

/// The message of the failure `body` stops with, or "(passed)".
template <class F>
std::string failure_of(F body) {
  // Only harness::Failure is turned into text; an exception of another type passes through to the
  // caller.
  try {
    body();
  } catch (const harness::Failure& f) {
    // Returned as a string of its own, since the exception object does not outlive the handler.
    return f.message;
  }
  return "(passed)";
}

void check_failure_messages() {
  struct Row {
    std::string got;
    const char* expected;
  };
  // Every check runs while the table is built, before the first row is compared.
  const Row table[] = {
      {failure_of([] { harness::check_eq(3, 0); }),
       "check `left == right` failed\n  left: 3\n right: 0"},
      {failure_of([] { harness::check_eq(-1, 42, "exit code"); }),
       "check `left == right` failed: exit code\n  left: -1\n right: 42"},
      {failure_of([] { harness::check_ne(1, 1, "not one"); }),
       "check `left != right` failed: not one\n  left: 1\n right: 1"},
      {failure_of([] {
         // The newline and the quotes inside the optional must come out escaped, so the value
         // stays on its one line of the message.
         harness::check_eq(std::optional<std::string>("/x\n\"q\""), std::optional<std::string>());
       }),
       "check `left == right` failed\n  left: some(\"/x\\n\\\"q\\\"\")\n right: none"},
      {failure_of([] { harness::check(false, "!handoff::is_same_file(&a, &b)"); }),
       "assertion failed: !handoff::is_same_file(&a, &b)"},
      {failure_of([] { harness::fail_unexpected_error("NotFound (os error 2: x)"); }),
       "unexpected error: NotFound (os error 2: x)"},
      {failure_of([] { harness::check_some(std::optional<int>()); }),
       "a value that must be present is missing"},
      {failure_of([] {
         // Both calls must return normally: a throw from either would put its message in place of
         // "(passed)".
         harness::check_eq(1, 1);
         harness::check(true, "x");
       }),
       "(passed)"},
      // The functions show every kind of value by the rules of value_text.hpp.
      {failure_of([] { harness::check_eq(0.1 + 0.2, 0.3, "sum"); }),
       "check `left == right` failed: sum\n  left: 0.30000000000000004\n right: 0.3"},
      {failure_of([] { harness::check_eq('a', 'b'); }),
       "check `left == right` failed\n  left: 'a'\n right: 'b'"},
      {failure_of([] { harness::check_ne(Color::red, Color::red); }),
       "check `left != right` failed\n  left: 3\n right: 3"},
      {failure_of([] { harness::check_eq(std::vector<int>{1}, std::vector<int>()); }),
       "check `left == right` failed\n  left: [1] (1 element)\n right: [] (0 elements)"},
      {failure_of([] { harness::check_eq(std::optional<double>(0.5), std::optional<double>()); }),
       "check `left == right` failed\n  left: some(0.5)\n right: none"},
  };
  for (const Row& row : table)
    harness::check_eq(row.got, std::string(row.expected));
}

// With v at 6, the ordering rows sit right at the boundary: 6 < 6 and 6 <= 5 must fail. The NaN
// row must fail too, although its tolerance is 1, because a NaN difference is never within a
// tolerance.
void check_macros_quote_what_they_check() {
  struct Row {
    std::string got;
    const char* expected;
  };
  const int v = 6;
  const double sum = 0.1 + 0.2;
  const Row table[] = {
      {failure_of([&] { HARNESS_CHECK(v == 7); }), "assertion failed: v == 7"},
      {failure_of([&] {
         // Braces do not shield a comma from the preprocessor, so the macro receives this
         // condition in two pieces and must still quote it whole.
         HARNESS_CHECK(std::vector<int>{1, 2}.empty());
       }),
       "assertion failed: std::vector<int>{1, 2}.empty()"},
      {failure_of([&] { HARNESS_CHECK_EQ(v, 7); }), "check `v == 7` failed\n  left: 6\n right: 7"},
      {failure_of([&] { HARNESS_CHECK_NE(v, 6); }), "check `v != 6` failed\n  left: 6\n right: 6"},
      {failure_of([&] { HARNESS_CHECK_LT(v, 6); }), "check `v < 6` failed\n  left: 6\n right: 6"},
      {failure_of([&] { HARNESS_CHECK_LE(v, 5); }), "check `v <= 5` failed\n  left: 6\n right: 5"},
      {failure_of([&] { HARNESS_CHECK_GT(v, 6); }), "check `v > 6` failed\n  left: 6\n right: 6"},
      {failure_of([&] { HARNESS_CHECK_GE(v, 7); }), "check `v >= 7` failed\n  left: 6\n right: 7"},
      {failure_of([&] { HARNESS_CHECK_EQ(std::string("a\n"), "b"); }),
       "check `std::string(\"a\\n\") == \"b\"` failed\n  left: \"a\\n\"\n right: \"b\""},
      {failure_of([&] { HARNESS_CHECK_NEAR(sum, 0.4, 1e-9); }),
       "check `|sum - 0.4| <= 1e-9` failed\n  left: 0.30000000000000004\n right: 0.4\n"
       "  diff: 0.09999999999999998\n   tol: 1e-09"},
      {failure_of([&] { HARNESS_CHECK_NEAR(0.0, std::nan(""), 1.0); }),
       "check `|0.0 - std::nan(\"\")| <= 1.0` failed\n  left: 0\n right: nan\n  diff: nan\n"
       "   tol: 1"},
      {failure_of([&] { CHECK(v < 0); }), "assertion failed: v < 0"},
      {failure_of([&] { CHECK_EQ(v, 1); }), "check `v == 1` failed\n  left: 6\n right: 1"},
      {failure_of([&] { CHECK_NEAR(1.0, 2.0, 0.5); }),
       "check `|1.0 - 2.0| <= 0.5` failed\n  left: 1\n right: 2\n  diff: 1\n   tol: 0.5"},
      {failure_of([&] {
         HARNESS_CHECK(v == 6);
         HARNESS_CHECK_EQ(v, 6);
         HARNESS_CHECK_NE(v, 7);
         HARNESS_CHECK_LT(v, 7);
         HARNESS_CHECK_LE(v, 6);
         HARNESS_CHECK_GT(v, 5);
         HARNESS_CHECK_GE(v, 6);
         // The sum is 0.30000000000000004, so it differs from 0.3 but lies well within 1e-9;
         // swapping the operands below shows that the sign of the difference does not matter.
         HARNESS_CHECK_NEAR(sum, 0.3, 1e-9);
         HARNESS_CHECK_NEAR(0.3, sum, 1e-9);
         CHECK_GE(v, 6);
       }),
       "(passed)"},
  };
  for (const Row& row : table)
    harness::check_eq(row.got, std::string(row.expected));
}

// Each operand of a comparison is evaluated once, whether the check holds or not.
void check_macros_evaluate_each_operand_once() {
  // The count runs on through the whole case: 1 after the first check, 3 after two more operands,
  // 4 after the near check. Evaluating an operand again to print it would push the count higher.
  int calls = 0;
  auto next = [&] { return ++calls; };
  HARNESS_CHECK_EQ(next(), 1);
  harness::check_eq(calls, 1, "after a check that holds");
  failure_of([&] { HARNESS_CHECK_LT(next(), next()); });
  harness::check_eq(calls, 3, "after a check that fails");
  // The call yields 4, which is further than 1 from 0, so the failure path is the one counted
  // here.
  failure_of([&] { HARNESS_CHECK_NEAR(next(), 0, 1); });
  harness::check_eq(calls, 4, "after a near check");
}

void check_failure_records_the_check_position() {
  // The check must stay exactly two lines below this one, as the expected line is computed from
  // here.
  harness::SourceLocation where = harness::SourceLocation::current();
  try {
    harness::check(false, "x");
  } catch (const harness::Failure& f) {
    // A mismatch throws from inside the handler, which this try block does not catch again, so it
    // still fails the case.
    harness::check_eq(f.location.line(), where.line() + 2, "line of the failed check");
    return;
  }
  harness::fail("check(false) did not stop the case");
}

// Nothing else here calls the case functions, so a new one must be listed to run.
const harness::Registration tests{
    harness::test("check::failure_messages", check_failure_messages),
    harness::test("check::macros_quote_what_they_check", check_macros_quote_what_they_check),
    harness::test("check::macros_evaluate_each_operand_once",
                  check_macros_evaluate_each_operand_once),
    harness::test("check::failure_records_the_check_position",
                  check_failure_records_the_check_position),
};

}  // namespace
