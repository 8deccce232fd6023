// Textual comparison of paths under the Windows path grammar, without touching the file
// system. A path is read as its UTF-8 text; separators are `\` and `/`, except in the body
// of a verbatim path (`\\?\...`), where only `\` separates.
//
// Error model: pure text work in which nothing fails; but split_components() and
// textually_equal() allocate, so, unlike the rest of the handoff layer, they may throw
// std::bad_alloc (is_same_file() turns it into "not the same file").
#pragma once

#include <string_view>
#include <vector>

#include "os/windows_path.hpp"

namespace handoff {

/// The kinds of component a path splits into.
enum class ComponentKind { prefix, root, current_dir, parent_dir, normal };

/// The Windows path prefixes, as os/windows_path.hpp reads them.
using PrefixKind = os::WindowsPrefixKind;

/// One component of a split path. The views point into the text that was split and are
/// valid while that text lives unchanged. Plain value; thread-safe to share.
struct Component {
  ComponentKind kind = ComponentKind::normal;
  /// Which prefix, for `kind == prefix` only.
  PrefixKind prefix = PrefixKind::drive;
  /// A normal component's name; the server of a UNC prefix; the name of a device or
  /// verbatim prefix. Empty otherwise.
  std::string_view name;
  /// The share of a UNC prefix; empty otherwise.
  std::string_view share;
  /// The upper-cased ASCII letter of a drive prefix; 0 otherwise.
  char drive = 0;

  /// Component equality: same kind and, for prefixes, the same prefix kind with equal
  /// parts (drive letters without regard to case, other parts unit for unit); for
  /// normal components, texts equal unit for unit. Root, current and parent directory
  /// components equal their own kind.
  friend bool operator==(const Component& a, const Component& b) noexcept;
};

/// Splits the UTF-8 path `text` into its components: an optional prefix, an optional
/// root (implied after a UNC or device prefix), a leading current directory where the
/// grammar keeps one, then the body's names and parent-directory components. Empty pieces
/// and `.` in the body are skipped, except that `.` is kept under a verbatim prefix; `..`
/// is kept and never resolved. Pure; allocates the result; thread-safe.
std::vector<Component> split_components(std::string_view text);

/// Whether the UTF-8 paths `a` and `b` are textually equal: byte-identical texts are,
/// without being split; otherwise both component sequences must have the same length and
/// pairwise equal components, compared from the last component towards the first. Pure;
/// may allocate; thread-safe.
bool textually_equal(std::string_view a, std::string_view b);

}  // namespace handoff
