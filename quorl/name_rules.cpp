#include "name_rules.hpp"

#include <cstdio>
#include <vector>

#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "unicode.hpp"

namespace quorl {
namespace {

// A code point of a name, with where it starts.
struct Character {
  char32_t code_point;
  std::size_t byte;  // from 0
};

// The code points of `text`, which is valid UTF-8.
std::vector<Character> characters(std::string_view text) {
  std::vector<Character> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t point = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    out.push_back({point, i});
    i += length;
  }
  return out;
}

std::string code_point_name(char32_t point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  return text;
}

}  // namespace

NameFault unicode_fault(std::string_view name) {
  const std::vector<Character> have = characters(name);
  for (std::size_t i = 0; i < have.size(); ++i) {
    if (is_default_ignorable(have[i].code_point)) {
      return {"it holds " + code_point_name(have[i].code_point) +
                  ", a default-ignorable code point, which shows as nothing",
              i + 1, have[i].byte + 1};
    }
  }
  const std::string composed_text = normalize_nfc(name);
  if (composed_text != name) {
    const std::vector<Character> composed = characters(composed_text);
    std::size_t at = 0;
    while (at < have.size() && at < composed.size() &&
           have[at].code_point == composed[at].code_point) {
      ++at;
    }
    if (at == have.size()) --at;  // never: a name is never a prefix of its own NFC
    return {"it is not in Unicode normalization form C (NFC)", at + 1, have[at].byte + 1};
  }
  return {};
}

void validate_new_name(std::string_view name) {
  const auto refuse = [&](const std::string& rule, std::size_t character, std::size_t byte) {
    throw Error(exit_bad_input, "invalid identity name " + quote_text(name) + ": " + rule +
                                    ", at character " + std::to_string(character) + " (byte " +
                                    std::to_string(byte) + ")");
  };
  if (name.starts_with('-')) refuse("it begins with -, which reads as an option", 1, 1);
  const NameFault fault = unicode_fault(name);
  if (!fault.rule.empty()) refuse(fault.rule, fault.character, fault.byte);
}

}  // namespace quorl
