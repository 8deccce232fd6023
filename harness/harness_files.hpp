// The files a build system names in the environment for a run (runner.hpp's protocol_env
// and shard_env): the sharding status file, the premature-exit marker, the JUnit document,
// and the log of --logfile put in place the same way.
//
// Error model: a file that cannot be written, put in place or created throws FileError,
// whose what() is the reason as the entry's error line gives it; nothing else is thrown
// but std::bad_alloc. Blocking file-system calls; any thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace harness {

/// A report or protocol file that could not be written.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The value of a protocol variable that names a file; absent when unset or empty.
std::optional<std::string> protocol_path(const char* variable);

/// Writes `text` to a file a caller named in a protocol variable: a regular file, created
/// or emptied, or a device such as /dev/null; a FIFO, a socket or a directory is refused
/// at once instead of being waited on.
void write_protocol_file(const std::string& path, std::string_view text);

/// Where a report file for `path` is written before it is renamed into place, so that
/// two runs naming one file never mix their lines in it: a new name beside it, with this
/// process's id. Nothing when `path` is a device (such as /dev/null) or anything else but
/// a regular file, which is written as it is.
std::optional<std::string> staging_path(const std::string& path);

/// Puts the report written at `staging` in place at `path` when it was `written` whole; a
/// report that failed is not put in place, and its staging file goes.
void put_in_place(const std::string& staging, const std::string& path, bool written);

/// As write_protocol_file, through a staging file where `path` is a regular file.
void write_report_file(const std::string& path, std::string_view text);

/// Creates the premature-exit marker at `path`, which must be nothing yet or a regular
/// file itself, not through a link: the only kind the marker may be, since the run
/// removes it again. Removing a device, or a link whose target the run had emptied, would
/// destroy what is not the run's.
void create_marker(const std::string& path);

/// Removes the marker at `path` while it is still a plain file (whatever took its place
/// is not the run's); one that cannot be looked at or removed stays. Never throws.
void remove_marker(const std::string& path) noexcept;

}  // namespace harness
