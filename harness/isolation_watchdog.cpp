// The watchdog of a worker thread's child: a thread that ends the child once the case in
// progress overruns its time.
#include "isolation_parts.hpp"

namespace harness::isolation {

Watchdog::Watchdog() : thread_([this] { watch(); }) {}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Watchdog::arm(os::ServingChild& child, std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    child_ = &child;
    deadline_ = deadline;
    fired_ = false;
  }
  wake_.notify_one();
}

void Watchdog::restart(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!child_) return;
    deadline_ = deadline;
  }
  wake_.notify_one();
}

bool Watchdog::disarm() {
  std::lock_guard lock(mutex_);
  child_ = nullptr;
  return fired_;
}

void Watchdog::watch() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!child_) {
      wake_.wait(lock);
    } else if (std::chrono::steady_clock::now() < deadline_) {
      wake_.wait_until(lock, deadline_);
    } else {
      // Under the lock: the child cannot be disarmed and destroyed meanwhile.
      child_->end_tree();
      fired_ = true;
      child_ = nullptr;
    }
  }
}

}  // namespace harness::isolation
