// The runner and what every platform shares: the environment rule, the child's launch
// vectors, reading the pipes, the time-out rule and the registry of running children.
// Each platform supplies only the primitives of os/process_platform.hpp.
#include "os/process.hpp"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "os/dir.hpp"
#include "os/error.hpp"
#include "process_platform.hpp"
#include "reader_gate.hpp"

namespace os {
namespace {

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view entry, std::string_view name, bool ignore_case) {
  const std::string_view entry_name = environment_name(entry);
  if (entry_name.size() != name.size()) return false;
  if (!ignore_case) return entry_name == name;
  return std::equal(entry_name.begin(), entry_name.end(), name.begin(),
                    [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

/// Throws os::Error (InvalidInput) naming `what` when `text` holds a zero byte.
void refuse_zero_byte(std::string_view text, const std::string& what) {
  if (text.find('\0') == std::string_view::npos) return;
  throw Error(what, native_error_code(std::make_error_code(std::errc::invalid_argument)));
}

/// From this size on a capture's buffer is advised for huge pages and may take the
/// platform's reservation.
constexpr std::size_t large_capture = std::size_t{16} << 20;

/// From this size on a capture moves into the platform's memory file where there is one:
/// past one pipe's worth, where the file's set-up (a few system calls) is already small
/// beside copying the bytes.
constexpr std::size_t file_capture = std::size_t{1} << 20;

/// Makes room for `more` bytes after the contents of `sink`, growing as capture_capacity
/// says: doubling keeps the copying linear in the output's size, and the platform's
/// reservation spares a large capture all further copies. Nothing of the spare capacity
/// is written before the data itself.
void make_room(std::string& sink, std::size_t more) {
  if (sink.capacity() - sink.size() >= more) return;
  const std::size_t needed = sink.size() + more;
  const std::size_t next =
      capture_capacity(sink.capacity(), needed, platform::capture_reservation());
  // A new buffer, advised before anything is copied into it, so the advice covers every
  // page of it. Doubled, its size is a power of two: the memory touched at the peak (the
  // old buffer and its copy in the new one) is then the output's size rounded up to a
  // power of two, whatever sizes the reads happened to return. Reserved, only what is
  // written is ever touched.
  std::string bigger;
  try {
    bigger.reserve(next);
  } catch (const std::bad_alloc&) {
    // Where memory is committed when it is allocated (strict overcommit), the
    // reservation may be declined; doubling serves there.
    const std::size_t doubled = capture_capacity(sink.capacity(), needed, 0);
    if (doubled == next) throw;
    bigger.reserve(doubled);
  }
  if (bigger.capacity() >= large_capture)
    platform::advise_large_buffer(bigger.data(), bigger.capacity());
  bigger.append(sink);
  sink.swap(bigger);
}

/// Reads `pipe` to end-of-file and keeps nothing, so the writer is never left blocked on
/// a full pipe. Needs no memory beyond its small buffer on the stack; a read error ends it.
void drain(NativeHandle pipe) noexcept {
  char scrap[4096];
  try {
    while (platform::read_some(pipe, scrap, sizeof scrap) != 0) {
    }
  } catch (const Error&) {
  }
}

/// Where a capture's bytes go: a string that grows as make_room() says, and past
/// file_capture the platform's memory file where there is one.
class CaptureSink {
 public:
  void append(const char* data, std::size_t n) {
    if (!file_ && text_.size() + n > file_capture) {
      file_ = platform::create_capture_file();
      if (file_) {
        write(text_);
        std::string().swap(text_);
      }
    }
    if (file_) {
      write(std::string_view(data, n));
    } else {
      make_room(text_, n);
      text_.append(data, n);
    }
  }

  /// Everything appended. Throws os::CaptureError when a memory file cannot be mapped.
  Bytes finish() {
    if (!file_) return Bytes(std::move(text_));
    try {
      return platform::map_capture_file(std::move(file_), in_file_);
    } catch (const Error& e) {
      throw CaptureError("map a captured output", e.code());
    }
  }

 private:
  void write(std::string_view bytes) {
    if (bytes.size() > platform::capture_file_limit() - in_file_) {
      throw CaptureError("capture the output of a child process (more than half of memory)",
                         native_error_code(std::make_error_code(std::errc::not_enough_memory)));
    }
    try {
      write_all(file_, bytes, "");
    } catch (const Error& e) {
      // Memory (or its accounting) ran out: a failure of the capture, not of the stream.
      throw CaptureError("write a captured output to memory", e.code());
    }
    in_file_ += bytes.size();
  }

  std::string text_;
  UniqueHandle file_;
  std::size_t in_file_ = 0;
};

/// Reads `pipe` to end-of-file into `sink`. A read error ends the stream and drops what
/// was read, so the stream counts as empty. Any other failure (running out of memory)
/// frees what was read, drains the rest of the stream and is thrown.
void read_all(NativeHandle pipe, Bytes& sink) {
  // One pipe buffer's worth per read (the output pipes ask for 1 MiB).
  constexpr std::size_t chunk = std::size_t{1} << 20;
  try {
    CaptureSink capture;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
      std::size_t n = 0;
      try {
        n = platform::read_some(pipe, buffer.get(), chunk);
      } catch (const Error&) {
        sink.clear();
        return;
      }
      if (n == 0) break;
      capture.append(buffer.get(), n);
    }
    sink = capture.finish();
  } catch (...) {
    // The memory went back with the sink: the caller needs some to report the failure.
    sink.clear();
    drain(pipe);
    throw;
  }
}

/// The os::Error for a reader that ended by `failure`; the failure itself when it is one.
std::exception_ptr as_capture_error(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error&) {
    return failure;
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process (out of memory)",
                     native_error_code(std::make_error_code(std::errc::not_enough_memory))));
  } catch (const std::length_error&) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process (too large)",
                     native_error_code(std::make_error_code(std::errc::not_enough_memory))));
  } catch (const std::exception& e) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process (" + std::string(e.what()) + ")",
                     native_error_code(std::make_error_code(std::errc::io_error))));
  } catch (...) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process",
                     native_error_code(std::make_error_code(std::errc::io_error))));
  }
}

/// The children of run_process calls that have started and not yet finished, so that
/// end_running_processes() can end their trees.
class RunningChildren {
 public:
  /// `ask_first`: the child is asked to end before its tree is ended (a serving child,
  /// which can then clean up after itself).
  void add(platform::Child& child, bool ask_first) {
    std::lock_guard lock(mutex_);
    children_.push_back(Entry{&child, ask_first, {}});
  }
  /// Takes `child` out and reaps it (destroys it) while no waiter can look, so that once
  /// wait_until_none() sees no child, every child it waited for is gone from the system.
  void remove_and_reap(platform::ChildPtr& child) noexcept {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(children_, [&](const Entry& e) { return e.child == child.get(); });
      child.reset();
    }
    removed_.notify_all();
  }
  /// Waits until no child is registered, or until `deadline`; true when none is.
  bool wait_until_none(std::chrono::steady_clock::time_point deadline) noexcept {
    std::unique_lock lock(mutex_);
    return removed_.wait_until(lock, deadline, [&] { return children_.empty(); });
  }
  void end_all() noexcept {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    for (Entry& e : children_) {
      if (e.ask_first) {
        if (!e.asked) {
          e.asked = now;
          // Where the child cannot be asked, its tree is ended at once.
          if (platform::ask_to_end(*e.child)) continue;
        } else if (now - *e.asked < end_grace) {
          continue;
        }
      }
      platform::end_tree(*e.child);
    }
  }

 private:
  struct Entry {
    platform::Child* child;
    bool ask_first;
    /// When the child was asked to end.
    std::optional<std::chrono::steady_clock::time_point> asked;
  };
  std::mutex mutex_;
  std::condition_variable removed_;
  std::vector<Entry> children_;
};

RunningChildren& running_children() {
  static RunningChildren children;
  return children;
}

/// Keeps one child in the registry for as long as it lives, and reaps it on the way out
/// (the owner has waited for it by then, or it is still running and reaped later by the
/// system's own means): `child` is empty afterwards.
class Registered {
 public:
  explicit Registered(platform::ChildPtr& child, bool ask_first = false) : child_(child) {
    running_children().add(*child, ask_first);
  }
  ~Registered() { running_children().remove_and_reap(child_); }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;

 private:
  platform::ChildPtr& child_;
};

/// One output pipe's reader thread: reads to end-of-file, then tells the gate. What it
/// could not survive (other than a read error) is kept and thrown by join().
class Reader {
 public:
  Reader(NativeHandle pipe, Bytes& sink, ReaderGate& gate)
      : thread_([this, pipe, &sink, &gate] {
          try {
            read_all(pipe, sink);
          } catch (...) {
            failure_ = std::current_exception();
          }
          gate.done();
        }) {}
  /// Joins the thread if it is still running (on the way out after a failure).
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Waits for the reader to finish; throws what ended it abnormally as os::Error. Runs
  /// on the calling thread, where the failure can be reported.
  void join() {
    thread_.join();
    if (failure_) std::rethrow_exception(as_capture_error(failure_));
  }

 private:
  std::exception_ptr failure_;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace

std::size_t capture_capacity(std::size_t capacity, std::size_t needed,
                             std::size_t reservation) noexcept {
  const std::size_t doubled = std::bit_ceil(std::max(capacity * 2, needed));
  return doubled > large_capture && reservation > doubled ? reservation : doubled;
}

std::string_view environment_name(std::string_view entry) noexcept {
  return entry.substr(0, entry.find('=', 1));
}

Launch::Launch(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& added_env)
    : program_(program), args_(args), env_(child_environment(added_env)) {
  const std::u8string text = program.u8string();
  program_text_.assign(text.begin(), text.end());
  what_ = "start " + program_text_;
  for (const std::string& arg : args_)
    refuse_zero_byte(arg, what_);
  for (const auto& [name, value] : added_env) {
    refuse_zero_byte(name, what_);
    refuse_zero_byte(value, what_);
  }
  argv_.push_back(program_text_.data());
  for (std::string& arg : args_)
    argv_.push_back(arg.data());
  argv_.push_back(nullptr);
  for (std::string& entry : env_)
    envp_.push_back(entry.data());
  envp_.push_back(nullptr);
}

std::string ProcessResult::describe_end() const {
  if (exit_code) return "code " + std::to_string(*exit_code);
  return "signal " + std::to_string(signal);
}

std::vector<std::string> merge_environment(
    std::vector<std::string> base, const std::vector<std::pair<std::string, std::string>>& added,
    bool ignore_case) {
  for (const auto& entry : added) {
    std::erase_if(base,
                  [&](const std::string& e) { return same_name(e, entry.first, ignore_case); });
    base.push_back(entry.first + "=" + entry.second);
  }
  return base;
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
  return merge_environment(platform::own_environment(), added, platform::environment_ignores_case);
}

std::optional<std::string> get_env(const std::string& name) {
  // getenv is safe here: nothing in this project changes its own environment.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  return std::nullopt;
}

ProcessResult run_process(const Command& cmd) {
  const Launch launch(cmd.program, cmd.args, cmd.env);
  platform::Pipe in = platform::make_pipe(false);
  platform::Pipe out = platform::make_pipe(true);
  platform::Pipe err = platform::make_pipe(true);
  platform::ChildPtr child = platform::start_child(
      launch, {in.read.get(), out.write.get(), err.write.get()}, platform::Tree::own);

  // Our copies of the child's ends must go, or the readers would never see end-of-file;
  // closing the write end of standard input gives the child end-of-file at once.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  in.write.reset();

  ProcessResult result;
  ReaderGate gate;
  // Declared before the readers, so they are joined before the child leaves the registry.
  std::optional<Registered> registered;
  std::optional<Reader> out_reader;
  std::optional<Reader> err_reader;
  try {
    // Until the run is over, end_running_processes() can end this child's tree.
    registered.emplace(child);
    out_reader.emplace(out.read.get(), result.out, gate);
    err_reader.emplace(err.read.get(), result.err, gate);
  } catch (const std::system_error& e) {
    // A reader thread could not be started. Nothing may be left running or unreaped; a
    // started reader ends with the tree.
    platform::end_tree(*child);
    platform::wait(*child);
    throw CaptureError("start a reader thread", native_error_code(e.code()));
  } catch (...) {
    platform::end_tree(*child);
    platform::wait(*child);
    throw;
  }

  try {
    if (!cmd.timeout) {
      platform::wait(*child);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + *cmd.timeout;
      if (!platform::wait_until(*child, deadline)) {
        // The whole tree goes, so no grandchild is left holding the pipes.
        platform::end_tree(*child);
        result.timed_out = true;
        platform::wait(*child);
      } else if (!gate.wait_until(deadline)) {
        // The child ended in time but something it started still holds the pipes: the
        // time-out bounds the whole run, so the rest of its tree goes too. The child is
        // not reaped before the run is over, so its group id cannot have been reused.
        platform::end_tree(*child);
        result.timed_out = true;
      }
    }
    const platform::Ending ending = platform::ending(*child);
    result.exit_code = ending.exit_code;
    result.signal = ending.signal;
  } catch (...) {
    // Waiting failed: the tree goes, so the readers reach end-of-file and can be joined.
    platform::end_tree(*child);
    throw;
  }
  out_reader->join();
  err_reader->join();
  return result;
}

struct ServingChild::State {
  platform::ChildPtr child;
  /// Takes the child out of the registry and reaps it (members go in reverse order).
  std::optional<Registered> registered;
  UniqueHandle input;
  UniqueHandle output;
  bool ended = false;

  /// Starts the child through `start`, given the standard streams it gets: two new pipes
  /// and `err`. Keeps this side's ends and registers the child.
  template <typename Start>
  void begin(NativeHandle err, Start start) {
    platform::Pipe in = platform::make_pipe(false);
    platform::Pipe out = platform::make_pipe(false);
    child = start(platform::StandardStreams{in.read.get(), out.write.get(), err});
    // Only the child may hold its ends: the end-of-file of its output must mean it is gone.
    in.read.reset();
    out.write.reset();
    input = std::move(in.write);
    output = std::move(out.read);
    try {
      registered.emplace(child, /*ask_first=*/true);
    } catch (...) {
      platform::end_tree(*child);
      platform::wait(*child);
      throw;
    }
  }
};

ServingChild::ServingChild(const Command& cmd, NativeHandle err) : state_(new State) {
  const Launch launch(cmd.program, cmd.args, cmd.env);
  state_->begin(err, [&](const platform::StandardStreams& streams) {
    return platform::start_child(launch, streams, platform::Tree::session);
  });
}

ServingChild::ServingChild(const std::function<int()>& body, NativeHandle err) : state_(new State) {
  state_->begin(err, [&](const platform::StandardStreams& streams) {
    return platform::fork_child(streams, platform::Tree::session, body);
  });
}

bool ServingChild::can_fork() noexcept {
  return platform::forks_children;
}

ServingChild::~ServingChild() {
  if (!state_->ended) {
    platform::end_tree(*state_->child);
    try {
      platform::wait(*state_->child);
    } catch (const Error&) {
      // Nothing more can be done; the deleter reaps it if it has ended.
    }
  }
}

void ServingChild::write(std::string_view bytes) {
  write_all(state_->input, bytes, "write to child process");
}

std::size_t ServingChild::read(char* buffer, std::size_t size) {
  return platform::read_some(state_->output.get(), buffer, size);
}

std::size_t ServingChild::read_while_running(char* buffer, std::size_t size) {
  return platform::read_from_child(*state_->child, state_->output.get(), buffer, size);
}

void ServingChild::close_input() noexcept {
  state_->input.reset();
}

void ServingChild::end_tree() noexcept {
  platform::end_tree(*state_->child);
}

ProcessResult ServingChild::wait() {
  platform::wait(*state_->child);
  state_->ended = true;
  const platform::Ending ending = platform::ending(*state_->child);
  ProcessResult result;
  result.exit_code = ending.exit_code;
  result.signal = ending.signal;
  return result;
}

ParentLink ParentLink::take() {
  platform::TakenStreams taken = platform::take_standard_streams();
  return ParentLink(std::move(taken.in), std::move(taken.out), std::move(taken.output));
}

std::size_t ParentLink::read(char* buffer, std::size_t size) {
  return platform::read_some(in_.get(), buffer, size);
}

void ParentLink::write(std::string_view bytes) {
  write_all(out_, bytes, "write to parent process");
}

std::uint64_t ParentLink::output_size() const {
  return platform::file_size(output_.get());
}

void end_running_processes() noexcept {
  running_children().end_all();
}

bool end_running_processes_and_wait(std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  RunningChildren& children = running_children();
  for (;;) {
    children.end_all();
    // Again every tenth of a second: a serving child that was only asked is ended once
    // its grace is over.
    const auto next =
        std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (children.wait_until_none(next)) return true;
    if (next == deadline) return false;
  }
}

}  // namespace os
