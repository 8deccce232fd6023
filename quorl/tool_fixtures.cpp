#include "quorl/tool_fixtures.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "harness/check.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "quorl/switches.hpp"

namespace quorl::fixtures {

std::filesystem::path tool_path() {
  return std::filesystem::path(QUORL_TOOL_PATH);
}

std::filesystem::path Home::identity(std::string_view name) const {
  return data() / "quorlery" / path_from_text(std::string(name));
}

os::Command tool_command(const Home& home) {
  os::Command command;
  command.program = tool_path();
  command.set_env("HOME", text_of(home.path()))
      .set_env("USERPROFILE", text_of(home.path()))
      .set_env("QZT_HOME", text_of(home.data()));
  for (const char* name : {"QZT_TRAMPOLINE_GUARD", "QUORL_HANDOFF_CHILD", "QUORL_UNDER_WRAPPER",
                           "QZT_TRAMPOLINE_HOPS", "QUORL_ID", "QUORL_SESSION_ID"}) {
    command.set_env(name, "");
  }
  command.timeout = std::chrono::seconds(30);
  return command;
}

os::ProcessResult run(const os::Command& command, std::string_view what) {
  try {
    return os::run_process(command);
  } catch (const os::Error& error) {
    harness::fail(std::string(what) + ": " + error.debug());
  }
}

std::filesystem::path stage_copy(const std::filesystem::path& dir) {
  const std::filesystem::path copy = dir / tool_path().filename();
  // os::copy_file keeps the new file from leaking into programs that other cases start
  // meanwhile, which would keep it busy and unable to run.
  try {
    os::copy_file(tool_path(), copy);
  } catch (const os::Error& error) {
    harness::fail("failed to copy the tool: " + error.debug());
  }
  return copy;
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  try {
    os::create_directories(path.parent_path());
    os::write_file(path, text);
  } catch (const os::Error& error) {
    harness::fail_unexpected_error(error.debug());
  }
}

void write_registry(const Home& home, const std::filesystem::path& install_dir) {
  nlohmann::json entry = {
      {"installPath", text_of(install_dir)}, {"version", "x"}, {"scope", "user"}};
  nlohmann::json registry = {{"version", 2}, {"plugins", {{"qzt@hobnix", {entry}}}}};
  write_file(home.path() / ".rezuze" / "plugins" / "installed_plugins.json", registry.dump());
}

std::filesystem::path make_identity(const Home& home, std::string_view name, std::uint32_t pid) {
  const std::filesystem::path dir = home.identity(name);
  write_file(dir / "ready", "");
  try {
    os::create_directories(dir / "inbox");
  } catch (const os::Error& error) {
    harness::fail_unexpected_error(error.debug());
  }
  write_file(dir / "info.json", "{\"quorl_id\":\"" + std::string(name) +
                                    "\",\"started\":\"2026-04-19T00:00:00Z\",\"mode\":\"listen\","
                                    "\"pid\":" +
                                    std::to_string(pid) +
                                    ",\"session_id\":\"test\",\"state\":\"listener\"}");
  return dir;
}

std::string text_of(const std::filesystem::path& path) {
  return path_text(path);
}

int exit_code_of(const os::ProcessResult& result) {
  if (!result.exit_code) {
    harness::fail("the tool ended by " + result.describe_end() +
                  (result.timed_out ? " after the time-out" : "") + "; stderr: " + result.err);
  }
  return *result.exit_code;
}

void require_contains(std::string_view haystack, std::string_view needle, std::string_view what) {
  if (haystack.find(needle) == std::string_view::npos) {
    harness::fail(std::string(what) + " must contain '" + std::string(needle) +
                  "'; got: " + std::string(haystack));
  }
}

void require_lacks(std::string_view haystack, std::string_view needle, std::string_view what) {
  if (haystack.find(needle) != std::string_view::npos) {
    harness::fail(std::string(what) + " must not contain '" + std::string(needle) +
                  "'; got: " + std::string(haystack));
  }
}

}  // namespace quorl::fixtures
