// Crash hooks on Windows: the unhandled-exception filter, the C runtime's SIGABRT (abort),
// stack guarantees, TerminateProcess.
#include <windows.h>

#include <io.h>

#include <csignal>
#include <cstdio>

#include "os/crash_hooks.hpp"

namespace os {
namespace {

LPTOP_LEVEL_EXCEPTION_FILTER previous_filter = nullptr;
void (*previous_abort)(int) = SIG_DFL;
/// "signal 22 (aborted)", written before the handler can run.
char abort_text[32];
/// The callback of the installed hooks.
CrashCallback crash_callback = nullptr;

const char* exception_name(DWORD code) noexcept {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "floating-point division by zero";
    default:
      return "unhandled exception";
  }
}

LONG WINAPI on_exception(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  // "exception 0xC0000005 (access violation)", without the C library's formatting.
  char what[96] = "exception 0x";
  std::size_t n = 12;
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4)
    what[n++] = hex[(code >> shift) & 0xf];
  what[n++] = ' ';
  what[n++] = '(';
  for (const char* name = exception_name(code); *name && n < sizeof what - 2; ++name)
    what[n++] = *name;
  what[n++] = ')';
  if (crash_callback) crash_callback(std::string_view(what, n));
  // The crash takes its own course: the process ends with the exception's code, as it
  // would have, but at once, without an error dialog or a debugger being started.
  end_process_now(static_cast<int>(code));
}

void on_abort(int) {
  if (crash_callback) crash_callback(abort_text);
  // Returning lets abort() end the process as it would have.
  std::signal(SIGABRT, SIG_DFL);
}

}  // namespace

void install_crash_hooks(CrashCallback callback) noexcept {
  crash_callback = callback;
  std::snprintf(abort_text, sizeof abort_text, "signal %d (aborted)", SIGABRT);
  previous_filter = ::SetUnhandledExceptionFilter(on_exception);
  previous_abort = std::signal(SIGABRT, on_abort);
}

void remove_crash_hooks() noexcept {
  ::SetUnhandledExceptionFilter(previous_filter);
  std::signal(SIGABRT, previous_abort == SIG_ERR ? SIG_DFL : previous_abort);
}

bool hook_quick_exit(void (*handler)()) noexcept {
  // MinGW's C runtime has no quick_exit: nothing can end the process by it.
  static_cast<void>(handler);
  return true;
}

void prepare_crash_stack() noexcept {
  // Stack kept back for the exception filter when the thread's stack overflows.
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
}

void release_crash_stack() noexcept {}

NativeHandle stream_handle(std::FILE* file) noexcept {
  if (!file) return invalid_handle();
  const int descriptor = ::_fileno(file);
  if (descriptor < 0) return invalid_handle();
  const auto handle = ::_get_osfhandle(descriptor);
  return handle == -1 ? invalid_handle() : reinterpret_cast<HANDLE>(handle);
}

void pause_signal_safe() noexcept {
  ::Sleep(1);
}

void end_process_now(int status) noexcept {
  // At once: no DLL notifications, no exit handlers, nothing that could wait on a lock
  // the crashed thread holds.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;)
    ::Sleep(INFINITE);
}

}  // namespace os
