// Per-case capture of what case code writes to std::cout, std::cerr and std::clog.
//
// Error model: nothing here reports a failure. Installing allocates (std::bad_alloc); a captured
// write that cannot allocate leaves its stream in the bad state, as any failing stream buffer
// does. current_capture() is noexcept and async-signal-safe.
#pragma once

#include <string>

namespace harness {

/// While alive, routes std::cout, std::cerr and std::clog through a dispatcher: writes
/// from a thread inside a CaptureScope go to that scope's buffer, all others to the
/// original stream buffers. One installer at a time; construct and destroy it on the
/// thread that owns the run, while no case runs.
class CaptureInstaller {
 public:
  CaptureInstaller();
  ~CaptureInstaller();
  CaptureInstaller(const CaptureInstaller&) = delete;
  CaptureInstaller& operator=(const CaptureInstaller&) = delete;
};

/// Sends the calling thread's writes to `sink` until destroyed (nullptr: let them through).
/// The sink belongs to the caller and is only touched by this thread.
class CaptureScope {
 public:
  explicit CaptureScope(std::string* sink);
  ~CaptureScope();
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;

 private:
  std::string* previous_;
};

/// The buffer the calling thread's writes go to; nullptr when they are not captured. A
/// thread-local read: safe in a signal handler running on the thread.
const std::string* current_capture() noexcept;

}  // namespace harness
