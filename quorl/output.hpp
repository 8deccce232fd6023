// What the tool prints, written through the C library's standard streams.
//
// Error model: writing never throws: the first failed write (or a stop request) is kept, and
// flush() throws quorl::Error (exit_failure) "cannot write to standard output: {why}" for it.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorl {

/// Text for one C stream (`stdout`, `stderr`, or any other open FILE*): the tool's
/// output. Written through the C library rather than iostreams: the tool starts in about
/// the time of an empty program, where the first use of an iostream costs the set-up of
/// every locale facet. What is written is held here and goes out at flush() (standard
/// error: at each line's end), or when much has gathered, through os::write_to_stream():
/// a stream whose reader stalls is waited on together with a stop request, so a listener
/// or reader asked to stop does not hang in a write. Does not own the stream; one thread
/// at a time. Writes do not throw: the first failure is kept, with its reason, and
/// flush() reports it; after a failure or a stop nothing more is written.
class Output {
 public:
  explicit Output(std::FILE* stream) noexcept : stream_(stream), by_line_(stream == stderr) {}
  /// Writes out what is held, unless a write failed or a stop came; never throws.
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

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
  /// (a closed pipe, a full disk), or when a stop request came while the destination took
  /// nothing (stopped() says so then). Blocks on the destination.
  void flush();

  /// Whether a stop request ended a wait for the destination; nothing more is written.
  bool stopped() const noexcept { return stopped_; }

  /// Drops what is held and forgets a failed write, so that later text is written again
  /// (a command that reported the failure as a warning and goes on). A stop stays.
  void clear_failure() noexcept;

  /// The stream written to; not owned.
  std::FILE* stream() const noexcept { return stream_; }

 private:
  void put(const char* data, std::size_t size) noexcept;
  /// Writes out what is held; a failure or a stop is kept.
  void write_held() noexcept;

  std::FILE* stream_;
  /// Standard error goes out at each line's end, as people expect of it.
  bool by_line_;
  std::string held_;
  /// The errno of the first failed write, 0 while none failed.
  int error_ = 0;
  bool stopped_ = false;
};

}  // namespace quorl
