// Whole-file operations that only Linux has.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "os/file.hpp"

namespace os {

bool is_open_for_writing(const UniqueHandle& handle) noexcept {
  // A lease that is broken (another process opening the file for writing while it is
  // held) is announced to its holder with F_SETSIG's signal, SIGIO by default, which
  // ends a program or asks it to end. SIGURG is ignored by default: the announcement is
  // dropped. Set on this open file description alone.
  if (::fcntl(handle.get(), F_SETSIG, SIGURG) != 0) return false;
  // F_SETLEASE F_RDLCK: granted only while no descriptor of the file, anywhere, is open
  // for writing; EAGAIN says one is. Anything else (EACCES: another user's file; EINVAL:
  // no leases on this file system, or leases turned off) means the system cannot tell.
  if (::fcntl(handle.get(), F_SETLEASE, F_RDLCK) == 0) {
    // Given back at once: a writer that opens the file now must not wait on this reader.
    ::fcntl(handle.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  return errno == EAGAIN;
}

}  // namespace os
