// What failed checks say.
#include <optional>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"

namespace {

/// The message of the failure `body` stops with, or "(passed)".
template <class F>
std::string failure_of(F body) {
  try {
    body();
  } catch (const harness::Failure& f) {
    return f.message;
  }
  return "(passed)";
}

void check_failure_messages() {
  struct Row {
    std::string got;
    const char* expected;
  };
  const Row table[] = {
      {failure_of([] { harness::check_eq(3, 0); }),
       "check `left == right` failed\n  left: 3\n right: 0"},
      {failure_of([] { harness::check_eq(-1, 42, "exit code"); }),
       "check `left == right` failed: exit code\n  left: -1\n right: 42"},
      {failure_of([] { harness::check_ne(1, 1, "not one"); }),
       "check `left != right` failed: not one\n  left: 1\n right: 1"},
      {failure_of([] {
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
         harness::check_eq(1, 1);
         harness::check(true, "x");
       }),
       "(passed)"},
  };
  for (const Row& row : table)
    harness::check_eq(row.got, std::string(row.expected));
}

void check_failure_records_the_check_position() {
  harness::SourceLocation where = harness::SourceLocation::current();
  try {
    harness::check(false, "x");
  } catch (const harness::Failure& f) {
    harness::check_eq(f.location.line(), where.line() + 2, "line of the failed check");
    return;
  }
  harness::fail("check(false) did not stop the case");
}

const harness::Registration tests{
    harness::test("check::failure_messages", check_failure_messages),
    harness::test("check::failure_records_the_check_position",
                  check_failure_records_the_check_position),
};

}  // namespace
