// `quorl whoami`: the identity of the calling session.
//
// A session names its identity in one of two ways, checked in this order:
//   1. QUORL_ID holds the identity's name;
//   2. QUORL_SESSION_ID holds a session id that `poll` recorded in an identity's
//      info.json; when several identities carry it, one with a live listener wins, then
//      the first by name.
// With neither, the session has no identity and the command exits with exit_failure.
// `--json` writes the answer as one object: {"name":...,"from":"QUORL_ID" or
// "QUORL_SESSION_ID","registered":bool}.
#include "json_lines.hpp"
#include "os/process.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace {

std::optional<std::string> non_empty_env(const char* name) {
  std::optional<std::string> value = os::get_env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The identity whose record carries `session_id`, preferring one with a live listener.
std::optional<std::string> identity_of_session(const std::filesystem::path& data_dir,
                                               const std::string& session_id) {
  const std::optional<os::Dir> quorlery = open_quorlery(data_dir);
  if (!quorlery) return std::nullopt;
  std::optional<std::string> match;
  for (const std::string& name : identity_names(*quorlery)) {
    std::optional<IdentityRecord> record;
    try {
      if (std::optional<Identity> identity = Identity::open(*quorlery, name)) {
        record = identity->read_record();
      }
    } catch (const Error&) {
      continue;  // an unreadable record names no session
    }
    if (!record || record->session_id != session_id) continue;
    if (names_live_listener(*record)) return name;
    if (!match) match = name;
  }
  return match;
}

// Whether a listener has registered `name`: it has a record.
bool is_registered(const std::filesystem::path& data_dir, const std::string& name) {
  const std::optional<os::Dir> quorlery = open_quorlery(data_dir);
  const std::optional<Identity> identity =
      quorlery ? Identity::open(*quorlery, name) : std::nullopt;
  return identity && identity->read_record().has_value();
}

// Writes the identity found, as a line of text or as one JSON object.
void write_identity(const Context& context, bool json, const std::string& name,
                    std::string_view from, bool registered) {
  if (json) {
    write_json_line(context.out, {{"name", name}, {"from", from}, {"registered", registered}});
  } else {
    context.out << name << '\n';
  }
}

}  // namespace

int run_whoami(const Context& context, std::span<const std::string> args) {
  const CommandLine line = parse_command_line(*find_subcommand("whoami"), args);
  if (!line.operands.empty()) usage_error("whoami takes no arguments");
  const bool json = line.has("--json");

  if (std::optional<std::string> id = non_empty_env("QUORL_ID")) {
    validate_name(*id);
    bool registered = false;
    std::string note;
    if (context.data_dir) {
      try {
        registered = is_registered(*context.data_dir, *id);
        if (!registered) note = *id + " has not been registered by a listener yet";
      } catch (const Error& e) {
        note = e.what();
      }
    }
    write_identity(context, json, *id, "QUORL_ID", registered);
    if (!note.empty()) context.err << "note: " << note << '\n';
    return exit_ok;
  }

  if (std::optional<std::string> session = non_empty_env("QUORL_SESSION_ID")) {
    if (context.data_dir) {
      if (std::optional<std::string> name = identity_of_session(*context.data_dir, *session)) {
        write_identity(context, json, *name, "QUORL_SESSION_ID", true);
        return exit_ok;
      }
    }
    context.err << "No quorl identity for session " << quote_text(*session)
                << ": no identity's listener recorded it\n";
    return exit_failure;
  }

  context.err << "No quorl identity for this session: set QUORL_ID, or run poll with "
                 "QUORL_SESSION_ID set\n";
  return exit_failure;
}

}  // namespace quorl
