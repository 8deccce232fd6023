// The registry of running children: every child of a run_process call or a ServingChild
// is in it from its start until it has been reaped, so that end_running_processes() can
// end their trees from any thread. Part of the process module (os/process.hpp).
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "os/process.hpp"
#include "process_parts.hpp"
#include "process_platform.hpp"

namespace os {
namespace {

/// The children of run_process calls and serving children that have started and not yet
/// finished, so that end_running_processes() can end their trees.
class RunningChildren {
 public:
  /// `ask_first`: the child is asked to end before its tree is ended (a serving child,
  /// which can then clean up after itself).
  void add(platform::Child& child, bool ask_first) {
    std::lock_guard lock(mutex_);
    children_.push_back(Entry{&child, ask_first, {}});
  }
  /// Takes `child` out and reaps it (destroys it) while no waiter can look, so that once
  /// wait_until_none() sees no child, every child it waited for is gone from the system.
  void remove_and_reap(platform::ChildPtr& child) noexcept {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(children_, [&](const Entry& e) { return e.child == child.get(); });
      child.reset();
    }
    removed_.notify_all();
  }
  /// Waits until no child is registered, or until `deadline`; true when none is.
  bool wait_until_none(std::chrono::steady_clock::time_point deadline) noexcept {
    std::unique_lock lock(mutex_);
    return removed_.wait_until(lock, deadline, [&] { return children_.empty(); });
  }
  void end_all() noexcept {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (Entry& e : children_) {
      if (e.ask_first) {
        if (!e.asked) {
          e.asked = now;
          // Where the child cannot be asked, its tree is ended at once.
          if (platform::ask_to_end(*e.child)) continue;
        } else if (now - *e.asked < end_grace) {
          continue;
        }
      }
      platform::end_tree(*e.child);
    }
  }

 private:
  struct Entry {
    platform::Child* child;
    bool ask_first;
    /// When the child was asked to end.
    std::optional<std::chrono::steady_clock::time_point> asked;
  };
  std::mutex mutex_;
  std::condition_variable removed_;
  std::vector<Entry> children_;
};

RunningChildren& running_children() {
  static RunningChildren children;
  return children;
}

}  // namespace

Registered::Registered(platform::ChildPtr& child, bool ask_first) : child_(child) {
  running_children().add(*child, ask_first);
}

Registered::~Registered() {
  running_children().remove_and_reap(child_);
}

void end_running_processes() noexcept {
  running_children().end_all();
}

bool end_running_processes_and_wait(std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  RunningChildren& children = running_children();
  for (;;) {
    children.end_all();
    // Again every tenth of a second: a serving child that was only asked is ended once
    // its grace is over.
    const auto next =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (children.wait_until_none(next)) return true;
    if (next == deadline) return false;
  }
}

}  // namespace os
