/*
 * Turns messages and listener events into output, either as text lines or as one JSON object per
 * line. The writers that take a format branch on it: JSON goes through write_json_line(), text
 * straight to the Output. Nothing is kept between calls, so lines appear in the order the caller
 * makes them. Names and bodies may hold arbitrary bytes, which is why the JSON form falls back to
 * base64.
 */
#include "quorl/messages_text.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "json_lines.hpp"
#include "quorl/error.hpp"
#include "text.hpp"

namespace quorl {

void write_message(Output& out, OutputFormat format, std::string_view file_name,
                   std::string_view body) {
  if (format == OutputFormat::json) {
    // The ordered type keeps members in the order they are added; the plain json type would sort
    // them by key.
    nlohmann::ordered_json object;
    object["event"] = "message";
    // A JSON string has to be valid UTF-8, and the library's dump() throws by default on anything
    // else. Name and body are tested separately, so one may be base64 while the other is plain.
    if (is_utf8(file_name)) {
      object["file"] = std::string(file_name);
    } else {
      object["file_base64"] = base64(file_name);
    }
    if (std::optional<std::string> time = message_time(file_name)) object["time"] = *time;
    object["bytes"] = body.size();
    if (is_utf8(body)) {
      object["body"] = std::string(body);
    } else {
      object["body_base64"] = base64(body);
    }
    write_json_line(out, object);
    return;
  }
  out << "--- " << shown_text(file_name) << " (" << body.size() << " bytes) ---\n" << body;
  // The added line break is not in the byte count: "hi" is announced as 2 bytes and still ends its
  // line. The empty() test comes first because back() on an empty view is undefined.
  if (body.empty() || body.back() != '\n') out << '\n';
}

void write_message_trigger(Output& out, OutputFormat format, std::size_t count) {
  if (format == OutputFormat::json) {
    write_json_line(out, {{"event", "MESSAGE_TRIGGER"}, {"count", count}});
  } else {
    out << "MESSAGE_TRIGGER " << count << '\n';
  }
}

void write_registered(Output& out, const Registered& registered) {
  write_json_line(out, {{"event", "REGISTERED"},
                        {"name", std::string(registered.name)},
                        {"pid", registered.pid},
                        {"created", registered.created}});
}

void write_pulse_trigger(Output& out, OutputFormat format) {
  if (format == OutputFormat::json) {
    write_json_line(out, {{"event", "PULSE_TRIGGER"}});
  } else {
    out << "PULSE_TRIGGER\n";
  }
}

void write_psyche(Output& out, OutputFormat format, const Psyche& psyche) {
  if (format == OutputFormat::json) {
    write_json_line(out, {{"event", "PSYCHE"},
                          {"name", std::string(psyche.name)},
                          {"pid", psyche.pid},
                          {"uptime_seconds", psyche.uptime_seconds},
                          {"pulses", psyche.pulses},
                          {"waiting", psyche.waiting}});
  } else {
    out << "PSYCHE: " << psyche.name << " pid=" << psyche.pid << " uptime=" << psyche.uptime_seconds
        << "s pulses=" << psyche.pulses << " waiting=" << psyche.waiting << '\n';
  }
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and its sign
    // bits would spoil the whole group.
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[i + 2]);
    text += alphabet[(group >> 18) & 63];
    text += alphabet[(group >> 12) & 63];
    // "M" (0x4D) gives the indexes 19 and 16, then two pads: "TQ==".
    text += left > 1 ? alphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? alphabet[group & 63] : '=';
  }
  return text;
}

}  // namespace quorl
