// The calling thread's stack on Linux: glibc's backtrace().
#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "os/stack_trace.hpp"

namespace os {

std::string stack_trace() {
  void* frames[128];
  // glibc's unwinder; symbol names need the program to be linked with -rdynamic.
  const int n = ::backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> names(::backtrace_symbols(frames, n), &std::free);
  std::string text;
  for (int i = 0; i < n; ++i) {
    text += "  ";
    text += std::to_string(i);
    text += ": ";
    text += names ? names.get()[i] : "?";
    text += '\n';
  }
  return text;
}

}  // namespace os
