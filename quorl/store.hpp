// quorl's files: one directory per identity under `<data>/quorlery/`, holding an inbox of
// message files, an empty `ready` marker, the one-line listener record `info.json`, the
// listener's lock file `listener.lock` and the directory `claimed/` where readers hold
// the messages they are showing.
//
// The data directory, `quorlery` and an identity's own directory may be links (a user
// may relocate them); inside an identity nothing is followed through a link: a link,
// FIFO or device where a file or directory of the identity should be is reported and
// left alone. Files are read only when they are regular files, without blocking, and up
// to the limits below. New files are made exclusively under unpredictable names and
// renamed into place, so nobody sees half a file, and nothing half-made stays behind
// when writing fails.
//
// Error model: every function here blocks on the file system and throws quorl::Error saying what
// failed and why. Several quorl processes may use the same directories at once.
//
// Implemented in quorl/store/, one file per role: names.cpp (identity names and paths),
// data_dir.cpp (the data directory and the identities in it), identity.cpp (an identity's
// directory, its record and lock, delivering), publish.cpp (writing new files whole),
// inbox.cpp (looking at, reading and emptying an inbox), liveness.cpp (whether a process
// named in a record runs), record.cpp (info.json as JSON text).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "os/dir.hpp"
#include "os/dir_watch.hpp"
#include "os/handle.hpp"

namespace quorl {

/// Refuses a name that cannot safely name an identity directory on every platform:
/// empty, "." or "..", longer than max_name_bytes, not valid UTF-8, containing a path
/// separator, NUL or another control character (C0, DEL or C1), a bidirectional override
/// (U+202A-U+202E, U+2066-U+2069), or one of `: * ? " < > |`, ending in a dot or a space,
/// or a Windows device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any case, with or
/// without an extension), or starting with reserved_name_prefix. Throws Error with
/// exit_bad_input; returns normally for a good name. Checked before any path is built
/// from the name. Pure.
void validate_name(std::string_view name);

/// The longest identity name, in bytes.
inline constexpr std::size_t max_name_bytes = 128;

/// Names starting with this are the tool's own entries of `quorlery` (identities being
/// built), never identities.
inline constexpr std::string_view reserved_name_prefix = ".quorl-";

/// The most of `info.json` that is read; a longer file is no record.
inline constexpr std::size_t max_record_bytes = 64 * 1024;
/// The longest message, in bytes: `send` refuses longer ones and readers skip them.
inline constexpr std::size_t max_message_bytes = 16 * 1024 * 1024;

/// The directory that holds every identity: `<data>/quorlery`. Pure.
std::filesystem::path quorlery_directory(const std::filesystem::path& data_dir);

/// The directory of the identity `name` (after validate_name()). Pure.
std::filesystem::path identity_directory(const std::filesystem::path& data_dir,
                                         std::string_view name);

/// The record state of an identity whose listener is running.
inline constexpr std::string_view state_listener = "listener";
/// The record state after a listener has ended.
inline constexpr std::string_view state_idle = "idle";

/// The content of `info.json`.
struct IdentityRecord {
  std::string quorl_id;
  std::string started;  ///< when the listener registered, UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::string mode = "listen";
  std::uint32_t pid = 0;  ///< the listener's process id; 0 when none
  /// When the listener's process started (os::process_start_time()), which tells it from
  /// a later process that got the same id; absent in records other programs write.
  std::optional<std::uint64_t> pid_started;
  std::string session_id;
  std::string state;  ///< state_listener or state_idle

  bool operator==(const IdentityRecord&) const = default;
};

/// The record as one line of JSON, members in the order quorl_id, started, mode, pid,
/// pid_started (only when known), session_id, state, with every text properly escaped.
/// Pure.
std::string record_to_json(const IdentityRecord& record);

/// Parses a record. `pid` (a non-negative integer) and `state` (a string) are required;
/// `pid_started` is a non-negative integer when present; the other members default to
/// empty texts. Throws Error with exit_failure saying what is wrong. Pure.
IdentityRecord record_from_json(std::string_view text);

/// Whether `record` names a listener that is running now: state "listener" and a process
/// that is alive by its pid and start time (os::is_process_alive()).
bool names_live_listener(const IdentityRecord& record);

/// This process's start time (os::process_start_time()), absent when the system does not
/// tell. Read once.
std::optional<std::uint64_t> own_start_time();

/// `<data>/quorlery`, opened (links on the way followed); absent when it does not exist.
std::optional<os::Dir> open_quorlery(const std::filesystem::path& data_dir);

/// `<data>/quorlery`, created with the data directory when missing (owner-only access).
os::Dir create_quorlery(const std::filesystem::path& data_dir);

/// The names of the identities in `quorlery`, sorted: directories, and links to
/// directories (an identity may be relocated), whose names validate_name() accepts.
std::vector<std::string> identity_names(const os::Dir& quorlery);

/// An entry of an inbox that is not a message: reported and left alone.
struct Stray {
  std::string file_name;
  std::string why;  ///< "a symbolic link, which is not followed", ...
};

/// One identity's directory, opened.
class Identity {
 public:
  /// The identity `name` (after validate_name()); absent when it does not exist. A link
  /// at the identity's name is followed.
  static std::optional<Identity> open(const os::Dir& quorlery, std::string_view name);

  /// Creates the identity whole: its directory with `inbox/`, `claimed/`, `ready`,
  /// `listener.lock` and `record` as its info.json is built under a temporary name in `quorlery`
  /// (`.quorl-new-{pid}.{start}.{random}`) and renamed into place, so it appears
  /// complete or not at all; every failure removes what was built. Absent when another
  /// process created the identity first. What builders that died half-way left is
  /// removed on the way.
  static std::optional<Identity> create(const os::Dir& quorlery, std::string_view name,
                                        const IdentityRecord& record);

  const std::string& name() const noexcept { return name_; }
  /// The identity directory, for messages.
  const std::filesystem::path& path() const noexcept { return dir_.path(); }
  /// The identity directory, open; lives as long as this object.
  const os::Dir& directory() const noexcept { return dir_; }

  /// Reads `info.json`; absent when there is none. Throws Error (exit_failure) saying what
  /// is wrong when it cannot be read (a link, FIFO or device, too long, unreadable) or
  /// does not hold a record.
  std::optional<IdentityRecord> read_record() const;

  /// Writes `info.json` whole: a new file under an unpredictable name, renamed into
  /// place. A link at `info.json` is refused, not replaced.
  void write_record(const IdentityRecord& record) const;

  /// From now on a new `info.json` (another listener taking the identity over) ends the
  /// waits of `watch`; false when the system cannot watch it (os::DirWatch::watch()).
  bool watch_record(os::DirWatch& watch) const;

  /// Creates `ready` (empty) when missing; a link there is refused.
  void mark_ready() const;

  /// The listener's lock file `listener.lock`, opened (created when missing; a link there
  /// is refused). A running listener holds os::try_lock_exclusive() on it.
  os::UniqueHandle open_lock() const;

  /// Whether another process holds the lock on `listener.lock` (os::is_locked_elsewhere()),
  /// as a running listener does: seen alike from every PID namespace, and dropped by the
  /// kernel when the listener ends. False when there is no lock file. Never creates it.
  bool listener_lock_held() const;

  /// Removes the temporary files (a message on its way to the inbox, a record on its way
  /// to info.json) that a process no longer running left in the identity's directory;
  /// those of running processes, and of unknown form, stay.
  void remove_abandoned_files() const;

  /// Limits access to the identity directory, and so to all it holds, to its owner (an
  /// identity made by another program may have been open to others).
  void restrict_to_owner() const;

  /// The inbox; absent when there is none. A link there is refused.
  std::optional<os::Dir> open_inbox() const;
  /// The inbox, created when missing.
  os::Dir open_or_create_inbox() const;
  /// The directory of claimed messages, created when missing (a listener creates it when
  /// it registers; an identity made by an older version may lack it). A link there is
  /// refused.
  os::Dir open_or_create_claims() const;
  /// The directory of claimed messages; absent when there is none. A link there is refused.
  std::optional<os::Dir> open_claims() const;

  /// Puts `body` into `inbox` as a new message file and returns the file's name,
  /// `{nanoseconds since 1970, 20 digits}-{pid}-{n}.msg`: written under an unpredictable
  /// temporary name in the identity directory and renamed into the inbox, so a listener
  /// never sees part of a message and a failed write leaves nothing. Should `inbox` be
  /// removed meanwhile, the inbox that has its name then takes the message; throws Error
  /// when there is none.
  std::string deliver(const os::Dir& inbox, std::string_view body) const;

 private:
  Identity(std::string name, os::Dir dir) : name_(std::move(name)), dir_(std::move(dir)) {}

  std::string name_;
  os::Dir dir_;
};

/// When the message `file_name` was sent, in nanoseconds since 1970 (UTC), read off the
/// name `send` gives it (`{nanoseconds since 1970, 20 digits}-...`, ending in ".msg");
/// absent for a name of any other form. Pure.
std::optional<std::int64_t> sent_time(std::string_view file_name);

/// A message as one look at its inbox finds it: its name and what orders it.
struct InboxMessage {
  /// What orders it, in nanoseconds since 1970 (UTC): the time its name carries when
  /// `send` named it (sent_time()), the file's modification time otherwise.
  std::int64_t time = 0;
  std::string name;
  /// False when its name carries a time from after the look began: such a message waits
  /// for the next look (see look_at_inbox()).
  bool due = true;

  /// Older first, equal times by name.
  bool operator<(const InboxMessage& other) const noexcept {
    return time != other.time ? time < other.time : name < other.name;
  }
};

/// Looks at `inbox` in one pass over its entries (os::Dir::for_each_entry()) and calls
/// `found` with each message: a regular file whose name does not start with ".". Every
/// other entry whose name does not start with "." is added to `strays` when given. No
/// file is read; only a file whose name `send` did not give is looked at, for its
/// modification time, where the listing does not tell it (one gone meanwhile is left
/// out). Returns how many messages were not due.
///
/// A pass over a directory that files are renamed into meanwhile may miss a file renamed
/// in before another it finds. So a message whose name carries a time from after the
/// pass began (and before it ended) is not due: it waits for the next look, and a
/// message sent after another has finished is never taken before it (the one before
/// was in the inbox when the pass began, and no pass misses a file there all along). A
/// name with a time after the pass ended was not given by a send that has finished; such
/// a message is due. `found` is called in no particular order; what it throws passes
/// through. With `ordered` false nothing is looked at, and a file whose name `send` did
/// not give comes with the time 0 (for counting). Of the messages not due, only those
/// sent before `horizon` (nanoseconds since 1970) count: a caller that stops at some
/// moment (a `read`) sets it, so that messages that keep coming never keep it looking.
std::size_t look_at_inbox(const os::Dir& inbox, const std::function<void(InboxMessage&&)>& found,
                          std::vector<Stray>* strays, bool ordered = true,
                          std::int64_t horizon = std::numeric_limits<std::int64_t>::max());

/// What oldest_messages() found in one look.
struct OldestMessages {
  std::vector<InboxMessage> messages;  ///< due, oldest first, no more than the limit
  std::size_t held_back = 0;           ///< messages not due: a look taken now finds them due
  bool more = false;                   ///< due messages past the limit were left
  /// A moment after the look ended, in nanoseconds since 1970: a horizon for the looks
  /// that follow it.
  std::int64_t looked_until = 0;
};

/// The `limit` oldest due messages of one look at `inbox` (look_at_inbox()) that are not
/// named in `passed` (when given); no more than `limit` are held at any time.
OldestMessages oldest_messages(const os::Dir& inbox, std::size_t limit,
                               const std::set<std::string>* passed, std::vector<Stray>* strays,
                               std::int64_t horizon = std::numeric_limits<std::int64_t>::max());

/// What read_message() found under a message's name.
struct MessageFile {
  enum class State {
    read,           ///< `body` holds the whole message
    gone,           ///< nothing has the name (another reader took it)
    being_written,  ///< another program still has it open for writing; nothing was read
  };
  State state = State::gone;
  std::string body;
};

/// The body of the message file `file_name` in `dir` (an inbox or the claims directory):
/// a regular file, not a link, of at most max_message_bytes, read only once nobody has it
/// open for writing (os::is_open_for_writing()): a file another program writes in place
/// is a message once that program has closed it. A file that another program holds
/// without letting others read it (a sharing violation on Windows) counts as being
/// written too. Where the system cannot tell (another user's file, a file system without
/// leases) the file is read as it is. Throws Error saying why it cannot be read.
MessageFile read_message(const os::Dir& dir, std::string_view file_name);

/// Whether another program still has the message file `file_name` of `dir` open for
/// writing (see read_message()); false when it is gone or cannot be opened, which the
/// step that reads it reports.
bool being_written(const os::Dir& dir, std::string_view file_name);

/// Removes every message from `inbox` (`poll --setup`) and returns how many: the regular
/// files whose names do not start with "." (look_at_inbox()) and that nobody has open for
/// writing (being_written()). What another program still writes, under a dot name or in
/// place, stays; links and other strays whose names do not start with "." are left alone
/// and added to `strays`.
std::size_t empty_inbox(const os::Dir& inbox, std::vector<Stray>& strays);

}  // namespace quorl
