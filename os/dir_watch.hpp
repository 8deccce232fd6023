// Waiting for a change in directories that a program keeps its files in, instead of
// looking at them again and again: the wait ends when an entry appears in a watched
// directory (created and written, or renamed into it), when the directory itself is
// removed or moved, when a stop is requested (os::catch_stop_signals()) or at a deadline,
// whichever comes first. A wake-up only says "look now": the caller lists the directory
// again to learn what changed, so a wake-up that finds nothing new is harmless.
//
// Linux: inotify on the open directory itself (through /proc/self/fd, so a directory
// renamed since it was opened is still the one watched), waited on with ppoll together
// with the stop request pipe. Windows: FindFirstChangeNotificationW on the directory's
// path, waited on with WaitForMultipleObjects together with the stop request event.
//
// Error model: a watch the system refuses is an answer (watch() returns false, and the caller
// looks on its own schedule), and so is a DirWatch that cannot watch at all; only wait_until()
// throws os::Error, when the system fails the wait.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "os/dir.hpp"

namespace os {

/// Why DirWatch::wait_until() returned.
enum class WatchWake {
  change,    ///< something changed in a watched directory: look again
  deadline,  ///< the deadline passed without a change
  stop,      ///< a stop has been requested (os::stop_requested() says which signal)
};

/// Watches of directories and the wait for a change in one of them. Move-only; used by
/// one thread at a time.
class DirWatch {
 public:
  /// Watches nothing yet. Never fails: when the system cannot watch at all (Linux: the
  /// limit of inotify instances is reached), every watch() says so.
  DirWatch();
  ~DirWatch();
  DirWatch(DirWatch&&) noexcept;
  DirWatch& operator=(DirWatch&&) noexcept;
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;

  /// From now on a change in `dir` ends a wait: an entry created and closed after
  /// writing, an entry renamed into it, the directory itself removed or moved. (Linux: a
  /// link, FIFO or directory made in it, or a hard link, is not a change until some other
  /// change comes; Windows: any entry renamed, removed or written is one too.) `dir` may be
  /// closed afterwards. False when the system refuses the watch (Linux: the limit of
  /// inotify watches is reached, or /proc is not mounted): the caller then has to look at
  /// the directory on its own schedule. Does not block.
  bool watch(const Dir& dir);

  /// As watch(const Dir&), but only changes of the entry `name` in `dir` count (Windows:
  /// any entry of `dir`, which costs no more than a wake-up that finds nothing new).
  bool watch(const Dir& dir, std::string_view name);

  /// Blocks until a change in a watched directory since the last wait, a stop request
  /// or `deadline`, whichever comes first; with nothing watched, until a stop request or
  /// `deadline`. Changes that came before the call end it at once. Other signals that
  /// interrupt the wait do not end it. Throws os::Error when the system fails the wait.
  WatchWake wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace os
