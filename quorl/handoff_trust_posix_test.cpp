// A handoff is carried out only to a program that nobody but its user (or root) can
// change, named by a registry that nobody else can change either: anything else is
// ignored with one warning and the run does its own work.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;

// The user "nobody", and a user that is neither nobody nor root.
constexpr uid_t nobody = 65534;
constexpr uid_t stranger = 12345;

// Where one row's world stands: a home whose registry names `install`, which holds
// `copy`, a staged copy of the tool.
struct World {
  fs::path home;
  fs::path install;
  fs::path copy;
  fs::path registry;
};

void set_mode(const fs::path& path, mode_t mode) {
  harness::check(::chmod(path.c_str(), mode) == 0, "chmod " + driver::path_text(path));
}

void give(const fs::path& path, uid_t user) {
  harness::check(::chown(path.c_str(), user, user) == 0, "chown " + driver::path_text(path));
}

void give_all(const fs::path& dir, uid_t user) {
  give(dir, user);
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    give(entry.path(), user);
}

// What a row expects: forwarded to the copy, or passed through with the warning naming
// `file` (a path of the world, or "" for none) and `rule`.
struct Expected {
  std::function<fs::path(const World&)> file;
  const char* rule = nullptr;
};

const Expected forwarded{};

Expected ignored(std::function<fs::path(const World&)> file, const char* rule) {
  return {std::move(file), rule};
}

void handoff_only_to_what_its_user_owns() {
  const auto copy = [](const World& w) { return w.copy; };
  const auto install = [](const World& w) { return fs::canonical(w.install); };
  const auto registry = [](const World& w) { return w.registry; };
  const auto plugins = [](const World& w) { return fs::canonical(w.registry.parent_path()); };
  struct Row {
    const char* label;
    std::function<void(const World&)> change;
    bool as_nobody;
    Expected expected;
  };
  const bool root = ::geteuid() == 0;
  // clang-format off
  const std::vector<Row> rows = {
      {"own program, registry and directories", [](const World&) {}, false, forwarded},
      {"world-writable program", [](const World& w) { set_mode(w.copy, 0757); }, false,
       ignored(copy, "writable by others")},
      {"group-writable program", [](const World& w) { set_mode(w.copy, 0775); }, false,
       ignored(copy, "writable by group")},
      {"world-writable install directory", [](const World& w) { set_mode(w.install, 0777); },
       false, ignored(install, "writable by others")},
      {"group-writable install directory", [](const World& w) { set_mode(w.install, 0775); },
       false, ignored(install, "writable by group")},
      {"sticky shared install directory", [](const World& w) { set_mode(w.install, 01777); },
       false, forwarded},
      {"world-writable registry", [](const World& w) { set_mode(w.registry, 0646); }, false,
       ignored(registry, "writable by others")},
      {"group-writable registry", [](const World& w) { set_mode(w.registry, 0664); }, false,
       ignored(registry, "writable by group")},
      {"world-writable registry directory",
       [](const World& w) { set_mode(w.registry.parent_path(), 0777); }, false,
       ignored(plugins, "writable by others")},
      {"program of another user", [](const World& w) { give(w.copy, nobody); }, false,
       ignored(copy, "owned by another user")},
      {"install directory of another user", [](const World& w) { give(w.install, nobody); },
       false, ignored(install, "owned by another user")},
      {"registry of another user", [](const World& w) { give(w.registry, nobody); }, false,
       ignored(registry, "owned by another user")},
      // Run by nobody: root's files count as the system's, nobody's own as the user's.
      {"run by another user: program and registry of root", [](const World&) {}, true,
       forwarded},
      {"run by another user: its own program and registry",
       [](const World& w) {
         give_all(w.home, nobody);
         give_all(w.install, nobody);
       },
       true, forwarded},
      {"run by another user: a third user's program",
       [](const World& w) { give(w.copy, stranger); }, true,
       ignored(copy, "owned by another user")},
  };
  // clang-format on
  const driver::Tool& tool = driver::built_tool();
  const std::string local = "at " + driver::path_text(fs::canonical(tool.program));
  for (const Row& row : rows) {
    // Giving files away, and running as another user, take root.
    const bool needs_root =
        row.as_nobody || std::string(row.label).find("of another user") != std::string::npos;
    if (needs_root && !root) continue;
    const driver::Sandbox home = driver::make_temp_dir();
    const driver::Sandbox install_dir = driver::make_temp_dir();
    const World world{home.path(), install_dir.path(),
                      driver::stage_copy(tool, install_dir.path(), "cannot stage the tool"),
                      driver::host_dir(home.path()) / "plugins" / "installed_plugins.json"};
    driver::write_manifest(world.home, driver::manifest_json({world.install, "x", "user"}));
    // The starting point of every row: the runner's own, writable by it alone.
    set_mode(world.home, 0755);
    set_mode(world.install, 0755);
    set_mode(world.copy, 0755);
    set_mode(world.registry, 0644);
    row.change(world);

    os::Command command = driver::isolated_tool_command(tool, world.home);
    command.args = {"version"};
    if (row.as_nobody) {
      command.args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                      driver::path_text(tool.program), "version"};
      command.program = "/usr/bin/setpriv";
    }
    const driver::ToolResult result = driver::run_tool(command, "failed to run quorl version");
    const std::string err = result.stderr_text();
    const std::string out = result.stdout_text();
    const std::string label = std::string(row.label) + "; stderr: " + err + "; stdout: " + out;
    driver::check_exit_eq(result, 0, label);
    if (row.expected.rule == nullptr) {
      driver::require_marker(err, "HANDOFF: trampoline -> " + driver::path_text(world.copy),
                             "forwarded: " + label);
      driver::forbid_marker(err, "warning:", "no warning: " + label);
      driver::require_marker(out, "at " + driver::path_text(fs::canonical(world.copy)),
                             "the copy answers: " + label);
    } else {
      const std::string warning =
          "warning: ignoring the pending handoff to " + driver::path_text(world.copy) + ": " +
          driver::path_text(row.expected.file(world)) + " (" + row.expected.rule + ")\n";
      harness::check_eq(err, warning, "the one line on standard error: " + label);
      driver::require_marker(out, local, "the tool answers itself: " + label);
    }
  }
}

void deferral_names_only_what_its_user_owns() {
  // A parent or wrapper would run the executable a deferral names: one that others may
  // change is not named, and the poll listens here instead.
  struct Row {
    const char* label;
    const char* switch_name;
    const char* marker;
  };
  const std::vector<Row> rows = {
      {"handoff child", "QUORL_HANDOFF_CHILD", "HANDOFF_BUBBLE:"},
      {"under a wrapper", "QUORL_UNDER_WRAPPER", "HANDOFF_DEFER:"},
  };
  const driver::Tool& tool = driver::built_tool();
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const driver::Sandbox install = driver::make_temp_dir();
    const fs::path copy = driver::stage_copy(tool, install.path(), "cannot stage the tool");
    driver::write_manifest(home.path(), driver::manifest_json({install.path(), "x", "user"}));
    set_mode(install.path(), 0777);

    os::Command command = driver::isolated_tool_command(tool, home.path());
    command.set_env(row.switch_name, "1");
    command.args = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
    const driver::ToolResult result = driver::run_tool(command, "failed to run quorl poll");
    const std::string err = result.stderr_text();
    const std::string label = std::string(row.label) + "; stderr: " + err;
    driver::check_exit_eq(result, 0, label);
    driver::forbid_marker(err, row.marker, "no deferral: " + label);
    driver::require_marker(err,
                           "warning: ignoring the pending handoff to " + driver::path_text(copy) +
                               ": " + driver::path_text(fs::canonical(install.path())) +
                               " (writable by others)\n",
                           "the warning: " + label);
    driver::require_marker(result.stdout_text(), "PULSE_TRIGGER", "the poll listened: " + label);
  }
}

const harness::Registration tests{
    harness::test("quorl::deferral_names_only_what_its_user_owns",
                  deferral_names_only_what_its_user_owns),
    harness::test("quorl::handoff_only_to_what_its_user_owns", handoff_only_to_what_its_user_owns),
};

}  // namespace
