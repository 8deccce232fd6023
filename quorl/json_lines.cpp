#include "json_lines.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "os/number.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

// The digits of the time stamp at the start of a message's name.
constexpr std::size_t stamp_digits = 20;

}  // namespace

void write_json_line(Output& out, const nlohmann::ordered_json& object) {
  out << object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

std::optional<std::string> message_time(std::string_view file_name) {
  if (file_name.size() <= stamp_digits || file_name[stamp_digits] != '-' ||
      !file_name.ends_with(".msg")) {
    return std::nullopt;
  }
  const std::string_view stamp = file_name.substr(0, stamp_digits);
  if (!std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> nanoseconds =
      os::parse_decimal(stamp, std::uint64_t{0},
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!nanoseconds) return std::nullopt;
  const std::chrono::nanoseconds since_epoch(static_cast<std::int64_t>(*nanoseconds));
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  // "YYYY-MM-DDTHH:MM:SSZ", with the fraction put in before the Z.
  std::string text = utc_timestamp(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(seconds)));
  std::string fraction = std::to_string((since_epoch - seconds).count());
  fraction.insert(0, 9 - fraction.size(), '0');
  text.insert(text.size() - 1, "." + fraction);
  return text;
}

}  // namespace quorl
