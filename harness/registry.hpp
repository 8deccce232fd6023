// Registration of unit tests spread over several source files, for test programs whose
// main is harness/test_main.cpp: a list per file (harness::Registration), or one case at a
// time (HARNESS_CASE); both feed the one registry. (A program with one fixed table, like
// the integration suite, hands that table to harness::test_main directly instead.)
//
// Error model: registration only records; a name registered twice stops the program when
// it runs (harness::run_tests), before any case runs.
#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "harness/test_case.hpp"
#include "os/process.hpp"

namespace harness {

/// Adds cases to the program-wide registry during static initialisation. Declare one
/// `static const harness::Registration` per test file.
class Registration {
 public:
  Registration(std::initializer_list<TestCase> cases);
  /// One case as HARNESS_CASE writes it: `written_name` is the name as it stands in the
  /// source (a string literal loses its quotes); `ignore_reason` is null for a case that
  /// runs, and the reason (possibly empty) for one registered as ignored.
  Registration(const char* written_name, void (*run)(), const char* ignore_reason,
               SourceLocation location = SourceLocation::current());
};

/// A stand-in program role: when the test program is started with the environment
/// variable HARNESS_CHILD_ROLE set to `name`, it runs `run` instead of its cases and exits
/// with the int it returns. Lets a test start its own program as a small child.
class ChildRole {
 public:
  ChildRole(std::string_view name, int (*run)(int argc, char** argv));
};

/// Every registered case, sorted by name. Call only after static initialisation; the first
/// call sorts the table, so make it on one thread before any other (test_main does); later
/// calls only read it and may come from any thread.
std::span<const TestCase> registered_cases();

/// Runs the child role named by HARNESS_CHILD_ROLE and exits, if the variable is set.
void run_child_role_if_requested(int argc, char** argv);

/// The name of the environment variable that selects a child role.
inline constexpr std::string_view child_role_variable = "HARNESS_CHILD_ROLE";

/// The command that starts this test program (os::current_exe()) in the child role `role`:
/// no arguments, child_role_variable set to `role` on top of the inherited environment, no
/// time-out. Callers add arguments, variables and a time-out to the value they own. Starts
/// nothing; thread-safe; throws os::Error only when the own program's path cannot be read.
os::Command child_role_command(std::string_view role);

}  // namespace harness

#define HARNESS_CASE_JOIN2_(a, b) a##b
#define HARNESS_CASE_JOIN_(a, b) HARNESS_CASE_JOIN2_(a, b)
#define HARNESS_CASE_DEFINE_(function, written_name, reason)                        \
  static void function();                                                           \
  static const ::harness::Registration HARNESS_CASE_JOIN_(function, _registration){ \
      written_name, function, reason};                                              \
  static void function()

/// Defines and registers a case; the body follows in braces:
///   HARNESS_CASE(mathlib::adds_two_numbers) { HARNESS_CHECK_EQ(add(2, 2), 4); }
/// The case's name is the argument as written (identifiers and "::", or a string literal
/// without its quotes). Registration happens during static initialisation; the case runs
/// on a worker thread of the harness like every other.
#define HARNESS_CASE(name) \
  HARNESS_CASE_DEFINE_(HARNESS_CASE_JOIN_(harness_case_, __COUNTER__), #name, nullptr)

/// Defines and registers a case that runs only with --ignored or --include-ignored;
/// `reason` (a string) is shown in the report.
#define HARNESS_IGNORED_CASE(name, reason) \
  HARNESS_CASE_DEFINE_(HARNESS_CASE_JOIN_(harness_case_, __COUNTER__), #name, reason)
