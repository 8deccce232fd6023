#include <windows.h>

#include <algorithm>

#include "os/error.hpp"
#include "os/path_text.hpp"
#include "os/win32_text.hpp"
#include "process_platform.hpp"

namespace os::win32 {
namespace {

/// `wide` in UTF-8 with the given WideCharToMultiByte flags; absent when the call refuses it.
std::optional<std::string> to_utf8(std::wstring_view wide, DWORD flags) {
  if (wide.empty()) return std::string();
  const int length = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, text.data(), size, nullptr,
                          nullptr) != size) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

std::wstring widen(std::string_view utf8, const std::string& what) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  // MB_ERR_INVALID_CHARS: text that is not UTF-8 is refused rather than altered.
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (size == 0) throw Error::last(what);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
  return wide;
}

std::string narrow(std::wstring_view wide) {
  // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD: the conversion of valid
  // UTF-16 storage cannot be refused.
  return to_utf8(wide, 0).value_or(std::string());
}

std::optional<std::string> narrow_strict(std::wstring_view wide) {
  // WC_ERR_INVALID_CHARS: a lone surrogate is refused rather than replaced.
  return to_utf8(wide, WC_ERR_INVALID_CHARS);
}

std::optional<std::string> normalize_nfc(std::string_view utf8) {
  std::wstring input;
  try {
    input = widen(utf8, "normalize a text");
  } catch (const Error&) {
    return std::nullopt;
  }
  if (input.empty()) return std::string();
  // NormalizeString tells the size it needs when given none; that is an estimate, and the
  // second call says how much it used.
  const int needed =
      NormalizeString(NormalizationC, input.data(), static_cast<int>(input.size()), nullptr, 0);
  if (needed <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(needed), L'\0');
  const int length = NormalizeString(NormalizationC, input.data(), static_cast<int>(input.size()),
                                     out.data(), needed);
  if (length <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return narrow(out);
}

std::string utf8_path(const std::filesystem::path& path) {
  return path_to_utf8(path);
}

std::wstring environment_block(const std::vector<std::string>& entries, const std::string& what) {
  struct Wide {
    std::wstring entry;
    std::size_t name_length;  // of the name part, in UTF-16 units
  };
  std::vector<Wide> wide;
  wide.reserve(entries.size());
  for (const std::string& entry : entries) {
    wide.push_back(Wide{widen(entry, what), widen(environment_name(entry), what).size()});
  }
  std::stable_sort(wide.begin(), wide.end(), [](const Wide& a, const Wide& b) {
    // Ordinal comparison of the upper-cased names, as the system itself sorts them.
    return CompareStringOrdinal(a.entry.data(), static_cast<int>(a.name_length), b.entry.data(),
                                static_cast<int>(b.name_length), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const Wide& entry : wide) {
    block += entry.entry;
    block += L'\0';
  }
  block += L'\0';
  if (wide.empty()) block += L'\0';  // an empty block still needs its two zeros
  return block;
}

}  // namespace os::win32
