#include "publish.hpp"

#include <atomic>
#include <chrono>

#include "os/error.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"
#include "os/self.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

// Distinguishes message files delivered by one process within one nanosecond.
std::atomic<std::uint64_t> delivery_counter{0};

}  // namespace

std::string delivery_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::string stamp = std::to_string(nanoseconds);
  // Zero-padded so that names sort in the order of delivery.
  stamp.insert(0, stamp.size() < 20 ? 20 - stamp.size() : 0, '0');
  return stamp + "-" + std::to_string(os::process_id()) + "-" +
         std::to_string(delivery_counter.fetch_add(1)) + ".msg";
}

std::string temporary_prefix(std::string_view kind) {
  return std::string(kind) + std::to_string(os::process_id()) + "." +
         std::to_string(own_start_time().value_or(0)) + ".";
}

os::RenameOutcome write_new_file(const os::Dir& dir, std::string_view prefix,
                                 std::string_view content, const os::Dir& target_dir,
                                 std::string_view target, os::Replace replace) {
  os::NewFile file = dir.create_new(prefix);
  try {
    const std::string what = "write " + os::path_to_utf8_lossy(dir.path_of(file.name));
    os::write_all(file.handle, content, what);
    os::flush_to_disk(file.handle, what);
    // Closed before the rename: a failed close can mean lost data, and Windows renames
    // no file that is still open.
    file.handle.close(what);
    const os::RenameOutcome outcome = dir.rename(file.name, target_dir, target, replace);
    if (outcome != os::RenameOutcome::moved) {
      dir.remove_file(file.name);
      return outcome;
    }
    target_dir.flush();
    return outcome;
  } catch (...) {
    try {
      file.handle.reset();
      dir.remove_file(file.name);
    } catch (const os::Error&) {
      // The original failure is the one to report.
    }
    throw;
  }
}

}  // namespace quorl
