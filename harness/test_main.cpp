// Entry of the project's unit-test programs: a child role when one is asked for,
// otherwise every registered case.
#include "harness/harness.hpp"
#include "harness/registry.hpp"

int main(int argc, char** argv) {
  harness::run_child_role_if_requested(argc, argv);
  harness::test_main(argc, argv, harness::registered_cases());
  return 0;
}
