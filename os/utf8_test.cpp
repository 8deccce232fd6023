// Decoding tool output.
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/utf8.hpp"

namespace {

void utf8_lossy_decoding() {
  struct Row {
    std::string_view in;
    std::string_view out;
  };
  const std::string_view fffd = "\xEF\xBF\xBD";
  (void)fffd;
  const Row table[] = {
      {"plain ASCII\r\n", "plain ASCII\r\n"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      // A truncated sequence is one maximal subpart: one replacement.
      {"\xE2\x80"
       "x",
       "\xEF\xBF\xBD"
       "x"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      // Overlong forms and surrogates: every byte is its own subpart.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The Unicode Standard's example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD"
       "d"},
      {std::string_view("nul\0inside", 10), std::string_view("nul\0inside", 10)},
  };
  for (const Row& row : table) {
    harness::check_eq(os::decode_utf8_lossy(row.in), std::string(row.out), std::string(row.in));
  }
  const std::string decoded = os::decode_utf8_lossy("x\xFFHANDOFF:\xFE");
  harness::check(os::contains(decoded, "HANDOFF:"), "markers are found around replacements");
  harness::check(!os::contains(decoded, "handoff:"), "the search is case-sensitive");
}

const harness::Registration tests{harness::test("utf8::lossy_decoding", utf8_lossy_decoding)};

}  // namespace
