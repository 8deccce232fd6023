// The runner's contract test on Windows: the platform's facts and the child roles that
// need its own calls (CreateProcessW, CommandLineToArgvW, handle information). See
// process_roles_test.hpp.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "os/win32_text.hpp"
#include "process_roles_test.hpp"

namespace process_test {
namespace {

using namespace std::chrono_literals;

void write_raw(DWORD stream, std::string_view bytes) {
  const HANDLE handle = GetStdHandle(stream);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return;
    }
    bytes.remove_prefix(written);
  }
}

int role_grandchild(int argc, char**) {
  // Holds the standard output it inherited for a while (or for an hour), then writes.
  std::this_thread::sleep_for(argc > 1 ? 3600s : 1500ms);
  write_raw(STD_OUTPUT_HANDLE, "grandchild done\n");
  return 0;
}

int role_grandchild_holds_pipe(int argc, char** argv) {
  // Starts this program again in the grandchild role with this process's standard
  // streams, and ends without waiting for it.
  const bool forever = argc > 1 && std::string(argv[1]) == "forever";
  SetEnvironmentVariableW(L"HARNESS_CHILD_ROLE", L"process_grandchild");
  std::wstring line = L"\"" + os::current_exe().wstring() + L"\"" + (forever ? L" forever" : L"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(os::current_exe().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &info)) {
    write_raw(STD_ERROR_HANDLE, "cannot start the grandchild\n");
    return 1;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  write_raw(STD_OUTPUT_HANDLE, "parent done\n");
  return 0;
}

// Prints each argument as the system splits the UTF-16 command line, in brackets, and
// notes where the C runtime's argv (ANSI) disagrees on an ASCII argument.
int role_echo_args(int argc, char** argv) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  if (words == nullptr) return 1;
  std::string out;
  for (int i = 1; i < count; ++i) {
    const std::string word = os::win32::narrow(words[i]);
    out += "[" + word + "]\n";
    const bool ascii = std::all_of(word.begin(), word.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && (i >= argc || word != argv[i])) out += "C runtime differs at " + word + "\n";
  }
  if (count != argc) out += "C runtime counts " + std::to_string(argc) + "\n";
  LocalFree(words);
  write_raw(STD_OUTPUT_HANDLE, out);
  return 0;
}

// Whether the handle value given in argv[1] is open here, and the kinds of the three
// standard handles. (Windows cannot list a process's handles.)
int role_open_handles(int argc, char** argv) {
  if (argc < 2) return 1;
  const auto value = static_cast<std::uintptr_t>(std::stoull(argv[1]));
  DWORD flags = 0;
  const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  std::string out = open ? "inherited" : "not inherited";
  for (const DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    out += GetFileType(GetStdHandle(stream)) == FILE_TYPE_PIPE ? " pipe" : " other";
  }
  write_raw(STD_OUTPUT_HANDLE, out);
  return 0;
}

const harness::ChildRole roles[] = {
    {"process_grandchild", role_grandchild},
    {"process_grandchild_holds_pipe", role_grandchild_holds_pipe},
    {"process_echo_args", role_echo_args},
    {"process_open_handles", role_open_handles},
};

}  // namespace

extern const Platform this_platform = Platform::windows;

extern const Ending ended_by_runner{1, 0};

os::UniqueHandle make_inheritable_handle() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  os::UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
  if (!event) throw os::Error::last("CreateEventW");
  return event;
}

std::string handle_text(os::NativeHandle handle) {
  return std::to_string(reinterpret_cast<std::uintptr_t>(handle));
}

bool ends(std::uint32_t pid) {
  for (int i = 0; i < 200 && os::is_process_alive(pid); ++i)
    std::this_thread::sleep_for(100ms);
  return !os::is_process_alive(pid);
}

std::string clean_handles_report() {
  return "not inherited pipe pipe pipe";
}

}  // namespace process_test
