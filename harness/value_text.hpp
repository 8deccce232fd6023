// The text of a value in failure messages: one rule set for every check.
//
// In order of precedence: booleans as true/false; characters quoted and escaped ('a',
// '\n'); integers in decimal; floating point in the shortest form that reads back as the
// same value; enumerations as their underlying value; null pointers as nullptr; texts
// (anything that converts to std::string_view) quoted and escaped; other pointers as
// their address; optionals as some(...) or none; pairs and tuples as (a, b); anything a
// std::ostream can print (an operator<< found for it) as it prints; ranges as their
// first elements and their size; anything else as a dump of its bytes.
//
// Only this header's templates are compiled into a check's caller; the texts themselves
// are made out of line, so a file of many checks costs little to compile.
//
// Error model: the functions throw std::bad_alloc, and whatever the value's own
// operator<< or iteration throws. Thread-safe for values no other thread changes.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace harness {

template <class T>
std::string value_text(const T& value);

/// `text` (any bytes) in double quotes, with quotes, backslashes and control characters
/// escaped ("\n", "\x01"); other bytes as they are.
std::string quoted_text(std::string_view text);

namespace value_text_detail {

std::string bool_text(bool value);
std::string char_text(char value);
/// A character of a wider type (wchar_t, char8_t, char16_t, char32_t), by its code.
std::string wide_char_text(unsigned long code);
std::string signed_text(long long value);
std::string unsigned_text(unsigned long long value);
std::string float_text(float value);
std::string float_text(double value);
std::string float_text(long double value);
std::string pointer_text(const void* address);
/// "<4 bytes: 01 00 00 00>"; at most the first 64 bytes are shown.
std::string bytes_text(const void* object, std::size_t size);
/// What `write` prints of `object` to a std::ostream.
std::string streamed_text(const void* object, void (*write)(std::ostream&, const void*));

/// Builds "[a, b, c] (3 elements)" piece by piece; long ranges show their first elements.
class RangeText {
 public:
  /// Whether another element is to be shown (false once the shown ones are complete).
  bool wants_more() const;
  void add(std::string element);
  /// Counts an element that is not shown.
  void skip() { ++size_; }
  std::string finish();

 private:
  std::string text_ = "[";
  std::size_t size_ = 0;
};

template <class T>
concept text_like = std::is_convertible_v<const T&, std::string_view>;

template <class T>
concept streamable = requires(std::ostream& os, const T& value) {
  os << value;
};

template <class T>
concept range_like = requires(const T& value) {
  value.begin() != value.end();
};

template <class T>
concept tuple_like = requires {
  std::tuple_size<T>::value;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
void write_streamed(std::ostream& os, const void* object) {
  os << *static_cast<const T*>(object);
}

template <class T, std::size_t... I>
std::string tuple_text(const T& value, std::index_sequence<I...>) {
  using std::get;
  std::string text = "(";
  ((text += (I == 0 ? "" : ", "), text += harness::value_text(get<I>(value))), ...);
  text += ')';
  return text;
}

template <class T>
std::string range_text(const T& value) {
  RangeText text;
  for (const auto& element : value) {
    if (text.wants_more()) {
      text.add(harness::value_text(element));
    } else {
      text.skip();
    }
  }
  return text.finish();
}

}  // namespace value_text_detail

/// The text of `value` by the rules above.
template <class T>
std::string value_text(const T& value) {
  namespace d = value_text_detail;
  if constexpr (std::is_same_v<T, bool>) {
    return d::bool_text(value);
  } else if constexpr (std::is_same_v<T, char>) {
    return d::char_text(value);
  } else if constexpr (std::is_same_v<T, wchar_t> || std::is_same_v<T, char8_t> ||
                       std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    return d::wide_char_text(static_cast<unsigned long>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return d::signed_text(value);
  } else if constexpr (std::is_integral_v<T>) {
    return d::unsigned_text(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return d::float_text(value);
  } else if constexpr (std::is_enum_v<T>) {
    return value_text(+static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_null_pointer_v<T>) {
    return "nullptr";
  } else if constexpr (std::is_pointer_v<T> || std::is_array_v<T>) {
    if constexpr (std::is_pointer_v<T>) {
      if (value == nullptr) return "nullptr";
    }
    if constexpr (d::text_like<T>) {
      return quoted_text(value);
    } else if constexpr (std::is_pointer_v<T>) {
      if constexpr (std::is_function_v<std::remove_pointer_t<T>>) {
        return d::pointer_text(reinterpret_cast<const void*>(value));
      } else {
        return d::pointer_text(const_cast<const void*>(static_cast<const volatile void*>(value)));
      }
    } else {
      return d::range_text(value);
    }
  } else if constexpr (d::text_like<T>) {
    return quoted_text(std::string_view(value));
  } else if constexpr (d::is_optional<T>::value) {
    return value ? "some(" + value_text(*value) + ")" : std::string("none");
  } else if constexpr (d::tuple_like<T> && !d::range_like<T>) {
    return d::tuple_text(value, std::make_index_sequence<std::tuple_size<T>::value>());
  } else if constexpr (d::streamable<T>) {
    return d::streamed_text(&value, &d::write_streamed<T>);
  } else if constexpr (d::range_like<T>) {
    return d::range_text(value);
  } else {
    return d::bytes_text(&value, sizeof value);
  }
}

}  // namespace harness
