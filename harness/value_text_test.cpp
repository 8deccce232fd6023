// The text of each kind of value in failure messages.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "harness/value_text.hpp"

namespace {

// Scoped, so it does not convert to an integer by itself: value_text has to cast it to its
// underlying type to reach "2".
enum class Color { red = 2 };
// The unary + in value_text promotes the std::uint8_t 200 to int, so this one ends in signed_text.
enum Small : std::uint8_t { big = 200 };
// A negative enumerator, to show that the sign survives the cast to the underlying type.
enum Signed : int { minus = -1 };

/// A type that prints itself.
struct Money {
  int cents;
};
// Found by argument-dependent lookup, since it shares Money's namespace; that makes Money
// streamable. For 1205, 1205 / 100 is 12 and 1205 % 100 is 5, which is below 10 and gets a leading
// zero: "12.05 EUR".
std::ostream& operator<<(std::ostream& os, const Money& m) {
  return os << m.cents / 100 << '.' << (m.cents % 100 < 10 ? "0" : "") << m.cents % 100 << " EUR";
}

/// A type with nothing to print it by.
struct Opaque {
  // Members of one byte each leave no padding and no byte order to depend on, so the dump is "01
  // fe" on every platform.
  std::uint8_t a = 1;
  std::uint8_t b = 0xfe;
};

// Every text is made while the table is initialised, before the first comparison, so an exception
// from value_text ends the case without a row number.
void value_text_of_every_kind() {
  struct Row {
    std::string got;
    // A view is enough here, because the expected texts are string literals; the text made for the
    // row has to be owned.
    std::string_view expected;
  };
  // Passed by reference, so it stays an array of known size: it is no text, and value_text sends
  // it to range_text.
  const int numbers[] = {4, 5};
  // A null pointer of a type that counts as text. value_text has to test for null before it
  // quotes, as a std::string_view cannot be made from a null const char*.
  const char* const no_text = nullptr;
  // Two more than the ten elements a range shows, so the text ends in an ellipsis while the count
  // still says 12.
  std::vector<int> twelve;
  for (int i = 0; i < 12; ++i)
    twelve.push_back(i);
  // Several rows pin the order of the branches in value_text. A std::filesystem::path is both a
  // range and streamable, and must print as a stream does; a map's elements are pairs and come
  // back through value_text as "(1, 'x')". The 0.1f row needs the float overload: widened to
  // double, the shortest form would be 0.10000000149011612.
  const Row table[] = {
      // booleans
      {harness::value_text(true), "true"},
      {harness::value_text(false), "false"},
      // characters
      {harness::value_text('a'), "'a'"},
      {harness::value_text('\n'), "'\\n'"},
      {harness::value_text('\''), "'\\''"},
      {harness::value_text('"'), "'\"'"},
      {harness::value_text('\\'), "'\\\\'"},
      {harness::value_text('\x01'), "'\\x01'"},
      {harness::value_text('\xe9'), "'\\xe9'"},
      {harness::value_text(L'x'), "'x'"},
      {harness::value_text(U'\u00e9'), "'\\u{e9}'"},
      // integers, small ones as numbers
      {harness::value_text(42), "42"},
      {harness::value_text(std::numeric_limits<long long>::min()), "-9223372036854775808"},
      {harness::value_text(std::numeric_limits<unsigned long long>::max()), "18446744073709551615"},
      {harness::value_text(static_cast<std::int8_t>(-5)), "-5"},
      {harness::value_text(static_cast<std::uint8_t>(200)), "200"},
      // floating point, shortest round trip
      {harness::value_text(0.1 + 0.2), "0.30000000000000004"},
      {harness::value_text(0.3), "0.3"},
      {harness::value_text(0.1f), "0.1"},
      {harness::value_text(0.5L), "0.5"},
      {harness::value_text(1e100), "1e+100"},
      {harness::value_text(-0.0), "-0"},
      {harness::value_text(std::numeric_limits<double>::infinity()), "inf"},
      {harness::value_text(std::nan("")), "nan"},
      // enumerations, by their value
      {harness::value_text(Color::red), "2"},
      {harness::value_text(big), "200"},
      {harness::value_text(minus), "-1"},
      // null pointers and pointers
      {harness::value_text(nullptr), "nullptr"},
      {harness::value_text(static_cast<int*>(nullptr)), "nullptr"},
      {harness::value_text(reinterpret_cast<const double*>(std::uintptr_t{0x1a2b0})), "0x1a2b0"},
      {harness::value_text(no_text), "nullptr"},
      // texts
      {harness::value_text("a\"b\\c\n\t\x7f"), "\"a\\\"b\\\\c\\n\\t\\x7f\""},
      {harness::value_text(std::string("x'y")), "\"x'y\""},
      {harness::value_text(std::string_view("")), "\"\""},
      {harness::value_text(static_cast<const char*>("\xc3\xa9")), "\"\xc3\xa9\""},
      // optionals
      {harness::value_text(std::optional<int>(3)), "some(3)"},
      {harness::value_text(std::optional<int>()), "none"},
      {harness::value_text(std::optional<std::string>("/x\n")), "some(\"/x\\n\")"},
      // pairs and tuples
      {harness::value_text(std::pair<int, std::string>(1, "a")), "(1, \"a\")"},
      {harness::value_text(std::tuple<>()), "()"},
      {harness::value_text(std::tuple<char, double, bool>('a', 0.5, true)), "('a', 0.5, true)"},
      // operator<<
      {harness::value_text(Money{1205}), "12.05 EUR"},
      {harness::value_text(std::filesystem::path("/a/b")), "\"/a/b\""},
      // ranges: the first elements and the size
      {harness::value_text(std::vector<int>{1, 2, 3}), "[1, 2, 3] (3 elements)"},
      {harness::value_text(std::vector<int>()), "[] (0 elements)"},
      {harness::value_text(std::vector<std::string>{"a"}), "[\"a\"] (1 element)"},
      {harness::value_text(twelve), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, ...] (12 elements)"},
      {harness::value_text(numbers), "[4, 5] (2 elements)"},
      {harness::value_text(std::vector<bool>{true, false}), "[true, false] (2 elements)"},
      {harness::value_text(std::map<int, char>{{1, 'x'}}), "[(1, 'x')] (1 element)"},
      {harness::value_text(std::vector<std::optional<Color>>{Color::red, std::nullopt}),
       "[some(2), none] (2 elements)"},
      // anything else: its bytes
      {harness::value_text(Opaque{}), "<2 bytes: 01 fe>"},
  };
  int row = 0;
  for (const Row& r : table) {
    // The row number counts from zero in table order, so "row 2" is the 'a' row; inserting a row
    // shifts the numbers after it.
    harness::check_eq(r.got, std::string(r.expected), "row " + std::to_string(row));
    ++row;
  }
}

const harness::Registration tests{
    harness::test("value_text::every_kind", value_text_of_every_kind),
};

}  // namespace
