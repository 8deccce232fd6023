// How messages and listener events appear on standard output, shared by `read` and
// `poll`: as text for people, or as one JSON object per line for programs.
//
// Error model: as json_lines.hpp: nothing here fails; writes go to Output, which keeps a
// failure for its flush(), and only std::bad_alloc is thrown.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quorl/output.hpp"

namespace quorl {

/// How a command writes what it reports.
enum class OutputFormat {
  /// "--- {file name} ({n} bytes) ---", a line break, the body and a line break when the
  /// body does not end with one; event lines as "MESSAGE_TRIGGER {count}" and
  /// "PULSE_TRIGGER". The byte count tells where a body ends, whatever it holds.
  text,
  /// One JSON object per line: {"event":"message","file":...,"time":...,"bytes":n,
  /// "body":...} (the body as "body_base64" instead when it is not valid UTF-8; "time",
  /// when the message was sent, only for names `send` gives, see message_time()),
  /// {"event":"REGISTERED",...} once the listener is registered,
  /// {"event":"MESSAGE_TRIGGER","count":n}, {"event":"PULSE_TRIGGER"} and
  /// {"event":"PSYCHE",...}.
  json,
};

/// Writes one message in `format`. As text the name is shown by shown_text() (text.hpp),
/// so that a name another program gave a file can neither forge a header line nor send
/// escape sequences to the terminal. In JSON the name is "file" when it is valid UTF-8, and
/// otherwise "file_base64", its bytes in base64, so that distinct names stay distinct.
void write_message(Output& out, OutputFormat format, std::string_view file_name,
                   std::string_view body);

/// Writes the line that announces `count` new messages.
void write_message_trigger(Output& out, OutputFormat format, std::size_t count);

/// The moment a listener is registered: it will report every message from now on.
struct Registered {
  std::string_view name;
  std::uint32_t pid;
  bool created;  ///< this listener created the identity
};

/// Writes {"event":"REGISTERED","name":...,"pid":n,"created":bool} (JSON only: the text
/// form has no such line).
void write_registered(Output& out, const Registered& registered);

/// Writes the pulse line.
void write_pulse_trigger(Output& out, OutputFormat format);

/// What a `--psyche` pulse tells about the listener.
struct Psyche {
  std::string_view name;
  std::uint32_t pid;
  std::int64_t uptime_seconds;
  unsigned pulses;
  std::size_t waiting;
};

/// Writes the status line of a `--psyche` pulse: "PSYCHE: {name} pid={pid}
/// uptime={s}s pulses={n} waiting={m}" as text.
void write_psyche(Output& out, OutputFormat format, const Psyche& psyche);

/// `bytes` in base64 (RFC 4648, with padding). Pure.
std::string base64(std::string_view bytes);

}  // namespace quorl
