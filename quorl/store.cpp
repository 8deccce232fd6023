#include "quorl/store.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

#include <nlohmann/json.hpp>

#include "claims.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/lock.hpp"
#include "os/number.hpp"
#include "os/path_text.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "os/utf8.hpp"
#include "quorl/error.hpp"
#include "quorl/switches.hpp"

namespace quorl {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view inbox_entry = "inbox";
constexpr std::string_view ready_entry = "ready";
constexpr std::string_view record_entry = "info.json";
constexpr std::string_view claims_entry = "claimed";
constexpr std::string_view lock_entry = "listener.lock";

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

// Runs `step`, turning an operating-system error into quorl's: "cannot {action}: {what
// the system said}", which names the file and the reason.
template <class Step>
auto attempt(std::string_view action, Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const os::Error& error) {
    throw Error(exit_failure, "cannot " + std::string(action) + ": " + error.what());
  }
}

// Distinguishes message files delivered by one process within one nanosecond.
std::atomic<std::uint64_t> delivery_counter{0};

std::string delivery_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::string stamp = std::to_string(nanoseconds);
  // Zero-padded so that names sort in the order of delivery.
  stamp.insert(0, stamp.size() < 20 ? 20 - stamp.size() : 0, '0');
  return stamp + "-" + std::to_string(os::process_id()) + "-" +
         std::to_string(delivery_counter.fetch_add(1)) + ".msg";
}

// The prefixes of the temporary files written in an identity's directory: a message on
// its way to the inbox, a record on its way to info.json.
constexpr std::string_view message_temporary = ".msg.";
constexpr std::string_view record_temporary = ".info.json.";

// The start of a temporary file's name for this process: "{kind}{pid}.{start}.", the form
// of a claim's name, so that one left behind by a writer that has died can be told.
std::string temporary_prefix(std::string_view kind) {
  return std::string(kind) + std::to_string(os::process_id()) + "." +
         std::to_string(own_start_time().value_or(0)) + ".";
}

// Writes `content` to a new file under an unpredictable name starting with `prefix` in
// `dir`, and gives it the name `target` in `target_dir`. The new file is removed on every
// failure. Returns the outcome of the rename.
//
// Durable once it returns `moved`: the file's data is flushed to the device before the
// rename publishes it, and `target_dir` after it, so a crash or a power cut a moment
// after a reported success finds the whole file under its name, never an empty or a
// missing one.
os::RenameOutcome write_new_file(const os::Dir& dir, std::string_view prefix,
                                 std::string_view content, const os::Dir& target_dir,
                                 std::string_view target, os::Replace replace) {
  os::NewFile file = dir.create_new(prefix);
  try {
    const std::string what = "write " + dir.path_of(file.name).string();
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

// Why an entry of this kind is no message.
std::string stray_reason(os::EntryKind kind) {
  switch (kind) {
    case os::EntryKind::link:
      return "a symbolic link, which is not followed";
    case os::EntryKind::directory:
      return "a directory";
    case os::EntryKind::other:
      return "not a regular file";
    case os::EntryKind::file:
      break;
  }
  return "a file";
}

}  // namespace

std::string quote_text(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void validate_name(std::string_view name) {
  if (name.empty()) refuse_name(name, "it is empty");
  if (name == "." || name == "..") refuse_name(name, "it names a directory link");
  if (name.size() > max_name_bytes) {
    refuse_name(name, "it is longer than " + std::to_string(max_name_bytes) + " bytes");
  }
  if (os::decode_utf8_lossy(name) != name) refuse_name(name, "it is not valid UTF-8");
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

bool names_live_listener(const IdentityRecord& record) {
  return record.state == state_listener && os::is_process_alive(record.pid, record.pid_started);
}

std::optional<std::uint64_t> own_start_time() {
  static const std::optional<std::uint64_t> started = []() -> std::optional<std::uint64_t> {
    try {
      return os::process_start_time(os::process_id());
    } catch (const os::Error&) {
      return std::nullopt;
    }
  }();
  return started;
}

namespace {

// Refuses a data directory another user owns (one made by `sudo quorl` with HOME kept, or
// someone else's): what the tool would create there belongs to the wrong user and locks
// the owner out, and the owner's files may not be the caller's to trust.
os::Dir refuse_foreign(os::Dir quorlery, const fs::path& data_dir) {
  if (attempt("inspect the data directory", [&] { return quorlery.owned_by_this_user(); })) {
    return quorlery;
  }
  throw Error(exit_failure,
              "refusing to use the data directory " + os::path_to_utf8_lossy(data_dir) +
                  ": it belongs to another user, and what quorl made in it would lock that "
                  "user out; run quorl as the user who owns it, or set QZT_HOME to a data "
                  "directory of your own");
}

}  // namespace

std::optional<os::Dir> open_quorlery(const fs::path& data_dir) {
  std::optional<os::Dir> quorlery = attempt(
      "open the identities", [&] { return os::Dir::open_if_exists(quorlery_directory(data_dir)); });
  if (!quorlery) return quorlery;
  return refuse_foreign(std::move(*quorlery), data_dir);
}

os::Dir create_quorlery(const fs::path& data_dir) {
  return refuse_foreign(attempt("create the data directory",
                                [&] {
                                  if (std::optional<os::Dir> quorlery =
                                          os::Dir::open_if_exists(quorlery_directory(data_dir))) {
                                    return std::move(*quorlery);
                                  }
                                  std::optional<os::Dir> data = os::Dir::open_if_exists(data_dir);
                                  if (!data) {
                                    const fs::path parent =
                                        data_dir.has_parent_path() ? data_dir.parent_path() : ".";
                                    os::create_directories(parent);
                                    const os::Dir above = os::Dir::open(parent);
                                    if (above.make_dir(os::path_to_utf8(data_dir.filename())))
                                      above.flush();
                                    data = os::Dir::open(data_dir);
                                  }
                                  // Flushed once made, so that identities made in it survive a
                                  // crash with it.
                                  if (data->make_dir("quorlery")) data->flush();
                                  return data->open_dir("quorlery", os::Links::follow);
                                }),
                        data_dir);
}

std::vector<std::string> identity_names(const os::Dir& quorlery) {
  std::vector<std::string> names;
  for (const os::DirEntry& entry :
       attempt("list the identities", [&] { return quorlery.list(); })) {
    try {
      validate_name(entry.name);
    } catch (const Error&) {
      continue;  // not made by quorl; nothing can address it
    }
    if (entry.kind == os::EntryKind::link) {
      // An identity relocated by a link counts when the link leads to a directory.
      try {
        quorlery.open_dir(entry.name, os::Links::follow);
      } catch (const os::Error&) {
        continue;
      }
    } else if (entry.kind != os::EntryKind::directory) {
      continue;
    }
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Identity> Identity::open(const os::Dir& quorlery, std::string_view name) {
  validate_name(name);
  std::optional<os::Dir> dir = attempt("open the identity " + quote_text(name), [&] {
    return quorlery.open_dir_if_exists(name, os::Links::follow);
  });
  if (!dir) return std::nullopt;
  return Identity(std::string(name), std::move(*dir));
}

namespace {

// Removes the identities being built by processes that are no longer running.
void remove_abandoned_builds(const os::Dir& quorlery) {
  for (const os::DirEntry& entry : quorlery.list()) {
    std::string_view rest = entry.name;
    if (!rest.starts_with(reserved_name_prefix) || entry.kind != os::EntryKind::directory) continue;
    rest.remove_prefix(reserved_name_prefix.size());
    if (!rest.starts_with("new-")) continue;
    rest.remove_prefix(4);
    // "{pid}.{start}.{random}", the form of a claim's name.
    const std::optional<ClaimName> builder = parse_claim_name(rest);
    if (!builder) continue;
    if (!os::is_process_alive(builder->pid, builder->known_start()))
      quorlery.remove_tree(entry.name);
  }
}

}  // namespace

std::optional<Identity> Identity::create(const os::Dir& quorlery, std::string_view name,
                                         const IdentityRecord& record) {
  validate_name(name);
  return attempt("create the identity " + std::string(name), [&]() -> std::optional<Identity> {
    remove_abandoned_builds(quorlery);
    const std::string building = quorlery.make_new_dir(
        std::string(reserved_name_prefix) + "new-" + std::to_string(os::process_id()) + "." +
        std::to_string(own_start_time().value_or(0)) + ".");
    try {
      {
        // Closed before the rename: Windows renames no directory with open entries.
        const os::Dir dir = quorlery.open_dir(building, os::Links::refuse);
        dir.make_dir(inbox_entry);
        // Made here, not by the first reader: a reader needs no new entry to deliver, so
        // it delivers on a file system that has no room left, where reading is what
        // makes room.
        dir.make_dir(claims_entry);
        dir.open_or_create(ready_entry);
        dir.open_or_create(lock_entry);
        write_new_file(dir, temporary_prefix(record_temporary), record_to_json(record), dir,
                       record_entry, os::Replace::yes);
      }
      // write_new_file() flushed the directory being built, with every entry made in it.
      if (quorlery.rename(building, quorlery, name, os::Replace::no) != os::RenameOutcome::moved) {
        quorlery.remove_tree(building);
        return std::nullopt;  // another process was first
      }
      quorlery.flush();
    } catch (...) {
      try {
        quorlery.remove_tree(building);
      } catch (const os::Error&) {
        // The failure that stopped the build is the one to report; the next builder
        // removes what is left.
      }
      throw;
    }
    std::optional<os::Dir> dir = quorlery.open_dir_if_exists(name, os::Links::follow);
    if (!dir) return std::nullopt;  // removed at once by someone else
    return Identity(std::string(name), std::move(*dir));
  });
}

std::optional<IdentityRecord> Identity::read_record() const {
  const std::optional<std::string> text = attempt(
      "read the listener record", [&] { return dir_.read_file(record_entry, max_record_bytes); });
  if (!text) return std::nullopt;
  try {
    return record_from_json(*text);
  } catch (const Error& e) {
    throw Error(exit_failure, os::path_to_utf8_lossy(dir_.path_of(record_entry)) +
                                  " is not a listener record: " + e.what());
  }
}

bool Identity::watch_record(os::DirWatch& watch) const {
  return watch.watch(dir_, record_entry);
}

void Identity::write_record(const IdentityRecord& record) const {
  attempt("write the listener record of " + name_, [&] {
    const std::optional<os::EntryFacts> present = dir_.facts(record_entry);
    if (present && present->kind == os::EntryKind::link) {
      throw Error(exit_failure, "cannot write the listener record: " +
                                    os::path_to_utf8_lossy(dir_.path_of(record_entry)) +
                                    " is a symbolic link, which quorl neither follows nor "
                                    "replaces; it is left alone");
    }
    write_new_file(dir_, temporary_prefix(record_temporary), record_to_json(record), dir_,
                   record_entry, os::Replace::yes);
  });
}

void Identity::remove_abandoned_files() const {
  attempt("remove the files left behind in " + name_, [&] {
    for (const os::DirEntry& entry : dir_.list()) {
      if (entry.kind != os::EntryKind::file) continue;
      std::string_view rest = entry.name;
      if (rest.starts_with(message_temporary)) {
        rest.remove_prefix(message_temporary.size());
      } else if (rest.starts_with(record_temporary)) {
        rest.remove_prefix(record_temporary.size());
      } else {
        continue;
      }
      const std::optional<ClaimName> writer = parse_claim_name(rest);
      if (!writer) continue;  // not of this form: whose it is cannot be told
      if (!os::is_process_alive(writer->pid, writer->known_start())) dir_.remove_file(entry.name);
    }
  });
}

void Identity::mark_ready() const {
  attempt("mark " + name_ + " ready", [&] { dir_.open_or_create(ready_entry); });
}

os::UniqueHandle Identity::open_lock() const {
  return attempt("open the lock of " + name_, [&] { return dir_.open_or_create(lock_entry); });
}

bool Identity::listener_lock_held() const {
  return attempt("look at the lock of " + name_, [&] {
    const std::optional<os::EntryFacts> facts = dir_.facts(lock_entry);
    if (!facts || facts->kind != os::EntryKind::file) return false;
    try {
      return os::is_locked_elsewhere(dir_.open_regular(lock_entry));
    } catch (const os::Error& error) {
      if (error.kind() == os::ErrorKind::not_found) return false;  // removed meanwhile
      throw;
    }
  });
}

void Identity::restrict_to_owner() const {
  attempt("restrict access to " + name_, [&] { dir_.restrict_to_owner(); });
}

std::optional<os::Dir> Identity::open_inbox() const {
  return attempt("open the inbox of " + name_,
                 [&] { return dir_.open_dir_if_exists(inbox_entry, os::Links::refuse); });
}

os::Dir Identity::open_or_create_inbox() const {
  return attempt("create the inbox of " + name_, [&] {
    if (dir_.make_dir(inbox_entry)) dir_.flush();
    return dir_.open_dir(inbox_entry, os::Links::refuse);
  });
}

std::optional<os::Dir> Identity::open_claims() const {
  return attempt("open the claims directory of " + name_,
                 [&] { return dir_.open_dir_if_exists(claims_entry, os::Links::refuse); });
}

os::Dir Identity::open_or_create_claims() const {
  return attempt("create the claims directory of " + name_, [&] {
    if (dir_.make_dir(claims_entry)) dir_.flush();
    return dir_.open_dir(claims_entry, os::Links::refuse);
  });
}

std::string Identity::deliver(const os::Dir& inbox, std::string_view body) const {
  const std::string action = "deliver a message to " + name_;
  return attempt(action, [&] {
    // The inbox opened before may have been removed since (a listener makes a removed
    // inbox again): the rename into it then finds nothing, as if the temporary file had
    // gone. The inbox is opened again by its name, a few times at most.
    std::optional<os::Dir> reopened;
    for (int vanished = 0;;) {
      std::string file_name = delivery_name();
      // Temporary files start with "." so that no reader takes them for messages; they
      // are made beside the inbox, on its file system, so the rename is one step.
      const os::RenameOutcome outcome =
          write_new_file(dir_, temporary_prefix(message_temporary), body,
                         reopened ? *reopened : inbox, file_name, os::Replace::no);
      if (outcome == os::RenameOutcome::moved) return file_name;
      // A message of that name is there already: a new name is tried.
      if (outcome == os::RenameOutcome::target_exists) continue;
      if (++vanished > 3) {
        throw Error(exit_failure, "cannot " + action + ": its inbox was removed " +
                                      std::to_string(vanished) + " times meanwhile");
      }
      reopened = open_inbox();
      if (!reopened) {
        throw Error(exit_failure,
                    "cannot " + action + ": its inbox was removed while the message was written");
      }
    }
  });
}

std::optional<std::int64_t> sent_time(std::string_view file_name) {
  constexpr std::size_t stamp_digits = 20;
  if (file_name.size() <= stamp_digits || file_name[stamp_digits] != '-' ||
      !file_name.ends_with(".msg")) {
    return std::nullopt;
  }
  const std::string_view stamp = file_name.substr(0, stamp_digits);
  if (!std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> nanoseconds =
      os::parse_decimal(stamp, std::uint64_t{0},
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!nanoseconds) return std::nullopt;
  return static_cast<std::int64_t>(*nanoseconds);
}

namespace {

// The system clock, on the time line of the names `send` gives.
std::int64_t nanoseconds_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::size_t look_at_inbox(const os::Dir& inbox, const std::function<void(Waiting&&)>& found,
                          std::vector<Stray>* strays, bool ordered, std::int64_t horizon) {
  const std::int64_t began = nanoseconds_now();
  // Named with a time from after the pass began: whether they are due is known at its end.
  std::vector<Waiting> late;
  attempt("list the inbox", [&] {
    inbox.for_each_entry([&](os::DirEntry&& entry) {
      if (entry.name.starts_with(".")) return;
      if (entry.kind != os::EntryKind::file) {
        if (strays != nullptr) {
          strays->push_back(Stray{std::move(entry.name), stray_reason(entry.kind)});
        }
        return;
      }
      if (const std::optional<std::int64_t> sent = sent_time(entry.name)) {
        Waiting message{*sent, std::move(entry.name)};
        if (*sent >= began) {
          late.push_back(std::move(message));
        } else {
          found(std::move(message));
        }
        return;
      }
      if (!ordered) {
        found(Waiting{0, std::move(entry.name)});
        return;
      }
      // Another program's file: its name tells nothing, and the listing tells its time
      // only on some systems.
      if (entry.modified) {
        found(Waiting{*entry.modified, std::move(entry.name)});
        return;
      }
      const std::optional<os::EntryFacts> facts =
          attempt("inspect a message", [&] { return inbox.facts(entry.name); });
      if (facts) found(Waiting{facts->modified, std::move(entry.name)});
    });
  });
  const std::int64_t ended = nanoseconds_now();
  std::size_t held_back = 0;
  for (Waiting& message : late) {
    message.due = message.time >= ended;
    if (!message.due && message.time < horizon) ++held_back;
    found(std::move(message));
  }
  return held_back;
}

OldestMessages oldest_messages(const os::Dir& inbox, std::size_t limit,
                               const std::set<std::string>* passed, std::vector<Stray>* strays,
                               std::int64_t horizon) {
  OldestMessages oldest;
  // A heap with the newest of the oldest on top: a look at a long inbox for a few messages
  // holds those few.
  std::vector<Waiting>& heap = oldest.messages;
  oldest.held_back = look_at_inbox(
      inbox,
      [&](Waiting&& message) {
        if (!message.due || (passed != nullptr && passed->contains(message.name))) return;
        if (heap.size() < limit) {
          heap.push_back(std::move(message));
          std::push_heap(heap.begin(), heap.end());
          return;
        }
        oldest.more = true;
        if (limit == 0 || !(message < heap.front())) return;
        std::pop_heap(heap.begin(), heap.end());
        heap.back() = std::move(message);
        std::push_heap(heap.begin(), heap.end());
      },
      strays, true, horizon);
  oldest.looked_until = nanoseconds_now();
  std::sort_heap(heap.begin(), heap.end());
  return oldest;
}

MessageFile read_message(const os::Dir& dir, std::string_view file_name) {
  return attempt("read the message " + std::string(file_name), [&] {
    os::UniqueHandle file;
    try {
      file = dir.open_regular(file_name);
    } catch (const os::Error& error) {
      if (error.kind() == os::ErrorKind::not_found) return MessageFile{};
      // A writer that shares the file with no reader (Windows' default): it is whole
      // once that writer lets go of it.
      if (error.kind() == os::ErrorKind::resource_busy)
        return MessageFile{MessageFile::State::being_written, {}};
      throw;
    }
    // Checked and read on one handle: what is read is the file that was found closed.
    if (os::is_open_for_writing(file)) return MessageFile{MessageFile::State::being_written, {}};
    return MessageFile{
        MessageFile::State::read,
        os::read_all(file, max_message_bytes, "read " + dir.path_of(file_name).string())};
  });
}

bool being_written(const os::Dir& dir, std::string_view file_name) {
  try {
    return os::is_open_for_writing(dir.open_regular(file_name));
  } catch (const os::Error& error) {
    return error.kind() == os::ErrorKind::resource_busy;  // see read_message()
  }
}

std::size_t empty_inbox(const os::Dir& inbox, std::vector<Stray>& strays) {
  std::size_t removed = 0;
  for (const os::DirEntry& entry : attempt("list the inbox", [&] { return inbox.list(); })) {
    if (entry.kind != os::EntryKind::file) {
      strays.push_back(Stray{entry.name, stray_reason(entry.kind)});
      continue;
    }
    if (attempt("empty the inbox", [&] { return inbox.remove_file(entry.name); })) ++removed;
  }
  return removed;
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace quorl
