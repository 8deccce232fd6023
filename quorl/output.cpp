/*
 * Gathers text in held_ through put() and sends it on in write_held(). Once error_ or stopped_ is
 * set, put() drops new text and write_held() discards what is held. flush() turns either state
 * into an exception.
 */
#include "quorl/output.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include "os/console.hpp"
#include "quorl/error.hpp"

namespace quorl {

Output& Output::padded(std::string_view text, std::size_t width) noexcept {
  *this << text;
  // Counts bytes: "ab" with width 5 gets three spaces, and longer text is not cut.
  for (std::size_t n = text.size(); n < width; ++n)
    *this << ' ';
  return *this;
}

namespace {

// What is held before it goes out even without a flush.
constexpr std::size_t held_limit = 64 * 1024;

}  // namespace

Output::~Output() {
  write_held();
}

void Output::put(const char* data, std::size_t size) noexcept {
  if (error_ != 0 || stopped_) return;
  // An exception leaving this noexcept function would end the program.
  try {
    held_.append(data, size);
  } catch (...) {
    error_ = ENOMEM;
    return;
  }
  // Searching the new piece is enough: an earlier newline has already triggered its own write.
  if (held_.size() >= held_limit ||
      (by_line_ && std::string_view(data, size).find('\n') != std::string_view::npos)) {
    write_held();
  }
}

void Output::write_held() noexcept {
  if (error_ != 0 || stopped_) {
    held_.clear();
    return;
  }
  const os::StreamWrite result = os::write_to_stream(stream_, held_);
  held_.erase(0, result.written);
  if (result.error != 0) error_ = result.error;
  if (result.stopped) stopped_ = true;
  if (error_ != 0 || stopped_) held_.clear();
}

void Output::clear_failure() noexcept {
  held_.clear();
  error_ = 0;
  // Without this, flush() would still see ferror() and throw although error_ is 0.
  std::clearerr(stream_);
}

void Output::flush() {
  write_held();
  if (error_ == 0 && !stopped_ && !std::ferror(stream_)) return;
  const std::string why = error_ != 0 ? std::generic_category().message(error_)
                          : stopped_  ? std::string("a stop was requested while it waited")
                                      : std::string("the stream failed");
  throw Error(exit_failure, "cannot write to standard output: " + why);
}

}  // namespace quorl
