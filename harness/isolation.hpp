// Running cases in child processes of the test program itself (--isolate). Each worker
// thread of the parent keeps one child, a worker process: the program started again with
// a marker in the environment and a matching command line, which runs the cases its
// parent names one after another. A case's output (both standard streams, and whatever
// the programs it starts write there) goes to a file of the worker's own; the parent and
// the child talk through the child's original standard input and output, which the child
// keeps to itself, in frames: "{length}\n{payload}", the payload "{position} {name}" of a
// case one way (its position in the program's table of cases, where the child finds it at
// once, and its name, which must match there) and "ok|failed {nanoseconds} {end of its
// output in the file}" the other, after a first "ready" once the child has started
// (isolation_wire.hpp). A
// case's time limit runs from that "ready" (or from the end of the case before it), so a
// child that is slow to start takes nothing of its first case's time. A case that
// crashes, calls exit or hangs takes only its own child with it; the next case gets a
// fresh one.
//
// Error model: how a case went in its child (a failure, a crash, a child that could not be
// started) is its ChildOutcome, never thrown; reading a worker's output file in this
// process throws os::Error.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/isolation_wire.hpp"
#include "harness/test_case.hpp"
#include "os/process.hpp"

namespace harness::isolation {

/// The environment variable that marks a worker process: the token its command line
/// repeats after `worker_option`.
inline constexpr const char* marker_variable = "HARNESS_ISOLATED_CASE";
inline constexpr const char* worker_option = "--isolated-worker";

/// How a case went in its child.
struct ChildOutcome {
  /// The child ran the case to its end and said how it went.
  bool finished = false;
  /// When finished: the case failed (its failure report is part of `output`).
  bool failed = false;
  /// When not finished, why: "ended by signal 11", "exited with code 3 before finishing"
  /// (crash codes of Windows in hex: "exited with code 0xC0000005 before finishing"),
  /// "timed out after 5 s".
  std::string reason;
  /// What the case wrote, in the order written.
  std::string output;
  /// When finished: the case's own run time, as the child measured it.
  std::chrono::nanoseconds exec_time{};
};

/// Cases for a worker's child: consecutive entries of a table of cases, `first` being the
/// index of tests[0] there. At most max_batch cases, whose requests together cost at most
/// batch_room (see request_cost).
struct Batch {
  std::size_t first = 0;
  std::span<const TestCase* const> tests;
};

/// The most cases of one batch.
inline constexpr std::size_t max_batch = 64;
/// What the requests of one batch may cost together: their frames go to the child in one
/// write that fits the smallest buffer a pipe has (one page), so that the write never
/// waits for the child, which may itself wait to write its answers.
inline constexpr std::size_t batch_room = 4096;
/// What the request for `test` costs of batch_room: the name, and room for its position
/// and the frame header.
constexpr std::size_t request_cost(const TestCase& test) {
  return test.name.size() + 48;
}

/// One worker thread's child process, started when the first case needs it and again
/// after a case took it down. Used by one thread; blocks while a case runs.
class Worker {
 public:
  /// `timeout`: a case still running that long after its start fails, and its child is
  /// ended together with the processes it started in its tree. `table`: the program's
  /// whole table of cases, which every case given to run() is in.
  Worker(std::optional<std::chrono::seconds> timeout, std::span<const TestCase> table);
  /// Lets the child end by itself (it reads the end of its input) and waits for it.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  /// Runs cases in the child one after another, as long as `next` gives more (an empty
  /// batch: no more). The requests of a batch go to the child in one write, and those of the
  /// next batch as soon as the child has begun the one before, so that the child goes from
  /// case to case without waiting for its parent. On the calling thread, in order, calls
  /// `started(i)` when the case with index i begins (the first at once, each next one when
  /// the one before has answered: then the child is at it) and `ended(i, outcome)` when it
  /// has ended; `next` is called on the calling thread too. A case that takes its child
  /// down is read as not finished; the cases after it run in a fresh child. A child that
  /// cannot be started fails the case it was for with "the case's process could not be
  /// run: ..." and the reason. Once os::stop_requested() answers, no further batch is
  /// taken and no fresh child started. Blocks while the cases run.
  void run(const std::function<Batch()>& next, const std::function<void(std::size_t)>& started,
           const std::function<void(std::size_t, ChildOutcome)>& ended);
  /// Runs the one case `test` so.
  ChildOutcome run(const TestCase& test);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {
struct PrestartedWorker;
}

/// Workers' children made ahead, as copies of this process, while it has a single thread:
/// far cheaper than starting the program once per worker thread. Worker takes one of them,
/// while the object lives, before it starts a program; a child that replaces one a case
/// took down is the program started again. Where the platform cannot copy a process
/// (Windows) there are none. Make it before the run starts any thread or installs a signal
/// handler, and end it after the run's workers. Never throws: a copy that cannot be made
/// leaves its worker to start the program. The destructor ends the copies no worker took
/// and waits for them.
class PrestartedWorkers {
 public:
  /// `count` copies, each serving the parent's requests for cases of `cases` (the whole
  /// table, as a worker program has it) and writing to `out` and `err` as one would.
  PrestartedWorkers(std::size_t count, std::span<const TestCase> cases, std::FILE* out,
                    std::FILE* err);
  ~PrestartedWorkers();
  PrestartedWorkers(const PrestartedWorkers&) = delete;
  PrestartedWorkers& operator=(const PrestartedWorkers&) = delete;

 private:
  std::vector<detail::PrestartedWorker> made_;
};

/// How a case went whose child ended before it answered (a crash, an exit, the watchdog):
/// not finished, failed for the reason how `process` ended gives ("ended by signal 11",
/// "timed out after 5 s" when it timed out under `timeout`), with everything it wrote as
/// the output. Pure; exposed for tests.
ChildOutcome unfinished_outcome(const os::ProcessResult& process,
                                std::optional<std::chrono::seconds> timeout);

/// When this process is a worker started by Worker (the marker is set, and `args`, the
/// command line with the program first, is the worker option with the marker's token):
/// runs the cases of `cases` its parent names until its input ends and returns the exit
/// status. Otherwise returns nothing and does nothing. Blocks while the cases run.
std::optional<int> run_as_child(const std::vector<std::string>& args,
                                std::span<const TestCase> cases, std::FILE* out, std::FILE* err);

}  // namespace harness::isolation
