// The Unicode facts of unicode.hpp on Windows, where no build of libutf8proc is at hand
// for the MinGW cross build: normalization from the system's own Unicode tables
// (os::win32::normalize_nfc). The system has no query for Default_Ignorable_Code_Point,
// so on Windows that rule is not applied; the Linux build, which makes the identities the
// tools share, applies it.
#include "os/win32_text.hpp"
#include "unicode.hpp"

namespace quorl {

std::string normalize_nfc(std::string_view text) {
  // Where the system cannot tell (or the text is no UTF-8), the name stands as it is.
  return os::win32::normalize_nfc(text).value_or(std::string(text));
}

bool is_default_ignorable(char32_t) {
  return false;
}

}  // namespace quorl
