// The world a tool-driven case builds for quorl: sandbox homes, install directories with
// staged copies of the tool, the host's fixture files and messenger identities.
//
// Error model: every function that touches the file system stops the case on failure
// (harness::Failure) with the message the case reports; none returns an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/process.hpp"
#include "os/temp_dir.hpp"

namespace suite {

/// The tool under test: the one place its path comes from. Read-only and shared by all
/// cases of a run.
struct Tool {
  /// The tool's executable.
  std::filesystem::path program;
  /// Environment entries added to every run after the home variables (empty for the
  /// real tool; the suite's own tests use it to pick a stand-in tool's behaviour).
  std::vector<std::pair<std::string, std::string>> extra_env;
};

/// A sandbox home or an install directory: a fresh directory in the system temporary
/// directory, deleted with its contents when the object goes (deletion errors ignored).
using Sandbox = os::TempDir;

/// A fresh temporary directory; stops the case with the unexpected-error failure when
/// none can be created.
Sandbox make_temp_dir();

/// The command that runs `tool` with `home` as its home: HOME and USERPROFILE set to
/// `home`, QZT_HOME to `<home>/.qzt`. Creates nothing; cannot fail.
os::Command tool_command(const Tool& tool, const std::filesystem::path& home);

/// Copies the tool's executable into `dir` under its own file name and returns the
/// copy's path; stops the case with "failed to copy test binary: {error}" on failure.
std::filesystem::path copy_tool_binary(const Tool& tool, const std::filesystem::path& dir);

/// The host plugin registry naming `install_dir` as the tool's installation.
std::string plugin_manifest_json(const std::filesystem::path& install_dir);

/// The host settings text for `tool`: its path with forward slashes, twice.
std::string host_settings_json(const Tool& tool);

/// Creates a sandbox holding `.rezuze/plugins/` (with `installed_plugins.json` when a
/// manifest is given, byte for byte), `.rezuze/settings.json` and
/// `.rezuze/LIVE_AGENT_IDS.json`, and hands it to the caller.
Sandbox write_host_config(const Tool& tool, std::optional<std::string_view> manifest);

/// Writes `text` to the sandbox's plugin registry, creating or replacing it.
void write_manifest(const std::filesystem::path& home, std::string_view text);

/// Creates the messenger identity `name` in the sandbox `home` (`.qzt/quorlery/{name}/`
/// with an empty `inbox/`, an empty `ready` and `info.json` naming this process as the
/// listener) and returns the identity directory.
std::filesystem::path make_identity(const std::filesystem::path& home, std::string_view name);

/// `path` as UTF-8 text, with anything that is not valid Unicode replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

/// `text` escaped for the inside of a JSON string: backslashes doubled, quotation marks
/// and control characters escaped; everything else, non-ASCII included, as it stands.
std::string json_escape(std::string_view text);

}  // namespace suite
