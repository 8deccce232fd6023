// Signals that would end the process: turned into errors of the call that caused them, or
// into a request to stop that the program answers in its own time.
//
// Error model: setting up (the catch_* calls, report_write_signals_as_errors()) throws
// os::Error when the system refuses a handler or the stop request pipe; stop_requested() and
// stop_request_handle() never fail, and the handlers themselves are async-signal-safe.
#pragma once

#include <optional>

#include "os/handle.hpp"

namespace os {

/// From now on a write to a pipe nobody reads, or past a file size limit, fails with an
/// error (EPIPE, EFBIG) instead of ending the process by SIGPIPE or SIGXFSZ, so the
/// program can say what failed and clean up. The signals are caught rather than ignored,
/// so programs started later begin with the default again. Nothing to do on Windows,
/// which reports such writes as errors anyway. Call once, early, from the main thread.
void report_write_signals_as_errors();

/// From now on the signals by which a user, a terminal or another program asks a process
/// to end (POSIX: SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2,
/// SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR; Windows: Ctrl+C, Ctrl+Break and the close,
/// logoff and shutdown events of the console) no longer end it: the first one is recorded
/// for stop_requested() and the process carries on until it looks; a system call they
/// interrupt fails with EINTR rather than carrying on. A second signal of the kind that
/// came first (SIGPIPE aside) still ends the process as before, so a stuck program can be
/// stopped, unless it comes within 0.1 s of the first: POSIX only, where one request often
/// arrives twice at once (`timeout` signals its child, then the child's process group). Call from
/// the main thread; faults of the program itself (SIGSEGV, SIGABRT,
/// ...) are left alone.
void catch_stop_signals();

/// Like catch_stop_signals(), for the interrupts alone: POSIX SIGHUP, SIGINT and SIGTERM
/// (Windows: the same console events as above). The first one is recorded for
/// stop_requested(); from then on any of them ends the process as it normally would, so a
/// second Ctrl+C stops a program that is slow to wind down (a repeat of the first within
/// 0.1 s aside, as above). System calls they interrupt
/// carry on (SA_RESTART), so threads that do not look at the request are not disturbed.
/// For a program that winds down on its own threads once it has seen the request. Call
/// from the main thread.
void catch_interrupt_signals();

/// The number of the signal that asked this process to stop since catch_stop_signals()
/// or catch_interrupt_signals()
/// (Windows: SIGINT for Ctrl+C, SIGBREAK for Ctrl+Break, SIGTERM for the others); absent
/// when none came. Never blocks; safe to call from any thread.
std::optional<int> stop_requested() noexcept;

/// A handle that becomes ready once a stop has been requested and stays ready from then
/// on (POSIX: the reading end of a pipe, readable; Windows: a manual-reset event,
/// signalled), so that a wait on other handles can end on a stop request as well without
/// a window between looking at stop_requested() and starting to wait. Owned by this
/// module for the life of the process; invalid before catch_stop_signals(). The caller
/// only waits on it, never reads from it or closes it. Never blocks.
NativeHandle stop_request_handle() noexcept;

}  // namespace os
