/*
 * Decides whether a name may be given to a new identity, and says which rule it breaks and where.
 * validate_new_name() tests for a leading hyphen, then hands the name to unicode_fault(), and
 * turns the fault it gets back, if any, into a thrown Error.
 */
#include "name_rules.hpp"

#include <cstdio>
#include <vector>

#include "os/utf8.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace quorl {
namespace {

std::string code_point_name(char32_t point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  return text;
}

}  // namespace

NameFault unicode_fault(std::string_view name) {
  const std::vector<os::CodePoint> have = os::utf8_code_points(name);
  for (std::size_t i = 0; i < have.size(); ++i) {
    // This scan comes before the normalization test, so a name that breaks both rules is reported
    // for the invisible character.
    if (is_default_ignorable(have[i].value)) {
      return {"it holds " + code_point_name(have[i].value) +
                  ", a default-ignorable code point, which shows as nothing",
              i + 1, have[i].byte + 1};
    }
  }
  const std::string composed_text = normalize_nfc(name);
  if (composed_text != name) {
    const std::vector<os::CodePoint> composed = os::utf8_code_points(composed_text);
    std::size_t at = 0;
    // Finds the first code point that normalization changes. For "a", "e", U+0301 the composed
    // form is "a", U+00E9, so the walk stops at index 1 and reports character 2, byte 2.
    while (at < have.size() && at < composed.size() && have[at].value == composed[at].value) {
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
