#include "escape.hpp"

#include "os/utf8.hpp"

namespace harness {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";
constexpr char hex[] = "0123456789abcdef";

/// Walks `raw` as lossily decoded UTF-8 and hands runs of characters that stay as they are
/// to `out` whole; `escape` returns the escape of one ASCII byte, empty when it stays, and
/// `escape_char` that of one valid multi-byte character, empty when it stays.
template <class EscapeByte, class EscapeChar>
void escape(std::string_view raw, TextSink& out, EscapeByte escape_byte, EscapeChar escape_char) {
  std::size_t run = 0;  // start of the run not yet handed on
  std::size_t i = 0;
  auto flush = [&] {
    if (i > run) out.append(raw.substr(run, i - run));
  };
  while (i < raw.size()) {
    char buffer[16];
    std::string_view replaced;
    std::size_t size = 1;
    if (static_cast<unsigned char>(raw[i]) < 0x80) {
      replaced = escape_byte(raw[i], buffer);
    } else {
      const os::Utf8Piece piece = os::first_utf8_piece(raw.substr(i));
      size = piece.size;
      replaced = piece.valid ? escape_char(raw.substr(i, size)) : replacement;
    }
    if (!replaced.empty()) {
      flush();
      out.append(replaced);
      run = i + size;
    }
    i += size;
  }
  flush();
}

/// "\xNN"-style escapes: `prefix` and two lowercase hex digits of `c`, into `buffer`.
std::string_view hex_escape(std::string_view prefix, unsigned char c, char (&buffer)[16]) {
  std::size_t n = 0;
  for (char p : prefix)
    buffer[n++] = p;
  buffer[n++] = hex[c >> 4];
  buffer[n++] = hex[c & 0xf];
  return std::string_view(buffer, n);
}

}  // namespace

void escape_json(std::string_view raw, TextSink& out) {
  escape(
      raw, out,
      [](char ch, char(&buffer)[16]) -> std::string_view {
        switch (ch) {
          case '"':
            return "\\\"";
          case '\\':
            return "\\\\";
          case '\n':
            return "\\n";
          case '\r':
            return "\\r";
          case '\t':
            return "\\t";
          case '\b':
            return "\\b";
          case '\f':
            return "\\f";
          default:
            const auto c = static_cast<unsigned char>(ch);
            return c < 0x20 ? hex_escape("\\u00", c, buffer) : std::string_view();
        }
      },
      [](std::string_view) { return std::string_view(); });
}

void escape_xml(std::string_view raw, TextSink& out) {
  escape(
      raw, out,
      [](char ch, char(&buffer)[16]) -> std::string_view {
        switch (ch) {
          case '&':
            return "&amp;";
          case '<':
            return "&lt;";
          case '>':
            return "&gt;";
          case '"':
            return "&quot;";
          case '\'':
            return "&apos;";
          case '\t':
          case '\n':
          case '\r':
            return {};
          default:
            const auto c = static_cast<unsigned char>(ch);
            return c < 0x20 || c == 0x7f ? hex_escape("\\x", c, buffer) : std::string_view();
        }
      },
      [](std::string_view character) -> std::string_view {
        // U+FFFE and U+FFFF are not XML characters either.
        if (character == "\xEF\xBF\xBE") return "\\u{fffe}";
        if (character == "\xEF\xBF\xBF") return "\\u{ffff}";
        return {};
      });
}

std::string json_escaped(std::string_view raw) {
  StringSink sink;
  sink.text.reserve(raw.size() + 2);
  escape_json(raw, sink);
  return std::move(sink.text);
}

std::string xml_escaped(std::string_view raw) {
  StringSink sink;
  sink.text.reserve(raw.size());
  escape_xml(raw, sink);
  return std::move(sink.text);
}

}  // namespace harness
