// What a report of a crash needs from the system: handlers for what ends a process
// abnormally (a fatal signal on POSIX, an unhandled exception or abort on Windows), a
// stack of its own for a handler on a thread whose stack is used up, and the few calls a
// handler may make. Everything here that a handler calls is async-signal-safe: no
// allocation, no lock. Error model: nothing here throws or reports failure: a hook the system
// refuses is done without. The policy (what to report, when to end) belongs to the caller
// (harness/crash.cpp).
#pragma once

#include <cstdio>
#include <string_view>

#include "os/handle.hpp"

namespace os {

/// Called on the crashing thread with what ended the process ("signal 11 (segmentation
/// fault)", "exception 0xC0000005 (access violation)"), inside a signal handler or an
/// exception filter: it may only make async-signal-safe calls. When it returns, the crash
/// takes its own course (POSIX: the signal's default action; Windows: the process ends with
/// the exception's code, or abort() goes on).
using CrashCallback = void (*)(std::string_view what) noexcept;

/// Installs process-wide handlers that call `callback` for a fatal signal (SIGSEGV,
/// SIGABRT, SIGBUS, SIGFPE, SIGILL; on the thread's crash stack where it has one, see
/// CrashStack) or, on Windows, an unhandled exception and abort()'s SIGABRT.
/// remove_crash_hooks() puts back the handlers that were there before. One set at a time;
/// call from one thread, while no crash can be under way.
void install_crash_hooks(CrashCallback callback) noexcept;
void remove_crash_hooks() noexcept;

/// Registers `handler` to run when the process ends by quick_exit, for the life of the
/// process; returns whether it is registered. Where the C library has no quick_exit
/// (MinGW's), nothing can end the process so: nothing is registered, and true is returned.
bool hook_quick_exit(void (*handler)()) noexcept;

/// Lets a crash handler run on the calling thread even when its stack is used up: an
/// alternate signal stack (POSIX) or a stack guarantee (Windows). A thread that has one
/// already keeps it. release_crash_stack() gives the calling thread's back (POSIX; the
/// stack guarantee stays with its thread). Call both on the thread served.
void prepare_crash_stack() noexcept;
void release_crash_stack() noexcept;

/// The handle behind the C stream `file`, to write to without the C library (as
/// write_all_signal_safe() does); invalid_handle() when it has none. Does not block.
NativeHandle stream_handle(std::FILE* file) noexcept;

/// Sleeps for about a millisecond. Async-signal-safe.
void pause_signal_safe() noexcept;

/// Ends the process at once with `status`: no exit handlers, no destructors, no flushing,
/// nothing that could wait on a lock the crashed thread holds (and no hook a sanitizer
/// runtime puts on exit). Async-signal-safe.
[[noreturn]] void end_process_now(int status) noexcept;

}  // namespace os
