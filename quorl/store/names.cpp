// Identity names: which names may name an identity, and where an identity's files are.
#include <string>

#include "os/path_text.hpp"
#include "os/utf8.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void refuse_name(std::string_view name, std::string_view why) {
  throw Error(exit_bad_input,
              "invalid identity name " + quote_text(name) + ": " + std::string(why));
}

// Whether Windows takes `name` for a device, whatever follows a dot: CON, PRN, AUX, NUL,
// COM1-COM9 and LPT1-LPT9 (also with the superscript digits ¹ ² ³), in any case.
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  // Windows drops spaces at the end of the part before the extension too.
  while (!base.empty() && base.back() == ' ') {
    base.remove_suffix(1);
  }
  std::string upper;
  for (char c : base) {
    upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  const std::string_view digit = std::string_view(upper).substr(3);
  // ¹ ² ³ in UTF-8.
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xc2\xb9" ||
         digit == "\xc2\xb2" || digit == "\xc2\xb3";
}

}  // namespace

void validate_name(std::string_view name) {
  if (name.empty()) refuse_name(name, "it is empty");
  if (name == "." || name == "..") refuse_name(name, "it names a directory link");
  if (name.size() > max_name_bytes) {
    refuse_name(name, "it is longer than " + std::to_string(max_name_bytes) + " bytes");
  }
  if (!is_utf8(name)) refuse_name(name, "it is not valid UTF-8");
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\') refuse_name(name, "it contains a path separator");
    if (byte < 0x20 || byte == 0x7f) refuse_name(name, "it contains a control character");
    if (std::string_view(":*?\"<>|").find(c) != std::string_view::npos) {
      refuse_name(name, "it contains one of : * ? \" < > |");
    }
  }
  if (name.back() == '.' || name.back() == ' ') {
    refuse_name(name, "it ends with a dot or a space");
  }
  for (const os::CodePoint& point : os::utf8_code_points(name)) {
    const char32_t code_point = point.value;
    if (code_point >= 0x80 && code_point <= 0x9f) {
      refuse_name(name, "it contains a control character");
    }
    if ((code_point >= 0x202a && code_point <= 0x202e) ||
        (code_point >= 0x2066 && code_point <= 0x2069)) {
      refuse_name(name, "it contains a bidirectional override, which would show it reordered");
    }
  }
  if (name.starts_with(reserved_name_prefix)) {
    refuse_name(name,
                "names starting with " + std::string(reserved_name_prefix) + " are the tool's own");
  }
  if (is_device_name(name)) {
    refuse_name(name, "it is a device name on Windows (CON, PRN, AUX, NUL, COM1-9, LPT1-9)");
  }
}

fs::path quorlery_directory(const fs::path& data_dir) {
  return data_dir / "quorlery";
}

fs::path identity_directory(const fs::path& data_dir, std::string_view name) {
  return quorlery_directory(data_dir) / os::path_from_utf8(name);
}

}  // namespace quorl
