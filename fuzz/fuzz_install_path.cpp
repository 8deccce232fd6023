// Any text as a plugin registry: parsing and the install-path rule never crash, and a
// found path is a view into the document's own storage.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "handoff/handoff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return 0;
  const auto found = handoff::extract_install_path(doc);
  if (!found) return 0;
  const auto& stored = doc["plugins"]["qzt@hobnix"][0]["installPath"].get_ref<const std::string&>();
  if (found->data() != stored.data() || found->size() != stored.size()) std::abort();
  return 0;
}
