// Open directories: entries by name, exclusive new files, renames that say what happened,
// bounded reads.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when EntryKind grows. The "?" after it is reached only by a value outside the named ones.
std::string kind_name(os::EntryKind kind) {
  switch (kind) {
    case os::EntryKind::file:
      return "file";
    case os::EntryKind::directory:
      return "directory";
    case os::EntryKind::link:
      return "link";
    case os::EntryKind::other:
      return "other";
  }
  return "?";
}

// The entries of `dir` as "name:kind", sorted.
std::vector<std::string> listing(const os::Dir& dir) {
  std::vector<std::string> entries;
  for (const os::DirEntry& entry : dir.list()) {
    entries.push_back(entry.name + ":" + kind_name(entry.kind));
  }
  // A directory yields its entries in no promised order, so the strings are sorted before a test
  // compares them with a fixed list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The kind of the os::Error that `op` throws; absent when it returns.
template <class Op>
std::optional<os::ErrorKind> error_kind_of(Op op) {
  // Whatever op returns is discarded, so a directory opened inside it is closed again at once.
  // Only os::Error is turned into a kind; an exception of another type passes through to the
  // caller.
  try {
    op();
  } catch (const os::Error& error) {
    return error.kind();
  }
  return std::nullopt;
}

void dir_entries_by_name() {
  os::TempDir temp;
  const os::Dir top = os::Dir::open(temp.path());
  harness::check(top.make_dir("sub"), "a new directory is made");
  // The second call meets EEXIST on Linux, which make_dir turns into false; its other failures
  // throw.
  harness::check(!top.make_dir("sub"), "a taken name is reported, not an error");
  os::write_file(temp.path() / "file", "12345");

  // The comparison is exact, so it would also fail if "." or ".." were reported as entries.
  harness::check(listing(top) == std::vector<std::string>{"file:file", "sub:directory"},
                 "list names every entry with its kind");
  const std::optional<os::EntryFacts> facts = top.facts("file");
  // The optional is tested first because absent facts must fail the check, not be dereferenced.
  // The size is in bytes, 5 for "12345".
  harness::check(facts && facts->kind == os::EntryKind::file && facts->size == 5,
                 "facts of a file: kind and size");
  harness::check(!top.facts("missing"), "no facts for a missing name");

  const os::Dir sub = top.open_dir("sub", os::Links::refuse);
  harness::check(sub.path() == temp.path() / "sub", "an inner directory knows its path");
  harness::check(!top.open_dir_if_exists("missing", os::Links::refuse), "missing: absent");
  harness::check_eq(error_kind_of([&] { top.open_dir("file", os::Links::refuse); }),
                    os::ErrorKind::not_a_directory, "a file is not a directory");
  // The same missing name as above: open_dir throws not_found where open_dir_if_exists returns an
  // absent value.
  harness::check_eq(error_kind_of([&] { top.open_dir("missing", os::Links::refuse); }),
                    os::ErrorKind::not_found);
  harness::check(!os::Dir::open_if_exists(temp.path() / "missing"), "no directory: absent");
}

void dir_reads_regular_files_within_a_limit() {
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  os::write_file(temp.path() / "small", "hello");
  os::write_file(temp.path() / "empty", "");
  os::create_directories(temp.path() / "subdir");
  struct Row {
    const char* name;
    std::size_t limit;
    std::optional<std::string> content;       // absent: no file
    std::optional<os::ErrorKind> error_kind;  // absent when it reads
  };
  // The limit is inclusive: the 5 bytes of "hello" read at limit 5 and are refused, not cut short,
  // at limit 4. A missing name has neither content nor error, while a directory is an error
  // because something other than a regular file has the name.
  const std::vector<Row> rows = {
      {"small", 5, "hello", std::nullopt},
      {"small", 100, "hello", std::nullopt},
      {"small", 4, {}, os::ErrorKind::file_too_large},
      {"empty", 0, "", std::nullopt},
      {"missing", 10, {}, std::nullopt},
      {"subdir", 10, {}, os::ErrorKind::invalid_input},
  };
  for (const Row& row : rows) {
    // Declared afresh for each row and outside the lambda, so no content carries over from the row
    // before and the result outlives the call.
    std::optional<std::string> got;
    const std::optional<os::ErrorKind> kind =
        error_kind_of([&] { got = dir.read_file(row.name, row.limit); });
    const std::string label = std::string(row.name) + " within " + std::to_string(row.limit);
    harness::check_eq(kind, row.error_kind, label);
    // Content counts only when nothing was thrown. For "missing" both sides are absent optionals,
    // which compare equal, whereas "empty" must give a present, empty string.
    if (!kind) harness::check(got == row.content, label);
  }
  harness::check(os::read_file_if_exists(temp.path() / "small", 10) == std::string("hello"),
                 "by path");
  // Here the parent directory is missing as well, and that too counts as absence, not as an error.
  harness::check(!os::read_file_if_exists(temp.path() / "missing" / "x", 10),
                 "by path, missing directory: absent");
  harness::check_eq(error_kind_of([&] { os::read_file(temp.path() / "small", 4); }),
                    os::ErrorKind::file_too_large, "by path, past the limit");
  harness::check_eq(os::read_file(temp.path() / "small", 5), "hello", "by path, at the limit");
}

void dir_new_files_are_exclusive_and_unpredictable() {
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    os::NewFile file = dir.create_new(".tmp-");
    // The prefix ".tmp-" has 5 characters and the generated part 12, so each name is 17 long. A
    // change to the length of the generated part must be matched here.
    harness::check(file.name.starts_with(".tmp-") && file.name.size() == 5 + 12, file.name);
    // insert().second is false for a name already in the set, so a repeat fails at once. The set
    // also supplies the count expected of the listing below.
    harness::check(names.insert(file.name).second, "every name is new: " + file.name);
    os::write_all(file.handle, "x", "write");
    // What create_new gives may be flushed to the device (Windows: it is open for
    // writing, as FlushFileBuffers needs).
    os::flush_to_disk(file.handle, "flush");
  }
  dir.flush();
  harness::check_eq(dir.list().size(), names.size(), "every file exists");

  // open_or_create neither truncates nor fails on an existing file.
  os::write_file(temp.path() / "keep", "kept");
  { const os::UniqueHandle kept = dir.open_or_create("keep"); }
  harness::check_eq(os::read_file(temp.path() / "keep"), "kept", "an existing file is kept");
  { const os::UniqueHandle made = dir.open_or_create("made"); }
  harness::check(dir.facts("made").has_value(), "a missing file is created");
}

// Scratch files: what goes in through one handle comes out through the other, each at a
// position of its own, and nothing is left in the directory once both are closed.
void dir_scratch_files_read_on_and_leave_nothing() {
  os::TempDir temp;
  const os::Dir dir = os::Dir::open(temp.path());
  {
    // The inner block closes both pairs of handles before the directory is listed; the promise
    // that nothing is left holds only from then on.
    os::ScratchFile first = dir.create_scratch();
    const os::ScratchFile second = dir.create_scratch();
    os::write_all(first.writer, "abc", "write");
    harness::check_eq(os::read_all(first.reader, 100, "read"), "abc", "read what was written");
    harness::check_eq(os::read_all(second.reader, 100, "read"), "", "each file is its own");
    os::write_all(first.writer, "def", "write");
    // After "abc" writer and reader each stand at offset 3. Writing "def" moves only the writer,
    // to 6, so the reader gets bytes 3 to 5. With one shared position it would start at 6 and read
    // nothing.
    harness::check_eq(os::read_all(first.reader, 100, "read"), "def",
                      "reading goes on from where it stopped");
    harness::check_eq(os::read_all(first.reader, 100, "read"), "", "and ends at the end");
    first.reader.reset();
    os::write_all(first.writer, "ghi", "write after the reader closed");
  }
  std::string left;
  for (const os::DirEntry& entry : dir.list())
    left += " " + entry.name;
  harness::check(left.empty(), "nothing is left; left:" + left);
}

void dir_rename_says_what_happened() {
  os::TempDir temp;
  const os::Dir top = os::Dir::open(temp.path());
  top.make_dir("other");
  // Closed before the end: Windows keeps the name of a removed directory while it is open.
  std::optional<os::Dir> other = top.open_dir("other", os::Links::refuse);
  os::write_file(temp.path() / "a", "A");
  os::write_file(temp.path() / "b", "B");
  struct Row {
    const char* from;
    const char* to;
    os::Replace replace;
    os::RenameOutcome outcome;
  };
  // The rows run in order on the same files, so they cannot be rearranged. The first leaves "a" in
  // place, the second moves it to "c", the third finds "a" gone and must report that although "c"
  // exists, and the fourth puts "c" over "b".
  const std::vector<Row> rows = {
      {"a", "b", os::Replace::no, os::RenameOutcome::target_exists},
      {"a", "c", os::Replace::no, os::RenameOutcome::moved},
      {"a", "c", os::Replace::no, os::RenameOutcome::source_missing},
      {"c", "b", os::Replace::yes, os::RenameOutcome::moved},
  };
  for (const Row& row : rows) {
    harness::check(top.rename(row.from, top, row.to, row.replace) == row.outcome,
                   std::string(row.from) + " -> " + row.to);
  }
  // The "A" written to "a" has travelled through "c" to "b", so the old "B" is gone.
  harness::check_eq(os::read_file(temp.path() / "b"), "A", "the replacing file won");
  harness::check(top.rename("b", *other, "b", os::Replace::no) == os::RenameOutcome::moved,
                 "into another directory");
  other.reset();
  harness::check_eq(os::read_file(temp.path() / "other" / "b"), "A");

  // A directory with entries is never replaced.
  top.make_dir("full");
  os::write_file(temp.path() / "full" / "x", "x");
  top.make_dir("new");
  // The refused rename must leave "new" where it was, since its removal is checked further down.
  harness::check(
      top.rename("new", top, "full", os::Replace::no) == os::RenameOutcome::target_exists,
      "a directory onto one with entries");

  top.remove_tree("full");
  // Windows removes a directory only once nobody has it open.
  other.reset();
  top.remove_tree("other");
  // There is no result to check: the call passes by not throwing for a name that does not exist.
  top.remove_tree("missing");
  harness::check(top.remove_dir("new"), "an empty directory is removed");
  harness::check(!top.remove_dir("new"), "removing it again is reported");
  harness::check(!top.remove_file("missing"), "removing nothing is reported");
  std::string left;
  for (const os::DirEntry& entry : top.list())
    left += " " + entry.name;
  // By now "b" went with the tree of "other", "x" with "full", and "new" by remove_dir, so a name
  // still listed is a leftover of one of the steps above.
  harness::check(left.empty(), "everything is gone; left:" + left);
}

// The test functions are local to this file through the unnamed namespace, so a new one has to be
// listed here to be run.
const harness::Registration tests{
    harness::test("os::dir::entries_by_name", dir_entries_by_name),
    harness::test("os::dir::reads_regular_files_within_a_limit",
                  dir_reads_regular_files_within_a_limit),
    harness::test("os::dir::new_files_are_exclusive_and_unpredictable",
                  dir_new_files_are_exclusive_and_unpredictable),
    harness::test("os::dir::scratch_files_read_on_and_leave_nothing",
                  dir_scratch_files_read_on_and_leave_nothing),
    harness::test("os::dir::rename_says_what_happened", dir_rename_says_what_happened),
};

}  // namespace
