// Open directories against links, FIFOs and devices: nothing is followed, nothing blocks,
// nothing outside is touched; new entries are private to their owner.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The kind of the os::Error that `op` throws; absent when it returns.
template <class Op>
std::optional<os::ErrorKind> error_kind_of(Op op) {
  try {
    op();
  } catch (const os::Error& error) {
    return error.kind();
  }
  return std::nullopt;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  harness::check(::lstat(path.c_str(), &st) == 0, "lstat " + path.string());
  return st.st_mode & 07777;
}

void dir_follows_no_link_inside() {
  os::TempDir temp;
  os::TempDir outside;
  os::write_file(outside.path() / "precious", "precious");
  const fs::path inside = temp.path() / "in";
  fs::create_directories(inside);
  fs::create_symlink(outside.path(), inside / "dir_link");
  fs::create_symlink(outside.path() / "precious", inside / "file_link");
  fs::create_symlink(outside.path() / "nothing", inside / "dangling");
  fs::create_symlink("/dev/zero", inside / "zero");
  harness::check(::mkfifo((inside / "fifo").c_str(), 0600) == 0, "mkfifo");

  const os::Dir dir = os::Dir::open(inside);
  struct Row {
    const char* name;
    std::optional<os::ErrorKind> open_dir;        // error kind of open_dir(refuse)
    std::optional<os::ErrorKind> read_refusing;   // error kind of read_file(refuse)
    std::optional<os::ErrorKind> read_following;  // error kind of read_file(follow)
    std::optional<os::ErrorKind> open_or_create;  // error kind of open_or_create
  };
  using enum os::ErrorKind;
  constexpr std::nullopt_t none = std::nullopt;
  const std::vector<Row> rows = {
      {"dir_link", filesystem_loop, filesystem_loop, invalid_input, filesystem_loop},
      {"file_link", filesystem_loop, filesystem_loop, none, filesystem_loop},
      {"dangling", filesystem_loop, filesystem_loop, none, filesystem_loop},
      {"zero", filesystem_loop, filesystem_loop, invalid_input, filesystem_loop},
      {"fifo", not_a_directory, invalid_input, invalid_input, invalid_input},
  };
  for (const Row& row : rows) {
    harness::check_eq(error_kind_of([&] { dir.open_dir(row.name, os::Links::refuse); }),
                      row.open_dir, std::string(row.name) + ": open_dir");
    harness::check_eq(error_kind_of([&] { dir.read_file(row.name, 100, os::Links::refuse); }),
                      row.read_refusing, std::string(row.name) + ": read, links refused");
    harness::check_eq(error_kind_of([&] { dir.read_file(row.name, 100, os::Links::follow); }),
                      row.read_following, std::string(row.name) + ": read, links followed");
    harness::check_eq(error_kind_of([&] { dir.open_or_create(row.name); }), row.open_or_create,
                      std::string(row.name) + ": open_or_create");
  }
  harness::check(dir.open_dir("dir_link", os::Links::follow).path() == inside / "dir_link",
                 "a link is followed where allowed");
  harness::check(dir.facts("file_link")->kind == os::EntryKind::link, "facts see the link");
  harness::check(!fs::exists(outside.path() / "nothing"), "a dangling link creates nothing");

  // Renames and removals act on the links themselves.
  harness::check(
      dir.rename("file_link", dir, "moved_link", os::Replace::no) == os::RenameOutcome::moved,
      "a link is renamed as a link");
  harness::check(dir.remove_file("moved_link"), "a link is removed");
  dir.remove_tree("dir_link");
  os::Dir::open(temp.path()).remove_tree("in");
  harness::check_eq(os::read_file(outside.path() / "precious"), "precious", "outside untouched");
  harness::check(!fs::exists(inside), "the tree is gone");

  // By path, the registry reader follows links but refuses what is not a regular file.
  harness::check_eq(error_kind_of([&] { os::read_file_if_exists("/dev/zero", 100); }),
                    os::ErrorKind::invalid_input, "a device by path");
}

void dir_new_entries_are_private() {
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  dir.make_dir("sub");
  const os::NewFile file = dir.create_new(".t");
  { const os::UniqueHandle lock = dir.open_or_create("lock"); }
  harness::check_eq(mode_of(temp.path() / "sub"), 0700u, "a new directory");
  harness::check_eq(mode_of(temp.path() / file.name), 0600u, "a new file");
  harness::check_eq(mode_of(temp.path() / "lock"), 0600u, "a created file");
  // A scratch file is its owner's too, and has no name anyone could open it by.
  const os::ScratchFile scratch = dir.create_scratch();
  struct stat st {};
  harness::check(::fstat(scratch.writer.get(), &st) == 0, "fstat the scratch file");
  harness::check_eq(st.st_mode & 07777, 0600u, "a scratch file");
  harness::check_eq(st.st_nlink, nlink_t{0}, "names of the scratch file");
  fs::permissions(temp.path() / "sub", fs::perms::all);
  dir.open_dir("sub", os::Links::refuse).restrict_to_owner();
  harness::check_eq(mode_of(temp.path() / "sub"), 0700u, "restricted again");
}

// A file another process takes away (renames) while it is being read is absent, never
// an error, however the two interleave: the file is looked at before it is opened, and it
// may go in between.
void dir_file_taken_while_read_is_absent() {
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  os::write_file(temp.path() / "message", "body");
  const std::string here = (temp.path() / "message").string();
  const std::string away = (temp.path() / "taken").string();
  std::atomic<bool> done{false};
  std::thread taker([&] {
    while (!done) {
      std::rename(here.c_str(), away.c_str());
      std::rename(away.c_str(), here.c_str());
    }
  });
  std::string failure;
  int present = 0;
  for (int i = 0; i < 20000 && failure.empty(); ++i) {
    try {
      if (const std::optional<std::string> body = dir.read_file("message", 100)) {
        if (*body != "body") failure = "read " + *body;
        ++present;
      }
    } catch (const os::Error& error) {
      failure = error.what();
    }
  }
  done = true;
  taker.join();
  harness::check_eq(failure, std::string(), "every read");
  harness::check(present > 0, "the file was there at times");
}

const harness::Registration tests{
    harness::test("os::dir::follows_no_link_inside", dir_follows_no_link_inside),
    harness::test("os::dir::new_entries_are_private", dir_new_entries_are_private),
    harness::test("os::dir::file_taken_while_read_is_absent", dir_file_taken_while_read_is_absent),
};

}  // namespace
