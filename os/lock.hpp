// Exclusive locks on open files, held for as long as the handle stays open.
//
// Error model: a lock that another handle holds is an answer; a file that cannot be locked at
// all throws os::Error.
#pragma once

#include "os/handle.hpp"

namespace os {

/// Tries to take an exclusive lock on the whole file behind `handle`, without waiting.
/// True when this handle now holds it; false when another open handle of the file holds
/// it, in this process or another. The lock lasts until the handle is closed (also when
/// the process ends, however it ends) and is not passed on to child programs. Throws
/// os::Error when the file cannot be locked at all. Never blocks. Called once per handle:
/// whether the holding handle may take the lock again differs between systems (POSIX
/// says yes, Windows no).
bool try_lock_exclusive(const UniqueHandle& handle);

/// Whether another open handle of the file behind `handle` holds the exclusive lock of
/// try_lock_exclusive(), in this process or any other, in whatever PID namespace or
/// container: the kernel drops such a lock when its holder ends, however it ends, so this
/// tells a live holder from a dead one where a process id cannot. Takes the lock for a
/// moment when it is free and lets it go at once. Throws os::Error when the file cannot be
/// locked at all. Never blocks.
bool is_locked_elsewhere(const UniqueHandle& handle);

}  // namespace os
