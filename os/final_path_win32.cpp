#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "os/final_path.hpp"
#include "os/handle.hpp"
#include "os/windows_path.hpp"

namespace os {
namespace {

// A path of this many UTF-16 units, counting the terminator, no longer opens in the
// classic Win32 form (MAX_PATH less room for an 8.3 file name), only in verbatim form.
constexpr std::size_t short_path_limit = 248;

/// Calls `query(buffer, size)` — a Win32 function that returns the length written without
/// the terminator, the size it needs (terminator included) when the buffer is too small,
/// or 0 on failure — with a buffer enlarged until the answer fits.
template <class Query>
std::optional<std::wstring> query_growing(Query query) {
  std::wstring buffer;
  DWORD size = MAX_PATH;
  for (;;) {
    buffer.resize(size);
    const DWORD length = query(buffer.data(), size);
    if (length == 0) return std::nullopt;
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    // The name may have grown between two calls; asking for one unit more than the last
    // answer guarantees progress.
    size = length + 1;
  }
}

/// `path` made absolute against the current directory (and the current directory of its
/// drive) and put into verbatim form, which lifts the MAX_PATH limit and turns off the
/// system's own rewriting of the name.
std::optional<std::wstring> verbatim_full_path(const std::wstring& path) {
  const std::optional<std::wstring> full = query_growing([&](wchar_t* buffer, DWORD size) {
    // GetFullPathNameW works on the text alone and resolves relative, root-relative and
    // drive-relative paths against the process's current directories.
    return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
  });
  if (!full) return std::nullopt;
  const std::wstring_view text = *full;
  const std::optional<WindowsPrefix<wchar_t>> prefix = windows_prefix(text);
  if (prefix && is_verbatim(prefix->kind)) return full;
  // A device path `\\.\NAME` names the same object as `\\?\NAME`.
  if (prefix && prefix->kind == WindowsPrefixKind::device) {
    return L"\\\\?\\" + std::wstring(text.substr(4));
  }
  if (prefix && prefix->kind == WindowsPrefixKind::unc) {
    return L"\\\\?\\UNC\\" + std::wstring(text.substr(2));
  }
  return L"\\\\?\\" + std::wstring(text);
}

/// The text that CreateFileW is given for `path`: an absolute path short enough for the
/// classic form as it is, any other in verbatim form.
std::optional<std::wstring> openable_path(const std::wstring& path) {
  const std::optional<WindowsPrefix<wchar_t>> prefix = windows_prefix(std::wstring_view(path));
  if (prefix && is_verbatim(prefix->kind)) return path;
  const bool absolute = prefix && (prefix->kind == WindowsPrefixKind::unc ||
                                   prefix->kind == WindowsPrefixKind::device ||
                                   (prefix->kind == WindowsPrefixKind::drive && path.size() > 2 &&
                                    (path[2] == L'\\' || path[2] == L'/')));
  if (absolute && path.size() + 1 < short_path_limit) return path;
  return verbatim_full_path(path);
}

}  // namespace

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  const std::wstring& native = path.native();
  // The Win32 calls read a zero-terminated text: a zero inside would name a shorter path.
  if (native.find(L'\0') != std::wstring::npos) return std::nullopt;
  const std::optional<std::wstring> openable = openable_path(native);
  if (!openable) return std::nullopt;

  // No access rights are asked for: the handle only serves to ask for its final name.
  // Full sharing keeps the call from failing on, or blocking, anyone else who has the
  // file open, and backup semantics let directories open as well as files. No security
  // attributes: not inherited by programs started meanwhile. The handle is opened for
  // this call only and closed on every way out of it.
  const UniqueHandle file(
      ::CreateFileW(openable->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;

  const std::optional<std::wstring> final_name = query_growing([&](wchar_t* buffer, DWORD size) {
    // Flags 0: the normalised name, links followed, in the `\\?\C:\...` volume form.
    return ::GetFinalPathNameByHandleW(file.get(), buffer, size, 0);
  });
  if (!final_name) return std::nullopt;
  return std::filesystem::path(*final_name);
}

}  // namespace os
