// Facts about the running process and handing it over, on POSIX systems.
#include <errno.h>
#include <unistd.h>

#include "os/error.hpp"
#include "os/self.hpp"
#include "process_platform.hpp"
#include "text_busy_posix.hpp"

namespace os {

std::uint32_t process_id() noexcept {
  return static_cast<std::uint32_t>(::getpid());
}

bool hand_over_replaces_process() noexcept {
  return true;
}

int platform::hand_over(const Launch& launch) {
  // execve only returns on failure.
  errno = start_when_not_busy([&] {
    ::execve(launch.program_text().c_str(), launch.argv(), launch.envp());
    return errno;
  });
  throw Error::last("execve");
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace os
