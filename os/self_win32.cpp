// Facts about the running process and handing it over, on Windows.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.hpp"
#include "os/self.hpp"

namespace os {
namespace {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (size == 0) throw Error::last("MultiByteToWideChar");
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
  return wide;
}

// Appends `arg` so that CommandLineToArgvW and the C runtime split it back unchanged:
// quotes around anything with blanks or quotes (or nothing at all), backslashes doubled
// only where they precede a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (auto it = arg.begin();; ++it) {
    std::size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      line.append(backslashes * 2, L'\\');  // the closing quote must stay a quote
      break;
    }
    if (*it == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
      line += L'"';
    } else {
      line.append(backslashes, L'\\');
      line += *it;
    }
  }
  line += L'"';
}

// The name of a "NAME=value" entry. Entries such as "=C:=C:\dir" start with '=', which
// belongs to the name.
std::wstring_view entry_name(std::wstring_view entry) {
  const std::size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals);
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  // Environment names are case-insensitive on Windows.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with `added` applied, as a sorted UTF-16 environment block.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& added) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += lstrlenW(entry) + 1) {
      entries.emplace_back(entry);
    }
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : added) {
    const std::wstring wide_name = widen(name);
    std::erase_if(entries, [&](const std::wstring& entry) {
      return same_name(entry_name(entry), wide_name);
    });
    entries.push_back(wide_name + L"=" + widen(value));
  }
  // CreateProcessW expects the block sorted by name, without regard to case.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view name_a = entry_name(a);
    const std::wstring_view name_b = entry_name(b);
    return CompareStringOrdinal(name_a.data(), static_cast<int>(name_a.size()), name_b.data(),
                                static_cast<int>(name_b.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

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

// Owns an attribute list that lets the child inherit exactly the given handles.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      throw Error::last("InitializeProcThreadAttributeList");
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const Error error = Error::last("UpdateProcThreadAttribute");
      DeleteProcThreadAttributeList(list_);
      throw error;
    }
  }
  ~InheritList() { DeleteProcThreadAttributeList(list_); }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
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
  // argv[0] is split by its own rule (quotes only, no escapes); a path holds no quotes.
  std::wstring command_line = L"\"" + program.wstring() + L"\"";
  for (const std::string& arg : args) {
    command_line += L' ';
    append_quoted(command_line, widen(arg));
  }
  std::wstring environment = environment_block(added_env);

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
  std::optional<InheritList> inherit_list;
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
    throw Error::last("CreateProcessW");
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
