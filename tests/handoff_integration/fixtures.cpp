#include "tests/handoff_integration/fixtures.hpp"

#include <cstdio>

#include "harness/check.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/self.hpp"
#include "os/utf8.hpp"

namespace suite {
namespace fs = std::filesystem;

namespace {

/// Runs one fixture step; an operating-system error stops the case with the generic
/// unexpected-error failure.
template <class Step>
auto fixture_step(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const os::Error& e) {
    harness::fail_unexpected_error(e.debug());
  }
}

}  // namespace

Sandbox make_temp_dir() {
  return fixture_step([] { return Sandbox(); });
}

std::string path_text(const fs::path& path) {
  const auto u8 = path.u8string();
  return os::decode_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(u8.data()), u8.size()));
}

std::string json_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      out += "\\\\";
    } else if (ch == '"') {
      out += "\\\"";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

os::Command tool_command(const Tool& tool, const fs::path& home) {
  os::Command cmd;
  cmd.program = tool.program;
  const std::string home_text = home.string();
  cmd.set_env("HOME", home_text);
  cmd.set_env("USERPROFILE", home_text);
  cmd.set_env("QZT_HOME", (home / ".qzt").string());
  for (const auto& entry : tool.extra_env)
    cmd.env.push_back(entry);
  return cmd;
}

fs::path copy_tool_binary(const Tool& tool, const fs::path& dir) {
  const fs::path name = tool.program.filename();
  if (name.empty()) harness::fail_missing_value();
  const fs::path destination = dir / name;
  try {
    os::copy_file(tool.program, destination);
  } catch (const os::Error& e) {
    harness::fail("failed to copy test binary: " + e.debug());
  }
  return destination;
}

std::string plugin_manifest_json(const fs::path& install_dir) {
  return R"({"version":2,"plugins":{"qzt@hobnix":[{"installPath":")" +
         json_escape(path_text(install_dir)) + R"(","version":"test-bin-b","scope":"user"}]}})";
}

std::string host_settings_json(const Tool& tool) {
  std::string bin = path_text(tool.program);
  for (char& c : bin) {
    if (c == '\\') c = '/';
  }
  bin = json_escape(bin);
  return R"({"env":{"QUORL":")" + bin + R"(","LIVE":")" + bin + R"( live"},"hooks":{}})";
}

void write_manifest(const fs::path& home, std::string_view text) {
  fixture_step(
      [&] { os::write_file(home / ".rezuze" / "plugins" / "installed_plugins.json", text); });
}

Sandbox write_host_config(const Tool& tool, std::optional<std::string_view> manifest) {
  Sandbox sandbox = make_temp_dir();
  const fs::path rezuze = sandbox.path() / ".rezuze";
  fixture_step([&] { os::create_directories(rezuze / "plugins"); });
  if (manifest) write_manifest(sandbox.path(), *manifest);
  fixture_step([&] { os::write_file(rezuze / "settings.json", host_settings_json(tool)); });
  fixture_step(
      [&] { os::write_file(rezuze / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})"); });
  return sandbox;
}

fs::path make_identity(const fs::path& home, std::string_view name) {
  const fs::path identity = home / ".qzt" / "quorlery" / fs::path(name);
  fixture_step([&] { os::create_directories(identity / "inbox"); });
  fixture_step([&] { os::write_file(identity / "ready", ""); });
  const std::string record = R"({"quorl_id":")" + json_escape(name) +
                             R"(","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                             std::to_string(os::process_id()) +
                             R"(,"session_id":"test","state":"listener"})";
  fixture_step([&] { os::write_file(identity / "info.json", record); });
  return identity;
}

}  // namespace suite
