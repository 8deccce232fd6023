/*
 * Turns the messages between parent and worker into text and back. What case_request and
 * answer_payload build is wrapped by frame; the receiving side unwraps it with take_frame and
 * passes the payload to find_case or parse_answer. Those two accept a payload only if it fits to
 * its last byte. No state is kept here: unread bytes stay in the caller's buffer.
 */
#include "isolation_wire.hpp"

#include <charconv>
#include <stdexcept>
#include <system_error>

namespace harness::isolation {

std::string frame(std::string_view payload) {
  std::string f = std::to_string(payload.size());
  f += '\n';
  f += payload;
  return f;
}

std::optional<std::string> take_frame(std::string& buffer) {
  const std::size_t newline = buffer.find('\n');
  if (newline == std::string::npos) {
    // The largest 64-bit length has 20 digits, so a longer run without a newline cannot become a
    // header; a shorter one may still be arriving.
    if (buffer.size() > 20) throw std::invalid_argument("no frame header");
    return std::nullopt;
  }
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(buffer.data(), buffer.data() + newline, length);
  // Parsing stops at the first non-digit, so "2x\nok" ends before the newline and is refused; a
  // length too large for size_t sets ec.
  if (ec != std::errc() || end != buffer.data() + newline || newline == 0) {
    throw std::invalid_argument("no frame header");
  }
  // Subtracting avoids the overflow that adding a huge length could cause. With "3\nab" 2 bytes
  // are there, 3 are needed, and the buffer stays untouched.
  if (buffer.size() - newline - 1 < length) return std::nullopt;
  std::string payload = buffer.substr(newline + 1, length);
  buffer.erase(0, newline + 1 + length);
  return payload;
}

std::string case_request(std::size_t position, std::string_view name) {
  std::string request = std::to_string(position) + " ";
  request += name;
  return request;
}

std::optional<std::size_t> find_case(std::string_view request, std::span<const TestCase> cases) {
  std::size_t at = 0;
  const char* const end = request.data() + request.size();
  const auto [stop, ec] = std::from_chars(request.data(), end, at);
  // The order matters: stop is compared with end before it is read, and the position is checked
  // before it indexes cases.
  if (ec != std::errc() || stop == end || *stop != ' ' || at >= cases.size()) return std::nullopt;
  if (cases[at].name != std::string_view(stop + 1, static_cast<std::size_t>(end - stop - 1)))
    return std::nullopt;
  return at;
}

std::string answer_payload(const Answer& answer) {
  return (answer.failed ? "failed " : "ok ") + std::to_string(answer.exec_time.count()) + " " +
         std::to_string(answer.output_end);
}

std::optional<Answer> parse_answer(std::string_view payload) {
  Answer answer;
  answer.failed = payload.starts_with("failed ");
  if (!answer.failed && !payload.starts_with("ok ")) return std::nullopt;
  // Both accepted prefixes contain a space, so find cannot fail here.
  const char* at = payload.data() + payload.find(' ') + 1;
  const char* const end = payload.data() + payload.size();
  std::int64_t ns = 0;
  auto [p, ec] = std::from_chars(at, end, ns);
  if (ec != std::errc() || p == end || *p != ' ') return std::nullopt;
  const auto [q, ec2] = std::from_chars(p + 1, end, answer.output_end);
  if (ec2 != std::errc() || q != end) return std::nullopt;
  answer.exec_time = std::chrono::nanoseconds(ns);
  return answer;
}

}  // namespace harness::isolation
