// Any bytes as what a worker process says to its parent (--isolate), arriving in pieces
// of a size the first byte chooses: the frame reader takes whole frames or refuses the
// bytes, never reads past what arrived, and every payload it gives is read as an answer,
// a request or neither without a crash; an accepted answer or request reads back the same
// from what a worker or parent would write for it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "harness/isolation_wire.hpp"

namespace {

void noop() {}
const harness::TestCase cases[] = {harness::test("alpha", noop), harness::test("beta gamma", noop)};

/// The input after its first byte, `step` bytes at a time.
struct Pieces {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t step;
  std::size_t at = 0;
  std::size_t read(char* buffer, std::size_t room) {
    const std::size_t n = std::min({step, room, size - at});
    std::memcpy(buffer, data + at, n);
    at += n;
    return n;
  }
};

void check_payload(const std::string& payload) {
  if (const auto answer = harness::isolation::parse_answer(payload)) {
    const auto again =
        harness::isolation::parse_answer(harness::isolation::answer_payload(*answer));
    if (!again || again->failed != answer->failed || again->exec_time != answer->exec_time ||
        again->output_end != answer->output_end) {
      std::abort();
    }
  }
  if (const auto at = harness::isolation::find_case(payload, cases)) {
    const std::string request = harness::isolation::case_request(*at, cases[*at].name);
    if (harness::isolation::find_case(request, cases) != at) std::abort();
  }
  std::string framed = harness::isolation::frame(payload);
  if (harness::isolation::take_frame(framed) != payload || !framed.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Pieces source{data + 1, size - 1, std::size_t{data[0]} % 64 + 1};
  std::string buffer;
  std::size_t payload_bytes = 0;
  try {
    while (const std::optional<std::string> payload =
               harness::isolation::read_frame(source, buffer)) {
      payload_bytes += payload->size();
      check_payload(*payload);
    }
  } catch (const std::invalid_argument&) {
    // Bytes that are no frame: the parent ends such a worker.
  }
  // Nothing is made up: the payloads and what is left come from the input.
  if (payload_bytes + buffer.size() > source.at) std::abort();
  return 0;
}
