/*
 * Appends evenly drawn characters to a prefix, using a generator that belongs to the calling
 * thread.
 */
#include "os/random_name.hpp"

#include <random>

namespace os {

std::string random_name(std::string_view prefix, std::size_t count) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  // sizeof counts the closing NUL: 37 - 2 = 35, the index of the last character.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 2);
  std::string name(prefix);
  name.reserve(prefix.size() + count);
  for (std::size_t i = 0; i < count; ++i) {
    name += alphabet[pick(engine)];
  }
  return name;
}

}  // namespace os
