#include <windows.h>

#include <cstdio>

#include "harness/backtrace.hpp"
#include "harness/options.hpp"

namespace harness {

bool backtraces_enabled() {
  static const bool enabled = [] {
    auto v = process_env(env::backtrace);
    return v && *v != "0";
  }();
  return enabled;
}

std::string capture_backtrace() {
  void* frames[62];
  // Return addresses only: symbol lookup would need dbghelp and debug information.
  const USHORT n = ::CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string text;
  for (USHORT i = 0; i < n; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "  %u: %p\n", static_cast<unsigned>(i), frames[i]);
    text += line;
  }
  return text;
}

}  // namespace harness
