// Starting a program that is "text file busy", on POSIX systems. Internal to os.
//
// Error model: nothing is thrown here but what `start` throws: a failure to start is the
// errno value `start` returns, handed back to the caller.
#pragma once

#include <cerrno>
#include <chrono>
#include <thread>

namespace os::platform {

/// Calls `start` (which starts a program and returns 0 or an errno value) again while it
/// fails with ETXTBSY, for up to about a second; returns its last result. ETXTBSY means
/// some process has the program open for writing: typically a copy made a moment ago,
/// whose descriptor a program started meanwhile by another thread took along until its
/// own exec (close-on-exec acts only then). That passes. Blocks the calling thread while
/// it waits.
template <typename Start>
int start_when_not_busy(Start start) {
  for (int attempt = 0;; ++attempt) {
    const int rc = start();
    if (rc != ETXTBSY || attempt == 50) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace os::platform
