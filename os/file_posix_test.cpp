// Whole-file reads where POSIX has more to offer than a file: links and FIFOs.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void file_reads_through_links_and_refuses_fifos() {
  os::TempDir dir;
  const fs::path d = dir.path();
  os::write_file(d / "file", "contents");
  fs::create_symlink(d / "file", d / "link");
  fs::create_symlink(d / "missing", d / "dangling");
  // Nobody ever opens the FIFO for writing: a read that waited for a writer would hang.
  if (::mkfifo((d / "fifo").c_str(), 0600) != 0) throw os::Error::last("mkfifo");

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
      outcome = "error:" + std::string(e.kind());
    }
    harness::check_eq(outcome, row.outcome, row.what);
  }
}

void file_kind_of_links_and_fifos_which_stay() {
  os::TempDir dir;
  const fs::path d = dir.path();
  os::write_file(d / "file", "contents");
  fs::create_symlink(d / "file", d / "link");
  fs::create_symlink(d / "missing", d / "dangling");
  if (::mkfifo((d / "fifo").c_str(), 0600) != 0) throw os::Error::last("mkfifo");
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

const harness::Registration tests{
    harness::test("file::kind_of_links_and_fifos_which_stay",
                  file_kind_of_links_and_fifos_which_stay),
    harness::test("file::reads_through_links_and_refuses_fifos",
                  file_reads_through_links_and_refuses_fifos),
};

}  // namespace
