// Any command line (words separated by zero bytes): the harness's parser either accepts it
// or rejects it with a message, and selection over a small registry never crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "harness/options.hpp"
#include "harness/runner.hpp"

namespace {
void noop() {}
const harness::TestCase cases[] = {harness::test("alpha", noop), harness::test("beta", noop),
                                   harness::ignored_test("gamma", noop, "reason")};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args{"prog"};
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  args.push_back(word);
  // Experimental options allowed, so their parsing is reached too; no other variable set.
  auto env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == harness::env::experimental) return "1";
    return std::nullopt;
  };
  try {
    const harness::Options opts = harness::parse_options(args, env);
    (void)harness::select_cases(cases, opts, env);
  } catch (const harness::OptionsError&) {
  }
  return 0;
}
