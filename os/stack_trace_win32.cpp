// The calling thread's stack on Windows: return addresses from CaptureStackBackTrace.
#include <windows.h>

#include <cstdio>

#include "os/stack_trace.hpp"

namespace os {

std::string stack_trace() {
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

}  // namespace os
