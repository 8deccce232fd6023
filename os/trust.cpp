#include "os/trust.hpp"

namespace os {

std::string_view trust_rule_text(TrustRule rule) noexcept {
  switch (rule) {
    case TrustRule::not_regular_file:
      return "not a regular file";
    case TrustRule::owned_by_another_user:
      return "owned by another user";
    case TrustRule::writable_by_group:
      return "writable by group";
    case TrustRule::writable_by_others:
      return "writable by others";
    case TrustRule::replaced:
      return "replaced while it was checked";
  }
  return "untrusted";
}

std::optional<TrustRule> judge(const TrustFacts& facts, bool directory) noexcept {
  if (!facts.right_kind) return TrustRule::not_regular_file;
  if (!facts.owner_trusted) return TrustRule::owned_by_another_user;
  // In a sticky directory others may add entries but replace none of this user's: a
  // shared temporary directory is safe to pass through.
  if (directory && facts.sticky) return std::nullopt;
  // Others first: the wider opening is the one to name when both are open.
  if (facts.others_may_write) return TrustRule::writable_by_others;
  if (facts.group_may_write) return TrustRule::writable_by_group;
  return std::nullopt;
}

}  // namespace os
