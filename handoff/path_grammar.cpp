#include "handoff/path_grammar.hpp"

#include <cstddef>

namespace handoff {
namespace {

bool is_separator(char c) noexcept {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) noexcept {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

/// The text of `text` before its first separator (`\` only when `verbatim`), or all of it.
std::string_view up_to_separator(std::string_view text, bool verbatim) noexcept {
  const std::size_t end = verbatim ? text.find('\\') : text.find_first_of("\\/");
  return text.substr(0, end);
}

bool is_verbatim(PrefixKind kind) noexcept {
  return kind == PrefixKind::verbatim || kind == PrefixKind::verbatim_unc ||
         kind == PrefixKind::verbatim_drive;
}

/// A recognised prefix and the number of code units it covers.
struct PrefixMatch {
  Component component;
  std::size_t length = 0;
};

Component make_prefix(PrefixKind kind, std::string_view name = {}, std::string_view share = {},
                      char drive = 0) noexcept {
  Component c;
  c.kind = ComponentKind::prefix;
  c.prefix = kind;
  c.name = name;
  c.share = share;
  c.drive = drive;
  return c;
}

/// The prefix of a path that begins with `\\?\`.
PrefixMatch verbatim_prefix(std::string_view text) noexcept {
  const std::string_view rest = text.substr(4);
  if (rest.size() >= 4 && rest.substr(0, 3) == "UNC" && is_separator(rest[3])) {
    // Inside the verbatim body only `\` separates server and share; either may be empty.
    const std::string_view after = text.substr(8);
    const std::string_view server = up_to_separator(after, true);
    std::string_view share;
    std::size_t length = 8 + server.size();
    if (server.size() < after.size()) {
      share = up_to_separator(after.substr(server.size() + 1), true);
      if (!share.empty()) length += 1 + share.size();
    }
    return {make_prefix(PrefixKind::verbatim_unc, server, share), length};
  }
  if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
      (rest.size() == 2 || is_separator(rest[2]))) {
    return {make_prefix(PrefixKind::verbatim_drive, {}, {}, ascii_upper(rest[0])), 6};
  }
  const std::string_view name = up_to_separator(rest, true);
  return {make_prefix(PrefixKind::verbatim, name), 4 + name.size()};
}

/// The prefix at the start of `text`, if it has one (length 0 otherwise).
PrefixMatch find_prefix(std::string_view text) noexcept {
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    // The verbatim kinds need `\\?\` exactly; a `/` anywhere in it makes another kind.
    if (text.substr(0, 4) == "\\\\?\\") return verbatim_prefix(text);
    if (text.size() >= 4 && text[2] == '.' && is_separator(text[3])) {
      const std::string_view name = up_to_separator(text.substr(4), false);
      return {make_prefix(PrefixKind::device, name), 4 + name.size()};
    }
    const std::string_view after = text.substr(2);
    const std::string_view server = up_to_separator(after, false);
    if (server.empty() || server.size() == after.size()) return {};
    const std::string_view share = up_to_separator(after.substr(server.size() + 1), false);
    if (share.empty()) return {};
    return {make_prefix(PrefixKind::unc, server, share), 2 + server.size() + 1 + share.size()};
  }
  if (text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0])) {
    return {make_prefix(PrefixKind::drive, {}, {}, ascii_upper(text[0])), 2};
  }
  return {};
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
  const PrefixMatch prefix = find_prefix(text);
  const bool has_prefix = prefix.length > 0;
  const bool verbatim = has_prefix && is_verbatim(prefix.component.prefix);
  std::size_t pos = prefix.length;
  if (has_prefix) components.push_back(prefix.component);

  if (pos < text.size() && is_separator(text[pos])) {
    components.push_back(make_kind(ComponentKind::root));
    ++pos;
  } else if (has_prefix && (prefix.component.prefix == PrefixKind::unc ||
                            prefix.component.prefix == PrefixKind::device)) {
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
