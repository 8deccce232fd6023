// The world a run of the tool is set up in: temporary homes and install directories, the
// host application's plugin registry in a home, and messenger identities.
//
// Error model: every function that touches the file system stops the calling case on
// failure (harness::Failure) with the harness's generic unexpected-error failure, which
// shows the operating-system error; none returns an error. Functions block on the file
// system; they touch only the paths they are given, so cases working in different homes
// may call them at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "os/temp_dir.hpp"

namespace driver {

/// A home or an install directory: a fresh directory in the system temporary directory,
/// deleted with all it holds when the object goes (deletion errors ignored). Move-only;
/// owned by the case that made it.
using Sandbox = os::TempDir;

/// A fresh temporary directory, writable by its owner alone whatever the umask (the tool
/// hands a run off only through directories nobody else can change).
Sandbox make_temp_dir();

/// Takes write access to `path` away from everyone but its owner (group and others on
/// POSIX; nothing to take on Windows, where the access list decides).
void close_to_others(const std::filesystem::path& path);

/// Creates `dir` with all missing parents; an existing directory is not an error.
void make_directories(const std::filesystem::path& dir);

/// Writes `bytes` to `path` in one piece, creating missing parent directories and
/// creating or replacing the file.
void write_fixture(const std::filesystem::path& path, std::string_view bytes);

// ---- The host application's files --------------------------------------------------

/// `<home>/.rezuze`: the host's per-user directory.
std::filesystem::path host_dir(const std::filesystem::path& home);

/// One installation of the tool as the host's plugin registry records it.
struct Installation {
  std::filesystem::path install_path;
  std::string version;
  std::string scope;
};

/// The registry text naming `installation` as the tool's only installation, under the key
/// `qzt@hobnix`: one line without spaces, every inserted text JSON-escaped (the path as
/// path_text gives it). Pure.
std::string manifest_json(const Installation& installation);

/// Writes `text` as the host's plugin registry `<home>/.rezuze/plugins/installed_plugins.json`,
/// creating or replacing it, and takes write access to it, `plugins/` and `.rezuze/` away
/// from everyone but the owner (close_to_others()).
void write_manifest(const std::filesystem::path& home, std::string_view text);

// ---- Messenger identities ----------------------------------------------------------

/// `<home>/.qzt`: the tool's data directory in a home (its QZT_HOME); not created here.
std::filesystem::path data_dir(const std::filesystem::path& home);

/// `<home>/.qzt/quorlery/{name}`: the directory of the identity `name` (UTF-8).
std::filesystem::path identity_dir(const std::filesystem::path& home, std::string_view name);

/// An identity's listener record, the tool's info.json.
struct ListenerRecord {
  std::string name;
  std::string started;
  std::string mode;
  std::uint32_t pid = 0;
  std::string session_id;
  std::string state;
};

/// The record as one line of JSON, members in the order the tool writes them (`quorl_id`,
/// `started`, `mode`, `pid`, `session_id`, `state`), every text JSON-escaped. Pure.
std::string record_json(const ListenerRecord& record);

/// The record a live listener `pid` of the identity `name` leaves: a fixed start time, mode
/// "listen", session "test", state "listener". Pure.
ListenerRecord listener_record(std::string name, std::uint32_t pid);

/// Creates the identity `record.name` in `home`: its `inbox/` (an existing one keeps its
/// files), an empty `ready` and `info.json` holding record_json(record). Returns the
/// identity directory.
std::filesystem::path make_identity(const std::filesystem::path& home,
                                    const ListenerRecord& record);

/// The pid, in decimal, that the listener record at `info` names once a listener has
/// registered there (state "listener" and a pid other than 0). Looks every 20 ms, blocking
/// the calling thread; returns "" when no listener has registered within 20 seconds. A
/// record that is missing or half-written counts as none yet; any other failure to read it
/// stops the case.
std::string registered_pid(const std::filesystem::path& info);

}  // namespace driver
