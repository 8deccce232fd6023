// Running the body of one case on the calling thread and writing its failure report.
//
// Error model: nothing is thrown; a case's failure (a failed check or any exception) is
// what run_body() returns and writes as the failure report to std::cerr.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "harness/test_case.hpp"

namespace harness {

/// Runs the body of `test` on the calling thread. A failed check or an exception is
/// written as the failure report to std::cerr; with `hint`, the first report since
/// reset_backtrace_hint() ends with the note on how to get a backtrace (backtraces_enabled()
/// off). Returns whether the case failed. Blocks for as long as the case runs; several
/// threads may run cases at the same time.
bool run_body(const TestCase& test, bool hint);

/// The note on how to get a backtrace, for a failure reported elsewhere (a case run in a
/// child process): the note the first time since reset_backtrace_hint() while backtraces
/// are off, empty otherwise. Thread-safe; never blocks.
std::string_view take_backtrace_hint();

/// A new run: the next failure report carries the note on backtraces again.
/// Thread-safe; never blocks.
void reset_backtrace_hint();

/// While cases run (in a run, or in an isolated worker), acts on an interrupt that the
/// signal handlers recorded (they only record): once os::stop_requested() answers, it ends
/// the process tree of every os::run_process call still running, so a case waiting for a
/// tool gets its result, fails or finishes, and unwinds (deleting its temporary
/// directories). It goes on doing so for runs started later by cases still unwinding, and
/// for the workers of isolated cases, which are asked to end first (os::end_grace). Its
/// own thread polls: a handler can do nothing that would wake it. The destructor stops
/// and joins the thread.
class InterruptWatcher {
 public:
  InterruptWatcher();
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  void watch();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;   // guarded by mutex_
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace harness
