// Short names for the checks of check.hpp, for a test file that asks for them: CHECK,
// CHECK_EQ, CHECK_NE, CHECK_LT, CHECK_LE, CHECK_GT, CHECK_GE and CHECK_NEAR. Include it
// last, and only where no other library defines these names. Same behaviour, threading and
// error model as the HARNESS_-prefixed macros.
#pragma once

#include "harness/check.hpp"

#define CHECK(...) HARNESS_CHECK(__VA_ARGS__)
#define CHECK_EQ(a, b) HARNESS_CHECK_EQ(a, b)
#define CHECK_NE(a, b) HARNESS_CHECK_NE(a, b)
#define CHECK_LT(a, b) HARNESS_CHECK_LT(a, b)
#define CHECK_LE(a, b) HARNESS_CHECK_LE(a, b)
#define CHECK_GT(a, b) HARNESS_CHECK_GT(a, b)
#define CHECK_GE(a, b) HARNESS_CHECK_GE(a, b)
#define CHECK_NEAR(a, b, tolerance) HARNESS_CHECK_NEAR(a, b, tolerance)
