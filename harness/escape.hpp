// Texts inside the report formats: one escaper per format, shared by everything that
// writes the format (the json and junit reporters, and the crash report).
//
// Error model: the escapers allocate nothing and throw nothing of their own; they hand the
// escaped text, a piece at a time, to a TextSink and let through what it throws. With a
// sink that allocates nothing either (the crash report's fixed buffer), they are
// async-signal-safe.
#pragma once

#include <string>
#include <string_view>

namespace harness {

/// Where escaped text goes, in pieces, in order. Used by one thread at a time.
class TextSink {
 public:
  virtual void append(std::string_view piece) = 0;

 protected:
  ~TextSink() = default;
};

/// Appends `raw` (any bytes) as the inside of a JSON string: invalid UTF-8 replaced by
/// U+FFFD, quotes, backslashes and control characters escaped.
void escape_json(std::string_view raw, TextSink& out);

/// Appends `raw` (any bytes) as XML character data or attribute text: invalid UTF-8
/// replaced by U+FFFD, markup characters escaped, and characters XML 1.0 cannot hold at
/// all shown as "\xNN" (U+FFFE and U+FFFF as "\u{fffe}" and "\u{ffff}").
void escape_xml(std::string_view raw, TextSink& out);

/// A TextSink that collects the pieces in a string. Throws std::bad_alloc.
class StringSink final : public TextSink {
 public:
  void append(std::string_view piece) override { text.append(piece); }
  std::string text;
};

/// escape_json() and escape_xml() into a new string. Throws std::bad_alloc.
std::string json_escaped(std::string_view raw);
std::string xml_escaped(std::string_view raw);

}  // namespace harness
