// Crash hooks on Linux: signal handlers, alternate signal stacks, exit_group.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "os/crash_hooks.hpp"

namespace os {
namespace {

struct FatalSignal {
  int number;
  const char* name;
};

constexpr FatalSignal fatal_signals[] = {
    {SIGSEGV, "segmentation fault"}, {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},           {SIGFPE, "floating-point exception"},
    {SIGILL, "illegal instruction"},
};
constexpr std::size_t signal_count = std::size(fatal_signals);

struct sigaction previous[signal_count];
/// "signal 11 (segmentation fault)" per signal, written before any handler can run.
char descriptions[signal_count][64];
/// The callback of the installed hooks.
CrashCallback crash_callback = nullptr;

void on_signal(int number) {
  for (std::size_t i = 0; i < signal_count; ++i) {
    if (fatal_signals[i].number == number && crash_callback) crash_callback(descriptions[i]);
  }
  // The crash takes its own course: the default action, as if no handler had been here.
  // The signal stays blocked until this handler returns, and is then delivered again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(number, &dfl, nullptr);
  ::raise(number);
}

/// The calling thread's alternate signal stack and the one it replaced.
struct AltStack {
  std::unique_ptr<char[]> memory;
  stack_t replaced{};
  bool active = false;
};
thread_local AltStack alt_stack;
constexpr std::size_t alt_stack_size = 64 * 1024;

}  // namespace

void install_crash_hooks(CrashCallback callback) noexcept {
  crash_callback = callback;
  for (std::size_t i = 0; i < signal_count; ++i) {
    std::snprintf(descriptions[i], sizeof descriptions[i], "signal %d (%s)",
                  fatal_signals[i].number, fatal_signals[i].name);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    // On the thread's alternate stack where it has one, so a stack overflow is reported.
    action.sa_flags = SA_ONSTACK;
    ::sigaction(fatal_signals[i].number, &action, &previous[i]);
  }
}

void remove_crash_hooks() noexcept {
  for (std::size_t i = 0; i < signal_count; ++i)
    ::sigaction(fatal_signals[i].number, &previous[i], nullptr);
}

bool hook_quick_exit(void (*handler)()) noexcept {
  return std::at_quick_exit(handler) == 0;
}

void prepare_crash_stack() noexcept {
  if (alt_stack.active) return;
  alt_stack.memory.reset(new (std::nothrow) char[alt_stack_size]);
  if (!alt_stack.memory) return;
  stack_t stack{};
  stack.ss_sp = alt_stack.memory.get();
  stack.ss_size = alt_stack_size;
  // Without it a handler for a stack overflow would need the very stack that overflowed.
  if (::sigaltstack(&stack, &alt_stack.replaced) == 0) {
    alt_stack.active = true;
  } else {
    alt_stack.memory.reset();
  }
}

void release_crash_stack() noexcept {
  if (!alt_stack.active) return;
  if (alt_stack.replaced.ss_flags & SS_DISABLE) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
  } else {
    ::sigaltstack(&alt_stack.replaced, nullptr);
  }
  alt_stack.memory.reset();
  alt_stack.active = false;
}

NativeHandle stream_handle(std::FILE* file) noexcept {
  return file ? ::fileno(file) : invalid_handle();
}

void pause_signal_safe() noexcept {
  const timespec millisecond{0, 1000 * 1000};
  // nanosleep is async-signal-safe; std::this_thread::sleep_for promises nothing there.
  ::nanosleep(&millisecond, nullptr);
}

void end_process_now(int status) noexcept {
  // The exit_group system call itself: no exit handlers or destructors, which would run
  // into the crashed state, and no hooks a sanitizer runtime puts on _exit (ThreadSanitizer
  // checks for unjoined threads there and would replace the status with its own).
  ::syscall(SYS_exit_group, status);
  ::_exit(status);
}

}  // namespace os
