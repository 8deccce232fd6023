// What the tool prints, written through the C library's standard streams.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdio>
#include <string_view>

namespace quorl {

/// Text for one C stream (`stdout`, `stderr`, or any other open FILE*): the tool's
/// output. Written through the C library rather than iostreams: the tool starts in about
/// the time of an empty program, where the first use of an iostream costs the set-up of
/// every locale facet. Does not own the stream; one thread at a time. Writes do not
/// throw: the first failure is kept, with its reason, and flush() reports it.
class Output {
 public:
  explicit Output(std::FILE* stream) noexcept : stream_(stream) {}

  Output& operator<<(std::string_view text) noexcept {
    put(text.data(), text.size());
    return *this;
  }
  Output& operator<<(char c) noexcept {
    put(&c, 1);
    return *this;
  }
  /// In decimal; a bool as 1 or 0.
  template <std::integral T>
  requires(!std::same_as<T, char>) Output& operator<<(T value) noexcept {
    if constexpr (std::same_as<T, bool>) {
      return *this << (value ? '1' : '0');
    } else {
      char digits[24];
      const auto result = std::to_chars(digits, digits + sizeof digits, value);
      return *this << std::string_view(digits, static_cast<std::size_t>(result.ptr - digits));
    }
  }

  /// Writes `text`, then spaces up to `width` bytes in all.
  Output& padded(std::string_view text, std::size_t width) noexcept;

  /// Pushes what was written through to its destination; throws Error(exit_failure)
  /// "cannot write to standard output: {why}" when that, or any write before it, failed
  /// (a closed pipe, a full disk). Blocks on the destination.
  void flush();

  /// The stream written to; not owned.
  std::FILE* stream() const noexcept { return stream_; }

 private:
  void put(const char* data, std::size_t size) noexcept;

  std::FILE* stream_;
  /// The errno of the first failed write, 0 while none failed.
  int error_ = 0;
};

}  // namespace quorl
