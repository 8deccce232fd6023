// Locks on POSIX: flock, whose lock belongs to the open file description.
#include <sys/file.h>

#include <cerrno>

#include "os/error.hpp"
#include "os/lock.hpp"

namespace os {

bool try_lock_exclusive(const UniqueHandle& handle) {
  // flock rather than fcntl locks: an fcntl lock belongs to the process and goes away when
  // any descriptor of the file is closed, even one opened elsewhere in the program; a flock
  // lock belongs to this open file and conflicts with every other open of it.
  for (;;) {
    if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw Error::last("lock a file");
  }
}

bool is_locked_elsewhere(const UniqueHandle& handle) {
  if (!try_lock_exclusive(handle)) return true;
  // flock(LOCK_UN): free again for the holder-to-be; nobody held it.
  ::flock(handle.get(), LOCK_UN);
  return false;
}

}  // namespace os
