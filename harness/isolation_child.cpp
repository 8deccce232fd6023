// The worker's side: a process that runs the cases its parent names, one after another,
// and answers how each went.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "case_body.hpp"
#include "crash.hpp"
#include "harness/options.hpp"
#include "isolation_parts.hpp"
#include "os/error.hpp"
#include "os/signals.hpp"

namespace harness::isolation {
namespace {

/// The worker's loop: runs each case the parent names and answers how it went, until the
/// parent's end of the link closes. Throws os::Error when the link fails and
/// std::invalid_argument when the parent sends something that is no frame.
int serve(os::ParentLink& link, std::span<const TestCase> cases, std::FILE* out, std::FILE* err) {
  std::vector<const TestCase*> all;
  all.reserve(cases.size());
  for (const TestCase& c : cases)
    all.push_back(&c);
  const Options defaults;
  crash::RunSetup setup;
  setup.cases = all;
  setup.opts = &defaults;
  setup.out = out;
  setup.err = err;
  setup.isolated_child = true;
  const crash::Guard crash_guard(setup);
  const crash::WorkerScope worker(0);
  // The parent asks a worker to end (SIGTERM) when its run is interrupted: the case ends
  // its tools and unwinds, deleting its temporary directories, and the worker answers for
  // it and takes no further case. Should this fail, the parent ends the worker anyway.
  try {
    os::catch_interrupt_signals();
  } catch (const os::Error&) {
  }
  const InterruptWatcher interrupts;
  link.write(frame(ready_payload));
  std::string received;
  while (const std::optional<std::string> request = read_frame(link, received)) {
    const std::optional<std::size_t> at = find_case(*request, cases);
    if (!at) {
      std::fprintf(err, "error: this program has no case %s\n", request->c_str());
      return failure_status;
    }
    const auto start = std::chrono::steady_clock::now();
    crash::case_started(*at);
    // The parent adds the note on backtraces where its report needs one.
    const bool failed = run_body(cases[*at], /*hint=*/false);
    crash::case_ended();
    std::fflush(out);
    std::fflush(err);
    Answer answer;
    answer.failed = failed;
    answer.exec_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    answer.output_end = link.output_size();
    link.write(frame(answer_payload(answer)));
    if (os::stop_requested()) break;
  }
  return 0;
}

}  // namespace

int serve_parent(std::span<const TestCase> cases, std::FILE* out, std::FILE* err) {
  try {
    os::ParentLink link = os::ParentLink::take();
    // Unbuffered: what a case writes is in the output file when its result is sent.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    return serve(link, cases, out, err);
  } catch (const std::exception& e) {
    std::fprintf(err, "error: the isolated worker lost its parent: %s\n", e.what());
    return failure_status;
  }
}

std::optional<int> run_as_child(const std::vector<std::string>& args,
                                std::span<const TestCase> cases, std::FILE* out, std::FILE* err) {
  const auto marker = process_env(marker_variable);
  if (!marker) return std::nullopt;
  // A program a case itself starts inherits the marker too; only the command line the
  // parent gave makes this process a worker.
  if (args.size() != 3 || args[1] != worker_option || args[2] != *marker) return std::nullopt;
  return serve_parent(cases, out, err);
}

}  // namespace harness::isolation
