// Internal to the runner: lets the waiting thread know when both output readers are done.
//
// Error model: throws nothing of its own; only std::system_error, should the standard
// library fail to lock or wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace os {

/// Counts the two readers of a run to end-of-file. Each reader calls done() once, from its
/// own thread; the waiting thread may wait with a deadline.
class ReaderGate {
 public:
  void done() {
    std::lock_guard lock(mutex_);
    if (++finished_ == 2) cv_.notify_all();
  }
  /// True when both readers finished before `deadline`.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return finished_ == 2; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int finished_ = 0;
};

}  // namespace os
