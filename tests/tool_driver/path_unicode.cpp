#include "tests/tool_driver/path_unicode.hpp"

#include "os/path_text.hpp"
#include "os/utf8.hpp"

namespace driver {

std::string path_text(const std::filesystem::path& path) {
  // On POSIX a name may hold bytes that are not UTF-8; what the tool is told must be text.
  return os::decode_utf8_lossy(os::path_to_utf8_lossy(path));
}

}  // namespace driver
