// Bytes a child process wrote, held as a string or, when large, as a read-only mapping.
//
// Error model: no system call is made here, so reading never fails; the calls that make a
// std::string (the text constructors, str(), take(), substr(), the + operators) throw
// std::bad_alloc, and substr() std::out_of_range past the end.
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace os {

/// A read-only run of bytes: what a child process wrote to one of its streams. Held in a
/// std::string; a large capture on Linux is held instead in a memory file mapped read-only,
/// whose pages the kernel fills by copying without zero-filling them first. Reads like a
/// std::string_view, and converts to one implicitly; str() makes a std::string copy.
/// Copies share a mapping, which goes with the last of them. Safe to read from several
/// threads; one thread at a time changes it.
class Bytes {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  Bytes() noexcept = default;
  /// Holds `text`.
  Bytes(std::string text) noexcept : text_(std::move(text)) {}
  Bytes(const char* text) : text_(text) {}
  explicit Bytes(std::string_view text) : text_(text) {}
  /// Holds the `size` bytes at `data`, which stay valid while `owner` lives.
  Bytes(std::shared_ptr<const void> owner, const char* data, std::size_t size) noexcept
      : owner_(std::move(owner)), data_(data), size_(size) {}

  std::string_view view() const noexcept {
    return owner_ ? std::string_view(data_, size_) : std::string_view(text_);
  }
  operator std::string_view() const noexcept { return view(); }
  /// A copy as a std::string.
  std::string str() const { return std::string(view()); }
  /// As a std::string: moved out when held as one, copied from a mapping.
  std::string take() &&;

  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return view().size(); }
  bool empty() const noexcept { return size() == 0; }
  char operator[](std::size_t i) const noexcept { return view()[i]; }
  char front() const noexcept { return view().front(); }
  char back() const noexcept { return view().back(); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }

  std::size_t find(std::string_view s, std::size_t at = 0) const noexcept {
    return view().find(s, at);
  }
  std::size_t find(char c, std::size_t at = 0) const noexcept { return view().find(c, at); }
  std::size_t rfind(std::string_view s, std::size_t at = npos) const noexcept {
    return view().rfind(s, at);
  }
  std::size_t rfind(char c, std::size_t at = npos) const noexcept { return view().rfind(c, at); }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  bool contains(std::string_view s) const noexcept { return find(s) != npos; }
  /// A copy of `n` bytes from `at` (as far as there are). Throws std::out_of_range past
  /// the end, as std::string::substr does.
  std::string substr(std::size_t at, std::size_t n = npos) const {
    return std::string(view().substr(at, n));
  }

  /// Empties it, letting go of a mapping.
  void clear() noexcept;

  // Anything that converts to a std::string_view compares with this one; two Bytes with
  // the second (a template, so that it never competes with the first for a conversion).
  friend bool operator==(const Bytes& a, std::string_view b) noexcept { return a.view() == b; }
  template <class Other>
  requires std::same_as<Other, Bytes>
  friend bool operator==(const Bytes& a, const Other& b) noexcept { return a.view() == b.view(); }
  friend std::string operator+(const Bytes& a, std::string_view b) { return join(a.view(), b); }
  friend std::string operator+(std::string_view a, const Bytes& b) { return join(a, b.view()); }
  friend std::string operator+(const Bytes& a, const Bytes& b) { return join(a.view(), b.view()); }
  friend std::string operator+(const Bytes& a, const char* b) { return join(a.view(), b); }
  friend std::string operator+(const char* a, const Bytes& b) { return join(a, b.view()); }
  friend std::string operator+(const Bytes& a, const std::string& b) { return join(a.view(), b); }
  friend std::string operator+(const std::string& a, const Bytes& b) { return join(a, b.view()); }

 private:
  static std::string join(std::string_view a, std::string_view b);

  std::string text_;
  std::shared_ptr<const void> owner_;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace os
