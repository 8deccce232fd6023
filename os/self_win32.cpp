// Facts about the running process and handing it over, on Windows.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "os/error.hpp"
#include "os/handle.hpp"
#include "os/self.hpp"
#include "os/win32_text.hpp"
#include "process_platform.hpp"

namespace os {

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

bool hand_over_replaces_process() noexcept {
  return false;
}

int platform::hand_over(const Launch& launch) {
  // The child writes straight to this process's standard streams and stays in this
  // process's job, as an exec'd image would stay in its process group.
  const ChildPtr child =
      start_child(launch,
                  {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                   GetStdHandle(STD_ERROR_HANDLE)},
                  Tree::shared);
  // Ctrl+C reaches both processes through the shared console; the child decides what it
  // means, and this process waits to pass on its exit code.
  SetConsoleCtrlHandler(nullptr, TRUE);
  wait(*child);
  // Every ended process has an exit code on Windows.
  return *ending(*child).exit_code;
}

int platform::hand_over_file(const Launch& launch, NativeHandle /*file*/) {
  // Windows starts a program by its path only. The caller holds the file open without
  // sharing write or delete access, so the path still names the checked file, unchanged,
  // while the child starts.
  return hand_over(launch);
}

std::vector<std::string> command_line_arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  // argv holds ANSI text; the UTF-16 command line, split by the system's own rules, keeps
  // every character.
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) throw Error::last("read the command line");
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) {
    args.push_back(win32::narrow(words[i]));
  }
  LocalFree(words);
  return args;
}

}  // namespace os
