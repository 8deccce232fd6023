// Two paths from one input (split at the first zero byte): the textual comparison never
// crashes, a path equals itself, and equality is symmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "handoff/path_grammar.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  const std::string_view a = input.substr(0, cut);
  const std::string_view b =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  (void)handoff::split_components(a);
  if (!handoff::textually_equal(a, a) || !handoff::textually_equal(b, b)) std::abort();
  if (handoff::textually_equal(a, b) != handoff::textually_equal(b, a)) std::abort();
  return 0;
}
