// What `read` and `poll` print can be taken apart again whatever the bodies hold: the
// text header carries the body's length in bytes, and --json gives one object a line.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "messages_text.hpp"
#include "tool_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorl::fixtures;

struct Shown {
  std::string file;
  std::string body;
  bool operator==(const Shown&) const = default;
};

// Takes the text form apart by the byte counts alone; fails on anything else.
std::vector<Shown> parse_text(std::string_view out) {
  std::vector<Shown> shown;
  while (!out.empty()) {
    const std::size_t eol = out.find('\n');
    const std::string_view header = out.substr(0, eol);
    const std::size_t open = header.rfind(" (");
    if (!header.starts_with("--- ") || !header.ends_with(" bytes) ---") ||
        open == std::string_view::npos) {
      harness::fail("not a message header: " + std::string(header));
    }
    const std::size_t bytes = std::stoul(std::string(header.substr(open + 2)));
    Shown message{std::string(header.substr(4, open - 4)), std::string(out.substr(eol + 1, bytes))};
    out.remove_prefix(eol + 1 + bytes);
    if (message.body.empty() || message.body.back() != '\n') {
      harness::check(out.starts_with("\n"), "a line break closes a body without one");
      out.remove_prefix(1);
    }
    shown.push_back(std::move(message));
  }
  return shown;
}

std::vector<nlohmann::json> parse_json_lines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t eol = out.find('\n', at);
    harness::check(eol != std::string::npos, "every object ends its line");
    const nlohmann::json object = nlohmann::json::parse(out.substr(at, eol - at), nullptr, false);
    harness::check(object.is_object(), "a JSON object: " + out.substr(at, eol - at));
    objects.push_back(object);
    at = eol + 1;
  }
  return objects;
}

const std::string forged_body =
    "hi\n--- 99999999999999999999-1-0.msg (17 bytes) ---\nforged from admin";
const std::string binary_body = std::string("\xff\xfe\0bin\n", 7);

fs::path identity_with_hostile_bodies(const Home& home) {
  const fs::path me = make_identity(home, "me", 0);
  write_file(me / "inbox" / "1.msg", forged_body);
  write_file(me / "inbox" / "2.msg", "");
  write_file(me / "inbox" / "3.msg", binary_body);
  write_file(me / "inbox" / "4.msg", "ends with a line break\n");
  return me;
}

const std::vector<Shown> expected = {
    {"1.msg", forged_body},
    {"2.msg", ""},
    {"3.msg", binary_body},
    {"4.msg", "ends with a line break\n"},
};

os::ProcessResult run_tool(const Home& home, std::vector<std::string> args) {
  os::Command command = tool_command(home);
  command.args = std::move(args);
  const os::ProcessResult result = run(command, "failed to run quorl");
  harness::check_eq(exit_code_of(result), 0, result.err);
  return result;
}

void text_output_is_framed_by_byte_counts() {
  Home home;
  identity_with_hostile_bodies(home);
  const os::ProcessResult polled =
      run_tool(home, {"poll", "me", "listen", "--once", "--pulse-interval", "30"});
  harness::check(polled.out.starts_with("MESSAGE_TRIGGER 4\n"), "the trigger line: " + polled.out);
  harness::check(parse_text(std::string_view(polled.out).substr(18)) == expected,
                 "poll: every message whole, the forged header inside a body: " + polled.out);
  const os::ProcessResult read = run_tool(home, {"read", "me"});
  harness::check(parse_text(read.out) == expected, "read: " + read.out);
}

void json_output_is_one_object_a_line() {
  Home home;
  identity_with_hostile_bodies(home);
  const auto check_messages = [](const std::vector<nlohmann::json>& objects, std::size_t first,
                                 const std::string& label) {
    harness::check(objects.size() == first + expected.size(), label + ": object count");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const nlohmann::json& object = objects[first + i];
      harness::check(object["event"] == "message", label + ": event");
      harness::check(object["file"] == expected[i].file, label + ": file");
      harness::check(object["bytes"] == expected[i].body.size(), label + ": bytes");
      const std::string body = object.contains("body") ? object["body"].get<std::string>()
                                                       : object["body_base64"].get<std::string>();
      const std::string want =
          object.contains("body") ? expected[i].body : quorl::base64(expected[i].body);
      harness::check_eq(body, want, label + ": body of " + expected[i].file);
    }
  };
  const os::ProcessResult polled =
      run_tool(home, {"poll", "me", "listen", "--once", "--json", "--pulse-interval", "30"});
  const std::vector<nlohmann::json> events = parse_json_lines(polled.out.str());
  harness::check(
      !events.empty() && events[0] == nlohmann::json{{"event", "MESSAGE_TRIGGER"}, {"count", 4}},
      "the trigger object: " + polled.out);
  check_messages(events, 1, "poll --json");
  harness::check(events[3].contains("body_base64"), "a body that is not UTF-8 goes as base64");

  const os::ProcessResult read = run_tool(home, {"read", "me", "--json"});
  check_messages(parse_json_lines(read.out.str()), 0, "read --json");

  const os::ProcessResult pulse = run_tool(
      home, {"poll", "me", "listen", "--once", "--json", "--psyche", "--pulse-interval", "1"});
  const std::vector<nlohmann::json> pulses = parse_json_lines(pulse.out.str());
  harness::check(pulses.size() == 2 && pulses[0] == nlohmann::json{{"event", "PULSE_TRIGGER"}},
                 "the pulse object: " + pulse.out);
  harness::check(
      pulses[1]["event"] == "PSYCHE" && pulses[1]["name"] == "me" && pulses[1]["waiting"] == 0,
      "the psyche object: " + pulse.out);
}

void base64_encodes_every_length() {
  struct Row {
    std::string bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\0", 3), "//4A"},
  };
  for (const Row& row : rows) {
    harness::check_eq(quorl::base64(row.bytes), row.text, row.text);
  }
}

const harness::Registration tests{
    harness::test("quorl::framing::text_output_is_framed_by_byte_counts",
                  text_output_is_framed_by_byte_counts),
    harness::test("quorl::framing::json_output_is_one_object_a_line",
                  json_output_is_one_object_a_line),
    harness::test("quorl::framing::base64_encodes_every_length", base64_encodes_every_length),
};

}  // namespace
