// quorl's files: one directory per identity under `<data>/quorlery/`, holding an inbox of
// message files, an empty `ready` marker and the one-line listener record `info.json`.
//
// Every function here blocks on the file system and throws quorl::Error when a file
// cannot be read or written. Several quorl processes may use the same directories at
// once: records and messages are written to a temporary name and renamed into place, so
// a reader never sees half a file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

/// Refuses a name that cannot safely name an identity directory on every platform:
/// empty, "." or "..", longer than max_name_bytes, not valid UTF-8, containing a path
/// separator, NUL or another control character, or one of `: * ? " < > |`, or ending in
/// a dot or a space. Throws Error with exit_bad_input; returns normally for a good name.
/// Checked before any path is built from the name. Pure.
void validate_name(std::string_view name);

/// The longest identity name, in bytes.
inline constexpr std::size_t max_name_bytes = 128;

/// The directory that holds every identity: `<data>/quorlery`.
std::filesystem::path quorlery_directory(const std::filesystem::path& data_dir);

/// Where one identity's files are.
struct IdentityPaths {
  std::string name;
  std::filesystem::path dir;    ///< `<data>/quorlery/{name}`
  std::filesystem::path inbox;  ///< `{dir}/inbox`, one file per waiting message
  std::filesystem::path ready;  ///< `{dir}/ready`, empty; present once registered
  std::filesystem::path info;   ///< `{dir}/info.json`, the listener record
};

/// The paths of the identity `name`, after validate_name(). Touches no file.
IdentityPaths identity_paths(const std::filesystem::path& data_dir, std::string_view name);

/// The names of the identity directories under `data_dir`, sorted; empty when the data
/// directory or `quorlery` does not exist. Entries that are not directories or whose
/// names validate_name() refuses are skipped.
std::vector<std::string> identity_names(const std::filesystem::path& data_dir);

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
  std::string session_id;
  std::string state;  ///< state_listener or state_idle

  bool operator==(const IdentityRecord&) const = default;
};

/// The record as one line of JSON, members in the order quorl_id, started, mode, pid,
/// session_id, state, with every text properly escaped. Pure.
std::string record_to_json(const IdentityRecord& record);

/// Parses a record. `pid` (a non-negative integer) and `state` (a string) are required;
/// the other members default to empty texts. Throws Error with exit_failure saying what
/// is wrong. Pure.
IdentityRecord record_from_json(std::string_view text);

/// Reads `info.json`; absent when the file does not exist. Throws Error when it cannot
/// be read or does not hold a record.
std::optional<IdentityRecord> read_record(const IdentityPaths& identity);

/// Writes `info.json` atomically (temporary file in the identity directory, then rename).
void write_record(const IdentityPaths& identity, const IdentityRecord& record);

/// Creates the identity directory and its inbox, with missing parents.
void create_identity(const IdentityPaths& identity);

/// Creates `ready` as an empty file, or empties it.
void mark_ready(const IdentityPaths& identity);

/// One message file in an inbox.
struct Message {
  std::string file_name;
  std::filesystem::path path;
  std::string body;  ///< the file's bytes
};

/// The messages waiting in the inbox, oldest first (by modification time, then name).
/// Only regular files count; names starting with "." are skipped. A file that vanishes
/// while it is being listed (another reader took it) is skipped. Empty when the inbox
/// does not exist.
std::vector<Message> waiting_messages(const IdentityPaths& identity);

/// Puts `body` into the inbox as a new message file and returns the file's name. The
/// file is written under a temporary name in the identity directory and then renamed
/// into `inbox/`, so a listener never sees part of a message. Names sort by time of
/// delivery.
std::string deliver_message(const IdentityPaths& identity, std::string_view body);

/// Removes one message file. A file that is already gone is not an error.
void remove_message(const Message& message);

/// Removes every file from the inbox; returns how many were removed.
std::size_t empty_inbox(const IdentityPaths& identity);

/// `time` as UTC text, "YYYY-MM-DDTHH:MM:SSZ" (whole seconds). Pure.
std::string utc_timestamp(std::chrono::system_clock::time_point time);

/// `text` as a double-quoted JSON string (control characters escaped, invalid UTF-8
/// replaced), for messages that show a name the user typed. Pure.
std::string quote_text(std::string_view text);

}  // namespace quorl
