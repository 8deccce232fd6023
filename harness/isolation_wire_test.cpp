// The talk between a test program and its workers: frames, the requests that name a case,
// and the answers that say how it went.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/isolation_wire.hpp"
#include "harness/registry.hpp"

namespace {

void isolation_frames() {
  // The parent-child talk: "{length}\n{payload}", taken off the front of what arrived.
  struct Row {
    std::string buffer;
    std::optional<std::string> payload;
    std::string rest;
  };
  const Row table[] = {
      {harness::isolation::frame("ok 15"), "ok 15", ""},
      {harness::isolation::frame("") + "3\nabc", "", "3\nabc"},
      {"10\nfailed 1", std::nullopt, "10\nfailed 1"},
      {"", std::nullopt, ""},
      {"12", std::nullopt, "12"},
      {"5\nname\n1\nx", "name\n", "1\nx"},
  };
  for (const Row& row : table) {
    std::string buffer = row.buffer;
    const auto got = harness::isolation::take_frame(buffer);
    harness::check_eq(got, row.payload, row.buffer);
    harness::check_eq(buffer, row.rest, row.buffer);
  }
  for (const std::string bad : {"x\nok", "\nok", "-1\nok", "123456789012345678901234",
                                // Characters after the digits of the header.
                                "2x\nok", "2 \nok", "2\r\nok",
                                // A length too large for a number.
                                "18446744073709551616\nok", "99999999999999999999\n"}) {
    std::string buffer = bad;
    bool refused = false;
    try {
      harness::isolation::take_frame(buffer);
    } catch (const std::invalid_argument&) {
      refused = true;
    }
    harness::check(refused, "no frame: " + bad);
  }
}

void isolation_requests_name_a_case_where_it_is() {
  // The parent names a case by its position in the table and its name; a worker runs
  // only the case that has that name at that position.
  const harness::TestCase table[] = {harness::test("first", [] {}),
                                     harness::test("second case", [] {})};
  harness::check_eq(
      harness::isolation::find_case(harness::isolation::case_request(1, "second case"), table),
      std::optional<std::size_t>(1), "found where it is");
  const char* const refused[] = {"0 second case", "2 second case", "1 second", "1second case",
                                 // Position and name apart by something other than a space.
                                 "1_second case", "1\tsecond case", "x first", " 0 first", "0", "",
                                 "-1 first", "99999999999999999999999 first"};
  for (const char* request : refused)
    harness::check_eq(harness::isolation::find_case(request, table), std::optional<std::size_t>(),
                      std::string("refused: ") + request);
}

void isolation_answers_say_how_a_case_went() {
  // A worker's answer: "ok|failed {nanoseconds} {end of its output in the file}".
  struct Row {
    const char* answer;
    bool accepted;
    bool failed = false;
    std::int64_t nanoseconds = 0;
    std::uint64_t end = 0;
  };
  const Row table[] = {
      {"ok 1500 42", true, false, 1500, 42},
      {"failed 7 0", true, true, 7, 0},
      {"ok 0 18446744073709551615", true, false, 0, 18446744073709551615u},
      // Refused: no time, no end, anything after either, or numbers too large.
      {"ok  42", false},
      {"ok 42", false},
      {"failed 42", false},
      {"ok ", false},
      {"ok", false},
      {"ok x 42", false},
      {"ok 1500 42 ", false},
      {"ok 1500 42x", false},
      {"ok 1500x 42", false},
      {"ok 1500 -1", false},
      {"ok 99999999999999999999 42", false},
      {"ok 1500 18446744073709551616", false},
      {"maybe 1500 42", false},
      {" ok 1500 42", false},
  };
  for (const Row& row : table) {
    const auto got = harness::isolation::parse_answer(row.answer);
    harness::check_eq(got.has_value(), row.accepted, row.answer);
    if (!got || !row.accepted) continue;
    harness::check_eq(got->failed, row.failed, row.answer);
    harness::check_eq(got->exec_time.count(), row.nanoseconds, row.answer);
    harness::check_eq(got->output_end, row.end, row.answer);
    // What a worker writes for that answer reads back as it.
    harness::check_eq(
        harness::isolation::parse_answer(harness::isolation::answer_payload(*got))->output_end,
        row.end, row.answer);
  }
}

/// Input that arrives `step` bytes at a time, as a pipe may deliver it.
struct Trickle {
  std::string bytes;
  std::size_t step;
  std::size_t at = 0;
  std::size_t read(char* buffer, std::size_t size) {
    const std::size_t n = std::min({step, size, bytes.size() - at});
    std::memcpy(buffer, bytes.data() + at, n);
    at += n;
    return n;
  }
};

void isolation_frames_arrive_in_pieces() {
  // However the bytes are cut on their way, the same payloads come out, in order, and the
  // end of the input ends the reading; a half frame at the end is no frame.
  const std::string talk = harness::isolation::frame("ready") +
                           harness::isolation::frame("ok 15 3") + harness::isolation::frame("") +
                           harness::isolation::frame("failed 2 9") + "7\nhalf";
  for (const std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{5}, talk.size()}) {
    Trickle source{talk, step};
    std::string buffer;
    std::vector<std::string> got;
    while (const auto payload = harness::isolation::read_frame(source, buffer))
      got.push_back(*payload);
    harness::check_eq(got, std::vector<std::string>{"ready", "ok 15 3", "", "failed 2 9"},
                      "pieces of " + std::to_string(step));
    harness::check_eq(buffer, std::string("7\nhalf"), "pieces of " + std::to_string(step));
  }
  Trickle garbage{"3\nabcxyz\n", 1};
  std::string buffer;
  harness::check_eq(harness::isolation::read_frame(garbage, buffer),
                    std::optional<std::string>("abc"), "the frame before the garbage");
  bool refused = false;
  try {
    harness::isolation::read_frame(garbage, buffer);
  } catch (const std::invalid_argument&) {
    refused = true;
  }
  harness::check(refused, "what follows is no frame");
}

const harness::Registration tests{
    harness::test("isolation::frames", isolation_frames),
    harness::test("isolation::frames_arrive_in_pieces", isolation_frames_arrive_in_pieces),
    harness::test("isolation::requests_name_a_case_where_it_is",
                  isolation_requests_name_a_case_where_it_is),
    harness::test("isolation::answers_say_how_a_case_went", isolation_answers_say_how_a_case_went),
};

}  // namespace
