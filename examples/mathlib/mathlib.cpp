#include "mathlib.hpp"

namespace mathlib {

namespace {

std::int64_t magnitude(std::int64_t n) {
  return n < 0 ? -n : n;
}

}  // namespace

std::int64_t gcd(std::int64_t a, std::int64_t b) {
  a = magnitude(a);
  b = magnitude(b);
  while (b != 0) {
    const std::int64_t rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

std::int64_t lcm(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  return magnitude(a) / gcd(a, b) * magnitude(b);
}

bool is_prime(std::int64_t n) {
  if (n < 2) return false;
  for (std::int64_t d = 2; d <= n / d; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

std::optional<std::int64_t> isqrt(std::int64_t n) {
  if (n < 0) return std::nullopt;
  std::int64_t low = 0;
  std::int64_t high = n < 2 ? n : n / 2;
  // The largest r in [low, high] with r * r <= n, by bisection; r <= n / r avoids overflow.
  while (low < high) {
    const std::int64_t mid = low + (high - low + 1) / 2;
    if (mid <= n / mid) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

}  // namespace mathlib
