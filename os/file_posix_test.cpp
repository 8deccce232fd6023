// Whole-file reads where POSIX has more to offer than a file: links and FIFOs; and
// whether something exists where a directory on the way may not be searched.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// A directory holding "file" ("contents"), "link" to it, "dangling" to nothing and
// "fifo". Nobody ever opens the FIFO for writing: a call that waited for a writer hangs.
os::TempDir links_and_a_fifo() {
  os::TempDir dir;
  const fs::path d = dir.path();
  os::write_file(d / "file", "contents");
  fs::create_symlink(d / "file", d / "link");
  fs::create_symlink(d / "missing", d / "dangling");
  if (::mkfifo((d / "fifo").c_str(), 0600) != 0) throw os::Error::last("mkfifo");
  return dir;
}

void file_reads_through_links_and_refuses_fifos() {
  const os::TempDir dir = links_and_a_fifo();
  const fs::path d = dir.path();

  struct Row {
    const char* what;
    fs::path path;
    std::string outcome;
  };
  const Row rows[] = {
      {"a link to a file", d / "link", "text:contents"},
      {"a link to nothing", d / "dangling", "absent"},
      {"a FIFO", d / "fifo", "error:InvalidInput"},
  };
  for (const Row& row : rows) {
    std::string outcome;
    try {
      const std::optional<std::string> text = os::read_file_if_exists(row.path);
      outcome = text ? "text:" + *text : "absent";
    } catch (const os::Error& e) {
      outcome = "error:" + std::string(os::error_kind_name(e.kind()));
    }
    harness::check_eq(outcome, row.outcome, row.what);
  }
}

void file_kind_of_links_and_fifos_which_stay() {
  const os::TempDir dir = links_and_a_fifo();
  const fs::path d = dir.path();
  struct Row {
    const char* name;
    os::EntryKind kind;
  };
  const Row rows[] = {
      {"link", os::EntryKind::link},
      {"dangling", os::EntryKind::link},
      {"fifo", os::EntryKind::other},
  };
  for (const Row& row : rows) {
    harness::check(os::entry_kind(d / row.name) == row.kind, row.name);
    // Never removed, and a link's target is left alone too.
    harness::check(!os::remove_regular_file(d / row.name), row.name);
    harness::check(os::entry_kind(d / row.name) == row.kind, row.name);
  }
  harness::check_eq(os::read_file(d / "file"), std::string("contents"));
}

/// Writes one line per path argument: what os::exists() answers for it, "absent",
/// "present" or "error:<kind>".
int print_exists_answers(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string answer;
    try {
      answer = os::exists(argv[i]) ? "present" : "absent";
    } catch (const os::Error& error) {
      answer = "error:" + std::string(os::error_kind_name(error.kind()));
    }
    std::printf("%s\n", answer.c_str());
  }
  return 0;
}
const harness::ChildRole exists_role{"file_print_exists_answers", print_exists_answers};

void exists_tells_absent_from_unknown() {
  os::TempDir dir;
  const fs::path d = dir.path();
  os::write_file(d / "file", "x");
  fs::create_symlink(d / "missing", d / "dangling");
  fs::create_directory(d / "locked");
  os::write_file(d / "locked" / "inside", "x");
  // No one but root may search it: what it holds can be neither found nor ruled out.
  fs::permissions(d / "locked", fs::perms::none);

  struct Row {
    const char* what;
    fs::path path;
    const char* answer;
  };
  const Row rows[] = {
      {"a file", d / "file", "present"},
      {"a missing name", d / "missing", "absent"},
      {"a link to nothing", d / "dangling", "absent"},
      {"a path through a file", d / "file" / "x", "absent"},
      {"an entry of a directory that may not be searched", d / "locked" / "inside",
       "error:PermissionDenied"},
      {"a missing name in that directory", d / "locked" / "missing", "error:PermissionDenied"},
  };
  // Root searches every directory: the child then runs as the unprivileged user nobody.
  os::Command cmd = harness::child_role_command("file_print_exists_answers");
  if (::geteuid() == 0) {
    cmd.args = {"--reuid=65534", "--regid=65534", "--clear-groups", cmd.program.string()};
    cmd.program = "/usr/bin/setpriv";
  }
  for (const Row& row : rows) {
    cmd.args.push_back(row.path.string());
  }
  const os::ProcessResult result = os::run_process(cmd);
  fs::permissions(d / "locked", fs::perms::owner_all);
  harness::check_eq(result.exit_code, std::optional<std::int32_t>(0), result.err.str());
  std::string expected;
  for (const Row& row : rows) {
    expected += std::string(row.answer) + "\n";
  }
  harness::check_eq(result.out.str(), expected, "answers, one a line, for each row in order");
}

const harness::Registration tests{
    harness::test("file::kind_of_links_and_fifos_which_stay",
                  file_kind_of_links_and_fifos_which_stay),
    harness::test("file::reads_through_links_and_refuses_fifos",
                  file_reads_through_links_and_refuses_fifos),
    harness::test("file::exists_tells_absent_from_unknown", exists_tells_absent_from_unknown),
};

}  // namespace
