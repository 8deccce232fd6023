// Text the tool shows or writes that comes from elsewhere (names, records, message bodies):
// the one place that tells valid UTF-8, quotes text for the terminal, writes JSON text and
// writes times. Error model: every function here is pure and thread-safe; none fails but by
// std::bad_alloc.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorl {

/// Whether `text` is valid UTF-8 (and so comes out of os::decode_utf8_lossy() unchanged).
/// Allocates nothing.
bool is_utf8(std::string_view text) noexcept;

/// Whether `text` can be shown on a terminal as it is: valid UTF-8 without a control
/// character of C0 or DEL, so it can neither forge a line nor send an escape sequence.
bool is_plain_text(std::string_view text) noexcept;

/// `text` as a double-quoted JSON string (control characters escaped, invalid UTF-8
/// replaced), for messages that show a name the user typed.
std::string quote_text(std::string_view text);

/// `text` as the terminal shows text that another program may have written (a file name,
/// a record's state): as it is when is_plain_text(), quote_text() otherwise.
std::string shown_text(std::string_view text);

/// `value` as one line of JSON: members in their order, no spaces, text that is not valid
/// UTF-8 replaced (the tool puts none in: names are validated, bodies that are not UTF-8
/// go as base64).
std::string json_text(const nlohmann::ordered_json& value);

/// `time` as UTC text, "YYYY-MM-DDTHH:MM:SSZ" (whole seconds).
std::string utc_timestamp(std::chrono::system_clock::time_point time);

}  // namespace quorl
