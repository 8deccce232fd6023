// Facts about the running process and handing it over, on Windows.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "os/error.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/win32_inherit_list.hpp"
#include "os/win32_text.hpp"
#include "os/windows_command_line.hpp"

namespace os {
namespace {

// Closes a handle when it goes out of scope.
class HandleCloser {
 public:
  explicit HandleCloser(HANDLE handle) : handle_(handle) {}
  ~HandleCloser() { CloseHandle(handle_); }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HANDLE handle_;
};

}  // namespace

std::filesystem::path current_exe() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw Error::last("GetModuleFileNameW");
    // A result that fills the buffer may have been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t process_id() noexcept {
  return GetCurrentProcessId();
}

bool is_process_alive(std::uint32_t pid) noexcept {
  if (pid == 0) return false;  // the System Idle Process, never a real program
  // The least access right that can read an exit code; granted for most processes of
  // other users too. Access denied still proves that the process exists.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD exit_code = 0;
  const bool alive = GetExitCodeProcess(process, &exit_code) && exit_code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
}

int hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& added_env) {
  const std::string program_text = win32::utf8_path(program);
  const std::string what = "start " + program_text;
  for (const std::string& arg : args) {
    // A zero would silently cut the command line short.
    if (arg.find('\0') != std::string::npos) throw Error(what, ERROR_INVALID_PARAMETER);
  }
  std::wstring command_line = win32::widen(windows_command_line(program_text, args), what);
  // Variable names match without regard to case, as Windows compares them.
  std::wstring environment = win32::environment_block(child_environment(added_env), what);

  // The child writes straight to this process's standard streams. Only these handles are
  // inherited (the handle list), and the list accepts inheritable handles only.
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  std::vector<HANDLE> inherited;
  for (HANDLE handle : {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
                        startup.StartupInfo.hStdError}) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (std::find(inherited.begin(), inherited.end(), handle) != inherited.end()) continue;
    if (SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      inherited.push_back(handle);
    }
  }

  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  std::optional<win32::InheritList> inherit_list;
  if (!inherited.empty()) {
    inherit_list.emplace(inherited);
    startup.lpAttributeList = inherit_list->get();
    startup.StartupInfo.cb = sizeof startup;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  }

  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                      inherited.empty() ? FALSE : TRUE, flags, environment.data(), nullptr,
                      &startup.StartupInfo, &info)) {
    throw Error::last(what);
  }
  const HandleCloser process(info.hProcess);
  const HandleCloser thread(info.hThread);

  // Ctrl+C reaches both processes through the shared console; the child decides what it
  // means, and this process waits to pass on its exit code.
  SetConsoleCtrlHandler(nullptr, TRUE);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(info.hProcess, &exit_code)) throw Error::last("GetExitCodeProcess");
  return static_cast<int>(exit_code);
}

}  // namespace os
