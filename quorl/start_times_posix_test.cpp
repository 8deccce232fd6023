// The names and records the tool writes carry its process's start time beside its process
// id, so that a later process given the same id never passes for the writer: the
// listener record's `pid_started`, a claim's name, and the temporary names of a message,
// a record and an identity being built. The tool is started by a shell that first says
// its process id and waits: exec keeps the id and the start time, so the test learns
// both while the process runs.
#include <charconv>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/dir.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/process_info.hpp"
#include "os/temp_dir.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The tool, started by a shell that has said its process id and the start time of that
// process: "{pid}.{start}", the form that names and temporary names carry.
struct Announced {
  os::ScratchFile err;  // the shell's standard error; the tool's goes to the pipe
  std::unique_ptr<os::ServingChild> child;
  std::string stamp;
};

// Starts `setup` and then the tool with `args` (as shell words) in `home`, with its
// standard error on its standard output.
std::unique_ptr<Announced> start_announced(const fs::path& home, const std::string& setup,
                                           const std::string& args) {
  os::Command command = driver::isolated_tool_command(driver::built_tool(), home);
  command.program = "/bin/sh";
  command.args = {"-c", "echo $$; read go; " + setup + "exec \"$Q\" " + args + " 2>&1"};
  command.set_env("Q", driver::path_text(driver::built_tool().program));
  auto announced = std::make_unique<Announced>();
  try {
    announced->err = os::Dir::open(os::temp_directory()).create_scratch();
    announced->child = std::make_unique<os::ServingChild>(command, announced->err.writer.get());
    std::string line;
    char buffer[64];
    while (line.find('\n') == std::string::npos) {
      const std::size_t got = announced->child->read(buffer, sizeof buffer);
      if (got == 0) harness::fail("the shell ended before it said its process id");
      line.append(buffer, got);
    }
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.find('\n'), pid);
    if (error != std::errc{}) harness::fail("no process id from the shell: " + line);
    const std::uint64_t start = harness::check_some(os::process_start_time(pid));
    announced->stamp = std::to_string(pid) + "." + std::to_string(start);
    announced->child->write("go\n");
  } catch (const os::Error& e) {
    harness::fail_unexpected_error(e.debug());
  }
  return announced;
}

// Reads the tool's output (standard error included) to its end and waits for the tool.
std::string finish(Announced& announced, int expected_exit, const std::string& label) {
  std::string out;
  try {
    char buffer[65536];
    while (const std::size_t got = announced.child->read(buffer, sizeof buffer)) {
      out.append(buffer, got);
    }
    const os::ProcessResult ended = announced.child->wait();
    harness::check_eq(ended.exit_code, std::optional<std::int32_t>(expected_exit),
                      label + ": exit code; output: " + out);
  } catch (const os::Error& e) {
    harness::fail_unexpected_error(e.debug());
  }
  return out;
}

// `text` with "{I}" replaced by the identity "me"'s directory, "{Q}" by the directory of
// identities and "{P}" by `stamp`.
std::string expand(std::string text, const fs::path& home, const std::string& stamp) {
  const std::pair<std::string, std::string> fields[] = {
      {"{I}", driver::path_text(driver::identity_dir(home, "me"))},
      {"{Q}", driver::path_text(driver::data_dir(home) / "quorlery")},
      {"{P}", stamp}};
  for (const auto& [field, value] : fields) {
    for (std::size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
      text.replace(at, field.size(), value);
      at += value.size();
    }
  }
  return text;
}

fs::path identity_me(const fs::path& home) {
  return driver::make_identity(home, {"me", "", "listen", 0, "", "idle"});
}

// A file size limit of 0 makes the first write of each fail, and the tool names the
// temporary file it was writing.
void temporary_names_carry_the_start_time() {
  struct Row {
    std::string args;
    Texts err_has;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"send me hello", {"quorl: cannot deliver a message to me: write {I}/.msg.{P}."}},
      {"poll me listen --once --pulse-interval 1",
       {"quorl: cannot write the listener record of me: write {I}/.info.json.{P}."}},
      {"poll new listen --once --pulse-interval 1",
       {"quorl: cannot create the identity new: write {Q}/.quorl-new-{P}.", "/.info.json.{P}."}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    identity_me(home.path());
    // TMPDIR names nothing: a sanitizer runtime (ThreadSanitizer) writes a scratch file there
    // before main, and the limit must meet the tool's own writes only.
    const std::unique_ptr<Announced> tool =
        start_announced(home.path(), "ulimit -f 0; export TMPDIR=/nonexistent; ", row.args);
    const std::string out = finish(*tool, quorl::exit_failure, row.args);
    for (const std::string& text : row.err_has) {
      const std::string expected = expand(text, home.path(), tool->stamp);
      harness::check(out.find(expected) != std::string::npos,
                     row.args + ": the output names " + expected + ":\n" + out);
    }
  }
}

void listener_record_carries_the_start_time() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path me = identity_me(home.path());
  driver::write_fixture(me / "inbox" / "1.msg", "one");
  const std::unique_ptr<Announced> tool =
      start_announced(home.path(), "", "poll me listen --pulse-interval 600");
  // The messages waiting are reported once the listener has registered.
  std::string out;
  try {
    char buffer[4096];
    while (out.find("MESSAGE_TRIGGER 1\n") == std::string::npos) {
      const std::size_t got = tool->child->read(buffer, sizeof buffer);
      if (got == 0) harness::fail("poll ended before it reported the message:\n" + out);
      out.append(buffer, got);
    }
  } catch (const os::Error& e) {
    harness::fail_unexpected_error(e.debug());
  }
  std::string record_text;
  try {
    record_text = os::read_file(me / "info.json");
  } catch (const os::Error& e) {
    harness::fail_unexpected_error(e.debug());
  }
  const nlohmann::json record = nlohmann::json::parse(record_text, nullptr, false);
  harness::check(record.is_object() && record.contains("pid") && record.contains("pid_started"),
                 "a record with pid and pid_started: " + record_text);
  harness::check_eq(std::to_string(record["pid"].get<std::uint64_t>()) + "." +
                        std::to_string(record["pid_started"].get<std::uint64_t>()),
                    tool->stamp, "pid.pid_started in " + record_text);
  harness::check_eq(record["state"].get<std::string>(), std::string("listener"), record_text);
  tool->child->end_tree();
  try {
    tool->child->wait();
  } catch (const os::Error&) {
    // The destructor reaps it.
  }
}

// A read stays in writing a message larger than the pipe holds until the test reads it:
// meanwhile its claim is in claimed/.
void claim_carries_the_start_time() {
  const driver::Sandbox home = driver::make_temp_dir();
  const fs::path me = identity_me(home.path());
  driver::write_fixture(me / "inbox" / "1-big.msg", std::string(4 * 1024 * 1024, 'x'));
  const std::unique_ptr<Announced> tool = start_announced(home.path(), "", "read me");
  try {
    char byte = 0;
    if (tool->child->read(&byte, 1) == 0) harness::fail("read wrote nothing");
  } catch (const os::Error& e) {
    harness::fail_unexpected_error(e.debug());
  }
  Texts claims;
  for (const auto& entry : fs::directory_iterator(me / "claimed")) {
    claims.push_back(entry.path().filename().string());
  }
  harness::check_eq(claims.size(), 1u, "one claim while the message is written");
  harness::check_eq(claims.front(), tool->stamp + ".1-big.msg", "the claim's name");
  finish(*tool, quorl::exit_ok, "read me");
  harness::check(fs::is_empty(me / "claimed") && fs::is_empty(me / "inbox"), "delivered");
}

const harness::Registration tests{
    harness::test("quorl::start_times::temporary_names_carry_it",
                  temporary_names_carry_the_start_time),
    harness::test("quorl::start_times::the_listener_record_carries_it",
                  listener_record_carries_the_start_time),
    harness::test("quorl::start_times::a_claim_carries_it", claim_carries_the_start_time),
};

}  // namespace
