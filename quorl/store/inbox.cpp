// The inbox: looking at its messages in the order they were sent, reading one, and
// emptying it for `poll --setup`.
#include <algorithm>
#include <chrono>
#include <limits>

#include "os/error.hpp"
#include "os/file.hpp"
#include "os/number.hpp"
#include "os/path_text.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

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

// The system clock, on the time line of the names `send` gives.
std::int64_t nanoseconds_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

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

std::size_t look_at_inbox(const os::Dir& inbox, const std::function<void(InboxMessage&&)>& found,
                          std::vector<Stray>* strays, bool ordered, std::int64_t horizon) {
  const std::int64_t began = nanoseconds_now();
  // Named with a time from after the pass began: whether they are due is known at its end.
  std::vector<InboxMessage> late;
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
        InboxMessage message{*sent, std::move(entry.name)};
        if (*sent >= began) {
          late.push_back(std::move(message));
        } else {
          found(std::move(message));
        }
        return;
      }
      if (!ordered) {
        found(InboxMessage{0, std::move(entry.name)});
        return;
      }
      // Another program's file: its name tells nothing, and the listing tells its time
      // only on some systems.
      if (entry.modified) {
        found(InboxMessage{*entry.modified, std::move(entry.name)});
        return;
      }
      const std::optional<os::EntryFacts> facts =
          attempt("inspect a message", [&] { return inbox.facts(entry.name); });
      if (facts) found(InboxMessage{facts->modified, std::move(entry.name)});
    });
  });
  const std::int64_t ended = nanoseconds_now();
  std::size_t held_back = 0;
  for (InboxMessage& message : late) {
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
  std::vector<InboxMessage>& heap = oldest.messages;
  oldest.held_back = look_at_inbox(
      inbox,
      [&](InboxMessage&& message) {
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
    return MessageFile{MessageFile::State::read,
                       os::read_all(file, max_message_bytes,
                                    "read " + os::path_to_utf8_lossy(dir.path_of(file_name)))};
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
    // Not a message (yet): what another program writes under a dot name before it renames
    // it into place, as look_at_inbox() leaves it.
    if (entry.name.starts_with(".")) continue;
    if (entry.kind != os::EntryKind::file) {
      strays.push_back(Stray{entry.name, stray_reason(entry.kind)});
      continue;
    }
    // A message another program still writes in place is one once it is closed: the
    // listener reports it then, as `read` takes it then.
    if (being_written(inbox, entry.name)) continue;
    if (attempt("empty the inbox", [&] { return inbox.remove_file(entry.name); })) ++removed;
  }
  return removed;
}

}  // namespace quorl
