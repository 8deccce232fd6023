// mathlib's cases, registered file by file: the program's main comes from
// harness::harness_main, which runs every registered case.
#include <harness/check.hpp>
#include <harness/registry.hpp>

#include <cstdint>
#include <optional>

#include "mathlib.hpp"

namespace {

struct Pair {
  std::int64_t a;
  std::int64_t b;
  std::int64_t expected;
};

void gcd_of_pairs() {
  const Pair rows[] = {{12, 18, 6}, {-12, 18, 6}, {7, 0, 7}, {0, 0, 0}, {17, 5, 1}};
  for (const Pair& row : rows) {
    harness::check_eq(mathlib::gcd(row.a, row.b), row.expected, "gcd");
  }
}

void lcm_of_pairs() {
  const Pair rows[] = {{4, 6, 12}, {-4, 6, 12}, {0, 9, 0}, {7, 7, 7}};
  for (const Pair& row : rows) {
    harness::check_eq(mathlib::lcm(row.a, row.b), row.expected, "lcm");
  }
}

void primes_below_twenty() {
  for (std::int64_t n = -1; n < 20; ++n) {
    const bool expected =
        n == 2 || n == 3 || n == 5 || n == 7 || n == 11 || n == 13 || n == 17 || n == 19;
    harness::check_eq(mathlib::is_prime(n), expected, "is_prime");
  }
}

void isqrt_rounds_down() {
  harness::check_eq(mathlib::isqrt(0), std::optional<std::int64_t>(0));
  harness::check_eq(mathlib::isqrt(15), std::optional<std::int64_t>(3));
  harness::check_eq(mathlib::isqrt(16), std::optional<std::int64_t>(4));
  harness::check_eq(mathlib::isqrt(INT64_MAX), std::optional<std::int64_t>(3037000499));
}

void isqrt_of_negative_is_none() {
  harness::check(!mathlib::isqrt(-1).has_value(), "!mathlib::isqrt(-1).has_value()");
}

const harness::Registration cases{
    harness::test("mathlib::gcd_of_pairs", gcd_of_pairs),
    harness::test("mathlib::lcm_of_pairs", lcm_of_pairs),
    harness::test("mathlib::primes_below_twenty", primes_below_twenty),
    harness::test("mathlib::isqrt_rounds_down", isqrt_rounds_down),
    harness::test("mathlib::isqrt_of_negative_is_none", isqrt_of_negative_is_none),
};

}  // namespace
