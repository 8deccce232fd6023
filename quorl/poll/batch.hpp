// The listener's batching: the names of the messages one look found, and the groups of new
// messages it reports together under one trigger. Internal to `poll` (quorl/poll/). Pure
// containers: single-threaded, never blocking. Error model: only std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorl {

// Names of messages in one block of text, each with the time it is ordered by: a long
// backlog costs its names' bytes and 16 bytes for each, not an allocation per name.
class MessageNames {
 public:
  void add(std::int64_t time, std::string_view name) {
    entries_.push_back(Entry{time, text_.size(), name.size()});
    text_ += name;
  }
  std::size_t size() const noexcept { return entries_.size(); }
  std::string_view name(std::size_t i) const noexcept {
    return std::string_view(text_).substr(entries_[i].at, entries_[i].size);
  }

  /// Oldest first, equal times by name (as InboxMessage orders them).
  void sort_oldest_first() {
    std::sort(entries_.begin(), entries_.end(), [this](const Entry& a, const Entry& b) {
      return a.time != b.time ? a.time < b.time : name_of(a) < name_of(b);
    });
  }
  /// By name, for find().
  void sort_by_name() {
    std::sort(entries_.begin(), entries_.end(),
              [this](const Entry& a, const Entry& b) { return name_of(a) < name_of(b); });
  }
  /// Keeps the names whose positions `keep` marks (their text stays until this is
  /// replaced).
  void keep_only(const std::vector<bool>& keep) {
    std::size_t i = 0;
    std::erase_if(entries_, [&](const Entry&) { return !keep[i++]; });
  }
  /// The position of `name` once sorted by name; absent when it is not here.
  std::optional<std::size_t> find(std::string_view name) const {
    const auto found = std::lower_bound(
        entries_.begin(), entries_.end(), name,
        [this](const Entry& entry, std::string_view wanted) { return name_of(entry) < wanted; });
    if (found == entries_.end() || name_of(*found) != name) return std::nullopt;
    return static_cast<std::size_t>(found - entries_.begin());
  }

 private:
  // 32 bits suffice: a name has at most 255 bytes, and an inbox fewer than 16 million
  // entries.
  struct Entry {
    std::int64_t time;
    std::uint32_t at;
    std::uint32_t size;

    Entry(std::int64_t t, std::size_t a, std::size_t n)
        : time(t), at(static_cast<std::uint32_t>(a)), size(static_cast<std::uint32_t>(n)) {}
  };

  std::string_view name_of(const Entry& entry) const noexcept {
    return std::string_view(text_).substr(entry.at, entry.size);
  }

  std::string text_;
  std::vector<Entry> entries_;
};

// New messages reported together under one trigger: which of the look's new messages
// they are, and their bodies, kept in blocks of 1 MiB (a larger body in a block of its
// own) so that many small bodies cost no allocation each and a block is never copied.
class ReportGroup {
 public:
  /// Adds message `message` (a position in the look's MessageNames) with `body`.
  void add(std::size_t message, std::string_view body) {
    constexpr std::size_t block_bytes = 1024 * 1024;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < body.size()) {
      blocks_.emplace_back().reserve(std::max(block_bytes, body.size()));
    }
    std::string& block = blocks_.back();
    // A block holds at most max_message_bytes past 1 MiB, and the messages of one look
    // are fewer than 2^32.
    members_.push_back(
        Member{static_cast<std::uint32_t>(message), static_cast<std::uint32_t>(blocks_.size() - 1),
               static_cast<std::uint32_t>(block.size()), static_cast<std::uint32_t>(body.size())});
    block += body;
  }
  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  std::size_t message(std::size_t i) const noexcept { return members_[i].message; }
  std::string_view body(std::size_t i) const noexcept {
    const Member& member = members_[i];
    return std::string_view(blocks_[member.block]).substr(member.at, member.size);
  }

 private:
  struct Member {
    std::uint32_t message;
    std::uint32_t block;
    std::uint32_t at;
    std::uint32_t size;
  };
  std::vector<std::string> blocks_;
  std::vector<Member> members_;
};

}  // namespace quorl
