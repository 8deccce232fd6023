// The stack of the calling thread as text, for failure reports.
//
// Error model: a stack the system cannot give is empty text; only std::bad_alloc is thrown.
#pragma once

#include <string>

namespace os {

/// The calling thread's stack, innermost frame first, one frame a line ("  0: ..."): on
/// Linux glibc's unwinder with symbol names where the program exports them (linked with
/// -rdynamic); on Windows return addresses only, since names would need dbghelp and debug
/// information. Empty when the system gives none. Allocates; not for a signal handler.
/// Thread-safe; throws std::bad_alloc only.
std::string stack_trace();

}  // namespace os
