// Facts about the running process and handing it over to another program.
//
// Error model: current_exe(), command_line_arguments() and hand_over() throw os::Error when
// the system refuses; process_id() and is_process_alive() are noexcept (a process that cannot
// be asked about counts as gone).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "os/handle.hpp"

namespace os {

/// The absolute path of the running executable. Throws os::Error when it cannot be read.
std::filesystem::path current_exe();

/// The arguments after the program's name, as UTF-8 texts. On POSIX these are `argv` as
/// given; on Windows they are read from the UTF-16 command line, split by the system's own
/// rules, since `argv` there is in the ANSI code page and loses every character outside
/// it (a lone surrogate becomes U+FFFD rather than refusing the run). Call with main's own
/// `argc` and `argv`. Throws os::Error when the command line cannot be read.
std::vector<std::string> command_line_arguments(int argc, char** argv);

/// This process's id.
std::uint32_t process_id() noexcept;

/// Hands this run over to `program` with `args` (after the program name) and this
/// process's environment plus `added_env`. On POSIX the process image is replaced, so the
/// function only returns by throwing os::Error when the exec fails; on Windows the
/// program is started with the same standard streams, waited for, and its exit code is
/// returned. Blocks until the other program ends.
int hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& added_env);

/// Whether hand_over() replaces this process (POSIX: an exec) rather than starting the
/// other program as a child and waiting for it (Windows: a spawn), so that a failure can
/// be named by what failed. Pure.
bool hand_over_replaces_process() noexcept;

/// As hand_over(), for a program the caller has open as `program_file` (from
/// open_to_check(), trust.hpp), opened from `program`, which stays the program's name in
/// its arguments. On Linux the open file itself is executed (execveat on the descriptor),
/// so what runs is the file that was checked whatever `program` names meanwhile; a
/// script is run with the descriptor left open, as its interpreter reads it through
/// /dev/fd. On Windows `program` is started while `program_file` stays open without
/// sharing write or delete access, so nobody can change or replace it until this
/// returns. Borrows `program_file`. Blocks until the other program ends.
int hand_over(NativeHandle program_file, const std::filesystem::path& program,
              const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& added_env);

}  // namespace os
