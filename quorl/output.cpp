#include "output.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "quorl/error.hpp"

namespace quorl {

Output& Output::padded(std::string_view text, std::size_t width) noexcept {
  *this << text;
  for (std::size_t n = text.size(); n < width; ++n)
    *this << ' ';
  return *this;
}

void Output::put(const char* data, std::size_t size) noexcept {
  // The C stream keeps only an error flag; the reason is errno right after the failure.
  if (std::fwrite(data, 1, size, stream_) != size && error_ == 0) error_ = errno;
}

void Output::flush() {
  if (std::fflush(stream_) != 0 && error_ == 0) error_ = errno;
  if (error_ == 0 && !std::ferror(stream_)) return;
  const std::string why =
      error_ != 0 ? std::generic_category().message(error_) : std::string("the stream failed");
  throw Error(exit_failure, "cannot write to standard output: " + why);
}

}  // namespace quorl
