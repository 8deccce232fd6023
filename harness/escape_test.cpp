// The escapers of the json and junit formats, byte for byte.
#include <string>

#include "escape.hpp"
#include "harness/check.hpp"
#include "harness/registry.hpp"

namespace {

/// Keeps the pieces apart, to see that runs are handed on whole and nothing is lost
/// between them.
class Pieces final : public harness::TextSink {
 public:
  void append(std::string_view piece) override {
    harness::check(!piece.empty(), "no empty piece");
    text.append(piece);
    ++count;
  }
  std::string text;
  int count = 0;
};

void escape_json_and_xml_texts() {
  struct Row {
    std::string_view raw;
    std::string_view json;
    std::string_view xml;
  };
  const Row table[] = {
      {"", "", ""},
      {"plain text", "plain text", "plain text"},
      {R"(say "hi" \ 'there')", R"(say \"hi\" \\ 'there')",
       R"(say &quot;hi&quot; \ &apos;there&apos;)"},
      {"<a & b>", "<a & b>", "&lt;a &amp; b&gt;"},
      {"\n\r\t", "\\n\\r\\t", "\n\r\t"},
      {"\b\f", "\\b\\f", "\\x08\\x0c"},
      {std::string_view("\0\x01\x1f\x7f", 4), "\\u0000\\u0001\\u001f\x7f", "\\x00\\x01\\x1f\\x7f"},
      // Valid UTF-8 stays; invalid bytes become one U+FFFD per maximal subpart.
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b\xE2\x80",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      // Characters XML cannot hold at all.
      {"\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\u{fffe}\\u{ffff}"},
  };
  for (const Row& row : table) {
    const std::string raw(row.raw);
    harness::check_eq(harness::json_escaped(row.raw), std::string(row.json), "json: " + raw);
    harness::check_eq(harness::xml_escaped(row.raw), std::string(row.xml), "xml: " + raw);
    Pieces json;
    harness::escape_json(row.raw, json);
    harness::check_eq(json.text, std::string(row.json), "json in pieces: " + raw);
  }
  // A text with nothing to escape goes on in one piece.
  Pieces plain;
  harness::escape_xml("nothing to escape here", plain);
  harness::check_eq(plain.count, 1);
}

const harness::Registration registration{
    harness::test("escape::json_and_xml_texts", escape_json_and_xml_texts),
};

}  // namespace
