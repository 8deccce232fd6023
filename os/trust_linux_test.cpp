// Trust on Linux: owners and mode bits of real files and directories, and a link swapped
// around the check: what runs is the file that was checked, or nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "os/trust.hpp"

namespace {

namespace fs = std::filesystem;

// The user and group "nobody": another user than the one running the tests.
constexpr uid_t nobody = 65534;

void set_mode(const fs::path& path, mode_t mode) {
  harness::check(::chmod(path.c_str(), mode) == 0, "chmod " + path.string());
}

void give_away(const fs::path& path) {
  harness::check(::lchown(path.c_str(), nobody, nobody) == 0, "chown " + path.string());
}

// "trusted", or "{name relative to `base`}: {rule}".
std::string verdict(const fs::path& path, const fs::path& base) {
  const std::optional<os::UniqueHandle> file = os::open_to_check(path);
  harness::check(file.has_value(), "open " + path.string());
  const std::optional<os::Distrust> distrust = os::find_distrust(file->get(), path);
  if (!distrust) return "trusted";
  const fs::path named = distrust->file.lexically_relative(base);
  return (named.empty() ? distrust->file : named).string() + ": " +
         std::string(os::trust_rule_text(distrust->rule));
}

void trust_checks_file_and_directories() {
  // Each row: in a fresh directory `d` (0755, the runner's own) an install directory
  // `d/inst` and the program `d/inst/prog`, both the runner's own with the modes 0755 and
  // 0755, then the row's change. `checked` is the path handed to the check.
  struct Row {
    const char* label;
    std::function<void(const fs::path& d)> change;
    const char* checked;
    const char* expected;
    bool needs_root;
  };
  const std::vector<Row> rows = {
      {"own program in own directories", [](const fs::path&) {}, "inst/prog", "trusted", false},
      {"world-writable program", [](const fs::path& d) { set_mode(d / "inst/prog", 0757); },
       "inst/prog", "inst/prog: writable by others", false},
      {"group-writable program", [](const fs::path& d) { set_mode(d / "inst/prog", 0775); },
       "inst/prog", "inst/prog: writable by group", false},
      {"world-writable directory", [](const fs::path& d) { set_mode(d / "inst", 0777); },
       "inst/prog", "inst: writable by others", false},
      {"group-writable directory", [](const fs::path& d) { set_mode(d / "inst", 0775); },
       "inst/prog", "inst: writable by group", false},
      {"world-writable directory further up", [](const fs::path& d) { set_mode(d, 0777); },
       "inst/prog", ".: writable by others", false},
      {"sticky shared directory", [](const fs::path& d) { set_mode(d / "inst", 01777); },
       "inst/prog", "trusted", false},
      {"program of another user", [](const fs::path& d) { give_away(d / "inst/prog"); },
       "inst/prog", "inst/prog: owned by another user", true},
      {"directory of another user", [](const fs::path& d) { give_away(d / "inst"); }, "inst/prog",
       "inst: owned by another user", true},
      {"sticky directory of another user",
       [](const fs::path& d) {
         give_away(d / "inst");
         set_mode(d / "inst", 01777);
       },
       "inst/prog", "inst: owned by another user", true},
      {"a directory in the program's place",
       [](const fs::path& d) { fs::create_directory(d / "inst/sub"); }, "inst/sub",
       "inst/sub: not a regular file", false},
      {"a FIFO in the program's place",
       [](const fs::path& d) {
         harness::check(::mkfifo((d / "inst/fifo").c_str(), 0600) == 0, "mkfifo");
       },
       "inst/fifo", "inst/fifo: not a regular file", false},
      // The link sits where others may swap it, but what it led to when opened is what
      // is checked (and what runs): a program in directories nobody else can change.
      {"link in a world-writable directory to a safe program",
       [](const fs::path& d) {
         fs::create_directory(d / "shared");
         set_mode(d / "shared", 0777);
         fs::create_symlink(d / "inst/prog", d / "shared/link");
       },
       "shared/link", "trusted", false},
      {"link from a safe directory into a world-writable one",
       [](const fs::path& d) {
         fs::create_directory(d / "shared");
         os::write_file(d / "shared/prog", "#!/bin/sh\n");
         set_mode(d / "shared", 0777);
         fs::create_symlink(d / "shared/prog", d / "inst/link");
       },
       "inst/link", "shared: writable by others", false},
  };
  const bool root = ::geteuid() == 0;
  for (const Row& row : rows) {
    if (row.needs_root && !root) continue;  // only root can give a file away
    const os::TempDir temp;
    const fs::path d = temp.path() / "d";
    fs::create_directories(d / "inst");
    os::write_file(d / "inst/prog", "#!/bin/sh\n");
    set_mode(d, 0755);
    set_mode(d / "inst", 0755);
    set_mode(d / "inst/prog", 0755);
    row.change(d);
    harness::check_eq(verdict(d / row.checked, d), std::string(row.expected), row.label);
  }
}

void trust_file_replaced_under_its_path_is_refused() {
  const os::TempDir temp;
  const fs::path first = temp.path() / "first";
  const fs::path second = temp.path() / "second";
  const fs::path link = temp.path() / "link";
  os::write_file(first, "1");
  os::write_file(second, "2");
  fs::create_symlink(first, link);
  const std::optional<os::UniqueHandle> file = os::open_to_check(link);
  harness::check(file.has_value(), "open the link");
  // The link now leads elsewhere: the chain of directories no longer ends at the open file.
  fs::create_symlink(second, temp.path() / "new_link");
  fs::rename(temp.path() / "new_link", link);
  const std::optional<os::Distrust> distrust = os::find_distrust(file->get(), link);
  harness::check(distrust.has_value(), "a swapped link is refused");
  harness::check_eq(std::string(os::trust_rule_text(distrust->rule)),
                    std::string("replaced while it was checked"));
  harness::check_eq(distrust->file, link);
}

// Child role: opens argv[1] to check it; with argv[3] "before" swaps the link argv[1] to
// argv[2] before the check, with "after" between the check and the run; then runs what
// was opened. Writes "refused: {rule}" and exits 3 when the check fails.
int run_checked(int argc, char** argv) {
  if (argc != 4) return 120;
  const fs::path link = argv[1];
  const auto swap = [&] {
    const fs::path fresh = link.parent_path() / "fresh_link";
    fs::create_symlink(argv[2], fresh);
    fs::rename(fresh, link);
  };
  try {
    const std::optional<os::UniqueHandle> file = os::open_to_check(link);
    if (!file) return 121;
    if (std::string(argv[3]) == "before") swap();
    if (const std::optional<os::Distrust> distrust = os::find_distrust(file->get(), link)) {
      std::printf("refused: %s\n", std::string(os::trust_rule_text(distrust->rule)).c_str());
      return 3;
    }
    if (std::string(argv[3]) == "after") swap();
    std::fflush(stdout);
    return os::hand_over(file->get(), link, {"checked"}, {});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 122;
  }
}
const harness::ChildRole run_checked_role{"os_trust_run_checked", run_checked};

void trust_swapped_link_runs_the_checked_file_or_nothing() {
  // The checked programs: a script, which its interpreter reads through the descriptor,
  // and a copy of a real executable, which is run from the descriptor directly.
  const os::TempDir temp;
  const fs::path script = temp.path() / "script";
  os::write_file(script, "#!/bin/sh\necho \"script $1\"\n");
  set_mode(script, 0755);
  const fs::path elf = temp.path() / "echo";
  os::copy_file("/bin/echo", elf);
  set_mode(elf, 0755);
  const fs::path impostor = temp.path() / "impostor";
  os::write_file(impostor, "#!/bin/sh\necho impostor\n");
  set_mode(impostor, 0755);

  struct Row {
    fs::path program;
    const char* when;
    const char* expected_out;
    int expected_exit;
  };
  const std::vector<Row> rows = {
      {script, "after", "script checked\n", 0},
      {elf, "after", "checked\n", 0},
      {script, "before", "refused: replaced while it was checked\n", 3},
      {elf, "before", "refused: replaced while it was checked\n", 3},
  };
  for (const Row& row : rows) {
    const fs::path link = temp.path() / "link";
    fs::remove(link);
    fs::create_symlink(row.program, link);
    os::Command command = harness::child_role_command("os_trust_run_checked");
    command.args = {link.string(), impostor.string(), row.when};
    const os::ProcessResult result = os::run_process(command);
    const std::string label = row.program.filename().string() + " swapped " + row.when +
                              " the check; stderr: " + std::string(result.err.view());
    harness::check_eq(std::string(result.out.view()), std::string(row.expected_out), label);
    harness::check_eq(result.exit_code, std::optional<std::int32_t>(row.expected_exit), label);
  }
}

const harness::Registration tests{
    harness::test("os::trust::checks_file_and_directories", trust_checks_file_and_directories),
    harness::test("os::trust::file_replaced_under_its_path_is_refused",
                  trust_file_replaced_under_its_path_is_refused),
    harness::test("os::trust::swapped_link_runs_the_checked_file_or_nothing",
                  trust_swapped_link_runs_the_checked_file_or_nothing),
};

}  // namespace
