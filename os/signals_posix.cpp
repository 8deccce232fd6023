// Signals on POSIX: handlers that only record, so the program decides what happens next.
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "os/error.hpp"
#include "os/signals.hpp"

namespace os {
namespace {

// Written by the handler, read by the program: a lock-free atomic is safe in both.
std::atomic<int> requested_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The pipe that tells waits about the request: the handler writes one byte to it, which
// nobody ever reads, so its reading end stays readable. Set once before any handler is
// installed and never closed.
int request_pipe[2] = {-1, -1};

// When the recorded request came, on the monotonic clock in nanoseconds.
std::atomic<long long> requested_at{0};
static_assert(std::atomic<long long>::is_always_lock_free);

/// How long a repeat of the signal that came first counts as the same request. One
/// request often arrives twice within microseconds: `timeout`, for one, signals its child
/// and then the child's whole process group, the child included. A person who presses
/// Ctrl+C again to end a program that is slow to wind down does so later than this.
constexpr long long repeat_window_ns = 100'000'000;

long long monotonic_ns() noexcept {
  timespec now{};
  // clock_gettime is async-signal-safe.
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// Records `signal_number` as the stop request when it is the first; true then.
bool record_first(int signal_number) noexcept {
  const long long now = monotonic_ns();
  int none = 0;
  if (!requested_stop.compare_exchange_strong(none, signal_number)) return false;
  requested_at.store(now);
  return true;
}

/// A signal after the first: a repeat of the first within repeat_window_ns is the same
/// request and is let go; anything else ends the process as it normally would, so a
/// stuck program can still be stopped.
void after_first(int signal_number) noexcept {
  // At 0 the first is being recorded on another thread at this very moment.
  const long long first_at = requested_at.load();
  if (signal_number == requested_stop.load() &&
      (first_at == 0 || monotonic_ns() - first_at < repeat_window_ns)) {
    return;
  }
  // sigaction and raise are async-signal-safe. The signal is blocked while its handler
  // runs, so the raised one ends the process as soon as the handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  ::raise(signal_number);
}

extern "C" void ignore_signal(int) {}

extern "C" void record_stop(int signal_number) {
  if (!record_first(signal_number)) {
    // SIGPIPE comes again with every write to the broken pipe, each of which fails with
    // EPIPE anyway: it stays caught. Another signal after the first one of its kind is
    // taken as a new request only when it is of that kind.
    if (signal_number == SIGPIPE || signal_number != requested_stop.load()) return;
    after_first(signal_number);
    return;
  }
  // write() is safe in a handler; errno is the interrupted code's and must survive. The
  // end is non-blocking, so a handler can never hang here.
  const int saved_errno = errno;
  if (request_pipe[1] >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(request_pipe[1], "s", 1);
  }
  errno = saved_errno;
}

constexpr int interrupt_signals[] = {SIGHUP, SIGINT, SIGTERM};

extern "C" void record_interrupt(int signal_number) {
  // After the first, whichever interrupt comes next (a repeat of the first aside, see
  // after_first) ends the process as it normally would.
  if (!record_first(signal_number)) after_first(signal_number);
}

void install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  if (::sigaction(signal_number, &action, nullptr) != 0) throw Error::last("install a handler");
}

}  // namespace

void report_write_signals_as_errors() {
  // A handler, not SIG_IGN: an ignored signal stays ignored in every program this one
  // starts, a caught one is reset to the default there.
  install(SIGPIPE, ignore_signal, 0);
  install(SIGXFSZ, ignore_signal, 0);
}

void catch_stop_signals() {
  if (request_pipe[0] < 0) {
    int ends[2];
    if (::pipe(ends) != 0) throw Error::last("create the stop request pipe");
    // Close-on-exec, so that no program started later holds them; non-blocking, so that
    // the handler's write never waits. (pipe2 would set both at once but is not POSIX.)
    for (const int end : ends) {
      if (::fcntl(end, F_SETFD, FD_CLOEXEC) != 0 ||
          ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK) != 0) {
        throw Error::last("set up the stop request pipe");
      }
    }
    request_pipe[0] = ends[0];
    request_pipe[1] = ends[1];
  }
  for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
                            SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR}) {
    // No SA_RESTART: a write blocked on a pipe nobody drains fails with EINTR, so the
    // program gets to look at the request instead of waiting on.
    install(signal_number, record_stop, 0);
  }
}

void catch_interrupt_signals() {
  for (int signal_number : interrupt_signals) {
    // SA_RESTART: the threads that do not watch for the request (writing a report,
    // waiting for a child) carry on undisturbed; one thread polls stop_requested().
    install(signal_number, record_interrupt, SA_RESTART);
  }
}

std::optional<int> stop_requested() noexcept {
  const int signal_number = requested_stop.load();
  if (signal_number == 0) return std::nullopt;
  return signal_number;
}

NativeHandle stop_request_handle() noexcept {
  return request_pipe[0];
}

}  // namespace os
