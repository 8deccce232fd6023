// Whether a file can be changed by nobody but the running user and the system: what a
// program asks before it runs, or believes, a file that it did not write itself. The file
// is held open from the check to its use, so the file used is the file checked.
//
// Error model: opening and checking throw os::Error when the system cannot answer (a call
// fails); a file that breaks a rule is an answer (os::Distrust), not an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "os/handle.hpp"

namespace os {

/// A rule that a file, or a directory on the way to it, breaks.
enum class TrustRule {
  /// The file is a directory, a device, a FIFO or a socket.
  not_regular_file,
  /// The owner is neither the running user nor the system (root; on Windows SYSTEM,
  /// Administrators or TrustedInstaller).
  owned_by_another_user,
  /// Members of the file's group may change it (POSIX); a directory with the sticky bit
  /// lets nobody replace another's entry and does not count.
  writable_by_group,
  /// Any other user may change it.
  writable_by_others,
  /// The open file is no longer the one its path leads to: it was moved or replaced
  /// while it was being checked.
  replaced,
};

/// The rule as the warnings write it: "not a regular file", "owned by another user",
/// "writable by group", "writable by others", "replaced while it was checked". Pure.
std::string_view trust_rule_text(TrustRule rule) noexcept;

/// The first broken rule found and the file or directory that breaks it.
struct Distrust {
  std::filesystem::path file;
  TrustRule rule;
};

/// What the system says about one file or directory, as far as trust goes.
struct TrustFacts {
  /// Whether it is a regular file (for the file itself) or a directory (for one on the
  /// way to it).
  bool right_kind = false;
  /// Whether the running user or the system owns it.
  bool owner_trusted = false;
  /// Whether members of its group (POSIX) or other principals may change it.
  bool group_may_write = false;
  bool others_may_write = false;
  /// The sticky bit of a directory (POSIX): only an entry's owner may remove or rename it.
  bool sticky = false;
};

/// The rule that a file (`directory` false) or a directory on the way to one
/// (`directory` true) with `facts` breaks, absent when it breaks none. The kind is looked
/// at first, then the owner, then who else may write (others before group; a sticky
/// directory passes). Pure; the one place the rules are written.
std::optional<TrustRule> judge(const TrustFacts& facts, bool directory) noexcept;

/// Opens the file at `path` (links followed) to be checked and then read or run:
/// read-only, never inherited by programs started meanwhile, without waiting on a FIFO;
/// on Windows without sharing write or delete access, so that while the handle is open
/// nobody changes, replaces or removes the file. The caller owns the handle. Absent when
/// nothing is at `path` (also when the path leads through a file). Throws os::Error for
/// any other failure. Blocks on the file system; thread-safe.
std::optional<UniqueHandle> open_to_check(const std::filesystem::path& path);

/// Checks the open file `file`, opened from `path` by open_to_check(): that it is a
/// regular file, owned by the running user or the system and writable by nobody else;
/// then that every directory from the root down to the one that holds it is owned by the
/// user or the system and not writable by others (on POSIX, nor by its group) unless it
/// has the sticky bit, as the secure-path checks of ssh and sudo ask. The directories
/// are those of the file's path with every link resolved. On Linux they are opened one
/// from the other without following a link, and the last must hold the open file itself,
/// so swapping a link or a directory during the check cannot change what is checked.
/// On Windows the directories are read by path while the open file keeps them from
/// being renamed. Returns the first broken rule, absent when none is broken. Throws
/// os::Error when the system cannot answer. Borrows `file`; blocks on the file system;
/// thread-safe.
std::optional<Distrust> find_distrust(NativeHandle file, const std::filesystem::path& path);

}  // namespace os
