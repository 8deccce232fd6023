#include "crash.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include "capture.hpp"
#include "document.hpp"
#include "escape.hpp"
#include "os/crash_hooks.hpp"
#include "os/handle.hpp"
#include "os/self.hpp"
#include "reporter_lines.hpp"

namespace harness::crash {
namespace {

constexpr std::size_t no_case = static_cast<std::size_t>(-1);

/// What one worker thread is running.
struct Slot {
  std::atomic<std::size_t> index{no_case};
  std::atomic<std::int64_t> started_ns{0};
};

/// The junit element of a finished case, in a list that only grows: the reporting thread
/// appends, a crash report reads, and neither ever waits for the other.
struct JunitNode {
  std::string element;
  std::atomic<JunitNode*> next{nullptr};
};

/// Everything prepared for a crash report of the armed run.
struct State {
  std::span<const TestCase* const> cases;
  const Options* opts = nullptr;
  std::size_t filtered_out = 0;
  bool json = false;       // the report on `out` is the json form
  bool junit_out = false;  // the report on `out` is the junit form
  bool count_flaky = false;
  bool isolated_child = false;
  os::NativeHandle out = os::invalid_handle();
  os::NativeHandle err = os::invalid_handle();
  /// The file a junit document goes to beside the report, in the system's form.
  std::optional<std::filesystem::path> xml_path;
  std::uint32_t pid = 0;
  std::int64_t started_ns = 0;
  std::unique_ptr<Slot[]> slots;
  std::size_t slot_count = 0;
  /// The run's totals so far, as the runner counted them (case_recorded).
  std::atomic<std::size_t> passed{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> ignored{0};
  std::atomic<std::size_t> flaky{0};
  JunitNode junit_head;  // sentinel
  JunitNode* junit_tail = &junit_head;
  std::terminate_handler previous_terminate = nullptr;

  bool keeps_junit() const { return junit_out || xml_path.has_value(); }
  ~State() {
    JunitNode* n = junit_head.next.load();
    while (n) {
      JunitNode* next = n->next.load();
      delete n;
      n = next;
    }
  }
};

std::atomic<State*> armed{nullptr};
/// Set once a crash report has begun; open write brackets stay shut from then on.
std::atomic<bool> crashing{false};
/// How many write brackets are open.
std::atomic<int> open_writes{0};
/// The worker slot of the calling thread, no_case on threads that run no cases.
thread_local std::size_t worker_slot = no_case;
/// Whether the calling thread is inside a write bracket.
thread_local bool writing = false;

std::int64_t now_ns() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

/// Writes through a fixed buffer to a handle: no allocation, no locks.
class Writer final : public TextSink {
 public:
  explicit Writer(os::NativeHandle handle) noexcept : handle_(handle) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Writer& put(std::string_view text) noexcept {
    for (char c : text)
      put(c);
    return *this;
  }
  Writer& put(char c) noexcept {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
    return *this;
  }
  void append(std::string_view piece) noexcept override { put(piece); }
  void flush() noexcept {
    // Errors are given up on silently: there is nowhere left to report them.
    if (used_ > 0 && handle_ != os::invalid_handle()) {
      os::write_all_signal_safe(handle_, buffer_, used_);
    }
    used_ = 0;
  }

 private:
  os::NativeHandle handle_;
  char buffer_[1024];
  std::size_t used_ = 0;
};

/// One case running when the process ended.
struct Running {
  std::size_t index;
  std::int64_t started_ns;
  bool crashed;  // it ran on the thread that crashed
};

/// The cases running when the crash report began, the one that crashed first. Taken once,
/// since other workers go on meanwhile: every part of the report names the same cases.
/// Static storage: nothing may be allocated in a signal handler.
struct Snapshot {
  static constexpr std::size_t capacity = 256;
  Running cases[capacity];
  std::size_t count = 0;

  void take(const State& s) noexcept {
    count = 0;
    if (worker_slot < s.slot_count) add(s.slots[worker_slot], true);
    for (std::size_t i = 0; i < s.slot_count; ++i) {
      if (i != worker_slot) add(s.slots[i], false);
    }
  }
  const Running* begin() const noexcept { return cases; }
  const Running* end() const noexcept { return cases + count; }

 private:
  void add(const Slot& slot, bool crashed) noexcept {
    const std::size_t index = slot.index.load();
    if (index != no_case && count < capacity) {
      cases[count++] = Running{index, slot.started_ns.load(), crashed};
    }
  }
};
Snapshot running;

std::string_view case_name(const State& s, std::size_t index) noexcept {
  return index < s.cases.size() ? s.cases[index]->name : std::string_view("?");
}

/// What the crashed case wrote before it crashed, where it was captured.
std::string_view crashed_output(const Running& r) noexcept {
  const std::string* captured = r.crashed ? current_capture() : nullptr;
  return captured ? std::string_view(*captured) : std::string_view();
}

/// The start of the failure message of `r`; what ended the process follows.
std::string_view message_start(const Running& r) noexcept {
  return r.crashed ? "crashed: " : "was running when the process ended: ";
}

void write_stderr_report(const State& s, std::string_view what) noexcept {
  Writer w(s.err);
  for (const Running& r : running) {
    w.put("test ").put(case_name(s, r.index)).put(' ').put(message_start(r)).put(what).put('\n');
    const std::string_view output = crashed_output(r);
    if (!output.empty()) {
      w.put("---- ").put(case_name(s, r.index)).put(" stdout ----\n").put(output).put('\n');
    }
  }
  if (running.count == 0) {
    w.put("error: the test harness crashed while no test was running: ").put(what).put('\n');
  }
}

/// The record of a running case as the json and junit documents end with it: failed, with
/// what ended the process as its message.
CaseRecord record_of(const State& s, const Running& r, std::string_view what) noexcept {
  CaseRecord record;
  record.test = s.cases[r.index];
  record.outcome = Outcome::failed;
  record.message_head = message_start(r);
  record.message = what;
  record.output = crashed_output(r);
  return record;
}

void write_json_ending(const State& s, std::string_view what) noexcept {
  Writer w(s.out);
  for (const Running& r : running)
    append_json_case(record_of(s, r, what), *s.opts, w);
  SuiteTotals totals;
  totals.passed = s.passed.load();
  totals.failed = s.failed.load() + running.count;
  totals.ignored = s.ignored.load();
  totals.filtered_out = s.filtered_out;
  totals.exec_ns = now_ns() - s.started_ns;
  if (s.count_flaky) totals.flaky = s.flaky.load();
  append_json_suite_end(totals, w);
}

void write_junit_document(const State& s, os::NativeHandle handle, std::string_view what) noexcept {
  Writer w(handle);
  const std::size_t recorded = s.passed.load() + s.failed.load() + s.ignored.load();
  append_junit_opening(s.failed.load() + running.count, recorded + running.count, s.ignored.load(),
                       w);
  for (JunitNode* n = s.junit_head.next.load(); n; n = n->next.load())
    w.put(n->element);
  const std::int64_t now = now_ns();
  for (const Running& r : running) {
    CaseRecord record = record_of(s, r, what);
    record.exec_time = std::chrono::nanoseconds(now - r.started_ns);
    append_junit_case(record, *s.opts, w);
  }
  append_junit_closing({}, w);
}

/// Reports a crash unless this process is not the one whose run is armed (a copy made by
/// fork); returns whether it did.
bool report(std::string_view what) noexcept {
  State* s = armed.load();
  if (!s || s->pid != os::process_id()) return false;
  static std::atomic<bool> begun{false};
  // A second crash while the first is reported: end at once.
  if (begun.exchange(true)) os::end_process_now(failure_status);
  crashing = true;
  // Let a write of the report in progress end, so the crash report does not cut into it;
  // bounded, as the writer may be stuck itself.
  if (!writing) {
    for (int i = 0; i < 2000 && open_writes.load() > 0; ++i)
      os::pause_signal_safe();
  }
  running.take(*s);
  write_stderr_report(*s, what);
  if (s->json) write_json_ending(*s, what);
  if (s->junit_out) write_junit_document(*s, s->out, what);
  if (s->xml_path) {
    bool refused = false;
    // Owned, and closed when written (UniqueHandle's close is a plain close call).
    const os::UniqueHandle file(os::open_output_signal_safe(s->xml_path->c_str(), refused));
    if (file) write_junit_document(*s, file.get(), what);
  }
  return true;
}

void on_terminate() noexcept {
  std::string what = "std::terminate called";
  // Inside a terminate handler the exception that led here, if any, is the current one.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what += " after an uncaught exception: ";
      what += e.what();
    } catch (...) {
      what += " after an uncaught exception of an unknown type";
    }
  }
  on_crash(what);
  // The crash takes its own course.
  os::remove_crash_hooks();
  std::abort();
}

void on_exit() noexcept {
  // The harness ends its process only after disarming; exit while armed came from a case.
  if (armed.load() && !crashing.load()) on_crash("exit called");
}

void on_quick_exit() noexcept {
  // As on_exit(), for quick_exit, which runs only the handlers registered for it.
  if (armed.load() && !crashing.load()) on_crash("quick_exit called");
}

}  // namespace

void on_crash(std::string_view what) noexcept {
  if (report(what) && !armed.load()->isolated_child) os::end_process_now(failure_status);
}

Guard::Guard(const RunSetup& setup) {
  auto s = std::make_unique<State>();
  s->cases = setup.cases;
  s->opts = setup.opts;
  s->filtered_out = setup.filtered_out;
  s->json = setup.opts->format == Format::json;
  s->junit_out = setup.opts->format == Format::junit;
  s->count_flaky = setup.opts->retries > 0;
  s->out = os::stream_handle(setup.out);
  s->err = os::stream_handle(setup.err);
  // The path converted as the report outside a crash converts it.
  if (setup.xml_path) s->xml_path = std::filesystem::path(*setup.xml_path);
  s->isolated_child = setup.isolated_child;
  s->pid = os::process_id();
  s->started_ns = now_ns();
  s->slot_count = std::max<std::size_t>(setup.workers, 1);
  s->slots = std::make_unique<Slot[]>(s->slot_count);
  static const bool exit_watched = [] {
    // Registered once for the life of the process; it acts only while a run is armed.
    return std::atexit([] { on_exit(); }) == 0 && os::hook_quick_exit([] { on_quick_exit(); });
  }();
  (void)exit_watched;
  s->previous_terminate = std::set_terminate(on_terminate);
  armed = s.release();
  os::install_crash_hooks(on_crash);
}

Guard::~Guard() {
  os::remove_crash_hooks();
  State* s = armed.exchange(nullptr);
  std::set_terminate(s->previous_terminate);
  delete s;
}

WorkerScope::WorkerScope(std::size_t slot) noexcept {
  worker_slot = slot;
  os::prepare_crash_stack();
}

WorkerScope::~WorkerScope() {
  os::release_crash_stack();
  worker_slot = no_case;
}

void case_started(std::size_t index) noexcept {
  State* s = armed.load();
  if (!s || worker_slot >= s->slot_count) return;
  Slot& slot = s->slots[worker_slot];
  slot.started_ns = now_ns();
  slot.index = index;
}

void case_ended() noexcept {
  State* s = armed.load();
  if (!s || worker_slot >= s->slot_count) return;
  s->slots[worker_slot].index = no_case;
}

void case_recorded(const CaseResult& result, const RunSummary& totals) {
  State* s = armed.load();
  if (!s) return;
  if (s->keeps_junit()) {
    StringSink element;
    append_junit_result(result, *s->opts, element);
    auto* node = new JunitNode{std::move(element.text), {}};
    s->junit_tail->next.store(node);
    s->junit_tail = node;
  }
  s->passed = totals.passed;
  s->failed = totals.failed;
  s->ignored = totals.ignored;
  s->flaky = totals.flaky;
}

WriteGate::WriteGate() noexcept {
  for (;;) {
    ++open_writes;
    if (!crashing.load()) break;
    --open_writes;
    // A crash report is being written and the process is about to end: wait for that.
    for (;;)
      os::pause_signal_safe();
  }
  writing = true;
}

WriteGate::~WriteGate() {
  writing = false;
  --open_writes;
}

}  // namespace harness::crash
