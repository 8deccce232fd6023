// The crash report. When a fatal signal (POSIX), an unhandled exception (Windows),
// std::terminate or a call to exit ends the process while a run is going on, the harness
// says on standard error which cases were running and what ended them, completes the json
// or junit document it was writing (on standard output and in XML_OUTPUT_FILE), and ends
// the process with failure_status.
//
// Writing the report may happen inside a signal handler, where nothing may allocate or
// lock: everything it writes is prepared while the run goes on (quoted names, the junit
// elements of finished cases, the totals), and it is written with the system's write call
// alone (os/handle.hpp's async-signal-safe calls). The policy is here and in crash.cpp;
// the handlers for fatal signals and exceptions, the stacks they run on and the calls they
// may make come from os/crash_hooks.hpp.
//
// Error model: what runs at a crash never throws: on_crash() and the hooks of
// os/crash_hooks.hpp are noexcept and async-signal-safe; the case markers and WriteGate are
// noexcept too. Arming a run (Guard) and recording a case (case_recorded()) prepare the
// report and throw only std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "harness/options.hpp"
#include "harness/reporter.hpp"
#include "harness/test_case.hpp"
#include "os/handle.hpp"

namespace harness::crash {

/// What a crash report needs to know about a run, fixed when the run starts.
struct RunSetup {
  /// The cases of the run in the order they start (the plan); borrowed for the run.
  std::span<const TestCase* const> cases;
  /// How many threads run cases at the same time (worker slots).
  std::size_t workers = 1;
  std::size_t filtered_out = 0;
  /// The run's options (format, retries); borrowed for the run.
  const Options* opts = nullptr;
  /// Where the report and the errors go; borrowed.
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;
  /// The file a JUnit document goes to beside the report, if any.
  std::optional<std::string> xml_path;
  /// The run is the one case of a child started by an isolating parent (isolation.hpp):
  /// after the report, the crash takes its own course, so the parent sees how it ended.
  bool isolated_child = false;
};

/// Arms the crash report for one run, until destroyed: installs the handlers for fatal
/// signals or unhandled exceptions and std::terminate, and watches for exit. One guard at
/// a time; construct and destroy it on the run's thread while no case runs.
class Guard {
 public:
  explicit Guard(const RunSetup& setup);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};

/// Declares the calling thread worker `slot` (below RunSetup::workers) of the armed run
/// until destroyed, and gives the thread what a crash handler needs to run on it even
/// when its own stack is used up.
class WorkerScope {
 public:
  explicit WorkerScope(std::size_t slot) noexcept;
  ~WorkerScope();
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;
};

/// The calling worker starts the case at `index` (in plan order) / has ended its case.
/// Lock-free; no effect while no guard is armed.
void case_started(std::size_t index) noexcept;
void case_ended() noexcept;

/// A case the report has recorded: keeps its junit element where a junit document is
/// written, and the run's totals so far (`totals`, with `result` counted: the runner
/// counts outcomes, the crash report takes its counts). Call from the reporting thread
/// only.
void case_recorded(const CaseResult& result, const RunSummary& totals);

/// Brackets one write of the report to its stream, so a crash report never interleaves
/// with it: a crash report waits for an open bracket to close, and once it has begun, no
/// bracket opens again (the writing thread waits there until the process ends).
class WriteGate {
 public:
  WriteGate() noexcept;
  ~WriteGate();
  WriteGate(const WriteGate&) = delete;
  WriteGate& operator=(const WriteGate&) = delete;
};

/// Writes the crash report for `what` (what ended the process, as "signal 11
/// (segmentation fault)") and ends the process with failure_status. Returns when the
/// crash is to take its own course: after the report in an isolated child, and without
/// one in a copy of the process made by fork, whose run is not its own; the caller then
/// lets the crash end the process as it would have (re-raised signal, the exception's
/// code, abort, or exit with its code). Called by the hooks of os/crash_hooks.hpp that
/// Guard installs, and by this module's terminate and exit handlers; async-signal-safe. A second
/// crash while the report is written ends the process at once.
void on_crash(std::string_view what) noexcept;

}  // namespace harness::crash
