// The listener record, info.json, as JSON text.
#include <limits>

#include <nlohmann/json.hpp>

#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

namespace quorl {
namespace {

// Throws with the failure exit code. It never returns, so the callers below can use an iterator
// right after the check that guards it, without an else branch.
[[noreturn]] void malformed(const std::string& why) {
  throw Error(exit_failure, why);
}

// An absent member gives an empty string, so a record from another program may leave it out. One
// that is present with another type, null included, is refused.
std::string optional_text(const nlohmann::json& object, const char* member) {
  auto found = object.find(member);
  if (found == object.end()) return {};
  if (!found->is_string()) malformed(std::string("\"") + member + "\" is not a string");
  return found->get<std::string>();
}

}  // namespace

std::string record_to_json(const IdentityRecord& record) {
  // ordered_json keeps the members in the order the record has always been written in.
  nlohmann::ordered_json object;
  object["quorl_id"] = record.quorl_id;
  object["started"] = record.started;
  object["mode"] = record.mode;
  object["pid"] = record.pid;
  // Left out when unknown, not written as null: record_from_json() would refuse a null here.
  if (record.pid_started) object["pid_started"] = *record.pid_started;
  object["session_id"] = record.session_id;
  object["state"] = record.state;
  return json_text(object);
}

IdentityRecord record_from_json(std::string_view text) {
  // The parser takes a NUL byte for the end of the text; one is never valid JSON.
  if (text.find('\0') != std::string_view::npos) malformed("it is not JSON");
  // The last argument turns exceptions off: bad text gives a discarded value, so it is refused
  // through malformed() like every other fault in the record.
  const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
  if (object.is_discarded()) malformed("it is not JSON");
  if (!object.is_object()) malformed("it is not a JSON object");

  IdentityRecord record;
  record.quorl_id = optional_text(object, "quorl_id");
  record.started = optional_text(object, "started");
  record.mode = optional_text(object, "mode");
  record.session_id = optional_text(object, "session_id");

  // Only "state" and "pid" are required.
  auto state = object.find("state");
  if (state == object.end() || !state->is_string()) malformed("\"state\" is missing");
  record.state = state->get<std::string>();

  auto pid = object.find("pid");
  if (pid == object.end() || !pid->is_number_integer()) malformed("\"pid\" is missing");
  // The parser keeps a plain non-negative integer as unsigned, so -1 takes the else branch.
  // 8589934592 is unsigned but above 4294967295, and the cast would turn it into 0 without the
  // range check.
  if (pid->is_number_unsigned()) {
    const auto value = pid->get<std::uint64_t>();
    if (value > std::numeric_limits<std::uint32_t>::max()) malformed("\"pid\" is out of range");
    record.pid = static_cast<std::uint32_t>(value);
  } else {
    malformed("\"pid\" is negative");
  }

  auto pid_started = object.find("pid_started");
  if (pid_started != object.end()) {
    if (!pid_started->is_number_unsigned()) {
      malformed("\"pid_started\" is not a non-negative integer");
    }
    record.pid_started = pid_started->get<std::uint64_t>();
  }
  return record;
}

}  // namespace quorl
