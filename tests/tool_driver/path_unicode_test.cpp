// Paths to UTF-8 text and back.
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/path_text.hpp"
#include "tests/tool_driver/path_unicode.hpp"

namespace {

namespace fs = std::filesystem;

void path_text_round_trips_unicode() {
  const std::vector<std::string> texts = {
      "/tmp/inst", "C:\\Users\\x\\inst",
      "/tmp/caf\xC3\xA9/\xE6\x97\xA5\xE6\x9C\xAC",  // two- and three-byte sequences
      "/tmp/\xF0\x9F\x93\xAC",                      // outside the BMP: a surrogate pair on Windows
  };
  for (const std::string& text : texts) {
    harness::check_eq(driver::path_text(os::path_from_utf8(text)), text);
  }
  harness::check(os::path_from_utf8("caf\xC3\xA9").filename() == fs::path(u"caf\u00e9"),
                 "the text is read as UTF-8, not in a code page");
}

void path_text_replaces_what_is_not_unicode() {
  // Only a POSIX file name, a byte string, can hold bytes that are not UTF-8.
  if constexpr (std::is_same_v<fs::path::value_type, char>) {
    harness::check_eq(driver::path_text(fs::path("/tmp/bad\xFF\xFE")),
                      std::string("/tmp/bad\xEF\xBF\xBD\xEF\xBF\xBD"));
  }
}

const harness::Registration tests{
    harness::test("path_unicode::round_trips_unicode", path_text_round_trips_unicode),
    harness::test("path_unicode::replaces_what_is_not_unicode",
                  path_text_replaces_what_is_not_unicode),
};

}  // namespace
