// The standard streams as the C runtime holds them: whether one is a console (terminal),
// and passing bytes through them unchanged. Nothing here fails: a stream that cannot be
// asked or changed is left as it is.
#pragma once

#include <cstdio>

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

}  // namespace os
