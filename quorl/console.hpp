// The standard streams of the quorl executable.
//
// Error model: nothing here fails: a stream that cannot be switched is left as it is.
#pragma once

namespace quorl {

/// Lets standard output and error, and standard input unless it is a console, carry bytes
/// unchanged: "\n" is written as "\n" and a message piped in is stored as it is. (Windows
/// would otherwise start them in text mode, writing "\r\n" for "\n" and reading "\r\n"
/// as "\n".) Called once at program start, before anything is read or written.
void prepare_standard_streams() noexcept;

}  // namespace quorl
