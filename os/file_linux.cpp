// Whole-file operations that only Linux has.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/vfs.h>

#include <cerrno>

#include "os/file.hpp"

namespace os {
namespace {

// Whether the file system of `fd` is one whose leases follow what a server granted
// (an NFS 4 delegation, an SMB oplock), so that EAGAIN says the server granted none,
// not that the file is open for writing.
bool leases_follow_a_server(int fd) noexcept {
  struct statfs facts {};
  // fstatfs on the open file: the file system it lies on, whatever its path names now.
  if (::fstatfs(fd, &facts) != 0) return true;  // unknown: nothing to conclude
  switch (static_cast<unsigned long>(facts.f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
  return errno == EAGAIN && !leases_follow_a_server(handle.get());
}

}  // namespace os
