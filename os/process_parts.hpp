// Internal to os: what the files of the process module share beyond the platform's
// primitives (process_platform.hpp): the reader thread of one captured output
// (process_capture.cpp) and a child's place in the registry of running children
// (process_registry.cpp), both used by run_process (process.cpp) and, for the registry,
// ServingChild (process_serving.cpp).
//
// Error model: as the process module's: os::Error (os::CaptureError for a capture that
// failed), std::system_error when a thread cannot be started.
#pragma once

#include <exception>
#include <thread>

#include "os/bytes.hpp"
#include "os/handle.hpp"
#include "process_platform.hpp"
#include "reader_gate.hpp"

namespace os {

/// One output pipe's reader thread: reads `pipe` to end-of-file into `sink`, then tells
/// `gate`. Past 1 MiB the bytes go into the platform's memory file where there is one. A
/// read error ends the stream and leaves it empty; what the reader could not survive
/// otherwise (running out of memory) is kept, the rest of the stream drained, and the
/// failure thrown by join(). `sink` and `gate` are borrowed until the thread ends.
class OutputReader {
 public:
  /// Starts the thread; throws std::system_error when it cannot be started.
  OutputReader(NativeHandle pipe, Bytes& sink, ReaderGate& gate);
  /// Joins the thread if it is still running (on the way out after a failure).
  ~OutputReader();
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  /// Blocks until the reader has finished; throws what ended it abnormally as
  /// os::CaptureError (an os::Error it met is thrown as it is). Runs on the calling
  /// thread, where the failure can be reported.
  void join();

 private:
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the members above exist
};

/// Keeps one child in the registry of running children for as long as it lives, so that
/// end_running_processes() can end its tree, and reaps it on the way out (the owner has
/// waited for it by then, or it is still running and reaped later by the system's own
/// means): `child` is empty afterwards. Constructed and destroyed by the child's owner;
/// the registry itself is safe from any thread.
class Registered {
 public:
  /// `ask_first`: end_running_processes() asks the child to end before it ends its tree
  /// (a serving child, which can then clean up after itself). Throws std::bad_alloc.
  explicit Registered(platform::ChildPtr& child, bool ask_first = false);
  ~Registered();
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  platform::ChildPtr& child_;
};

}  // namespace os
