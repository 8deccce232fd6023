// doctest's own entry, built once beside the generated cases of bench_doctest_checks.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
