// Registration of unit tests spread over several source files, for test programs whose
// main is harness/test_main.cpp. (A program with one fixed table, like the integration
// suite, hands that table to harness::test_main directly instead.)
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
};

/// A stand-in program role: when the test program is started with the environment
/// variable HARNESS_CHILD_ROLE set to `name`, it runs `run` instead of its cases and exits
/// with the int it returns. Lets a test start its own program as a small child.
class ChildRole {
 public:
  ChildRole(std::string_view name, int (*run)(int argc, char** argv));
};

/// Every registered case, sorted by name. Call only after static initialisation.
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
