/*
 * Puts a run's files on disk and turns os::Error and the sink's remembered error into FileError. A
 * report is written to a staging file beside its target and replaces it only once complete, so a
 * failed write leaves the old report as it was. Targets that cannot be staged, and the marker, are
 * written directly.
 */
#include "harness_files.hpp"

#include "harness/options.hpp"
#include "harness_sink.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/self.hpp"

namespace harness {

std::optional<std::string> protocol_path(const char* variable) {
  auto v = process_env(variable);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

void write_protocol_file(const std::string& path, std::string_view text) {
  std::FILE* stream = nullptr;
  try {
    stream = os::open_output_file(path);
  } catch (const os::Error& e) {
    throw FileError(e.what());
  }
  FileSink file(stream, false);
  file.write(text);
  file.close();
  // Checked only after close(), since buffered text may first fail to reach the disk there.
  if (!file.error().empty()) throw FileError("write " + path + ": " + file.error());
}

std::optional<std::string> staging_path(const std::string& path) {
  try {
    const std::optional<os::EntryKind> kind = os::entry_kind(path);
    // An absent entry passes too: a report that does not exist yet is also staged.
    if (kind && *kind != os::EntryKind::file) return std::nullopt;
  } catch (const os::Error&) {
    return std::nullopt;
  }
  // For "out.xml" in process 4312 this gives "out.xml.4312.new", in the same directory as the
  // target.
  return path + "." + std::to_string(os::process_id()) + ".new";
}

void put_in_place(const std::string& staging, const std::string& path, bool written) {
  try {
    if (written) {
      os::replace_file(staging, path);
    } else {
      os::remove_regular_file(staging);
    }
  } catch (const os::Error& e) {
    throw FileError(e.what());
  }
}

void write_report_file(const std::string& path, std::string_view text) {
  const std::optional<std::string> staging = staging_path(path);
  if (!staging) return write_protocol_file(path, text);
  try {
    write_protocol_file(*staging, text);
  } catch (const FileError&) {
    // The error of the write is the one to tell; the staging file goes as well as it can.
    try {
      put_in_place(*staging, path, false);
    } catch (const FileError&) {
    }
    throw;
  }
  put_in_place(*staging, path, true);
}

void create_marker(const std::string& path) {
  bool may_hold_marker = false;
  try {
    const std::optional<os::EntryKind> kind = os::entry_kind(path);
    // When entry_kind throws, the flag stays false, so a path that cannot be examined is refused
    // like a directory.
    may_hold_marker = !kind || *kind == os::EntryKind::file;
  } catch (const os::Error&) {
  }
  if (!may_hold_marker) throw FileError(path + " is not a regular file");
  write_protocol_file(path, "");
}

void remove_marker(const std::string& path) noexcept {
  try {
    os::remove_regular_file(path);
  } catch (...) {
    // A marker that cannot be looked at or removed stays; the run itself is over.
  }
}

}  // namespace harness
