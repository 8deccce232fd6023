// The Unicode facts of unicode.hpp on Windows, where no build of libutf8proc is at hand
// for the MinGW cross build: normalization from the system's own Unicode tables
// (NormalizeString). The system has no query for Default_Ignorable_Code_Point, so on
// Windows that rule is not applied; the Linux build, which makes the identities the
// tools share, applies it.
#include <windows.h>

#include "unicode.hpp"

namespace quorl {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  // UTF-8 to UTF-16 for the system's normalization; the name is valid UTF-8 here.
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                         static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        out.data(), length);
  }
  return out;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  // Back to UTF-8.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length,
                        nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string normalize_nfc(std::string_view text) {
  const std::wstring input = wide(text);
  if (input.empty()) return std::string(text);
  // NormalizeString tells the size it needs when given none.
  const int needed =
      NormalizeString(NormalizationC, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (needed <= 0) return std::string(text);
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int length = NormalizeString(NormalizationC, input.data(), static_cast<int>(input.size()),
                                     out.data(), needed);
  if (length <= 0) return std::string(text);  // the system cannot tell: the name stands
  out.resize(static_cast<std::size_t>(length));
  return narrow(out);
}

bool is_default_ignorable(char32_t) {
  return false;
}

}  // namespace quorl
