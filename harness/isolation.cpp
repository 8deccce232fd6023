// The parent's side of isolation: a worker thread's child process, the cases it is sent
// and how each went.
#include "isolation.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <utility>

#include "isolation_parts.hpp"
#include "os/error.hpp"
#include "os/random_name.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"

namespace harness::isolation {
namespace {

/// How long a child may take to start, on top of its first case's time limit, before it
/// is ended as one that will not start.
constexpr std::chrono::seconds start_limit{60};

/// This process's token for its workers' command lines: random, so that no other command
/// line is mistaken for one.
const std::string& run_token() {
  static const std::string token = os::random_name("harness-worker-", 16);
  return token;
}

/// How a process ended, as the report gives it for a case that did not finish.
std::string describe_end(const os::ProcessResult& process,
                         std::optional<std::chrono::seconds> timeout) {
  if (process.timed_out && timeout) {
    return "timed out after " + std::to_string(timeout->count()) + " s";
  }
  if (!process.exit_code) return "ended by signal " + std::to_string(process.signal);
  const auto code = static_cast<std::uint32_t>(*process.exit_code);
  if (code >= 0xC0000000u) {
    // A Windows crash (an NTSTATUS code such as 0xC0000005) reads best in hex.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return "exited with code " + std::string(hex) + " before finishing";
  }
  return "exited with code " + std::to_string(*process.exit_code) + " before finishing";
}

/// A worker's answers: read for as long as the worker lives, not as long as its pipe is
/// open, which a daemon a case started may hold long after.
struct ChildAnswers {
  os::ServingChild& child;
  std::size_t read(char* buffer, std::size_t size) {
    return child.read_while_running(buffer, size);
  }
};

}  // namespace

ChildOutcome unfinished_outcome(const os::ProcessResult& process,
                                std::optional<std::chrono::seconds> timeout) {
  ChildOutcome outcome;
  outcome.output = process.out + process.err;
  outcome.failed = true;
  outcome.reason = describe_end(process, timeout);
  return outcome;
}

struct Worker::State {
  std::optional<std::chrono::seconds> timeout;
  std::span<const TestCase> table;
  OutputFile file;
  /// Bytes of the file read but not yet given to a case: those from `unclaimed_at` on.
  std::string unclaimed;
  std::uint64_t unclaimed_at = 0;
  std::optional<Watchdog> watchdog;
  std::string token = run_token();
  std::string received;
  std::unique_ptr<os::ServingChild> child;
  /// Cases sent to the child that it has not answered.
  std::size_t unanswered = 0;
  /// The child has said it is ready: its start is behind it.
  bool ready = false;

  void read_more() {
    unclaimed += os::read_all(file.reader, std::numeric_limits<std::size_t>::max() / 2,
                              "read the output of an isolated case");
  }

  /// The output from where the last case's ended up to `end` (an offset in the file).
  std::string take_output(std::uint64_t end) {
    if (end > unclaimed_at + unclaimed.size()) read_more();
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - unclaimed_at, unclaimed.size()));
    std::string output = unclaimed.substr(0, n);
    unclaimed.erase(0, n);
    unclaimed_at += n;
    return output;
  }

  /// All output from where the last case's ended.
  std::string take_rest() {
    read_more();
    std::string output = std::move(unclaimed);
    unclaimed.clear();
    unclaimed_at += output.size();
    return output;
  }

  void start() {
    received.clear();
    ready = false;
    // The first child is one made ahead where one is left; a later one (after a case took
    // its predecessor down) is the program started again.
    if (!file.reader) {
      if (std::optional<PrestartedWorker> made = take_prestarted()) {
        file = std::move(made->file);
        child = std::move(made->child);
        return;
      }
      file = new_output_file();
    }
    os::Command cmd;
    cmd.program = os::current_exe();
    cmd.args = {worker_option, token};
    cmd.set_env(marker_variable, token);
    child = std::make_unique<os::ServingChild>(cmd, file.writer.get());
  }

  /// Reaps the child, which has ended or is ended first (`end_first`): how it ended, and
  /// what the case wrote until then.
  ChildOutcome reap_child(bool end_first) {
    if (end_first) child->end_tree();
    os::ProcessResult process = child->wait();
    // Whatever the case left running in the child's tree (the programs it started and was
    // waiting for) goes with it.
    child->end_tree();
    const bool timed_out = watchdog && watchdog->disarm();
    process.timed_out = timed_out;
    child.reset();
    unanswered = 0;
    process.out = take_rest();
    ChildOutcome outcome = unfinished_outcome(process, timeout);
    if (timed_out && !ready) {
      outcome.reason = "its process was not ready after " +
                       std::to_string((*timeout + start_limit).count()) + " s";
    }
    return outcome;
  }

  /// Waits for the answer on the case the child is running, or for the child's end.
  ChildOutcome await_answer() {
    std::optional<std::string> payload;
    ChildAnswers answers{*child};
    try {
      payload = read_frame(answers, received);
      if (payload && !ready && *payload == ready_payload) {
        // The case's time runs from here: however long the child took to start (a
        // program started again, slow to load) is not the case's.
        ready = true;
        if (watchdog && timeout) watchdog->restart(std::chrono::steady_clock::now() + *timeout);
        payload = read_frame(answers, received);
      }
    } catch (const std::exception&) {
      // Something that is no frame: the child is ended and read as one that did not finish.
      return reap_child(/*end_first=*/true);
    }
    if (!payload) return reap_child(/*end_first=*/false);
    const std::optional<Answer> answer = parse_answer(*payload);
    const bool timed_out = watchdog && watchdog->disarm();
    if (!answer || timed_out) return reap_child(/*end_first=*/true);
    --unanswered;
    ChildOutcome outcome;
    outcome.finished = true;
    outcome.failed = answer->failed;
    outcome.exec_time = answer->exec_time;
    outcome.output = take_output(answer->output_end);
    return outcome;
  }
};

Worker::Worker(std::optional<std::chrono::seconds> timeout, std::span<const TestCase> table)
    : state_(new State) {
  state_->timeout = timeout;
  state_->table = table;
  if (timeout) state_->watchdog.emplace();
}

Worker::~Worker() {
  State& s = *state_;
  if (!s.child) return;
  // Cases sent but never reported (the caller gave up on a batch) must not run.
  if (s.unanswered > 0) s.child->end_tree();
  // It has nothing more to say.
  let_end(*s.child);
}

void Worker::run(const std::function<Batch()>& next,
                 const std::function<void(std::size_t)>& started,
                 const std::function<void(std::size_t, ChildOutcome)>& ended) {
  State& s = *state_;
  struct Entry {
    std::size_t index;
    const TestCase* test;
  };
  // The cases taken from `next` and not yet ended, in order; the first `s.unanswered` of
  // them have been sent to the child.
  std::deque<Entry> pending;
  bool exhausted = false;
  // Answers still to read before the next requests go out: the child has then begun the
  // cases sent last, and read all their requests. So the pipe never holds more than one
  // write, and no write waits. 0: nothing is waiting to go.
  std::size_t refill_after = 0;

  auto take = [&] {
    // An interrupted run takes no further case.
    if (exhausted || os::stop_requested()) return false;
    const Batch batch = next();
    if (batch.tests.empty()) {
      exhausted = true;
      return false;
    }
    for (std::size_t k = 0; k < batch.tests.size(); ++k)
      pending.push_back(Entry{batch.first + k, batch.tests[k]});
    return true;
  };
  // Sends the requests for the next cases not sent yet, at most one batch's worth; returns
  // false when writing failed (the child is gone).
  auto send = [&] {
    if (s.unanswered == pending.size() && !take()) return true;
    std::string requests;
    std::size_t count = 0;
    for (std::size_t k = s.unanswered, room = 0;
         k < pending.size() && count < max_batch &&
         (count == 0 || room + request_cost(*pending[k].test) <= batch_room);
         ++k, ++count) {
      room += request_cost(*pending[k].test);
      const auto position = static_cast<std::size_t>(pending[k].test - s.table.data());
      requests += frame(case_request(position, pending[k].test->name));
    }
    refill_after = s.unanswered + 1;
    s.unanswered += count;
    try {
      s.child->write(requests);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  };

  bool writable = true;
  for (;;) {
    // An interrupted run starts no further case, also none sent to the child already.
    if (os::stop_requested()) break;
    if (pending.empty() && !take()) break;
    if (!s.child) {
      // A child that a case took down is replaced only while the run goes on.
      if (os::stop_requested()) break;
      try {
        s.start();
      } catch (const std::exception& e) {
        const Entry entry = pending.front();
        pending.pop_front();
        started(entry.index);
        ChildOutcome outcome;
        outcome.failed = true;
        outcome.reason = std::string("the case's process could not be run: ") + e.what();
        ended(entry.index, std::move(outcome));
        continue;
      }
    }
    // Nothing in flight (a fresh child, or a new call): the next requests go out now.
    if (s.unanswered == 0) writable = send();
    const Entry entry = pending.front();
    started(entry.index);
    // A child not ready yet has its start to make first; the case's own time begins when
    // it says it is ready (see State::await_answer).
    if (s.watchdog) {
      s.watchdog->arm(*s.child, std::chrono::steady_clock::now() + *s.timeout +
                                    (s.ready ? std::chrono::seconds(0) : start_limit));
    }
    // A child that went away while requests were written is read as such.
    ChildOutcome outcome = writable ? s.await_answer() : s.reap_child(/*end_first=*/true);
    pending.pop_front();
    if (!outcome.finished) {
      // The requests sent after it went with the child; a fresh one gets them again.
      refill_after = 0;
      writable = true;
    } else if (refill_after > 0 && --refill_after == 0) {
      // Before the report of this case: the child is kept busy meanwhile. A failed write
      // shows as the child's end at the next answer.
      send();
    }
    ended(entry.index, std::move(outcome));
  }
}

ChildOutcome Worker::run(const TestCase& test) {
  const TestCase* const only[] = {&test};
  bool given = false;
  ChildOutcome result;
  run(
      [&] {
        Batch batch;
        if (!given) batch.tests = only;
        given = true;
        return batch;
      },
      [](std::size_t) {}, [&](std::size_t, ChildOutcome outcome) { result = std::move(outcome); });
  return result;
}

}  // namespace harness::isolation
