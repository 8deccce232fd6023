// The prefixes of Windows paths, read from the text alone: `C:`, `\\server\share`,
// `\\.\NAME` and the verbatim forms `\\?\...`. Pure text work, compiled and tested on every
// platform, for UTF-8 (`char`) and for the system's UTF-16 (`wchar_t`) alike. Separators
// are `\` and `/`, except inside a verbatim prefix, where only `\` separates.
//
// Error model: nothing here fails: every function is noexcept and allocates nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace os {

/// The kinds of Windows path prefix. The three verbatim kinds are `verbatim`,
/// `verbatim_unc` and `verbatim_drive`.
enum class WindowsPrefixKind {
  drive,           ///< `C:`
  unc,             ///< `\\server\share`
  device,          ///< `\\.\NAME`
  verbatim,        ///< `\\?\NAME`
  verbatim_unc,    ///< `\\?\UNC\server\share`
  verbatim_drive,  ///< `\\?\C:`
};

/// Whether `kind` is one of the verbatim kinds, under which the system neither rewrites the
/// name nor limits its length. Pure.
bool is_verbatim(WindowsPrefixKind kind) noexcept;

/// A prefix found at the start of a path. The views point into the text that was read and
/// are valid while that text lives unchanged. Plain value; thread-safe to share.
template <class Char>
struct WindowsPrefix {
  WindowsPrefixKind kind = WindowsPrefixKind::drive;
  /// The server of a UNC prefix; the name of a device or `verbatim` prefix; empty
  /// otherwise.
  std::basic_string_view<Char> name;
  /// The share of a UNC prefix (a verbatim one may lack it); empty otherwise.
  std::basic_string_view<Char> share;
  /// The upper-cased ASCII letter of a drive prefix; 0 otherwise.
  Char drive = 0;
  /// How many code units of the text the prefix covers; the root separator after it, if
  /// any, is not part of it.
  std::size_t length = 0;
};

/// The prefix at the start of `text`, or absent when it has none (a plain relative or
/// root-relative path, or `\\server` without a share). Pure; thread-safe. Defined for
/// `char` and `wchar_t`.
template <class Char>
std::optional<WindowsPrefix<Char>> windows_prefix(std::basic_string_view<Char> text) noexcept;

extern template std::optional<WindowsPrefix<char>> windows_prefix(std::string_view) noexcept;
extern template std::optional<WindowsPrefix<wchar_t>> windows_prefix(std::wstring_view) noexcept;

}  // namespace os
