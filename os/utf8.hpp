// Turning tool output into text and searching it.
//
// Error model: nothing here fails: invalid UTF-8 is replaced, never refused. The calls that
// build a string or a vector throw only std::bad_alloc; first_utf8_piece() is noexcept and
// async-signal-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace os {

/// Decodes `bytes` as UTF-8, replacing every maximal invalid subpart with one
/// U+FFFD (the Unicode Standard's recommended substitution). Valid input comes back
/// unchanged. Pure; thread-safe.
std::string decode_utf8_lossy(std::string_view bytes);

/// The first piece of `bytes` as the decoding above sees it: one character (`valid`), or
/// one maximal invalid subpart, which becomes one U+FFFD. `size` is 0 only for empty
/// `bytes`. Pure; allocates nothing and throws nothing, so it is async-signal-safe.
struct Utf8Piece {
  std::size_t size;
  bool valid;
};
Utf8Piece first_utf8_piece(std::string_view bytes) noexcept;

/// One character of a text: its code point and the byte it starts at (from 0).
struct CodePoint {
  char32_t value;
  std::size_t byte;
};

/// The characters of `text` in order, read as the decoding above reads them: each maximal
/// invalid subpart is one U+FFFD. Pure; thread-safe; throws only std::bad_alloc.
std::vector<CodePoint> utf8_code_points(std::string_view text);

/// True when `marker` occurs in `text` as a contiguous, case-sensitive byte sequence.
inline bool contains(std::string_view text, std::string_view marker) noexcept {
  return text.find(marker) != std::string_view::npos;
}

}  // namespace os
