// Turning tool output into text and searching it.
#pragma once

#include <string>
#include <string_view>

namespace os {

/// Decodes `bytes` as UTF-8, replacing every maximal invalid subpart with one
/// U+FFFD (the Unicode Standard's recommended substitution). Valid input comes back
/// unchanged. Pure; thread-safe.
std::string decode_utf8_lossy(std::string_view bytes);

/// True when `marker` occurs in `text` as a contiguous, case-sensitive byte sequence.
inline bool contains(std::string_view text, std::string_view marker) noexcept {
  return text.find(marker) != std::string_view::npos;
}

}  // namespace os
