// Whole-file operations.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void file_write_read_copy() {
  os::TempDir dir;
  const fs::path a = dir.path() / "a";
  os::write_file(a, "first, longer text");
  os::write_file(a, "second");
  harness::check_eq(os::read_file(a), std::string("second"), "a write replaces the file whole");

  fs::permissions(a, fs::perms::owner_all);
  const fs::path b = dir.path() / "b";
  os::write_file(b, "old contents that are longer");
  fs::permissions(b, fs::perms::owner_read | fs::perms::owner_write);
  os::copy_file(a, b);
  harness::check_eq(os::read_file(b), std::string("second"), "a copy replaces the target");
  harness::check(fs::status(b).permissions() == fs::status(a).permissions(),
                 "the copy takes the source's permissions");

  os::create_directories(dir.path() / "x" / "y");
  os::create_directories(dir.path() / "x" / "y");
  harness::check(os::exists(dir.path() / "x" / "y"), "directories with parents, twice");
  harness::check(!os::exists(dir.path() / "missing"), "!os::exists(missing)");
}

void file_errors_name_the_os_error() {
  os::TempDir dir;
  struct Row {
    const char* what;
    void (*op)(const fs::path&);
    const char* kind;
  };
  const Row table[] = {
      {"copy into a missing directory",
       [](const fs::path& d) { os::copy_file(d / "src", d / "missing" / "dst"); }, "NotFound"},
      {"copy a missing file", [](const fs::path& d) { os::copy_file(d / "nope", d / "dst"); },
       "NotFound"},
      {"write into a missing directory",
       [](const fs::path& d) { os::write_file(d / "missing" / "f", "x"); }, "NotFound"},
      {"directories under a file",
       [](const fs::path& d) { os::create_directories(d / "src" / "sub"); }, "NotADirectory"},
      {"replace with a missing file",
       [](const fs::path& d) { os::replace_file(d / "nope", d / "dst"); }, "NotFound"},
  };
  os::write_file(dir.path() / "src", "x");
  for (const Row& row : table) {
    std::string kind = "(no error)";
    try {
      row.op(dir.path());
    } catch (const os::Error& e) {
      kind = std::string(e.kind());
    }
    harness::check_eq(kind, std::string(row.kind), row.what);
  }
}

void file_replace_while_a_reader_has_it_open() {
  os::TempDir dir;
  const fs::path record = dir.path() / "record";
  const fs::path fresh = dir.path() / ".record.tmp";
  os::write_file(record, "old");
  os::write_file(fresh, "new");

  // A reader has the old file open for a moment while it is replaced.
  auto reader = std::make_unique<std::ifstream>(record, std::ios::binary);
  harness::check(reader->is_open(), "the reader opens the old file");
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reader.reset();
  });
  std::string failure;
  try {
    os::replace_file(fresh, record);
  } catch (const os::Error& e) {
    failure = e.debug();
  }
  closer.join();
  harness::check(failure.empty(), "the replacement waits for the reader: " + failure);
  harness::check_eq(os::read_file(record), std::string("new"), "the new file takes the place");
  harness::check(!os::exists(fresh), "the new file's old name is gone");

  os::write_file(fresh, "newer");
  os::replace_file(fresh, record);
  harness::check_eq(os::read_file(record), std::string("newer"), "nobody reading");
}

const harness::Registration tests{
    harness::test("file::write_read_copy", file_write_read_copy),
    harness::test("file::errors_name_the_os_error", file_errors_name_the_os_error),
    harness::test("file::replace_while_a_reader_has_it_open",
                  file_replace_while_a_reader_has_it_open),
};

}  // namespace
