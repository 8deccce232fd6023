// The tool's own records and names from any input: a record either parses or is
// reported, a parsed record survives a write and read back, a refused name is refused
// before any path is built, and an accepted one stays inside the identities' directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quorl/environment.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const quorl::IdentityRecord record = quorl::record_from_json(text);
    if (quorl::record_from_json(quorl::record_to_json(record)) != record) std::abort();
  } catch (const quorl::Error&) {
  }
  try {
    quorl::validate_name(text);
    if (quorl::identity_directory("/data", text).parent_path() !=
        quorl::quorlery_directory("/data")) {
      std::abort();
    }
  } catch (const quorl::Error&) {
  }
  (void)quorl::parse_hops(std::string(text));
  return 0;
}
