/*
 * Builds the files a case needs by handing the suite's fixed values to the tool driver, which does
 * the disk work. The JSON builders only return text, and write_host_config puts the settings text
 * into a fresh sandbox.
 */
#include "fixtures.hpp"

#include "harness/escape.hpp"
#include "os/self.hpp"

namespace suite {
namespace fs = std::filesystem;

fs::path copy_tool_binary(const Tool& tool, const fs::path& dir) {
  return driver::stage_copy(tool, dir, "failed to copy test binary");
}

std::string plugin_manifest_json(const fs::path& install_dir) {
  return driver::manifest_json({install_dir, "test-bin-b", "user"});
}

std::string host_settings_json(const Tool& tool) {
  std::string bin = path_text(tool.program);
  // Slashes are turned before the escaping, which would otherwise double each backslash and leave
  // two slashes for one.
  for (char& c : bin) {
    if (c == '\\') c = '/';
  }
  bin = harness::json_escaped(bin);
  return R"({"env":{"QUORL":")" + bin + R"(","LIVE":")" + bin + R"( live"},"hooks":{}})";
}

Sandbox write_host_config(const Tool& tool, std::optional<std::string_view> manifest) {
  // The sandbox is owned from here on, so a later step that stops the case also deletes what was
  // written.
  Sandbox sandbox = make_temp_dir();
  const fs::path rezuze = driver::host_dir(sandbox.path());
  driver::make_directories(rezuze / "plugins");
  if (manifest) write_manifest(sandbox.path(), *manifest);
  driver::write_fixture(rezuze / "settings.json", host_settings_json(tool));
  driver::write_fixture(rezuze / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
  return sandbox;
}

fs::path make_identity(const fs::path& home, std::string_view name) {
  return driver::make_identity(home, {std::string(name), "2026-04-19T00:00:00Z", "listen",
                                      os::process_id(), "test", "listener"});
}

}  // namespace suite
