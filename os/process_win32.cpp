// The runner's primitives on Windows: CreatePipe, CreateProcessW with only the three
// standard handles inherited, a job object per child for its whole tree (one that kills
// on close for a child that must end with this process), and the waits.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <functional>

#include "os/error.hpp"
#include "os/win32_text.hpp"
#include "os/windows_command_line.hpp"
#include "process_platform.hpp"
#include "win32_inherit_list.hpp"

namespace os::platform {

struct Child {
  UniqueHandle process;
  /// The job object holding the child and everything it starts; none for Tree::shared.
  UniqueHandle job;
};

namespace {

/// A job object for one child and everything it starts: processes created inside a job
/// belong to it, so terminating the job ends the whole tree. With `kill_on_close`, the
/// processes end when the job's last handle closes: when the Child goes, or when this
/// process ends, however it ends.
UniqueHandle make_job(bool kill_on_close) {
  // No security attributes: the job handle is not inherited by anyone.
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) throw Error::last("CreateJobObjectW");
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A crashing child ends at once with its exception code instead of waiting on an error
  // report dialog that nobody answers. Best effort: the run works without it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!kill_on_close) {
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
  }
  // Not best effort here: a child that would outlive this process must not be started.
  limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    throw Error::last("SetInformationJobObject");
  }
  return job;
}

/// The distinct valid handles among `streams`, each made inheritable. They go in the
/// child's handle list as well, which is what actually limits inheritance to them: the
/// list accepts inheritable handles only, and a handle may stand in it once.
std::vector<HANDLE> inheritable_streams(const StandardStreams& streams) {
  std::vector<HANDLE> handles;
  for (const HANDLE handle : {streams.in, streams.out, streams.err}) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (std::find(handles.begin(), handles.end(), handle) != handles.end()) continue;
    if (!SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      throw Error::last("make a standard handle of the child inheritable");
    }
    handles.push_back(handle);
  }
  return handles;
}

/// Ends every process of the child's job with exit code 1, or at least the child when
/// there is no job or it cannot be terminated.
void terminate(const Child& child) noexcept {
  if (!child.job || !TerminateJobObject(child.job.get(), 1)) {
    TerminateProcess(child.process.get(), 1);
  }
}

}  // namespace

extern const bool environment_ignores_case = true;

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
      entries.push_back(win32::narrow(entry));
    }
    FreeEnvironmentStringsW(strings);
  }
  return entries;
}

Pipe make_pipe(bool large_buffer) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // No security attributes: neither end is inheritable, so a program that another thread
  // starts meanwhile cannot pick up a pipe of this run. 0 asks for the default size.
  if (!CreatePipe(&read, &write, nullptr, large_buffer ? 1 << 20 : 0)) {
    throw Error::last("create pipe");
  }
  return Pipe{UniqueHandle(read), UniqueHandle(write)};
}

void ChildDeleter::operator()(Child* child) const noexcept {
  delete child;
}

extern const bool forks_children = false;

ChildPtr fork_child(const StandardStreams&, Tree, const std::function<int()>&) {
  // Windows has no copy of a running process; its callers start the program instead.
  throw Error("fork", ERROR_NOT_SUPPORTED);
}

ChildPtr start_child(const Launch& launch, const StandardStreams& streams, Tree tree) {
  std::wstring command_line =
      win32::widen(windows_command_line(launch.program_text(), launch.args()), launch.what());
  std::wstring environment = win32::environment_block(launch.env(), launch.what());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.in;
  startup.StartupInfo.hStdOutput = streams.out;
  startup.StartupInfo.hStdError = streams.err;
  // Only these are inherited, whatever else in this process is inheritable (such as the
  // child ends of runs that other threads are starting at this moment).
  const std::vector<HANDLE> inherited = inheritable_streams(streams);
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  std::optional<win32::InheritList> inherit_list;
  if (!inherited.empty()) {
    inherit_list.emplace(inherited);
    startup.lpAttributeList = inherit_list->get();
    startup.StartupInfo.cb = sizeof startup;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }
  auto child = std::make_unique<Child>();
  // Tree::session is a job object too: it holds the job objects of what the child starts.
  if (tree != Tree::shared) {
    // A session's child serves this process and ends with it.
    child->job = make_job(tree == Tree::session);
    // Suspended until it is in the job, so nothing it starts can escape the job.
    flags |= CREATE_SUSPENDED;
  }

  PROCESS_INFORMATION info{};
  // The program is passed by name as well, so it is taken as given and never searched on
  // PATH. Wine now and then refuses a start with ERROR_INTERNAL_ERROR while another
  // process is being ended (seen in this project's runs under Wine 8); the same start a
  // moment later succeeds, so that error alone is tried again, a few times.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(launch.program().c_str(), command_line.data(), nullptr, nullptr,
                       inherited.empty() ? FALSE : TRUE, flags, environment.data(), nullptr,
                       &startup.StartupInfo, &info)) {
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5) throw Error::last(launch.what());
    Sleep(20);
  }
  child->process.reset(info.hProcess);
  const UniqueHandle thread(info.hThread);
  if (tree != Tree::shared) {
    if (!AssignProcessToJobObject(child->job.get(), child->process.get())) {
      const Error error = Error::last("AssignProcessToJobObject");
      TerminateProcess(child->process.get(), 1);
      WaitForSingleObject(child->process.get(), INFINITE);
      throw error;
    }
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const Error error = Error::last("ResumeThread");
      terminate(*child);
      WaitForSingleObject(child->process.get(), INFINITE);
      throw error;
    }
  }
  return ChildPtr(child.release());
}

std::size_t read_some(NativeHandle source, char* buffer, std::size_t size) {
  DWORD got = 0;
  // At most 1 GiB per call: ReadFile counts in 32 bits.
  const DWORD room = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
  if (ReadFile(source, buffer, room, &got, nullptr)) return got;
  // Every writer has closed its end: that is end-of-file on a pipe.
  if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
  throw Error::last("read from child process");
}

std::size_t read_from_child(Child&, NativeHandle source, char* buffer, std::size_t size) {
  // Nothing the child starts holds its end of the pipe (see ParentLink::take): the end of
  // the child is the end of the file.
  return read_some(source, buffer, size);
}

namespace {

/// A copy of `handle` that no child inherits.
UniqueHandle private_copy(HANDLE handle, const char* what) {
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    throw Error::last(what);
  }
  // The original may still be inheritable (it was inherited); nothing started later may
  // hold the link open, so it stops being so before the C runtime lets go of it.
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  return UniqueHandle(copy);
}

}  // namespace

TakenStreams take_standard_streams() {
  UniqueHandle in = private_copy(GetStdHandle(STD_INPUT_HANDLE), "take standard input");
  UniqueHandle out = private_copy(GetStdHandle(STD_OUTPUT_HANDLE), "take standard output");
  // Standard error stays as it is (the programs the cases start inherit it); the copy is
  // for the size of the file alone.
  HANDLE output = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(),
                       &output, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    throw Error::last("take standard error");
  }
  UniqueHandle output_copy(output);
  // Standard input: the null device, for the C runtime's descriptor 0 and the process.
  HANDLE nothing = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (nothing == INVALID_HANDLE_VALUE) throw Error::last("open NUL");
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(nothing), _O_RDONLY);
  if (descriptor < 0) {
    CloseHandle(nothing);
    throw Error("take standard input", ERROR_INVALID_HANDLE);
  }
  ::_dup2(descriptor, 0);
  ::_close(descriptor);
  SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(0)));
  // Standard output: a second name of standard error, in the C runtime and the process.
  ::_dup2(2, 1);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  return TakenStreams{std::move(in), std::move(out), std::move(output_copy)};
}

std::uint64_t file_size(NativeHandle file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) throw Error::last("GetFileSizeEx of the output file");
  return static_cast<std::uint64_t>(size.QuadPart);
}

void end_tree(Child& child) noexcept {
  // A process that has ended on its own meanwhile is no error, and any other failure is
  // ignored: the owner waits for the child in any case.
  terminate(child);
}

bool ask_to_end(Child&) noexcept {
  // A process without a console window has no request to end that it could answer.
  return false;
}

void wait(Child& child) {
  if (WaitForSingleObject(child.process.get(), INFINITE) == WAIT_FAILED) {
    throw Error::last("wait for child process");
  }
}

bool wait_until(Child& child, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Whole milliseconds, a fraction dropped; INFINITE (0xFFFFFFFF) must not be reached.
    const DWORD ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, INFINITE - 1));
    const DWORD r = WaitForSingleObject(child.process.get(), ms);
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_FAILED) throw Error::last("wait for child process");
    if (left.count() <= static_cast<long long>(ms)) return false;
  }
}

Ending ending(const Child& child) {
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) throw Error::last("GetExitCodeProcess");
  // Codes such as 0xC0000005 are negative when read as a signed 32-bit integer.
  return Ending{static_cast<std::int32_t>(code), 0};
}

UniqueHandle create_capture_file() noexcept {
  // No memory file here: a large capture keeps doubling its buffer.
  return {};
}

std::size_t capture_file_limit() noexcept {
  return 0;
}

Bytes map_capture_file(UniqueHandle, std::size_t) {
  // Never reached: create_capture_file() gives no file to map.
  throw Error("map a captured output", ERROR_CALL_NOT_IMPLEMENTED);
}

std::size_t capture_reservation() noexcept {
  return 0;
}

void advise_large_buffer(void*, std::size_t) noexcept {
  // Windows has no advice for ordinary heap memory; large pages need a privilege.
}

}  // namespace os::platform
