/*
 * Turns single values into the text shown in failure messages, with one plain function per kind of
 * value. Characters and quoted texts share one escaping helper, and the hex output takes its
 * digits from one table. A range is built up in a RangeText instead: its caller asks before each
 * element whether it is still wanted, adds or skips it, and finishes at the end.
 */
#include "harness/value_text.hpp"

#include <charconv>
#include <cstdint>
#include <sstream>
#include <system_error>

namespace harness {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

/// Appends `c` as it stands inside quotes of kind `quote`: the quote itself, backslashes
/// and control characters escaped.
void append_escaped(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  // Only the enclosing kind of quote is escaped: a double quote inside single quotes stands as it
  // is.
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c < 0x20 || c == 0x7f) {
    out += "\\x";
    out += hex_digits[c >> 4];
    out += hex_digits[c & 0xf];
  } else {
    out += static_cast<char>(c);
  }
}

template <class F>
std::string float_chars(F value) {
  // Shortest round-trip form: the fewest digits that read back as the same value.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  if (result.ec != std::errc()) return "?";
  return std::string(buf, result.ptr);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text)
    append_escaped(out, static_cast<unsigned char>(ch), '"');
  out += '"';
  return out;
}

namespace value_text_detail {

std::string bool_text(bool value) {
  return value ? "true" : "false";
}

std::string char_text(char value) {
  const auto c = static_cast<unsigned char>(value);
  std::string out = "'";
  // A lone byte from 0x80 up is no complete UTF-8 character, so it is shown as hex, '\xe9';
  // append_escaped would pass it through raw, as quoted_text needs for whole UTF-8 texts.
  if (c >= 0x80) {
    out += "\\x";
    out += hex_digits[c >> 4];
    out += hex_digits[c & 0xf];
  } else {
    append_escaped(out, c, '\'');
  }
  out += '\'';
  return out;
}

std::string wide_char_text(unsigned long code) {
  if (code < 0x80) return char_text(static_cast<char>(code));
  std::string out = "'\\u{";
  char buf[16];
  const auto result = std::to_chars(buf, buf + sizeof buf, code, 16);
  out.append(buf, result.ptr);
  out += "}'";
  return out;
}

std::string signed_text(long long value) {
  return std::to_string(value);
}

std::string unsigned_text(unsigned long long value) {
  return std::to_string(value);
}

std::string float_text(float value) {
  return float_chars(value);
}

std::string float_text(double value) {
  return float_chars(value);
}

std::string float_text(long double value) {
  return float_chars(value);
}

std::string pointer_text(const void* address) {
  auto bits = reinterpret_cast<std::uintptr_t>(address);
  // Two hex digits for each byte of the address, so the widest one fits. Digits are filled in from
  // the back, lowest first, and the do loop writes one even for zero.
  char buf[2 * sizeof bits];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = hex_digits[bits & 0xf];
    bits >>= 4;
  } while (bits != 0);
  return "0x" + std::string(p, end);
}

std::string bytes_text(const void* object, std::size_t size) {
  constexpr std::size_t shown = 64;
  const auto* bytes = static_cast<const unsigned char*>(object);
  std::string out = "<" + std::to_string(size) + (size == 1 ? " byte" : " bytes");
  for (std::size_t i = 0; i < size && i < shown; ++i) {
    // The colon comes with the first byte, so an object of size 0 gives "<0 bytes>".
    out += i == 0 ? ": " : " ";
    out += hex_digits[bytes[i] >> 4];
    out += hex_digits[bytes[i] & 0xf];
  }
  if (size > shown) out += " ...";
  out += '>';
  return out;
}

std::string streamed_text(const void* object, void (*write)(std::ostream&, const void*)) {
  std::ostringstream out;
  write(out, object);
  return std::move(out).str();
}

namespace {
constexpr std::size_t range_elements_shown = 10;
}  // namespace

bool RangeText::wants_more() const {
  return size_ < range_elements_shown;
}

void RangeText::add(std::string element) {
  if (size_ > 0) text_ += ", ";
  text_ += element;
  ++size_;
}

std::string RangeText::finish() {
  // size_ counts skipped elements too: of twelve, ten are added and two skipped, and 12 > 10
  // appends the ellipsis. Exactly ten elements get none.
  if (size_ > range_elements_shown) text_ += ", ...";
  text_ += "] (";
  text_ += std::to_string(size_);
  text_ += size_ == 1 ? " element)" : " elements)";
  // Moves the text out, so finish() is the last call on the object.
  return std::move(text_);
}

}  // namespace value_text_detail
}  // namespace harness
