// Random names: the prefix, the length, the characters, and no repeats.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/random_name.hpp"

namespace {

void random_name_is_prefix_and_letters_or_digits() {
  struct Row {
    const char* prefix;
    std::size_t count;
  };
  // The edges are an empty prefix and a count of 0, where the name is the prefix alone and the
  // character loop has nothing to check.
  const std::vector<Row> rows = {{"", 12}, {".tmp", 6}, {"harness-worker-", 16}, {"x", 0}};
  for (const Row& row : rows) {
    const std::string name = os::random_name(row.prefix, row.count);
    harness::check(name.starts_with(row.prefix), name);
    harness::check_eq(name.size(), std::string_view(row.prefix).size() + row.count, name);
    // The prefix is skipped because it may hold characters outside the alphabet, such as the dot
    // and the hyphens above.
    for (const char c : name.substr(std::string_view(row.prefix).size())) {
      harness::check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'), name);
    }
  }
}

void random_name_does_not_repeat_across_threads() {
  // 36^12 names: a repeat among a few thousand means the generators share a state.
  std::vector<std::vector<std::string>> drawn(4);
  std::vector<std::thread> threads;
  for (std::vector<std::string>& names : drawn) {
    // Each thread fills only its own vector, so no lock is needed; the outer vector must not
    // change size while these references are in use.
    threads.emplace_back([&names] {
      for (int i = 0; i < 1000; ++i)
        names.push_back(os::random_name("", 12));
    });
  }
  // All threads must be done before their vectors are read below.
  for (std::thread& thread : threads)
    thread.join();
  std::set<std::string> seen;
  for (const std::vector<std::string>& names : drawn) {
    // insert reports false for a name already in the set, whichever of the four threads drew it
    // first.
    for (const std::string& name : names)
      harness::check(seen.insert(name).second, "repeated: " + name);
  }
}

const harness::Registration tests{
    harness::test("os::random_name::is_prefix_and_letters_or_digits",
                  random_name_is_prefix_and_letters_or_digits),
    harness::test("os::random_name::does_not_repeat_across_threads",
                  random_name_does_not_repeat_across_threads),
};

}  // namespace
