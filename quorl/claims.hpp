// Claims: how readers that run at the same time deliver every message exactly once.
//
// A reader moves a message out of the inbox into the identity's `claimed/` directory, in
// one rename, before it shows it; the new name carries the reader's process id and start
// time: `{pid}.{start}.{file name}` (start 0 when the system does not tell). Of two
// readers renaming the same file only one succeeds, so only one shows it. A shown message
// is removed from `claimed/`; one that could not be shown goes back to the inbox under
// its own name, and so does every claim of a reader that died half-way, the next time
// anyone reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/dir.hpp"
#include "quorl/store.hpp"

namespace quorl {

/// The reader a claim belongs to and the message it holds.
struct ClaimName {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  ///< 0: unknown
  std::string file_name;

  bool operator==(const ClaimName&) const = default;
};

/// The name of a claim in `claimed/`. Pure.
std::string claim_name(const ClaimName& claim);

/// Reads a name of `claimed/`; absent for a name that is no claim. Pure.
std::optional<ClaimName> parse_claim_name(std::string_view name);

/// Whether the process whose id and start time `name` carries (a claim, or any file named
/// in that form while its writer works on it) is still running: is_running() with that
/// start time, a start time of 0 meaning unknown. Reads process facts.
bool maker_is_running(const ClaimName& name);

/// One reader's claims on the messages of one identity. Blocks on the file system; throws
/// quorl::Error saying what failed. Used by one thread.
class Claims {
 public:
  /// Opens (creating when missing) the claims directory of `identity` for messages of
  /// `inbox`, which must outlive this object.
  Claims(const Identity& identity, const os::Dir& inbox);

  /// Moves every claim of a reader that is no longer running back into the inbox and
  /// returns how many were moved. A claim whose name the inbox already has again stays.
  std::size_t return_abandoned();

  /// What claim() did with a message.
  struct Outcome {
    /// The claim's name, when this process holds the message now.
    std::optional<std::string> name;
    /// When the message cannot be claimed at all, why: its name is too long for the
    /// file system once the claim's prefix is added. It stays in the inbox. Empty
    /// otherwise (also when another reader took the message first).
    std::string refused;
  };

  /// Claims the message `file_name` of the inbox for this process: the claim's name, or
  /// none when another reader took the message first or it cannot be claimed.
  Outcome claim(std::string_view file_name);

  /// The body of a claimed message; see read_message().
  std::string read(std::string_view claim) const;

  /// Puts the claimed message back into the inbox under its own name `file_name`.
  void give_back(std::string_view claim, std::string_view file_name);

  /// Removes a claimed message that has been delivered.
  void consume(std::string_view claim);

 private:
  const os::Dir& inbox_;
  os::Dir claimed_;
};

}  // namespace quorl
