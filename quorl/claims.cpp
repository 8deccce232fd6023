#include "claims.hpp"

#include <charconv>

#include "os/error.hpp"
#include "os/self.hpp"
#include "quorl/error.hpp"

namespace quorl {
namespace {

[[noreturn]] void fail(std::string_view action, const os::Error& error) {
  throw Error(exit_failure, "cannot " + std::string(action) + ": " + error.what());
}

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

bool maker_is_running(const ClaimName& name) {
  return is_running(name.pid, name.start == 0 ? std::nullopt : std::optional(name.start));
}

Claims::Claims(const Identity& identity, const os::Dir& inbox)
    : inbox_(inbox), claimed_(identity.open_or_create_claims()) {}

std::size_t Claims::return_abandoned() {
  std::size_t returned = 0;
  std::vector<os::DirEntry> entries;
  try {
    entries = claimed_.list();
  } catch (const os::Error& error) {
    fail("list the claimed messages", error);
  }
  for (const os::DirEntry& entry : entries) {
    const std::optional<ClaimName> owner = parse_claim_name(entry.name);
    if (!owner || entry.kind != os::EntryKind::file) continue;  // not made by a reader
    // This reader's own claims count as running; a claim that names this process's id
    // with another start time was made by an earlier process that had the id.
    if (maker_is_running(*owner)) continue;
    try {
      // Replace::no: a message of that name delivered since is not overwritten.
      if (claimed_.rename(entry.name, inbox_, owner->file_name, os::Replace::no) ==
          os::RenameOutcome::moved) {
        ++returned;
      }
    } catch (const os::Error& error) {
      fail("return an abandoned claim", error);
    }
  }
  try {
    // The returned messages are waiting again, after a crash too.
    if (returned > 0) inbox_.flush();
  } catch (const os::Error& error) {
    fail("return the abandoned claims", error);
  }
  return returned;
}

Claims::Outcome Claims::claim(std::string_view file_name) {
  std::string name =
      claim_name(ClaimName{os::process_id(), own_start_time().value_or(0), std::string(file_name)});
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
        break;
    }
  } catch (const os::Error& error) {
    // A name that another program gave the file and that leaves no room for the claim's
    // prefix concerns that message alone; every other failure concerns them all.
    if (error.kind() == "InvalidFilename") {
      return Outcome{std::nullopt,
                     "its name is too long to claim it: " + std::string(error.what())};
    }
    fail("claim the message " + std::string(file_name), error);
  }
  throw Error(exit_failure, "cannot claim the message " + std::string(file_name) + ": " +
                                claimed_.path_of(name).string() + " exists already");
}

std::string Claims::read(std::string_view claim) const {
  std::optional<std::string> body = read_message(claimed_, claim);
  if (!body) {
    throw Error(exit_failure, "cannot read " + claimed_.path_of(claim).string() +
                                  ": it vanished after the claim");
  }
  return std::move(*body);
}

void Claims::give_back(std::string_view claim, std::string_view file_name) {
  try {
    claimed_.rename(claim, inbox_, file_name, os::Replace::no);
    inbox_.flush();
  } catch (const os::Error& error) {
    fail("put the message " + std::string(file_name) + " back into the inbox", error);
  }
}

void Claims::consume(std::string_view claim) {
  try {
    claimed_.remove_file(claim);
  } catch (const os::Error& error) {
    fail("remove the delivered message " + claimed_.path_of(claim).string(), error);
  }
}

}  // namespace quorl
