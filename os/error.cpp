#include "os/error.hpp"

namespace os {

Error::Error(std::string_view what, int code)
    : std::runtime_error(std::string(what) + ": " + debug_error(code)), code_(code) {}

std::string Error::debug() const {
  return debug_error(code_);
}

std::string debug_error(int code) {
  return std::string(error_kind(code)) + " (os error " + std::to_string(code) + ": " +
         error_description(code) + ")";
}

std::string_view Error::kind() const noexcept {
  return error_kind(code_);
}

std::string Error::description() const {
  return error_description(code_);
}

}  // namespace os
