// A test program with a main of its own: it hands one fixed table of cases to the harness
// (harness::harness, without harness_main), as a program does that owns its entry.
#include <harness/check.hpp>
#include <harness/harness.hpp>

#include <cstdint>

#include "mathlib.hpp"

namespace {

void lcm_is_a_multiple_of_both() {
  for (std::int64_t a = 1; a < 30; ++a) {
    for (std::int64_t b = 1; b < 30; ++b) {
      const std::int64_t m = mathlib::lcm(a, b);
      harness::check(m % a == 0 && m % b == 0, "m % a == 0 && m % b == 0");
    }
  }
}

void gcd_times_lcm_is_the_product() {
  for (std::int64_t a = 1; a < 30; ++a) {
    for (std::int64_t b = 1; b < 30; ++b) {
      harness::check_eq(mathlib::gcd(a, b) * mathlib::lcm(a, b), a * b, "gcd * lcm");
    }
  }
}

void primes_below_a_million() {
  std::int64_t count = 0;
  for (std::int64_t n = 0; n < 1000000; ++n) {
    if (mathlib::is_prime(n)) ++count;
  }
  harness::check_eq(count, std::int64_t{78498}, "primes below 10^6");
}

// In name order: the harness lists and runs the table in the order given.
const harness::TestCase table[] = {
    harness::test("properties::gcd_times_lcm_is_the_product", gcd_times_lcm_is_the_product),
    harness::ignored_test("properties::primes_below_a_million", primes_below_a_million,
                          "slow; run with --include-ignored"),
    harness::test("properties::lcm_is_a_multiple_of_both", lcm_is_a_multiple_of_both),
};

}  // namespace

int main(int argc, char** argv) {
  harness::test_main(argc, argv, table);
  return 0;
}
