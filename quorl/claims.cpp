#include "quorl/claims.hpp"

#include <algorithm>
#include <charconv>

#include "os/error.hpp"
#include "os/lock.hpp"
#include "os/path_text.hpp"
#include "os/process_info.hpp"
#include "os/self.hpp"
#include "quorl/error.hpp"

namespace quorl {
namespace {

// The decimal number that `text` starts with, up to `separator`; moves `text` past both.
template <class Number>
std::optional<Number> take_number(std::string_view& text) {
  const std::size_t dot = text.find('.');
  if (dot == 0 || dot == std::string_view::npos) return std::nullopt;
  Number value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + dot, value);
  if (error != std::errc{} || end != text.data() + dot) return std::nullopt;
  text.remove_prefix(dot + 1);
  return value;
}

}  // namespace

std::string claim_name(const ClaimName& claim) {
  return std::to_string(claim.pid) + "." + std::to_string(claim.start) + "." + claim.file_name;
}

std::optional<ClaimName> parse_claim_name(std::string_view name) {
  const std::optional<std::uint32_t> pid = take_number<std::uint32_t>(name);
  if (!pid) return std::nullopt;
  const std::optional<std::uint64_t> start = take_number<std::uint64_t>(name);
  if (!start || name.empty()) return std::nullopt;
  return ClaimName{*pid, *start, std::string(name)};
}

std::vector<std::pair<std::string, ClaimName>> left_by_gone_processes(
    const os::Dir& dir, os::EntryKind kind, std::initializer_list<std::string_view> prefixes) {
  std::vector<std::pair<std::string, ClaimName>> gone;
  for (const os::DirEntry& entry : dir.list()) {
    if (entry.kind != kind) continue;
    const std::string_view name = entry.name;
    const auto prefix = std::find_if(prefixes.begin(), prefixes.end(),
                                     [&](std::string_view p) { return name.starts_with(p); });
    if (prefix == prefixes.end()) continue;
    // Of another form: whose it is cannot be told, and it is left alone.
    std::optional<ClaimName> maker = parse_claim_name(name.substr(prefix->size()));
    if (!maker || os::is_process_alive(maker->pid, maker->known_start())) continue;
    gone.emplace_back(entry.name, std::move(*maker));
  }
  return gone;
}

std::string reader_lock_name(std::uint32_t pid, std::uint64_t start) {
  return ".reader." + std::to_string(pid) + "." + std::to_string(start) + ".lock";
}

bool reader_is_running(const os::Dir& identity_dir, const ClaimName& owner) {
  const std::string lock_name = reader_lock_name(owner.pid, owner.start);
  const std::optional<os::EntryFacts> facts = identity_dir.facts(lock_name);
  if (!facts || facts->kind != os::EntryKind::file)
    return os::is_process_alive(owner.pid, owner.known_start());
  os::UniqueHandle lock;
  try {
    lock = identity_dir.open_regular(lock_name);
  } catch (const os::Error& error) {
    if (error.kind() != os::ErrorKind::not_found) throw;
    // Removed meanwhile: its reader has ended.
    return os::is_process_alive(owner.pid, owner.known_start());
  }
  return os::is_locked_elsewhere(lock);
}

namespace {

// The claims of `entries` whose readers are gone, with their owners.
std::vector<std::pair<std::string, ClaimName>> gone_claims(
    const os::Dir& identity_dir, const std::vector<os::DirEntry>& entries) {
  std::vector<std::pair<std::string, ClaimName>> gone;
  std::vector<std::pair<ClaimName, bool>> known;  // owners looked at, and whether running
  for (const os::DirEntry& entry : entries) {
    std::optional<ClaimName> owner = parse_claim_name(entry.name);
    if (!owner || entry.kind != os::EntryKind::file) continue;  // not made by a reader
    // This reader's own claims count as running; a claim that names this process's id
    // with another start time was made by an earlier process that had the id.
    bool running = false;
    const auto same = [&](const auto& k) {
      return k.first.pid == owner->pid && k.first.start == owner->start;
    };
    if (auto found = std::find_if(known.begin(), known.end(), same); found != known.end()) {
      running = found->second;
    } else {
      running = reader_is_running(identity_dir, *owner);
      known.emplace_back(*owner, running);
    }
    if (!running) gone.emplace_back(entry.name, std::move(*owner));
  }
  return gone;
}

std::vector<os::DirEntry> list_claims(const os::Dir& claimed) {
  return attempt("list the claimed messages", [&] { return claimed.list(); });
}

}  // namespace

std::vector<std::string> abandoned_claims(const os::Dir& identity_dir, const os::Dir& claimed) {
  const std::vector<os::DirEntry> entries = list_claims(claimed);
  std::vector<std::string> names;
  for (auto& [name, owner] : attempt("look at the claimed messages",
                                     [&] { return gone_claims(identity_dir, entries); })) {
    names.push_back(name);
  }
  return names;
}

std::size_t return_abandoned_claims(const os::Dir& identity_dir, const os::Dir& claimed,
                                    const os::Dir& inbox) {
  std::size_t returned = 0;
  const std::vector<os::DirEntry> entries = list_claims(claimed);
  const std::vector<std::pair<std::string, ClaimName>> gone =
      attempt("look at the claimed messages", [&] { return gone_claims(identity_dir, entries); });
  for (const auto& claim : gone) {
    // Replace::no: a message of that name delivered since is not overwritten.
    if (attempt("return an abandoned claim", [&] {
          return claimed.rename(claim.first, inbox, claim.second.file_name, os::Replace::no);
        }) == os::RenameOutcome::moved) {
      ++returned;
    }
  }
  attempt("return the abandoned claims", [&] {
    try {
      // The returned messages are waiting again, after a crash too.
      if (returned > 0) inbox.flush();
      // The locks of readers that have ended: free, and their process gone by its id too
      // (a reader that has just made its lock file holds it a moment later).
      for (const auto& [name, owner] :
           left_by_gone_processes(identity_dir, os::EntryKind::file, {".reader."})) {
        if (owner.file_name != "lock") continue;
        const os::UniqueHandle lock = identity_dir.open_regular(name);
        if (!os::is_locked_elsewhere(lock)) identity_dir.remove_file(name);
      }
    } catch (const os::Error& error) {
      if (error.kind() != os::ErrorKind::not_found) throw;
    }
  });
  return returned;
}

Claims::Claims(const Identity& identity, const os::Dir& inbox)
    : identity_dir_(identity.directory()),
      inbox_(inbox),
      claimed_(identity.open_or_create_claims()),
      lock_name_(reader_lock_name(os::process_id(), own_start_time().value_or(0))) {
  try {
    lock_ = identity_dir_.open_or_create(lock_name_);
    if (!os::try_lock_exclusive(lock_)) lock_name_.clear();  // not this reader's to remove
  } catch (const os::Error&) {
    // An identity directory that takes no new file (a full file system, no write access):
    // this reader's claims are told alive by its process id alone, as an older reader's
    // are, and it still delivers, which is what makes room. What else it refuses is
    // reported by the step that needs it.
    lock_name_.clear();
  }
}

Claims::~Claims() {
  if (lock_name_.empty()) return;
  try {
    // Every claim of this reader is delivered or given back by now.
    identity_dir_.remove_file(lock_name_);
  } catch (const os::Error&) {
    // Left behind: the next reader removes it once this process has ended.
  }
}

std::size_t Claims::return_abandoned() {
  return return_abandoned_claims(identity_dir_, claimed_, inbox_);
}

Claims::Outcome Claims::claim(std::string_view file_name) {
  // A file that another program is still writing in place stays where it is until that
  // program closes it: moving it would take half a message (and Windows moves no file
  // that a writer holds without sharing its deletion). read() looks again once it is
  // claimed, as a writer may have opened it in between.
  if (being_written(inbox_, file_name)) return Outcome{};
  std::string name =
      claim_name(ClaimName{os::process_id(), own_start_time().value_or(0), std::string(file_name)});
  const std::string action = "claim the message " + std::string(file_name);
  std::optional<Outcome> outcome = attempt(action, [&]() -> std::optional<Outcome> {
    try {
      // Replace::no: the name is this process's own; should it exist, something is amiss.
      switch (inbox_.rename(file_name, claimed_, name, os::Replace::no)) {
        case os::RenameOutcome::moved:
          // The claim is durable before the message is shown: after a crash it is found in
          // `claimed/` and goes back to the inbox, as any claim of a reader that is gone.
          claimed_.flush();
          return Outcome{std::move(name), {}};
        case os::RenameOutcome::source_missing:
          return Outcome{};  // another reader was first
        case os::RenameOutcome::target_exists:
          return std::nullopt;
      }
    } catch (const os::Error& error) {
      // A name that another program gave the file and that leaves no room for the claim's
      // prefix concerns that message alone; every other failure concerns them all.
      if (error.kind() == os::ErrorKind::invalid_filename) {
        return Outcome{std::nullopt,
                       "its name is too long to claim it: " + std::string(error.what())};
      }
      throw;
    }
    return std::nullopt;
  });
  if (outcome) return std::move(*outcome);
  throw Error(exit_failure, "cannot " + action + ": " +
                                os::path_to_utf8_lossy(claimed_.path_of(name)) + " exists already");
}

std::optional<std::string> Claims::read(std::string_view claim) const {
  MessageFile message = read_message(claimed_, claim);
  switch (message.state) {
    case MessageFile::State::read:
      return std::move(message.body);
    case MessageFile::State::being_written:
      return std::nullopt;
    case MessageFile::State::gone:
      break;
  }
  throw Error(exit_failure, "cannot read " + os::path_to_utf8_lossy(claimed_.path_of(claim)) +
                                ": it vanished after the claim");
}

void Claims::give_back(std::string_view claim, std::string_view file_name) {
  attempt("put the message " + std::string(file_name) + " back into the inbox", [&] {
    claimed_.rename(claim, inbox_, file_name, os::Replace::no);
    inbox_.flush();
  });
}

void Claims::consume(std::string_view claim) {
  attempt("remove the delivered message " + os::path_to_utf8_lossy(claimed_.path_of(claim)),
          [&] { claimed_.remove_file(claim); });
}

}  // namespace quorl
