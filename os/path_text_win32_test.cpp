// Windows names are UTF-16 and may hold a lone surrogate, which has no UTF-8 form.
#include <filesystem>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"
#include "os/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

/// "text:" and the exact text of `path`, or "error:" and the kind of the os::Error.
std::string exact_text(const fs::path& path) {
  try {
    return "text:" + os::path_to_utf8(path);
  } catch (const os::Error& e) {
    return "error:" + std::string(os::error_kind_name(e.kind()));
  }
}

/// "path:" and the UTF-8 text of the path made from `text`, or "error:" and the kind.
std::string path_of(std::string_view text) {
  try {
    return "path:" + os::path_to_utf8(os::path_from_utf8(text));
  } catch (const os::Error& e) {
    return "error:" + std::string(os::error_kind_name(e.kind()));
  }
}

void path_text_refuses_or_replaces_lone_surrogates() {
  struct Row {
    std::wstring_view name;
    std::string exact;
    std::string lossy;
  };
  const Row rows[] = {
      {L"plain", "text:plain", "plain"},
      {L"caf\u00E9 \U0001F600", "text:caf\xC3\xA9 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {L"C:\\dir\\file", "text:C:\\dir\\file", "C:\\dir\\file"},
      {L"high \xD800 alone", "error:InvalidData", "high \xEF\xBF\xBD alone"},
      {L"low \xDC00 alone", "error:InvalidData", "low \xEF\xBF\xBD alone"},
      {L"reversed \xDC00\xD800", "error:InvalidData", "reversed \xEF\xBF\xBD\xEF\xBF\xBD"},
      {L"at the end \xD83D", "error:InvalidData", "at the end \xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    const fs::path path{std::wstring(row.name)};
    harness::check_eq(exact_text(path), row.exact, row.lossy);
    harness::check_eq(os::path_to_utf8_lossy(path), row.lossy, "text for messages");
  }

  struct TextRow {
    std::string_view text;
    std::string path;
  };
  const TextRow texts[] = {
      {"caf\xC3\xA9", "path:caf\xC3\xA9"},
      {"latin1 caf\xE9", "error:InvalidData"},
      {"stray \x80", "error:InvalidData"},
      // A surrogate encoded on its own is not UTF-8 either.
      {"encoded \xED\xA0\x80", "error:InvalidData"},
      {"overlong \xC0\xAF", "error:InvalidData"},
  };
  for (const TextRow& row : texts) {
    harness::check_eq(path_of(row.text), row.path, row.text);
  }
}

void path_text_lone_surrogate_files_are_still_files() {
  // NTFS takes such a name, and os reads and writes the file by it; an error message about
  // it shows U+FFFD in its place. (Wine, which keeps names as UTF-8, refuses the name.)
  os::TempDir dir;
  const fs::path odd = dir.path() / std::wstring(L"odd \xD800 name");
  const std::string shown = "odd \xEF\xBF\xBD name";
  try {
    os::write_file(odd, "held");
  } catch (const os::Error& e) {
    harness::check(std::string(e.what()).find(shown) != std::string::npos,
                   std::string("the refusal shows the name: ") + e.what());
    return;
  }
  harness::check_eq(os::read_file(odd), std::string("held"), "read back by its native name");
  try {
    os::read_file(odd / "x");
    harness::fail("read a file under a file");
  } catch (const os::Error& e) {
    harness::check(std::string(e.what()).find(shown) != std::string::npos,
                   std::string("the message shows the name: ") + e.what());
  }
}

const harness::Registration tests{
    harness::test("path_text::refuses_or_replaces_lone_surrogates",
                  path_text_refuses_or_replaces_lone_surrogates),
    harness::test("path_text::lone_surrogate_files_are_still_files",
                  path_text_lone_surrogate_files_are_still_files),
};

}  // namespace
