// The talk between a test program and its worker processes (--isolate), over the worker's
// original standard input and output: frames "{length}\n{payload}". The parent names a
// case with "{position} {name}" (its position in the program's table of cases and its
// name, which must match there); the worker says "ready" once, when it has started, and
// answers each case with "ok|failed {nanoseconds} {end}", `end` being where the case's
// output ends in the worker's output file. Both sides write and read the frames with these
// functions alone; isolation.hpp has the processes that talk so.
//
// Error model: the writers cannot fail; the readers answer "nothing" for what is not (yet)
// a message, except take_frame and read_frame, which throw std::invalid_argument on bytes
// that are no frame (the other side is then no partner to talk to).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "harness/test_case.hpp"

namespace harness::isolation {

/// What a worker says once, when it is ready for requests, before its first answer.
inline constexpr std::string_view ready_payload = "ready";

/// A frame: "{length}\n{payload}". Pure.
std::string frame(std::string_view payload);

/// Takes the first whole frame off the front of `buffer` and returns its payload; nothing
/// while the frame is incomplete. Throws std::invalid_argument when `buffer` does not
/// start with a frame header. Pure.
std::optional<std::string> take_frame(std::string& buffer);

/// Reads the next frame from `source` (something with `std::size_t read(char*, size)` that
/// returns 0 at the end of its input), keeping what arrived after it in `buffer` for the
/// next call; nothing at the end of the input. Throws std::invalid_argument on bytes that
/// are no frame, and what `source.read` throws. Blocks as long as `source.read` does.
template <typename Source>
std::optional<std::string> read_frame(Source& source, std::string& buffer) {
  for (;;) {
    if (auto payload = take_frame(buffer)) return payload;
    char chunk[4096];
    const std::size_t n = source.read(chunk, sizeof chunk);
    if (n == 0) return std::nullopt;
    buffer.append(chunk, n);
  }
}

/// The request for the case at `position` of the program's table, named `name`:
/// "{position} {name}". Pure.
std::string case_request(std::size_t position, std::string_view name);

/// Where in `cases` the case that `request` (see case_request) names is: nothing when the
/// request is malformed, its position is outside, or the case there has another name.
/// Pure.
std::optional<std::size_t> find_case(std::string_view request, std::span<const TestCase> cases);

/// A worker's answer on a case it ran to its end.
struct Answer {
  /// The case failed (its failure report is part of its output).
  bool failed = false;
  /// The case's own run time, as the worker measured it.
  std::chrono::nanoseconds exec_time{};
  /// Where the case's output ends in the worker's output file.
  std::uint64_t output_end = 0;
};

/// The payload of `answer`: "ok|failed {nanoseconds} {end}". Pure.
std::string answer_payload(const Answer& answer);

/// The answer that `payload` says; nothing when it is malformed. Pure.
std::optional<Answer> parse_answer(std::string_view payload);

}  // namespace harness::isolation
