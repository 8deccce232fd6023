/*
 * Prints JSON objects one to a line and turns a message's file name into a timestamp, formatting
 * whole seconds and the nanosecond remainder separately.
 */
#include "json_lines.hpp"

#include <chrono>
#include <cstdint>

#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {

void write_json_line(Output& out, const nlohmann::ordered_json& object) {
  out << json_text(object) << '\n';
}

std::optional<std::string> message_time(std::string_view file_name) {
  const std::optional<std::int64_t> nanoseconds = sent_time(file_name);
  if (!nanoseconds) return std::nullopt;
  const std::chrono::nanoseconds since_epoch(*nanoseconds);
  // Rounds down, not toward zero, so the remainder below stays within 0 to 999999999 and never has
  // more than nine digits.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  // "YYYY-MM-DDTHH:MM:SSZ", with the fraction put in before the Z.
  std::string text = utc_timestamp(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds)));
  std::string fraction = std::to_string((since_epoch - seconds).count());
  // Keeps leading zeros: a remainder of 42 becomes "000000042".
  fraction.insert(0, 9 - fraction.size(), '0');
  text.insert(text.size() - 1, "." + fraction);
  return text;
}

}  // namespace quorl
