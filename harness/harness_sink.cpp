/*
 * Sends report text to a C stream until the first failure; from then on writes and flushes return
 * at once and the first error's text is kept.
 */
#include "harness_sink.hpp"

#include <cerrno>
#include <system_error>

#include "crash.hpp"
#include "os/error.hpp"

namespace harness {

void FileSink::write(std::string_view text) {
  if (error_ || text.empty()) return;
  const crash::WriteGate gate;
  if (shared_ != nullptr) std::fflush(shared_);
  // Cleared so that note_error cannot report a stale code from an earlier call.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    note_error();
    return;
  }
  if (flush_each_ && std::fflush(file_) != 0) note_error();
}

void FileSink::flush() {
  if (error_) return;
  const crash::WriteGate gate;
  errno = 0;
  if (std::fflush(file_) != 0) note_error();
}

void FileSink::close() {
  const crash::WriteGate gate;
  errno = 0;
  const bool flushed = error_ || std::fflush(file_) == 0;
  if (!flushed) note_error();
  errno = 0;
  if (std::fclose(file_) != 0 && !error_) note_error();
  // Set even after a clean close, so later writes never touch the closed stream; failed() reads
  // error_text_ and stays false.
  error_ = true;
}

void FileSink::note_error() {
  error_ = true;
  // A stream that failed without saying why (errno 0) reports an I/O error.
  error_text_ = os::debug_error(
      os::native_error_code(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
}

}  // namespace harness
