#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/error.hpp"
#include "os/process.hpp"
#include "os/reader_gate.hpp"
#include "os/win32_inherit_list.hpp"
#include "os/win32_text.hpp"
#include "os/windows_command_line.hpp"

namespace os {
namespace {

/// Owns one handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : handle_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : handle_(o.handle_) { o.handle_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = o.handle_;
      o.handle_ = nullptr;
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  void reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

struct Pipe {
  Handle read;
  Handle write;
};

/// A pipe whose ends are not inheritable; the caller marks the child's end.
Pipe make_pipe(DWORD buffer_size) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // No security attributes: neither end is inheritable, so a program that another thread
  // starts meanwhile cannot pick up a pipe of this run.
  if (!CreatePipe(&read, &write, nullptr, buffer_size)) throw Error::last("create pipe");
  return Pipe{Handle(read), Handle(write)};
}

/// Lets `handle` be inherited. It is passed in the child's handle list as well, which is
/// what actually limits inheritance to the three streams: the list accepts inheritable
/// handles only.
void make_inheritable(const Handle& handle) {
  if (!SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    throw Error::last("make pipe inheritable");
  }
}

/// Reads `pipe` to end-of-file into `sink`. A read error other than the end of the pipe
/// drops what was read, so the stream counts as empty.
void read_all(HANDLE pipe, std::string& sink) {
  constexpr std::size_t chunk = 1 << 16;
  for (;;) {
    if (sink.capacity() - sink.size() < chunk) sink.reserve(std::max(2 * sink.capacity(), chunk));
    const std::size_t old = sink.size();
    sink.resize(sink.capacity());
    DWORD got = 0;
    const DWORD room = static_cast<DWORD>(std::min<std::size_t>(sink.size() - old, 1u << 30));
    const BOOL ok = ReadFile(pipe, sink.data() + old, room, &got, nullptr);
    // Read before resize() can run code that changes the thread's last error.
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    sink.resize(old + got);
    if (ok && got > 0) continue;
    if (ok || error == ERROR_BROKEN_PIPE) return;  // every writer has closed its end
    sink.clear();
    return;
  }
}

/// A job object for one child and everything it starts: processes created inside a job
/// belong to it, so terminating the job ends the whole tree.
Handle make_job() {
  // No security attributes: the job handle is not inherited by anyone.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.get() == nullptr) throw Error::last("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A crashing tool ends at once with its exception code instead of waiting on an error
  // report dialog that nobody answers. Best effort: the run works without it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

/// Ends every process of the job with exit code 1, or at least `process` when the job
/// cannot be terminated. A process that has ended on its own meanwhile is no error, and
/// any other failure is ignored: the caller waits for the process in any case.
void terminate_tree(HANDLE job, HANDLE process) {
  if (!TerminateJobObject(job, 1)) TerminateProcess(process, 1);
}

/// Waits until `process` ends; throws os::Error when waiting fails.
void wait_blocking(HANDLE process) {
  if (WaitForSingleObject(process, INFINITE) == WAIT_FAILED) {
    throw Error::last("wait for child process");
  }
}

/// Waits for `process` until `deadline`; true when it has ended, false when the time
/// passed first. Throws os::Error when waiting fails.
bool wait_until(HANDLE process, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Whole milliseconds, a fraction dropped; INFINITE (0xFFFFFFFF) must not be reached.
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
    const DWORD r = WaitForSingleObject(process, ms);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_FAILED) throw Error::last("wait for child process");
    if (left.count() <= static_cast<long long>(ms)) return false;
  }
}

}  // namespace

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::string> base;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
      base.push_back(win32::narrow(entry));
    }
    FreeEnvironmentStringsW(strings);
  }
  // Windows matches variable names without regard to case: an added PATH replaces Path.
  return merge_environment(std::move(base), added, /*ignore_case=*/true);
}

ProcessResult run_process(const Command& cmd) {
  const std::string program = win32::utf8_path(cmd.program);
  const std::string what = "start " + program;
  for (const std::string& arg : cmd.args) {
    // A zero would silently cut the command line short.
    if (arg.find('\0') != std::string::npos) throw Error(what, ERROR_INVALID_PARAMETER);
  }
  std::wstring command_line = win32::widen(windows_command_line(program, cmd.args), what);
  std::wstring environment = win32::environment_block(child_environment(cmd.env), what);

  Pipe in = make_pipe(0);
  // Large pipe buffers mean fewer wake-ups for a tool that writes a lot.
  Pipe out = make_pipe(1 << 20);
  Pipe err = make_pipe(1 << 20);
  make_inheritable(in.read);
  make_inheritable(out.write);
  make_inheritable(err.write);
  Handle job = make_job();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.read.get();
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = err.write.get();
  // Only these three are inherited, whatever else in this process is inheritable (such as
  // the child ends of runs that other threads are starting at this moment).
  win32::InheritList inherit({in.read.get(), out.write.get(), err.write.get()});
  startup.lpAttributeList = inherit.get();

  PROCESS_INFORMATION info{};
  // The program is passed by name as well, so it is taken as given and never searched on
  // PATH. Suspended until it is in the job, so nothing it starts can escape the job.
  if (!CreateProcessW(cmd.program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED,
                      environment.data(), nullptr, &startup.StartupInfo, &info)) {
    throw Error::last(what);
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    const Error error = Error::last("AssignProcessToJobObject");
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    throw error;
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const Error error = Error::last("ResumeThread");
    terminate_tree(job.get(), process.get());
    WaitForSingleObject(process.get(), INFINITE);
    throw error;
  }
  thread.reset();

  // Our copies of the child's ends must go, or the readers would never see end-of-file;
  // closing the write end of standard input gives the tool end-of-file at once.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  in.write.reset();

  ProcessResult result;
  ReaderGate gate;
  std::thread out_reader;
  std::thread err_reader;
  try {
    out_reader = std::thread([&] {
      read_all(out.read.get(), result.out);
      gate.done();
    });
    err_reader = std::thread([&] {
      read_all(err.read.get(), result.err);
      gate.done();
    });
  } catch (...) {
    terminate_tree(job.get(), process.get());
    WaitForSingleObject(process.get(), INFINITE);
    if (out_reader.joinable()) out_reader.join();
    throw;
  }
  struct Joiner {
    std::thread& a;
    std::thread& b;
    ~Joiner() {
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
  } joiner{out_reader, err_reader};

  if (!cmd.timeout) {
    wait_blocking(process.get());
  } else {
    const auto deadline = std::chrono::steady_clock::now() + *cmd.timeout;
    if (!wait_until(process.get(), deadline)) {
      // The whole tree goes, so no grandchild is left holding the pipes.
      terminate_tree(job.get(), process.get());
      result.timed_out = true;
      wait_blocking(process.get());
    } else if (!gate.wait_until(deadline)) {
      // The tool ended in time but something it started still holds the pipes: the
      // time-out bounds the whole run, so the rest of the tree goes too.
      terminate_tree(job.get(), process.get());
      result.timed_out = true;
    }
  }

  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) throw Error::last("GetExitCodeProcess");
  // Codes such as 0xC0000005 are negative when read as a signed 32-bit integer.
  result.exit_code = static_cast<std::int32_t>(code);
  out_reader.join();
  err_reader.join();
  return result;
}

}  // namespace os
