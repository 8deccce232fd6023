// The standard streams as the C runtime holds them: whether one is a console (terminal),
// passing bytes through them unchanged, and writing to one that may stall without
// missing a stop request.
//
// Error model: unlike the rest of os, nothing here throws: a stream that cannot be asked or
// changed is left as it is, a copy the system refuses is nullptr, and a failed write is
// reported in the result (its errno).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace os {

/// Whether `stream` is a console (terminal) rather than a file or pipe; false for a stream
/// with no descriptor behind it. Does not block; thread-safe.
bool is_terminal(std::FILE* stream) noexcept;

/// What use_binary_mode() does with a stream that is a console.
enum class ConsoleMode {
  binary,  ///< switched as any other stream
  text,    ///< left in text mode: typed lines end in "\n" and Ctrl+Z ends typed input
};

/// Lets `stream` carry its bytes unchanged. The Windows C runtime starts the standard
/// streams in text mode, which writes "\r\n" for "\n" and reads "\r\n" as "\n"; this
/// switches `stream` to binary mode, except a console when `console` is ConsoleMode::text.
/// A stream with no descriptor behind it (a program started without one) is left alone.
/// POSIX streams carry bytes unchanged already: nothing to do. Called before the stream is
/// first used, from one thread; does not block.
void use_binary_mode(std::FILE* stream, ConsoleMode console = ConsoleMode::binary) noexcept;

/// A stream of its own on what `stream` writes to, for writing in binary mode: a copy of
/// its descriptor (handle; on POSIX numbered above the standard three), which no program
/// started later inherits, so it stays whatever code does to the standard streams afterwards
/// (closes them, or puts something else in their place). Owned by the caller, who closes it with
/// std::fclose. nullptr when `stream` has no descriptor behind it or the system refuses a
/// copy. Thread-safe; does not block.
std::FILE* duplicate_stream(std::FILE* stream) noexcept;

/// What write_to_stream() did.
struct StreamWrite {
  std::size_t written = 0;  ///< bytes taken by the stream
  /// The C runtime's error number (errno) of the write that failed; 0 when none did.
  int error = 0;
  /// A stop request (signals.hpp) came while the stream took nothing more.
  bool stopped = false;
};

/// Writes `bytes` to `stream`, after what its own C buffer still holds. Where the stream
/// can stall (a pipe, a FIFO, a socket or a terminal whose reader does not read), the
/// write waits for room and for a stop request (os::stop_request_handle(), once
/// catch_stop_signals() has set it up) at once, and writes no more at a time than the
/// stream then takes without blocking: a stop request ends the wait, with `stopped` and
/// what was written so far. A regular file or a device is written as usual. Stops at the
/// first failure (a closed pipe: EPIPE, a full device: ENOSPC), with its error number.
/// POSIX: poll() on the descriptor and the stop request pipe. Windows: the C runtime's
/// write, which waits for the stream alone (a console event ends the process there).
/// Blocks until done, failed or stopped. One thread per stream at a time.
StreamWrite write_to_stream(std::FILE* stream, std::string_view bytes) noexcept;

}  // namespace os
