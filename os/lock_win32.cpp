// Locks on Windows: LockFileEx on the first byte, which every locker agrees on.
#include <windows.h>

#include "os/error.hpp"
#include "os/lock.hpp"

namespace os {

bool try_lock_exclusive(const UniqueHandle& handle) {
  OVERLAPPED at{};  // offset 0
  // A byte range past the end of the file may be locked; the lock ends with the handle.
  if (LockFileEx(handle.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return true;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return false;
  throw Error("lock a file", static_cast<int>(error));
}

bool is_locked_elsewhere(const UniqueHandle& handle) {
  if (!try_lock_exclusive(handle)) return true;
  // UnlockFileEx: free again for the holder-to-be; nobody held it.
  OVERLAPPED at{};
  UnlockFileEx(handle.get(), 0, 1, 0, &at);
  return false;
}

}  // namespace os
