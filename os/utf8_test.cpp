// Decoding tool output.
#include <algorithm>
#include <memory>
#include <span>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/utf8.hpp"

namespace {

struct Row {
  std::string_view in;
  std::string_view out;
};

std::span<const Row> decoding_rows() {
  static const Row table[] = {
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
      {"\xC3", "\xEF\xBF\xBD"},
      // Overlong forms and surrogates: every byte is its own subpart.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC1\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // The edges of the valid ranges, lead bytes and continuation bytes alike.
      {"\xC2\xA9", "\xC2\xA9"},
      {"\xC2\xBF", "\xC2\xBF"},
      {"\xDF\xBF", "\xDF\xBF"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xEC\x80\x80", "\xEC\x80\x80"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"\xEE\x80\x80", "\xEE\x80\x80"},
      {"\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"\xF3\x80\x80\x80", "\xF3\x80\x80\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      // A whole sequence ends where it is complete: a continuation after it stands alone.
      {"\xC3\xA9\x80", "\xC3\xA9\xEF\xBF\xBD"},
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
      {"", ""},
  };
  return table;
}

void utf8_lossy_decoding() {
  for (const Row& row : decoding_rows()) {
    harness::check_eq(os::decode_utf8_lossy(row.in), std::string(row.out), std::string(row.in));
  }
  const std::string decoded = os::decode_utf8_lossy("x\xFFHANDOFF:\xFE");
  harness::check(os::contains(decoded, "HANDOFF:"), "markers are found around replacements");
  harness::check(!os::contains(decoded, "handoff:"), "the search is case-sensitive");
}

/// `bytes` in a heap block of exactly their size, so that nothing follows them: a read
/// past the end is a heap overflow under AddressSanitizer.
std::unique_ptr<char[]> exact_copy(std::string_view bytes) {
  auto block = std::make_unique<char[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), block.get());
  return block;
}

// Output arrives in pieces of a larger buffer with no NUL after them. The decoder reads
// only its own view: continuation bytes after it would complete a cut sequence.
void utf8_decodes_only_its_own_view() {
  const std::string_view continuations = "\x80\x80\x80";
  for (const Row& row : decoding_rows()) {
    const std::string shown = harness::debug_repr(row.in);
    const std::unique_ptr<char[]> exact = exact_copy(row.in);
    harness::check_eq(os::decode_utf8_lossy(std::string_view(exact.get(), row.in.size())),
                      std::string(row.out), shown + " alone in its block");
    const std::string block = std::string(row.in) + std::string(continuations);
    harness::check_eq(os::decode_utf8_lossy(std::string_view(block).substr(0, row.in.size())),
                      std::string(row.out), shown + " followed by continuation bytes");
  }
}

// The pieces a signal handler decodes with, one at a time, add up to the same text.
void utf8_code_points_and_where_they_start() {
  struct PointRow {
    std::string_view text;
    std::vector<std::pair<char32_t, std::size_t>> expected;
  };
  const PointRow rows[] = {
      {"", {}},
      {"a\x7f", {{U'a', 0}, {0x7f, 1}}},
      {"\xc3\xa9x", {{0xe9, 0}, {U'x', 2}}},        // two bytes
      {"\xe2\x80\x8bz", {{0x200b, 0}, {U'z', 3}}},  // three
      {"\xf0\x9f\x98\x80", {{0x1f600, 0}}},         // four
      {"a\xff\xe2\x80"
       "b",
       {{U'a', 0}, {0xfffd, 1}, {0xfffd, 2}, {U'b', 4}}},  // invalid parts
  };
  for (const PointRow& row : rows) {
    std::vector<std::pair<char32_t, std::size_t>> got;
    for (const os::CodePoint& point : os::utf8_code_points(row.text)) {
      got.emplace_back(point.value, point.byte);
    }
    harness::check_eq(got, row.expected, row.text);
  }
}

void utf8_pieces_add_up_to_the_decoding() {
  for (const Row& row : decoding_rows()) {
    std::string out;
    std::string_view rest = row.in;
    while (!rest.empty()) {
      const os::Utf8Piece piece = os::first_utf8_piece(rest);
      harness::check(piece.size > 0 && piece.size <= rest.size(), std::string(row.in));
      out += piece.valid ? std::string(rest.substr(0, piece.size)) : "\xEF\xBF\xBD";
      rest.remove_prefix(piece.size);
    }
    harness::check_eq(out, std::string(row.out), std::string(row.in));
  }
  harness::check_eq(os::first_utf8_piece("").size, std::size_t{0});
}

const harness::Registration tests{
    harness::test("utf8::code_points_and_where_they_start", utf8_code_points_and_where_they_start),
    harness::test("utf8::lossy_decoding", utf8_lossy_decoding),
    harness::test("utf8::pieces_add_up_to_the_decoding", utf8_pieces_add_up_to_the_decoding),
    harness::test("utf8::decodes_only_its_own_view", utf8_decodes_only_its_own_view),
};

}  // namespace
