// Whole-file operations.
#include <sys/stat.h>

#include <filesystem>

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

const harness::Registration tests{
    harness::test("file::write_read_copy", file_write_read_copy),
    harness::test("file::errors_name_the_os_error", file_errors_name_the_os_error),
};

}  // namespace
