// The running executable's path, and running an open file in this process's place, on
// Linux.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/error.hpp"
#include "os/self.hpp"
#include "process_platform.hpp"
#include "text_busy_posix.hpp"

namespace os {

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

int platform::hand_over_file(const Launch& launch, NativeHandle file) {
  // Built first: nothing may run between the failed call and reading its error.
  const std::string what = "execveat " + launch.program_text();
  // execveat with an empty path and AT_EMPTY_PATH runs the file behind the descriptor,
  // not whatever its path names by now; argv[0] stays the program's path.
  const auto exec_file = [&] {
    ::execveat(file, "", launch.argv(), launch.envp(), AT_EMPTY_PATH);
    return errno;
  };
  errno = start_when_not_busy(exec_file);
  // A script is run by its interpreter through /dev/fd/N, which a close-on-exec
  // descriptor no longer names by then: the system says ENOENT. The script keeps the
  // descriptor open for its interpreter instead.
  if (errno == ENOENT && ::fcntl(file, F_SETFD, 0) == 0) {
    errno = start_when_not_busy(exec_file);
    // Closed on exec again for whatever this process goes on to start after a failure.
    const int error = errno;
    ::fcntl(file, F_SETFD, FD_CLOEXEC);
    errno = error;
  }
  throw Error::last(what);
}

}  // namespace os
