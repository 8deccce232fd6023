// Facts about the running process and handing it over, on POSIX systems.
#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>

#include "os/error.hpp"
#include "os/self.hpp"

extern char** environ;

namespace os {
namespace {

// The part of a "NAME=value" entry before the first '='.
std::string_view entry_name(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

}  // namespace

std::filesystem::path current_exe() {
  // The kernel keeps the executable's path behind this link; unlike argv[0] it does not
  // depend on how the program was started.
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw Error::last("readlink /proc/self/exe");
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // possibly truncated: try again with more room
  }
}

std::uint32_t process_id() noexcept {
  return static_cast<std::uint32_t>(::getpid());
}

bool is_process_alive(std::uint32_t pid) noexcept {
  // kill() reads 0 as "my process group" and negative ids as groups: neither names one
  // process, so such ids are never alive.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    return false;
  }
  // Signal 0 checks for existence without sending anything. EPERM means the process
  // exists but belongs to someone else.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

int hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& added_env) {
  std::vector<std::string> env_entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = entry_name(*entry);
    bool replaced = false;
    for (const auto& [added_name, value] : added_env) {
      replaced = replaced || added_name == name;
    }
    if (!replaced) env_entries.emplace_back(*entry);
  }
  // A later added entry replaces an earlier one of the same name.
  for (std::size_t i = 0; i < added_env.size(); ++i) {
    bool superseded = false;
    for (std::size_t j = i + 1; j < added_env.size(); ++j) {
      superseded = superseded || added_env[j].first == added_env[i].first;
    }
    if (!superseded) env_entries.push_back(added_env[i].first + "=" + added_env[i].second);
  }

  const std::string program_text = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program_text.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env_entries) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  // execve only returns on failure. ETXTBSY means some process still has the file open
  // for writing, typically a copy that has only just been made, or a descriptor that a
  // concurrent fork in this process inherited for a moment: it passes, so try a little
  // longer before giving up.
  for (int attempt = 0;; ++attempt) {
    ::execve(program_text.c_str(), argv.data(), envp.data());
    if (errno != ETXTBSY || attempt == 50) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw Error::last("execve");
}

}  // namespace os
