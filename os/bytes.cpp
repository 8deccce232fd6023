/*
 * Lets go of or copies out the held bytes: take() must copy a borrowed run before clear() drops
 * the owner that keeps it valid.
 */
#include "os/bytes.hpp"

namespace os {

std::string Bytes::take() && {
  if (owner_) {
    std::string copy(view());
    clear();
    return copy;
  }
  return std::move(text_);
}

void Bytes::clear() noexcept {
  text_.clear();
  owner_.reset();
  data_ = nullptr;
  size_ = 0;
}

std::string Bytes::join(std::string_view a, std::string_view b) {
  std::string text;
  text.reserve(a.size() + b.size());
  text.append(a);
  text.append(b);
  return text;
}

}  // namespace os
