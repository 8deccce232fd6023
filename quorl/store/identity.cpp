// An identity's directory: made whole or not at all, its record, its lock, its inbox and
// claims directory, and delivering a message into its inbox.
#include <string>

#include "os/error.hpp"
#include "os/lock.hpp"
#include "os/path_text.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "publish.hpp"
#include "quorl/claims.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace {

constexpr std::string_view inbox_entry = "inbox";
constexpr std::string_view ready_entry = "ready";
constexpr std::string_view record_entry = "info.json";
constexpr std::string_view claims_entry = "claimed";
constexpr std::string_view lock_entry = "listener.lock";

// Removes the identities being built by processes that are no longer running.
void remove_abandoned_builds(const os::Dir& quorlery) {
  // "{prefix}new-{pid}.{start}.{random}": see Identity::create().
  const std::string building = std::string(reserved_name_prefix) + "new-";
  for (const auto& [name, builder] :
       left_by_gone_processes(quorlery, os::EntryKind::directory, {building}))
    quorlery.remove_tree(name);
}

// The directory `entry` of the identity directory `dir` (`what` in messages); absent when
// there is none. A link there is refused.
std::optional<os::Dir> open_subdirectory(const os::Dir& dir, std::string_view entry,
                                         const std::string& what) {
  return attempt("open " + what, [&] { return dir.open_dir_if_exists(entry, os::Links::refuse); });
}

// As open_subdirectory(), made when missing, and flushed into `dir` so it survives a crash.
os::Dir create_subdirectory(const os::Dir& dir, std::string_view entry, const std::string& what) {
  return attempt("create " + what, [&] {
    if (dir.make_dir(entry)) dir.flush();
    return dir.open_dir(entry, os::Links::refuse);
  });
}

}  // namespace

std::optional<Identity> Identity::open(const os::Dir& quorlery, std::string_view name) {
  validate_name(name);
  std::optional<os::Dir> dir = attempt("open the identity " + quote_text(name), [&] {
    return quorlery.open_dir_if_exists(name, os::Links::follow);
  });
  if (!dir) return std::nullopt;
  return Identity(std::string(name), std::move(*dir));
}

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
    for (const auto& [name, writer] :
         left_by_gone_processes(dir_, os::EntryKind::file, {message_temporary, record_temporary}))
      dir_.remove_file(name);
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
  return open_subdirectory(dir_, inbox_entry, "the inbox of " + name_);
}

os::Dir Identity::open_or_create_inbox() const {
  return create_subdirectory(dir_, inbox_entry, "the inbox of " + name_);
}

std::optional<os::Dir> Identity::open_claims() const {
  return open_subdirectory(dir_, claims_entry, "the claims directory of " + name_);
}

os::Dir Identity::open_or_create_claims() const {
  return create_subdirectory(dir_, claims_entry, "the claims directory of " + name_);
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

}  // namespace quorl
