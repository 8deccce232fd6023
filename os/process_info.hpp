// Facts about other processes, by process id: when one started, and whether it is alive.
//
// Error model: no process with the id is an absence; a system that does not tell throws
// os::Error.
#pragma once

#include <cstdint>
#include <optional>

namespace os {

/// When the process `pid` started, as a number that tells two processes apart that had
/// the same id one after the other (Linux: clock ticks after boot, field 22 of
/// /proc/{pid}/stat; Windows: the creation time from GetProcessTimes, in 100 ns units).
/// Only comparable with other values of this function on the same machine. Absent when
/// no process has the id. Throws os::Error when the system does not tell (on Windows,
/// for some processes of other users). Thread-safe; reads a small system file.
std::optional<std::uint64_t> process_start_time(std::uint32_t pid);

/// Whether the process `pid` is alive (it may belong to another user). With `started`, only
/// the process that started then counts (process_start_time()), so an id the system has
/// given to a later process names no one; where the system does not tell the start time,
/// the id alone decides. Pid 0 (a process group on POSIX, the idle process on Windows) is
/// never alive. The one test of another process's life in the project. Thread-safe; reads
/// process facts, never fails.
bool is_process_alive(std::uint32_t pid,
                      std::optional<std::uint64_t> started = std::nullopt) noexcept;

}  // namespace os
