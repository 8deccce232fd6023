// mathlib: a few integer functions, the library the harness's example consumer tests.
//
// Error model: none of the functions fails; a value without an answer (the square root of
// a negative number) is an empty optional.
#pragma once

#include <cstdint>
#include <optional>

namespace mathlib {

/// The greatest common divisor of |a| and |b|; gcd(0, 0) is 0. Pure; any thread.
std::int64_t gcd(std::int64_t a, std::int64_t b);

/// The least common multiple of |a| and |b|; 0 when either is 0. Pure; any thread.
std::int64_t lcm(std::int64_t a, std::int64_t b);

/// Whether `n` is a prime number. Pure; any thread.
bool is_prime(std::int64_t n);

/// The largest r with r * r <= n; none for a negative n. Pure; any thread.
std::optional<std::int64_t> isqrt(std::int64_t n);

}  // namespace mathlib
