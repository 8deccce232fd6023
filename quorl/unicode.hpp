// The Unicode facts the name rules need, from a Unicode library (libutf8proc): one
// implementation per library, the rules themselves written once (name_rules.cpp).
// Pure; thread-safe.
//
// Error model: nothing here fails: text the library cannot normalise comes back unchanged;
// only std::bad_alloc is thrown.
#pragma once

#include <string>
#include <string_view>

namespace quorl {

/// `text` (UTF-8) in normalization form C.
std::string normalize_nfc(std::string_view text);

/// Whether `code_point` has the property Default_Ignorable_Code_Point.
bool is_default_ignorable(char32_t code_point);

}  // namespace quorl
