#include "isolation.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "case_body.hpp"
#include "crash.hpp"
#include "harness/options.hpp"
#include "os/dir.hpp"
#include "os/error.hpp"
#include "os/random_name.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"
#include "os/temp_dir.hpp"

namespace harness::isolation {
namespace {

/// What a child says once, when it is ready for requests, before its first answer.
constexpr std::string_view ready_payload = "ready";

/// How long a child may take to start, on top of its first case's time limit, before it
/// is ended as one that will not start.
constexpr std::chrono::seconds start_limit{60};

/// This process's token for its workers' command lines: random, so that no other command
/// line is mistaken for one.
const std::string& run_token() {
  static const std::string token = os::random_name("harness-worker-", 16);
  return token;
}

/// A token no child is ever shown. A worker's answers travel over its link, never in its
/// output, so read_child is given this one: no line a case writes can pass for a result.
const std::string& unseen_token() {
  static const std::string token = os::random_name("harness-case-result-", 16);
  return token;
}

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

}  // namespace

ChildOutcome read_child(const os::ProcessResult& process, std::string_view token,
                        std::optional<std::chrono::seconds> timeout) {
  ChildOutcome outcome;
  // The result line: "\n{token} ok|failed {nanoseconds}\n", written when the case ended.
  // Whatever the process wrote after it (while exiting) is output as well.
  const std::string head = "\n" + std::string(token) + " ";
  const std::size_t at = process.out.rfind(head);
  bool reported = false;
  std::size_t after = 0;
  if (at != std::string::npos) {
    const std::string_view line = std::string_view(process.out).substr(at + head.size());
    const bool failed = line.starts_with("failed ");
    const std::string_view rest = line.substr(line.starts_with("ok ") ? 3 : failed ? 7 : 0);
    std::int64_t ns = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ns);
    if (rest.size() < line.size() && ec == std::errc() && end < rest.data() + rest.size() &&
        *end == '\n') {
      reported = true;
      outcome.failed = failed;
      outcome.exec_time = std::chrono::nanoseconds(ns);
      after = static_cast<std::size_t>(end + 1 - process.out.data());
    }
  }
  outcome.output = reported ? process.out.substr(0, at) + process.out.substr(after) : process.out;
  outcome.output += process.err;
  outcome.finished = reported && !process.timed_out && process.exit_code && *process.exit_code == 0;
  if (!outcome.finished) {
    outcome.failed = true;
    outcome.reason = describe_end(process, timeout);
  }
  return outcome;
}

std::string frame(std::string_view payload) {
  std::string f = std::to_string(payload.size());
  f += '\n';
  f += payload;
  return f;
}

std::string case_request(std::size_t position, std::string_view name) {
  std::string request = std::to_string(position) + " ";
  request += name;
  return request;
}

std::optional<std::size_t> find_case(std::string_view request, std::span<const TestCase> cases) {
  std::size_t at = 0;
  const char* const end = request.data() + request.size();
  const auto [stop, ec] = std::from_chars(request.data(), end, at);
  if (ec != std::errc() || stop == end || *stop != ' ' || at >= cases.size()) return std::nullopt;
  if (cases[at].name != std::string_view(stop + 1, static_cast<std::size_t>(end - stop - 1)))
    return std::nullopt;
  return at;
}

std::optional<std::string> take_frame(std::string& buffer) {
  const std::size_t newline = buffer.find('\n');
  if (newline == std::string::npos) {
    if (buffer.size() > 20) throw std::invalid_argument("no frame header");
    return std::nullopt;
  }
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(buffer.data(), buffer.data() + newline, length);
  if (ec != std::errc() || end != buffer.data() + newline || newline == 0) {
    throw std::invalid_argument("no frame header");
  }
  if (buffer.size() - newline - 1 < length) return std::nullopt;
  std::string payload = buffer.substr(newline + 1, length);
  buffer.erase(0, newline + 1 + length);
  return payload;
}

namespace {

/// Reads the next frame from `source` (something with read(char*, size)), keeping what
/// follows it in `buffer`; nothing at end-of-file. Throws std::invalid_argument on bytes
/// that are no frame, os::Error when reading fails.
template <typename Source>
std::optional<std::string> read_frame(Source& source, std::string& buffer) {
  for (;;) {
    if (auto payload = take_frame(buffer)) return payload;
    char chunk[4096];
    const std::size_t n = source.read(chunk, sizeof chunk);
    if (n == 0) return std::nullopt;
    buffer.append(chunk, n);
  }
}

/// A worker's answers: read for as long as the worker lives, not as long as its pipe is
/// open, which a daemon a case started may hold long after.
struct Answers {
  os::ServingChild& child;
  std::size_t read(char* buffer, std::size_t size) {
    return child.read_while_running(buffer, size);
  }
};

}  // namespace

std::optional<std::pair<ChildOutcome, std::uint64_t>> parse_result(std::string_view payload) {
  ChildOutcome outcome;
  outcome.failed = payload.starts_with("failed ");
  if (!outcome.failed && !payload.starts_with("ok ")) return std::nullopt;
  const char* at = payload.data() + payload.find(' ') + 1;
  const char* const end = payload.data() + payload.size();
  std::int64_t ns = 0;
  std::uint64_t output_end = 0;
  auto [p, ec] = std::from_chars(at, end, ns);
  if (ec != std::errc() || p == end || *p != ' ') return std::nullopt;
  const auto [q, ec2] = std::from_chars(p + 1, end, output_end);
  if (ec2 != std::errc() || q != end) return std::nullopt;
  outcome.finished = true;
  outcome.exec_time = std::chrono::nanoseconds(ns);
  return std::make_pair(std::move(outcome), output_end);
}

namespace {

/// Ends a worker's child when the case it runs overruns its time: a thread that sleeps
/// until the deadline of the case in progress, if any.
class Watchdog {
 public:
  Watchdog() : thread_([this] { watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// Watches `child` until disarm(), ending its tree once `deadline` passes.
  void arm(os::ServingChild& child, std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mutex_);
      child_ = &child;
      deadline_ = deadline;
      fired_ = false;
    }
    wake_.notify_one();
  }
  /// Moves the deadline of the child being watched to `deadline`; nothing when the watch
  /// is over (disarmed, or the child already ended).
  void restart(std::chrono::steady_clock::time_point deadline) {
    {
      std::lock_guard lock(mutex_);
      if (!child_) return;
      deadline_ = deadline;
    }
    wake_.notify_one();
  }
  /// Stops watching; returns whether the deadline passed and the child was ended.
  bool disarm() {
    std::lock_guard lock(mutex_);
    child_ = nullptr;
    return fired_;
  }

 private:
  void watch() {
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

  std::mutex mutex_;
  std::condition_variable wake_;
  os::ServingChild* child_ = nullptr;  // guarded by mutex_
  std::chrono::steady_clock::time_point deadline_;
  bool fired_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

namespace detail {

/// The file a worker's child writes its output to (`writer`), and the parent's own handle
/// on it (`reader`), which reads on from where it stopped. It has no name, or none for
/// long (see os::Dir::create_scratch), so nothing is left behind however the run ends.
using OutputFile = os::ScratchFile;

OutputFile new_output_file() {
  return os::Dir::open(os::temp_directory()).create_scratch();
}

/// A worker's child made before the run's first thread, with its output file.
struct Spare {
  OutputFile file;
  std::unique_ptr<os::ServingChild> child;
};

}  // namespace detail

namespace {

using detail::new_output_file;
using detail::OutputFile;
using detail::Spare;

/// Lets a child that waits for requests between cases end by itself (it reads the end of its
/// input) and waits for it.
void let_end(os::ServingChild& child) {
  child.close_input();
  try {
    child.wait();
  } catch (const os::Error&) {
    // The destructor of the child ends and reaps it.
  }
}

/// The spares of the run in progress, which Worker takes before it starts a program.
std::mutex spares_mutex;
std::vector<Spare>* spares = nullptr;  // guarded by spares_mutex

std::optional<Spare> take_spare() {
  std::lock_guard lock(spares_mutex);
  if (spares == nullptr || spares->empty()) return std::nullopt;
  Spare spare = std::move(spares->back());
  spares->pop_back();
  return spare;
}

}  // namespace

struct Worker::State {
  std::optional<std::chrono::seconds> timeout;
  std::span<const TestCase> table;
  OutputFile file;
  /// Bytes of the file read but not yet given to a case: those from `pending_at` on.
  std::string pending;
  std::uint64_t pending_at = 0;
  std::optional<Watchdog> watchdog;
  std::string token = run_token();
  std::string received;
  std::unique_ptr<os::ServingChild> child;
  /// Cases sent to the child that it has not answered.
  std::size_t unanswered = 0;
  /// The child has said it is ready: its start is behind it.
  bool ready = false;

  void read_more() {
    pending += os::read_all(file.reader, std::numeric_limits<std::size_t>::max() / 2,
                            "read the output of an isolated case");
  }

  /// The output from where the last case's ended up to `end` (an offset in the file).
  std::string take_output(std::uint64_t end) {
    if (end > pending_at + pending.size()) read_more();
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(end - pending_at, pending.size()));
    std::string output = pending.substr(0, n);
    pending.erase(0, n);
    pending_at += n;
    return output;
  }

  /// All output from where the last case's ended.
  std::string take_rest() {
    read_more();
    std::string output = std::move(pending);
    pending.clear();
    pending_at += output.size();
    return output;
  }

  void start() {
    received.clear();
    ready = false;
    // The first child is a spare where one is left; a later one (after a case took its
    // predecessor down) is the program started again.
    if (!file.reader) {
      if (std::optional<Spare> spare = take_spare()) {
        file = std::move(spare->file);
        child = std::move(spare->child);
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

  /// The child is gone (or going, when `end` is set): how it ended, and what the case
  /// wrote until then.
  ChildOutcome bury(bool end) {
    if (end) child->end_tree();
    os::ProcessResult process = child->wait();
    // Whatever the case left running in the child's tree (the programs it started and was
    // waiting for) goes with it.
    child->end_tree();
    const bool timed_out = watchdog && watchdog->disarm();
    process.timed_out = timed_out;
    child.reset();
    unanswered = 0;
    process.out = take_rest();
    ChildOutcome outcome = read_child(process, unseen_token(), timeout);
    if (timed_out && !ready) {
      outcome.reason = "its process was not ready after " +
                       std::to_string((*timeout + start_limit).count()) + " s";
    }
    return outcome;
  }

  /// Waits for the answer on the case the child is running, or for the child's end.
  ChildOutcome answer() {
    std::optional<std::string> payload;
    Answers answers{*child};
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
      return bury(/*end=*/true);
    }
    if (!payload) return bury(/*end=*/false);
    std::optional<std::pair<ChildOutcome, std::uint64_t>> result = parse_result(*payload);
    const bool timed_out = watchdog && watchdog->disarm();
    if (!result || timed_out) return bury(/*end=*/true);
    --unanswered;
    result->first.output = take_output(result->second);
    return std::move(result->first);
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
    // it says it is ready (see State::answer).
    if (s.watchdog) {
      s.watchdog->arm(*s.child, std::chrono::steady_clock::now() + *s.timeout +
                                    (s.ready ? std::chrono::seconds(0) : start_limit));
    }
    // A child that went away while requests were written is read as such.
    ChildOutcome outcome = writable ? s.answer() : s.bury(/*end=*/true);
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
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    link.write(frame((failed ? "failed " : "ok ") + std::to_string(ns) + " " +
                     std::to_string(link.output_size())));
    if (os::stop_requested()) break;
  }
  return 0;
}

}  // namespace

namespace {

/// A worker's whole life, on the pipes its parent gave it as standard input and output.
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

}  // namespace

std::optional<int> run_as_child(const std::vector<std::string>& args,
                                std::span<const TestCase> cases, std::FILE* out, std::FILE* err) {
  const auto marker = process_env(marker_variable);
  if (!marker) return std::nullopt;
  // A program a case itself starts inherits the marker too; only the command line the
  // parent gave makes this process a worker.
  if (args.size() != 3 || args[1] != worker_option || args[2] != *marker) return std::nullopt;
  return serve_parent(cases, out, err);
}

Spares::Spares(std::size_t count, std::span<const TestCase> cases, std::FILE* out, std::FILE* err) {
  if (!os::ServingChild::can_fork()) return;
  const auto body = [cases, out, err] {
    const int status = serve_parent(cases, out, err);
    std::fflush(out);
    std::fflush(err);
    return status;
  };
  try {
    for (std::size_t k = 0; k < count; ++k) {
      Spare spare;
      spare.file = new_output_file();
      spare.child = std::make_unique<os::ServingChild>(body, spare.file.writer.get());
      made_.push_back(std::move(spare));
    }
  } catch (const std::exception&) {
    // Fewer spares: the workers without one start the program, and report what fails then.
  }
  std::lock_guard lock(spares_mutex);
  spares = &made_;
}

Spares::~Spares() {
  {
    std::lock_guard lock(spares_mutex);
    spares = nullptr;
  }
  // Spares no worker took.
  for (Spare& spare : made_)
    let_end(*spare.child);
}

}  // namespace harness::isolation
