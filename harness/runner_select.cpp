// Selecting the cases of a run: filters, sharding and the shuffled order.
#include <algorithm>
#include <chrono>
#include <string>

#include "harness/runner.hpp"
#include "os/number.hpp"

namespace harness {
namespace {

// Without `exact` a filter matches anywhere in the name, so an empty filter matches all names.
bool matches(std::string_view name, std::string_view filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

// Advances `state` in place, so successive calls give successive numbers. Unsigned arithmetic
// wraps by definition, which makes the sequence for a seed the same on all platforms.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/// A sharding number from the environment: decimal digits, below a billion.
std::optional<std::size_t> env_number(const EnvLookup& env, const char* name) {
  // An unset variable is no error and gives nullopt; a set one that does not parse throws.
  auto v = env(name);
  if (!v) return std::nullopt;
  const std::optional<std::size_t> n = os::parse_decimal<std::size_t>(*v, 0, 999'999'999);
  if (!n) {
    throw OptionsError(std::string(name) + " is `" + *v +
                       "`, should be a non-negative integer below 1000000000");
  }
  return n;
}

}  // namespace

void shuffle_cases(std::vector<const TestCase*>& cases, std::uint64_t seed) {
  std::uint64_t state = seed;
  // Walks back from the last slot, swapping slot i-1 with one of slots 0 to i-1: for 3 cases i is
  // 3, then 2. An empty or single-case list is left alone. Any change here changes the order a
  // known seed gives.
  for (std::size_t i = cases.size(); i > 1; --i) {
    const std::size_t j = static_cast<std::size_t>(splitmix64(state) % i);
    std::swap(cases[i - 1], cases[j]);
  }
}

Plan select_cases(std::span<const TestCase> all, const Options& opts, const EnvLookup& env) {
  Plan plan;
  plan.table = all;
  // The plan points into `all` and copies no case, so the table must outlive the plan.
  for (const TestCase& test : all) {
    bool keep = opts.run_tests;
    // No filters means all cases; with several, one match is enough.
    if (keep && !opts.filters.empty()) {
      keep = std::any_of(opts.filters.begin(), opts.filters.end(),
                         [&](const std::string& f) { return matches(test.name, f, opts.exact); });
    }
    // Runs after the filters, so a skip wins over a filter that matches the same name.
    if (keep) {
      keep = std::none_of(opts.skip.begin(), opts.skip.end(),
                          [&](const std::string& f) { return matches(test.name, f, opts.exact); });
    }
    if (keep && opts.ignored == IgnoredMode::only) keep = test.ignored;
    if (keep && opts.exclude_should_fail) keep = test.should_fail == ShouldFail::no;
    if (keep) plan.cases.push_back(&test);
  }

  const auto total = env_number(env, shard_env::total);
  const auto index = env_number(env, shard_env::index);
  // One without the other is a caller's mistake: running every case would run them all in
  // every shard.
  if (total.has_value() != index.has_value()) {
    throw OptionsError(std::string(total ? shard_env::index : shard_env::total) +
                       " is not set, but " + (total ? shard_env::total : shard_env::index) +
                       " is: both or neither");
  }
  if (total && index) {
    // Testing for zero here also keeps the modulo below from dividing by zero.
    if (*total == 0 || *index >= *total) {
      throw OptionsError(std::string(shard_env::index) + " must be below " + shard_env::total +
                         " (was " + std::to_string(*index) + " of " + std::to_string(*total) + ")");
    }
    std::vector<const TestCase*> share;
    // Deals positions out in turn: 5 cases in 2 shards give shard 0 positions 0, 2 and 4, and
    // shard 1 positions 1 and 3. This precedes the shuffle, so shards with different seeds still
    // split the cases without overlap.
    for (std::size_t i = 0; i < plan.cases.size(); ++i) {
      if (i % *total == *index) share.push_back(plan.cases[i]);
    }
    plan.cases = std::move(share);
  }
  // Also counts the cases that fell to other shards.
  plan.filtered_out = all.size() - plan.cases.size();

  if (opts.shuffle) {
    // The seed is kept in the plan even when taken from the clock, so the order can be produced
    // again.
    plan.shuffle_seed = opts.shuffle_seed.value_or(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    shuffle_cases(plan.cases, *plan.shuffle_seed);
  }
  return plan;
}

}  // namespace harness
