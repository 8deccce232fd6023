// Whole-file operations with the operating system's error on failure.
//
// Error model: every call throws os::Error naming the path when the system refuses; absence is
// an answer only where the declaration says so (read_file_if_exists(), entry_kind(),
// remove_regular_file()), and is_open_for_writing() never throws (false: it cannot tell).
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/dir.hpp"
#include "os/handle.hpp"

namespace os {

/// Writes `bytes` to `path` in one piece, creating the file or replacing its contents.
/// Throws os::Error. Blocks on the file system.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// No limit on the size of a file read.
inline constexpr std::size_t unlimited = static_cast<std::size_t>(-1);

/// Reads the whole regular file at `path` (a link is followed). Anything else there, such
/// as a directory, a device or a FIFO, is refused rather than read or waited on; a file
/// longer than `max_bytes` is an error of the kind ErrorKind::file_too_large, and no more than
/// `max_bytes` + 1 bytes are ever read. The file is never inherited by programs started
/// meanwhile by other threads. Throws os::Error, whose text names the path. Blocks on the
/// file system.
std::string read_file(const std::filesystem::path& path, std::size_t max_bytes = unlimited);

/// Like read_file(), for a file whose absence is normal: absent when nothing exists at
/// `path`, including a path that leads through a file as if it were a directory (where
/// exists() is false). Every other failure throws os::Error.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path,
                                               std::size_t max_bytes = unlimited);

/// Copies `from` to `to` byte for byte, creating or replacing `to`, and gives the copy
/// the permissions of `from` (an executable stays executable). Throws os::Error.
/// The new file is never inherited by programs started meanwhile by other threads, so
/// it can be run as soon as this returns.
void copy_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Puts the file `from` in the place of `to` in one step, replacing any file there, so a
/// reader of `to` finds either the old file or the new one whole. Both must lie on one
/// file system. Windows cannot replace a file while another program has it open; as
/// readers hold a file only briefly, the replacement is retried for up to two seconds
/// while it is refused. Throws os::Error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

/// Opens `path` for a stream of output written over time (a log), as a C stream in
/// binary mode that the caller closes with fclose. A regular file is created or emptied;
/// a character device (/dev/null, a terminal; NUL or CON on Windows) is written as it
/// is. Anything else there (a FIFO, a socket, a directory; a named pipe on Windows) is
/// refused at once instead of being waited on. Never inherited by programs started
/// meanwhile. Throws os::Error naming the path. Blocks on the file system only.
std::FILE* open_output_file(const std::filesystem::path& path);

/// Whether the regular file behind `handle` (opened for reading, as Dir::open_regular()
/// does) is open for writing anywhere else: through another handle, in this process or
/// any other. A program that writes a file in place has it open until it is done, so a
/// file nobody has open for writing is whole as far as its writers are concerned.
///
/// Linux asks for a read lease (fcntl F_SETLEASE), which the kernel grants only while no
/// descriptor of the file is open for writing, and gives it back at once. While the lease
/// is held (two system calls), another process that opens the file for writing waits
/// for its release, or fails with EWOULDBLOCK when it opens without blocking; the kernel
/// announces such an open with SIGURG (ignored unless a handler is set) rather than with
/// SIGIO, which asks a program to end. Windows opens the file once more, for reading, with
/// sharing that excludes writers (ReOpenFile), which fails with a sharing violation while
/// another handle may write the file.
///
/// False when the system cannot tell: on Linux a file of another user (leases need its
/// owner or CAP_LEASE), a file system without leases, NFS and SMB (whose leases stand for
/// what the server granted, and are refused whenever it granted nothing), or leases
/// turned off (fs.leases-enable). Never throws. Never blocks.
bool is_open_for_writing(const UniqueHandle& handle) noexcept;

/// Creates `dir` with all missing parents; an existing directory is not an error.
/// Throws os::Error.
void create_directories(const std::filesystem::path& dir);

/// What is at `path` itself, a link not followed (a link is EntryKind::link); absent when
/// nothing is there, also when the path leads through a file as if it were a directory.
/// Throws os::Error for every other failure (a directory on the way that cannot be
/// searched). Blocks on the file system.
std::optional<EntryKind> entry_kind(const std::filesystem::path& path);

/// Removes the regular file at `path`, but only while a regular file is there itself:
/// a link (whatever it names), a directory or anything else is left in place. Returns
/// whether a file was removed; nothing there is not an error. Throws os::Error. Blocks on
/// the file system.
bool remove_regular_file(const std::filesystem::path& path);

/// Whether something exists at `path` (a link is followed: a dangling one is absent). A
/// path that leads through a file as if it were a directory is absent too. When the
/// answer cannot be known, because a directory on the way may not be searched or for any
/// other failure, throws os::Error naming the path rather than guess. Blocks on the file
/// system.
bool exists(const std::filesystem::path& path);

}  // namespace os
