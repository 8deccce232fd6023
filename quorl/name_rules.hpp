// The rules a name must meet to become a new identity, beyond validate_name() (which
// every name is held to, including those of identities made before these rules): a
// name that could be confused with another, or taken for an option, is refused when an
// identity would be created with it.
//
// - It does not begin with "-", which a command line reads as a switch.
// - It is in Unicode normalization form C, so "é" composed and "e" + U+0301 are not two
//   identities.
// - It holds no default-ignorable code point (zero-width characters, byte-order marks,
//   variation selectors, ...), which show as nothing.
//
// Unicode's tables come from libutf8proc.
//
// Error model: validate_new_name() throws quorl::Error (exit_bad_input) saying which rule
// and where; unicode_fault() answers with the fault instead. Pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorl {

/// Refuses `name` (already accepted by validate_name()) for a new identity when it breaks
/// one of the rules above: "invalid identity name {quoted}: {rule}, at character {n}
/// (byte {b})", characters and bytes counted from 1. Pure.
void validate_new_name(std::string_view name);

/// Where and why a name breaks the Unicode rules; empty `rule` when it breaks none.
struct NameFault {
  std::string rule;
  std::size_t character = 0;  ///< from 1
  std::size_t byte = 0;       ///< from 1
};

/// The first Unicode rule `name` (valid UTF-8) breaks, if any. Pure.
NameFault unicode_fault(std::string_view name);

}  // namespace quorl
