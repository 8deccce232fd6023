// Whole reads and writes, written once over the platform's read_some() and write_some().
#include <algorithm>

#include "os/error.hpp"
#include "os/handle.hpp"

namespace os {

std::string read_all(const UniqueHandle& handle, std::size_t max_bytes, std::string_view what) {
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    // One byte more than allowed is enough to tell a file that is too long (and never
    // overflows, whatever the limit).
    const std::size_t room = std::min(sizeof buffer - 1, max_bytes - content.size()) + 1;
    const std::size_t got = read_some(handle, buffer, room, what);
    if (got == 0) return content;
    if (got > max_bytes - content.size()) {
      throw Error::too_large(std::string(what) + " (longer than " + std::to_string(max_bytes) +
                             " bytes)");
    }
    content.append(buffer, got);
  }
}

void write_all(const UniqueHandle& handle, std::string_view bytes, std::string_view what) {
  // EFBIG past a file size limit (SIGXFSZ must not end the process first), ENOSPC on a
  // full disk, EDQUOT past a quota: the error says which.
  if (!write_all_signal_safe(handle.get(), bytes.data(), bytes.size())) throw Error::last(what);
}

}  // namespace os
