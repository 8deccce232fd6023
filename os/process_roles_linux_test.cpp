// The runner's contract test on Linux: the platform's facts and the child roles that need
// its own calls (fork, /proc/self/fd). See process_roles_test.hpp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/temp_dir.hpp"
#include "process_roles_test.hpp"

namespace process_test {
namespace {

using namespace std::chrono_literals;

void write_raw(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int role_grandchild_holds_pipe(int argc, char** argv) {
  // The grandchild keeps standard output open for a while after this process has ended.
  const bool forever = argc > 1 && std::string(argv[1]) == "forever";
  if (::fork() == 0) {
    std::this_thread::sleep_for(forever ? 3600s : 1500ms);
    write_raw(1, "grandchild done\n");
    std::_Exit(0);
  }
  write_raw(1, "parent done\n");
  return 0;
}

int role_echo_args(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i)
    out += "[" + std::string(argv[i]) + "]\n";
  write_raw(1, out);
  return 0;
}

int role_open_handles(int argc, char** argv) {
  if (argc < 2) return 1;
  // Asked before anything here opens a descriptor of its own, which could take the number.
  const bool open = ::fcntl(std::atoi(argv[1]), F_GETFD) != -1;
  std::string out = open ? "inherited" : "not inherited";
  for (int fd = 0; fd < 3; ++fd) {
    struct stat info {};
    out += ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) ? " pipe" : " other";
  }
  // The listing's own directory descriptor shows up as one more entry.
  std::vector<int> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    fds.push_back(std::stoi(entry.path().filename().string()));
  }
  std::sort(fds.begin(), fds.end());
  out += " open:";
  for (const int fd : fds)
    out += " " + std::to_string(fd);
  write_raw(1, out);
  return 0;
}

// A program that some process still holds open for writing a moment after it was copied,
// as a program started meanwhile by another thread does until its own exec, is started once
// that process lets go, not refused as "text file busy".
void a_program_busy_for_a_moment_starts() {
  const os::TempDir tmp;
  const std::filesystem::path copy = tmp.path() / "true";
  os::copy_file("/bin/true", copy);
  // Without O_CLOEXEC, so that the holder below inherits it.
  const int writer = ::open(copy.c_str(), O_WRONLY);
  if (writer < 0) throw os::Error::last("open the copy for writing");
  const pid_t holder = ::fork();
  if (holder == 0) {
    const timespec pause{0, 300'000'000};
    ::nanosleep(&pause, nullptr);
    ::_exit(0);
  }
  ::close(writer);
  harness::check(holder > 0, "the holder started");
  os::Command cmd;
  cmd.program = copy;
  os::ProcessResult result;
  std::string error;
  try {
    result = os::run_process(cmd);
  } catch (const os::Error& e) {
    error = e.debug();
  }
  ::waitpid(holder, nullptr, 0);
  harness::check_eq(error, std::string());
  harness::check_eq(result.exit_code, std::optional<int>(0));
}

const harness::Registration tests{
    harness::test("process::a_program_busy_for_a_moment_starts",
                  a_program_busy_for_a_moment_starts),
};

const harness::ChildRole roles[] = {
    {"process_grandchild_holds_pipe", role_grandchild_holds_pipe},
    {"process_echo_args", role_echo_args},
    {"process_open_handles", role_open_handles},
};

}  // namespace

extern const Platform this_platform = Platform::posix;

extern const Ending ended_by_runner{std::nullopt, SIGKILL};

os::UniqueHandle make_inheritable_handle() {
  int fds[2];
  // Without O_CLOEXEC: every exec'd child would keep these unless the runner closes them.
  if (::pipe(fds) != 0) throw os::Error::last("pipe");
  ::close(fds[1]);
  return os::UniqueHandle(fds[0]);
}

std::string handle_text(os::NativeHandle handle) {
  return std::to_string(handle);
}

bool ends(std::uint32_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 200; ++i) {
    // "{pid} ({command}) {state} ...": gone, or a zombie ('Z').
    const std::optional<std::string> text = os::read_file_if_exists(stat);
    const std::size_t close = text ? text->rfind(')') : std::string::npos;
    if (!text || close == std::string::npos || text->compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::string clean_handles_report() {
  return "not inherited pipe pipe pipe open: 0 1 2 3";
}

}  // namespace process_test
