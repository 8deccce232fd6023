// The world a tool-driven case builds for quorl: sandbox homes, install directories with
// staged copies of the tool, the host's fixture files and messenger identities. The tool
// driver (tests/tool_driver) does the work; this layer adds the suite's own bytes and
// messages.
//
// Error model: every function that touches the file system stops the case on failure
// (harness::Failure) with the message the case reports; none returns an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace suite {

/// The tool under test: the built tool, or a stand-in in the suite's own tests.
using driver::Tool;

/// A sandbox home or an install directory, deleted with its contents when it goes.
using driver::Sandbox;

/// A fresh temporary directory; stops the case with the unexpected-error failure when
/// none can be created.
using driver::make_temp_dir;

/// The command that runs `tool` with `home` as its home: HOME and USERPROFILE set to
/// `home`, QZT_HOME to `<home>/.qzt`; nothing inherited is removed.
using driver::tool_command;

/// Writes `text` to the sandbox's plugin registry, creating or replacing it.
using driver::write_manifest;

/// `path` as UTF-8 text, with anything that is not valid Unicode replaced by U+FFFD.
using driver::path_text;

/// Copies the tool's executable into `dir` under its own file name and returns the
/// copy's path; stops the case with "failed to copy test binary: {error}" on failure.
std::filesystem::path copy_tool_binary(const Tool& tool, const std::filesystem::path& dir);

/// The host plugin registry naming `install_dir` as the tool's installation, with the
/// version "test-bin-b" and the scope "user".
std::string plugin_manifest_json(const std::filesystem::path& install_dir);

/// The host settings text for `tool`: its path with forward slashes, twice.
std::string host_settings_json(const Tool& tool);

/// Creates a sandbox holding `.rezuze/plugins/` (with `installed_plugins.json` when a
/// manifest is given, byte for byte), `.rezuze/settings.json` and
/// `.rezuze/LIVE_AGENT_IDS.json`, and hands it to the caller.
Sandbox write_host_config(const Tool& tool, std::optional<std::string_view> manifest);

/// Creates the messenger identity `name` in the sandbox `home` (`.qzt/quorlery/{name}/`
/// with an empty `inbox/`, an empty `ready` and `info.json` naming this process as the
/// listener since a fixed instant, session "test") and returns the identity directory.
std::filesystem::path make_identity(const std::filesystem::path& home, std::string_view name);

}  // namespace suite
