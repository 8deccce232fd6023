// What the isolation's files share, internal to it: the watchdog that ends a worker whose
// case overruns its time (isolation_watchdog.cpp), the output file of a worker, the workers
// made ahead of the run (isolation_prestarted.cpp), and the worker's own side of the talk
// (isolation_child.cpp). The parent's side, Worker, is isolation.cpp; the talk itself,
// isolation_wire.cpp.
//
// Error model: as isolation.hpp's; each declaration says what it throws.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "harness/test_case.hpp"
#include "isolation.hpp"
#include "os/dir.hpp"
#include "os/process.hpp"

namespace harness::isolation {

/// Ends a worker's child when the case it runs overruns its time: a thread that sleeps
/// until the deadline of the case in progress, if any. Used by one worker thread; the
/// destructor stops the watching thread and waits for it.
class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// Watches `child` until disarm(), ending its tree once `deadline` passes.
  void arm(os::ServingChild& child, std::chrono::steady_clock::time_point deadline);
  /// Moves the deadline of the child being watched to `deadline`; nothing when the watch
  /// is over (disarmed, or the child already ended).
  void restart(std::chrono::steady_clock::time_point deadline);
  /// Stops watching; returns whether the deadline passed and the child was ended.
  bool disarm();

 private:
  void watch();

  std::mutex mutex_;
  std::condition_variable wake_;
  os::ServingChild* child_ = nullptr;  // guarded by mutex_
  std::chrono::steady_clock::time_point deadline_;
  bool fired_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

/// The file a worker's child writes its output to (`writer`), and the parent's own handle
/// on it (`reader`), which reads on from where it stopped. It has no name, or none for
/// long (see os::Dir::create_scratch), so nothing is left behind however the run ends.
using OutputFile = os::ScratchFile;

/// A fresh output file in the temporary directory. Throws os::Error.
OutputFile new_output_file();

namespace detail {

/// A worker's child made before the run's first thread, with its output file.
struct PrestartedWorker {
  OutputFile file;
  std::unique_ptr<os::ServingChild> child;
};

}  // namespace detail

using detail::PrestartedWorker;

/// One of the workers made ahead for the run in progress (see PrestartedWorkers), now the
/// caller's; nothing when none is left. Any thread.
std::optional<PrestartedWorker> take_prestarted();

/// Lets a child that waits for requests between cases end by itself (it reads the end of its
/// input) and waits for it. Never throws: a child that cannot be waited for is left to its
/// destructor, which ends and reaps it.
void let_end(os::ServingChild& child);

/// A worker's whole life, on the pipes its parent gave it as standard input and output:
/// runs the cases of `cases` that the parent names and returns the exit status. Never
/// throws: a lost parent is written to `err` and ends it with failure_status.
int serve_parent(std::span<const TestCase> cases, std::FILE* out, std::FILE* err);

}  // namespace harness::isolation
