#include <exception>
#include <optional>
#include <string>

#include "handoff/handoff.hpp"
#include "handoff/path_grammar.hpp"
#include "os/final_path.hpp"
#include "os/path_text.hpp"

namespace handoff {

bool is_same_file(const std::filesystem::path& a, const std::filesystem::path& b) noexcept {
  try {
    // Identical native texts have identical UTF-8 texts: no conversion, no split.
    if (a.native() == b.native()) return true;
    if (textually_equal(os::path_to_utf8(a), os::path_to_utf8(b))) return true;
    // Both are asked for even when the first fails, so the answer never depends on
    // which of the two paths is missing.
    const std::optional<std::filesystem::path> final_a = os::final_path(a);
    const std::optional<std::filesystem::path> final_b = os::final_path(b);
    return final_a && final_b &&
           textually_equal(os::path_to_utf8(*final_a), os::path_to_utf8(*final_b));
  } catch (const std::exception&) {
    // Out of memory, or a name with no exact UTF-8 form (os::Error): not known to be the
    // same file.
    return false;
  }
}

}  // namespace handoff
