#include "handoff/path_grammar.hpp"

#include <cstddef>
#include <optional>

namespace handoff {
namespace {

bool is_separator(char c) noexcept {
  return c == '\\' || c == '/';
}

/// The text of `text` before its first separator (`\` only when `verbatim`), or all of it.
std::string_view up_to_separator(std::string_view text, bool verbatim) noexcept {
  const std::size_t end = verbatim ? text.find('\\') : text.find_first_of("\\/");
  return text.substr(0, end);
}

Component make_kind(ComponentKind kind) noexcept {
  Component c;
  c.kind = kind;
  return c;
}

}  // namespace

bool operator==(const Component& a, const Component& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ComponentKind::prefix:
      if (a.prefix != b.prefix) return false;
      switch (a.prefix) {
        case PrefixKind::drive:
        case PrefixKind::verbatim_drive:
          return a.drive == b.drive;
        case PrefixKind::unc:
        case PrefixKind::verbatim_unc:
          return a.name == b.name && a.share == b.share;
        case PrefixKind::device:
        case PrefixKind::verbatim:
          return a.name == b.name;
      }
      return false;
    case ComponentKind::normal:
      return a.name == b.name;
    case ComponentKind::root:
    case ComponentKind::current_dir:
    case ComponentKind::parent_dir:
      return true;
  }
  return false;
}

std::vector<Component> split_components(std::string_view text) {
  std::vector<Component> components;
  const std::optional<os::WindowsPrefix<char>> prefix = os::windows_prefix(text);
  const bool has_prefix = prefix.has_value();
  const bool verbatim = has_prefix && os::is_verbatim(prefix->kind);
  std::size_t pos = has_prefix ? prefix->length : 0;
  if (has_prefix) {
    Component c = make_kind(ComponentKind::prefix);
    c.prefix = prefix->kind;
    c.name = prefix->name;
    c.share = prefix->share;
    c.drive = prefix->drive;
    components.push_back(c);
  }

  if (pos < text.size() && is_separator(text[pos])) {
    components.push_back(make_kind(ComponentKind::root));
    ++pos;
  } else if (has_prefix &&
             (prefix->kind == PrefixKind::unc || prefix->kind == PrefixKind::device)) {
    // `\\server\share` and `\\.\NAME` are absolute even without a separator after them.
    components.push_back(make_kind(ComponentKind::root));
  } else if (!has_prefix && !text.empty() && text[0] == '.' &&
             (text.size() == 1 || is_separator(text[1]))) {
    // A relative path that starts with `.` keeps it: `.\a` is not spelled like `a`. Under
    // a drive prefix without root the body rule below drops it, so `C:.\x` is `C:x`.
    components.push_back(make_kind(ComponentKind::current_dir));
    pos = 1;
  }

  std::string_view body = text.substr(pos);
  while (!body.empty()) {
    const std::string_view piece = up_to_separator(body, verbatim);
    body.remove_prefix(piece.size() < body.size() ? piece.size() + 1 : piece.size());
    if (piece.empty()) continue;
    if (piece == ".") {
      if (verbatim) components.push_back(make_kind(ComponentKind::current_dir));
    } else if (piece == "..") {
      components.push_back(make_kind(ComponentKind::parent_dir));
    } else {
      Component c = make_kind(ComponentKind::normal);
      c.name = piece;
      components.push_back(c);
    }
  }
  return components;
}

bool textually_equal(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const std::vector<Component> left = split_components(a);
  const std::vector<Component> right = split_components(b);
  if (left.size() != right.size()) return false;
  // Paths that differ usually differ in their last names, so start there.
  for (std::size_t i = left.size(); i-- > 0;) {
    if (!(left[i] == right[i])) return false;
  }
  return true;
}

}  // namespace handoff
