// Cases written with the short names of the checks, which a file asks for by including
// harness/short_names.hpp (only where no other library defines CHECK and its kin).
#include <harness/registry.hpp>

#include <cmath>
#include <cstdint>

#include <harness/short_names.hpp>
#include "mathlib.hpp"

HARNESS_CASE(mathlib::isqrt_agrees_with_the_floating_point_root) {
  for (std::int64_t n = 0; n < 1000; ++n) {
    const auto root = mathlib::isqrt(n);
    CHECK(root.has_value());
    CHECK_NEAR(static_cast<double>(*root), std::floor(std::sqrt(static_cast<double>(n))), 0.0);
    CHECK_LE(*root * *root, n);
    CHECK_GT((*root + 1) * (*root + 1), n);
  }
}
