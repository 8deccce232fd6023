// The final path of a file: a name that opens it, links followed, one name however the path is
// spelled, and absent where nothing can be named.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/final_path.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void names_one_file_one_way() {
  const os::TempDir dir;
  const fs::path sub = dir.path() / "sub";
  os::create_directories(sub);
  const fs::path file = sub / "quorl.exe";
  os::write_file(file, "binary");

  const std::optional<fs::path> name = os::final_path(file);
  harness::check(name.has_value(), "an existing file has a final path");
  if (!name) return;
  // (std::filesystem does not count every verbatim Windows form as absolute: the test is
  // that the name opens the file.)
  harness::check_eq(os::read_file(*name), std::string("binary"), "the final path opens the file");
  harness::check_eq(name->filename().string(), std::string("quorl.exe"), "the file's own name");
  harness::check(os::final_path(*name) == name, "a final path is its own final path");

  // Links may be refused (Windows without the privilege); their rows are skipped then.
  std::error_code link_error;
  const fs::path file_link = dir.path() / "link.exe";
  fs::create_symlink(file, file_link, link_error);
  const fs::path dir_link = dir.path() / "sub_link";
  if (!link_error) fs::create_directory_symlink(sub, dir_link, link_error);

  struct Row {
    std::string_view what;
    fs::path path;
    bool needs_links = false;
  };
  const Row rows[] = {
      {"through a parent directory", sub / ".." / "sub" / "quorl.exe"},
      {"with a doubled separator", fs::path(sub) += "//quorl.exe"},
      {"through a current directory", sub / "." / "quorl.exe"},
      {"through a link to the file", file_link, true},
      {"through a link to its directory", dir_link / "quorl.exe", true},
  };
  for (const Row& row : rows) {
    if (row.needs_links && link_error) continue;
    harness::check(os::final_path(row.path) == name, row.what);
  }
  harness::check(os::final_path(".") == os::final_path(fs::current_path()),
                 "a relative path is taken against the current directory");
  harness::check(os::final_path(sub / "") == os::final_path(sub), "a trailing separator");
}

void is_absent_where_nothing_is_named() {
  const os::TempDir dir;
  const fs::path file = dir.path() / "file";
  os::write_file(file, "x");
  std::string zero_cut = file.string();
  zero_cut.push_back('\0');
  zero_cut += "junk";

  struct Row {
    std::string_view what;
    fs::path path;
  };
  const Row rows[] = {
      {"a missing file", dir.path() / "missing"},
      {"a file in a missing directory", dir.path() / "missing" / "file"},
      {"a path through a file", file / "x"},
      {"a path cut short by a zero", fs::path(zero_cut)},
  };
  for (const Row& row : rows) {
    harness::check(!os::final_path(row.path).has_value(), row.what);
  }
}

const harness::Registration tests{
    harness::test("final_path::names_one_file_one_way", names_one_file_one_way),
    harness::test("final_path::is_absent_where_nothing_is_named", is_absent_where_nothing_is_named),
};

}  // namespace
