// Publishing files in an identity's directory: a new file is written under an
// unpredictable temporary name and renamed into place, so nobody sees half a file. Internal
// to the store (quorl/store/). Error model: every function blocks on the file system and throws
// os::Error; the callers wrap it with attempt().
#pragma once

#include <string>
#include <string_view>

#include "os/dir.hpp"

namespace quorl {

/// The prefixes of the temporary files written in an identity's directory: a message on
/// its way to the inbox, a record on its way to info.json.
inline constexpr std::string_view message_temporary = ".msg.";
inline constexpr std::string_view record_temporary = ".info.json.";

/// The start of a temporary file's name for this process: "{kind}{pid}.{start}.", the form
/// of a claim's name, so that one left behind by a writer that has died can be told.
std::string temporary_prefix(std::string_view kind);

/// A new message file's name: `{nanoseconds since 1970, 20 digits}-{pid}-{n}.msg`, unique
/// within this process. Thread-safe.
std::string delivery_name();

/// Writes `content` to a new file under an unpredictable name starting with `prefix` in
/// `dir`, and gives it the name `target` in `target_dir`. The new file is removed on every
/// failure. Returns the outcome of the rename.
///
/// Durable once it returns `moved`: the file's data is flushed to the device before the
/// rename publishes it, and `target_dir` after it, so a crash or a power cut a moment
/// after a reported success finds the whole file under its name, never an empty or a
/// missing one.
os::RenameOutcome write_new_file(const os::Dir& dir, std::string_view prefix,
                                 std::string_view content, const os::Dir& target_dir,
                                 std::string_view target, os::Replace replace);

}  // namespace quorl
