// The standard streams: a file is no console, and a stream switched to binary mode writes
// its bytes as they are (on Windows a text-mode stream would write "\r\n" for "\n").
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/console.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void a_file_is_no_terminal() {
  const os::TempDir dir;
  const fs::path path = dir.path() / "out";
  std::FILE* stream = std::fopen(path.string().c_str(), "w");
  harness::check(stream != nullptr, "open a file");
  if (!stream) return;
  harness::check(!os::is_terminal(stream), "a file is no terminal");
  std::fclose(stream);
}

void binary_mode_writes_bytes_unchanged() {
  const os::TempDir dir;
  struct Row {
    std::string_view what;
    os::ConsoleMode console;
  };
  const Row rows[] = {
      {"binary", os::ConsoleMode::binary},
      {"a file with consoles left in text mode", os::ConsoleMode::text},
  };
  for (const Row& row : rows) {
    const fs::path path = dir.path() / "out";
    // "w" without "b": a text-mode stream, as the C runtime starts the standard ones.
    std::FILE* stream = std::fopen(path.string().c_str(), "w");
    harness::check(stream != nullptr, "open a file");
    if (!stream) return;
    os::use_binary_mode(stream, row.console);
    std::fputs("a\nb\r\n", stream);
    std::fclose(stream);
    harness::check_eq(os::read_file(path), std::string("a\nb\r\n"), row.what);
  }
}

const harness::Registration tests{
    harness::test("console::a_file_is_no_terminal", a_file_is_no_terminal),
    harness::test("console::binary_mode_writes_bytes_unchanged",
                  binary_mode_writes_bytes_unchanged),
};

}  // namespace
