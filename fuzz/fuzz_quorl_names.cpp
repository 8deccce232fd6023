// The names quorl reads off files other programs may have put there: a message's name
// (`{nanoseconds since 1970, 20 digits}-...`.msg, sent_time()) and a claim's name
// (`{pid}.{start}.{file name}`, parse_claim_name(), also the form of the temporary files
// and of the identities being built). A name either reads or is no such name; what reads
// is what the name says, and a claim's name made from what was read reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "quorl/claims.hpp"
#include "quorl/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);

  if (const std::optional<std::int64_t> sent = quorl::sent_time(name)) {
    if (*sent < 0 || name.size() <= 20 || name[20] != '-' || !name.ends_with(".msg")) {
      std::abort();
    }
    // The time is the 20 digits the name starts with.
    std::string digits = std::to_string(*sent);
    digits.insert(0, 20 - digits.size(), '0');
    if (name.substr(0, 20) != digits) std::abort();
  }

  if (const std::optional<quorl::ClaimName> claim = quorl::parse_claim_name(name)) {
    if (claim->file_name.empty() || !name.ends_with(claim->file_name)) std::abort();
    if (quorl::parse_claim_name(quorl::claim_name(*claim)) != claim) std::abort();
  }
  return 0;
}
