// Claims: how readers that run at the same time deliver every message exactly once.
//
// A reader moves a message out of the inbox into the identity's `claimed/` directory, in
// one rename, before it shows it; the new name carries the reader's process id and start
// time: `{pid}.{start}.{file name}` (start 0 when the system does not tell). Of two
// readers renaming the same file only one succeeds, so only one shows it. A shown message
// is removed from `claimed/`; one that could not be shown goes back to the inbox under
// its own name, and so does every claim of a reader that died half-way, the next time
// anyone reads or the listener looks. Whether a reader is alive is told by a lock it
// holds (`.reader.{pid}.{start}.lock` in the identity's directory), not by its process id, which
// means another process in another PID namespace.
//
// Error model: the claims throw quorl::Error saying what failed; the lower-level questions
// (reader_is_running()) let os::Error through, as each declaration says.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/dir.hpp"
#include "quorl/store.hpp"

namespace quorl {

/// The reader a claim belongs to and the message it holds.
struct ClaimName {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  ///< 0: unknown
  std::string file_name;

  /// `start` where it is known: the process that made the name is alive exactly when
  /// os::is_process_alive(pid, known_start()) (os/process_info.hpp).
  std::optional<std::uint64_t> known_start() const {
    return start == 0 ? std::nullopt : std::optional(start);
  }

  bool operator==(const ClaimName&) const = default;
};

/// The name of a claim in `claimed/`. Pure.
std::string claim_name(const ClaimName& claim);

/// Reads a name of `claimed/`; absent for a name that is no claim. Pure.
std::optional<ClaimName> parse_claim_name(std::string_view name);

/// The entries of `dir` of kind `kind` named one of `prefixes` followed by
/// "{pid}.{start}.{rest}" (a claim's form) whose maker, the process that id and start time
/// name, is no longer running: the files and directories that process left half-made. Each
/// with its whole name and its parsed name. Blocks on the file system; throws os::Error.
std::vector<std::pair<std::string, ClaimName>> left_by_gone_processes(
    const os::Dir& dir, os::EntryKind kind, std::initializer_list<std::string_view> prefixes);

/// The name of the file in the identity's directory that a reader holds locked for its whole life,
/// `.reader.{pid}.{start}.lock`: the claims named after that reader are alive exactly as
/// long as the lock is held, which the kernel drops when the reader ends however it ends,
/// and which every PID namespace sees alike. Pure.
std::string reader_lock_name(std::uint32_t pid, std::uint64_t start);

/// Whether the reader that made the claims named after `owner` is still running: its lock
/// in `identity_dir` is held; where it has none (a reader of an older version, another
/// program), whether the process its name gives (id and start time) is alive. Blocks on
/// the file system; throws os::Error.
bool reader_is_running(const os::Dir& identity_dir, const ClaimName& owner);

/// The names of the claims in `claimed` whose readers are no longer running (see
/// reader_is_running()). Throws quorl::Error saying what failed.
std::vector<std::string> abandoned_claims(const os::Dir& identity_dir, const os::Dir& claimed);

/// Moves every claim of `claimed` whose reader is no longer running back into `inbox` and
/// returns how many were moved (a claim whose name the inbox has again stays); the lock
/// files of readers that are gone are removed. Used by readers and by the listener, so
/// that a message a killed reader held is waiting, and announced, again. Throws
/// quorl::Error saying what failed.
std::size_t return_abandoned_claims(const os::Dir& identity_dir, const os::Dir& claimed,
                                    const os::Dir& inbox);

/// One reader's claims on the messages of one identity. Blocks on the file system; throws
/// quorl::Error saying what failed. Used by one thread.
class Claims {
 public:
  /// Opens (creating when missing) the claims directory of `identity` for messages of
  /// `inbox`, which must outlive this object, and takes this reader's lock there
  /// (reader_lock_name()), held until destruction, which removes it. A lock file that
  /// cannot be made (a full file system) is done without: the reader is then told alive
  /// by its process id and start time, as an older reader is.
  Claims(const Identity& identity, const os::Dir& inbox);
  ~Claims();
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;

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
  /// none when another reader took the message first, another program still has it open
  /// for writing (being_written(); it stays in the inbox), or it cannot be claimed.
  Outcome claim(std::string_view file_name);

  /// The body of a claimed message (see read_message()); absent when another program
  /// still has it open for writing, which the caller gives back. Throws Error when it
  /// cannot be read or vanished.
  std::optional<std::string> read(std::string_view claim) const;

  /// Puts the claimed message back into the inbox under its own name `file_name`.
  void give_back(std::string_view claim, std::string_view file_name);

  /// Removes a claimed message that has been delivered.
  void consume(std::string_view claim);

 private:
  const os::Dir& identity_dir_;
  const os::Dir& inbox_;
  os::Dir claimed_;
  std::string lock_name_;
  os::UniqueHandle lock_;
};

}  // namespace quorl
