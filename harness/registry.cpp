/*
 * Collects test cases and child roles into two tables while static objects are constructed, then
 * serves them to the running program. The Registration and ChildRole constructors fill the tables;
 * registered_cases puts the cases in order and hands out a view of them. A program started through
 * child_role_command finds its role in an environment variable, and run_child_role_if_requested
 * runs that role and exits.
 */
#include "harness/registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "harness/options.hpp"
#include "os/self.hpp"

namespace harness {
namespace {

// Function-local statics: registrations run during static initialisation, in any order.
std::vector<TestCase>& cases() {
  static std::vector<TestCase> list;
  return list;
}

std::map<std::string, int (*)(int, char**), std::less<>>& roles() {
  static std::map<std::string, int (*)(int, char**), std::less<>> table;
  return table;
}

}  // namespace

Registration::Registration(std::initializer_list<TestCase> list) {
  cases().insert(cases().end(), list.begin(), list.end());
}

Registration::Registration(const char* written_name, void (*run)(), const char* ignore_reason,
                           SourceLocation location) {
  std::string_view name = written_name;
  // HARNESS_CASE turns its argument into text, so a string literal arrives with its quotes: "a::b"
  // becomes a::b. The size test keeps a lone quote from counting as both ends.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    name = name.substr(1, name.size() - 2);
  }
  cases().push_back(ignore_reason ? ignored_test(name, run, ignore_reason, TestKind::unit, location)
                                  : test(name, run, TestKind::unit, location));
}

ChildRole::ChildRole(std::string_view name, int (*run)(int, char**)) {
  // A name already in the table keeps its first function.
  roles().emplace(std::string(name), run);
}

std::span<const TestCase> registered_cases() {
  auto& list = cases();
  const auto by_name = [](const TestCase& a, const TestCase& b) { return a.name < b.name; };
  // Sorted once, by the first call (before the run): a later call, from a case say, only
  // reads, as the run reads the same table meanwhile.
  if (!std::is_sorted(list.begin(), list.end(), by_name)) {
    std::stable_sort(list.begin(), list.end(), by_name);
  }
  // The span points into the table, so a registration after this call could leave it dangling.
  return list;
}

os::Command child_role_command(std::string_view role) {
  os::Command cmd;
  cmd.program = os::current_exe();
  cmd.set_env(std::string(child_role_variable), std::string(role));
  return cmd;
}

void run_child_role_if_requested(int argc, char** argv) {
  auto role = process_env(std::string(child_role_variable).c_str());
  if (!role) return;
  auto it = roles().find(*role);
  if (it == roles().end()) {
    std::fprintf(stderr, "unknown child role: %s\n", role->c_str());
    std::exit(127);
  }
  std::exit(it->second(argc, argv));
}

}  // namespace harness
