// The tool against links and special files placed where its own files should be: nothing
// outside the data directory is followed, written or deleted, and nothing hangs.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"
#include "quorl/error.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// What lies outside the data directory, which no run may change.
struct Outside {
  os::TempDir dir;

  // The two contents differ so that a leak can be told by its text: "precious" stands behind links
  // to the directory, `ready` and info.json, "outside secret" behind linked messages.
  Outside() {
    driver::write_fixture(dir.path() / "precious.txt", "precious");
    driver::write_fixture(dir.path() / "secret", "outside secret");
  }
  // Every entry with its content, to compare before and after.
  std::string snapshot() const {
    // For an untouched directory this holds "precious.txt=precious;" and "secret=outside secret;",
    // in the order the directory gives them. A file moved in, removed or rewritten changes the
    // text; anything that is not a regular file shows as "?".
    std::string listing;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      listing += driver::path_text(entry.path().filename()) + "=" +
                 (entry.is_regular_file() ? os::read_file(entry.path()) : "?") + ";";
    }
    return listing;
  }
};

// The old entry has to go first, because create_symlink fails on a name that exists. An entry that
// is not there is fine: remove_all then removes nothing.
void replace_by_link(const fs::path& entry, const fs::path& target) {
  fs::remove_all(entry);
  fs::create_symlink(target, entry);
}

// Each row plants one link inside the identity of "me", runs one command and checks the exit code,
// the texts and that the outside directory is unchanged. A link in place of a directory or record
// the command needs makes it fail; a link in place of a single message is only skipped, with exit
// 0.
void links_inside_an_identity_are_never_followed() {
  struct Row {
    const char* label;
    // A plain function pointer, so a setup lambda may not capture anything: whatever it needs must
    // come through the two parameters.
    void (*setup)(const fs::path& identity, const fs::path& outside);
    Texts args;
    int exit_code;
    Texts err_has;
    Texts out_lacks;
  };
  // The whole inbox goes, with anything in it, and its name then leads to the outside directory,
  // where precious.txt and secret would look like waiting messages.
  const auto inbox_link = [](const fs::path& identity, const fs::path& outside) {
    replace_by_link(identity / "inbox", outside);
  };
  // With --once the poll ends after its first event, and the short pulse interval makes sure that
  // one comes even when no message does.
  const Texts poll_once = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
  const std::string link_refused = "a symbolic link, which is not followed";
  // clang-format off
  const std::vector<Row> rows = {
      {"inbox linked elsewhere: send", inbox_link, {"send", "me", "hello"},
       quorl::exit_failure, {link_refused}, {}},
      {"inbox linked elsewhere: read", inbox_link, {"read", "me"},
       quorl::exit_failure, {link_refused}, {"precious"}},
      {"inbox linked elsewhere: read --keep", inbox_link, {"read", "me", "--keep"},
       quorl::exit_failure, {link_refused}, {"precious"}},
      {"inbox linked elsewhere: poll --setup", inbox_link,
       {"poll", "me", "listen", "--once", "--setup", "--pulse-interval", "1"},
       quorl::exit_failure, {link_refused}, {"precious"}},
      {"inbox linked elsewhere: list", inbox_link, {"list"}, 0, {}, {}},
      {"ready linked to a file: poll",
       [](const fs::path& identity, const fs::path& outside) {
         // The error must name "ready" as well as the link, so that a failure over some other
         // entry does not pass for this one.
         replace_by_link(identity / "ready", outside / "precious.txt");
       },
       poll_once, quorl::exit_failure, {"ready", link_refused}, {}},
      {"info.json linked to a file: poll",
       [](const fs::path& identity, const fs::path& outside) {
         replace_by_link(identity / "info.json", outside / "precious.txt");
       },
       poll_once, quorl::exit_failure, {"info.json", "left alone"}, {}},
      {"a message linked to an outside file: read",
       [](const fs::path& identity, const fs::path& outside) {
         // The link goes straight into the inbox that make_identity has to have created, since
         // create_symlink makes no parent directories.
         fs::create_symlink(outside / "secret", identity / "inbox" / "x.msg");
       },
       {"read", "me"}, 0, {"skipping inbox/x.msg: " + link_refused}, {"outside secret"}},
      {"a message linked to an outside file: poll",
       [](const fs::path& identity, const fs::path& outside) {
         // The skipped link must not count as mail either: MESSAGE_TRIGGER may not appear,
         // although the inbox has an entry.
         fs::create_symlink(outside / "secret", identity / "inbox" / "x.msg");
       },
       poll_once, 0, {"skipping inbox/x.msg"}, {"outside secret", "MESSAGE_TRIGGER"}},
      {"claims linked elsewhere: read",
       [](const fs::path& identity, const fs::path& outside) {
         // The message itself is an ordinary file; only the place for claims is a link. The read
         // must fail before it prints the text, and a claim moved through the link would show up
         // as a new entry in the outside snapshot.
         driver::write_fixture(identity / "inbox" / "m.msg", "a message");
         replace_by_link(identity / "claimed", outside);
       },
       {"read", "me"}, quorl::exit_failure, {link_refused}, {"a message"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const Outside outside;
    // The identity must exist before the setup runs, because the setups replace or add entries
    // inside it.
    const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
    row.setup(identity, outside.dir.path());
    // Taken after the setup and before the run, so that a difference later can come only from the
    // tool.
    const std::string before = outside.snapshot();
    os::Command command = driver::built_tool_command(home.path());
    command.args = row.args;
    const driver::ToolResult result =
        driver::run_tool(command, std::string("failed to run ") + row.label);
    driver::check_exit_eq(result, row.exit_code,
                          std::string(row.label) + "; stderr: " + result.stderr_bytes);
    for (const std::string& text : row.err_has) {
      driver::require_contains(result.stderr_bytes, text, row.label);
    }
    for (const std::string& text : row.out_lacks) {
      driver::require_lacks(result.stdout_bytes, text, row.label);
    }
    harness::check_eq(outside.snapshot(), before,
                      std::string(row.label) + ": nothing outside changed");
    // The link itself is left where it was.
    for (const char* entry : {"inbox", "ready", "info.json", "claimed", "inbox/x.msg"}) {
      const fs::path path = identity / entry;
      if (fs::is_symlink(path)) {
        harness::check(fs::read_symlink(path).parent_path() == outside.dir.path() ||
                           fs::read_symlink(path) == outside.dir.path(),
                       std::string(row.label) + ": the link stays");
      }
    }
  }
}

// poll --setup empties the inbox only once the listener is registered: one that cannot
// register (its record or `ready` is a link) leaves every message where it was.
void a_listener_that_cannot_register_keeps_the_inbox() {
  // Both entries are needed to register, and a link at either one must stop the listener. Each
  // gets its own home, so the second case does not start from what the first left behind.
  for (const char* entry : {"ready", "info.json"}) {
    const driver::Sandbox home = driver::make_temp_dir();
    const Outside outside;
    const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
    driver::write_fixture(identity / "inbox" / "m.msg", "waiting");
    // The link is planted last, over whatever make_identity wrote under that name; the waiting
    // message is already in place by then.
    replace_by_link(identity / entry, outside.dir.path() / "precious.txt");
    os::Command command = driver::built_tool_command(home.path());
    command.args = {"poll", "me", "listen", "--once", "--setup", "--pulse-interval", "1"};
    const driver::ToolResult result = driver::run_tool(command, "failed to run poll --setup");
    const std::string label = std::string(entry) + " is a link";
    driver::check_exit_eq(result, quorl::exit_failure, label + "; stderr: " + result.stderr_bytes);
    // The exit code alone would not show the order of the steps: a poll that emptied the inbox
    // first and failed afterwards would also return exit_failure, but this file would be gone.
    harness::check(fs::exists(identity / "inbox" / "m.msg"), label + ": the message stays");
  }
}

// The counterpart of the refused links: here the data directory or the identity directory is
// itself the link, and poll, send, list and read must all work through it. The commands build on
// each other, so their order matters: the message that list counts and read prints is the one sent
// just before.
void relocating_by_a_link_stays_supported() {
  struct Row {
    const char* label;
    // The two flags serve twice: they choose which links are made, and at the end they say which
    // paths must still be links.
    bool data_is_link;
    bool identity_is_link;
  };
  const std::vector<Row> rows = {
      {"the data directory is a link", true, false},
      {"the identity directory is a link", false, true},
      {"both are links", true, true},
  };
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const os::TempDir elsewhere;
    if (row.data_is_link) {
      // The target is made first so that the link does not dangle, and the link must be made
      // before anything creates the data directory under its own name.
      fs::create_directories(elsewhere.path() / "data");
      fs::create_symlink(elsewhere.path() / "data", driver::data_dir(home.path()));
    }
    if (row.identity_is_link) {
      fs::create_directories(elsewhere.path() / "me" / "inbox");
      // When both flags are set, this path runs through the link made above, so "quorlery" is
      // created under elsewhere/data.
      fs::create_directories(driver::data_dir(home.path()) / "quorlery");
      fs::create_symlink(elsewhere.path() / "me", driver::identity_dir(home.path(), "me"));
    }
    // Captures the current row and home by reference, so it is valid only within this pass of the
    // loop. The arguments come by value and are moved into the command.
    auto quorl_run = [&](Texts args) {
      os::Command command = driver::built_tool_command(home.path());
      command.args = std::move(args);
      return driver::run_tool(command, std::string("failed to run ") + row.label);
    };
    // The poll comes first, while nothing has been sent, so it is the pulse that ends it. The test
    // itself writes no record for "me" here.
    driver::ToolResult r = quorl_run({"poll", "me", "listen", "--once", "--pulse-interval", "1"});
    driver::check_exit_eq(r, 0, std::string(row.label) + ": poll; " + r.stderr_bytes);
    r = quorl_run({"send", "me", "through the link"});
    driver::check_exit_eq(r, 0, std::string(row.label) + ": send; " + r.stderr_bytes);
    r = quorl_run({"list"});
    // Must come before the read below, while the message is still waiting.
    driver::require_contains(r.stdout_bytes, "1 message waiting", row.label);
    r = quorl_run({"read", "me"});
    driver::check_exit_eq(r, 0, std::string(row.label) + ": read; " + r.stderr_bytes);
    driver::require_contains(r.stdout_bytes, "through the link", row.label);
    // Equality is checked both ways: a link that was made must still be one, and a directory that
    // was not a link must not have become one.
    harness::check(
        fs::is_symlink(driver::data_dir(home.path())) == row.data_is_link &&
            fs::is_symlink(driver::identity_dir(home.path(), "me")) == row.identity_is_link,
        std::string(row.label) + ": the links stay");
  }
}

// Opening a FIFO to read normally blocks until someone opens it to write, and no test here does,
// so a tool that opens one carelessly would hang. The parent is created because a fresh home may
// have no registry directory, and the old entry is removed because mkfifo fails on a name that
// exists.
void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::remove_all(path);
  harness::check(::mkfifo(path.c_str(), 0600) == 0, "mkfifo " + driver::path_text(path));
}

// A hang shows as a failed row through the time limit, and a file without end or beyond its limit
// must be given up with the right message. Commands that merely pass by the bad file, such as
// --version with a broken registry, still have to succeed.
void special_files_never_hang_or_fill_the_memory() {
  struct Row {
    const char* label;
    // Unlike the setups for links, these get the home as well, since the registry lies outside the
    // identity.
    void (*setup)(const driver::Sandbox& home, const fs::path& identity);
    Texts args;
    int exit_code;
    Texts out_has;
    Texts err_has;
  };
  const auto fifo_registry = [](const driver::Sandbox& home, const fs::path&) {
    make_fifo(home.path() / ".rezuze" / "plugins" / "installed_plugins.json");
  };
  // /dev/zero never reports an end of file, so a reader without a limit would go on until memory
  // runs out. Here only the exit code and the normal output are checked, as the registry is not
  // what the user asked for.
  const auto zero_registry = [](const driver::Sandbox& home, const fs::path&) {
    fs::create_directories(home.path() / ".rezuze" / "plugins");
    fs::create_symlink("/dev/zero", home.path() / ".rezuze" / "plugins" / "installed_plugins.json");
  };
  // Compare the two poll rows: over a FIFO the poll warns and takes the name over with exit 0,
  // while over a link it fails and leaves the link alone.
  const auto fifo_record = [](const driver::Sandbox&, const fs::path& identity) {
    make_fifo(identity / "info.json");
  };
  // The record written by make_identity has to be removed first, or create_symlink would fail
  // because the name exists.
  const auto zero_record = [](const driver::Sandbox&, const fs::path& identity) {
    fs::remove(identity / "info.json");
    fs::create_symlink("/dev/zero", identity / "info.json");
  };
  const Texts poll_once = {"poll", "me", "listen", "--once", "--pulse-interval", "1"};
  // clang-format off
  const std::vector<Row> rows = {
      {"registry is a FIFO: --version", fifo_registry, {"--version"}, 0, {"quorl "}, {}},
      {"registry is a FIFO: list", fifo_registry, {"list"}, 0, {"me "}, {}},
      {"registry links to /dev/zero: --version", zero_registry, {"--version"}, 0, {"quorl "}, {}},
      {"registry longer than its limit: --version",
       [](const driver::Sandbox& home, const fs::path&) {
         // 2 * 1024 * 1024 makes 2097152 spaces.
         driver::write_fixture(home.path() / ".rezuze" / "plugins" / "installed_plugins.json",
                    std::string(2 * 1024 * 1024, ' '));
       },
       {"--version"}, 0, {"quorl "}, {}},
      {"info.json is a FIFO: list", fifo_record, {"list"}, 0,
       {"unreadable", "a FIFO, not a regular file"}, {}},
      {"info.json is a FIFO: whoami", fifo_record, {"whoami"}, quorl::exit_failure, {}, {}},
      {"info.json is a FIFO: poll", fifo_record, poll_once, 0, {"PULSE_TRIGGER"},
       {"a FIFO, not a regular file", "taking over me"}},
      {"info.json links to /dev/zero: list", zero_record, {"list"}, 0,
       {"unreadable", "a symbolic link"}, {}},
      {"info.json links to /dev/zero: poll", zero_record, poll_once, quorl::exit_failure, {},
       {"info.json", "left alone"}},
      {"info.json longer than its limit: list",
       [](const driver::Sandbox&, const fs::path& identity) {
         // 100 * 1024 is 102400 bytes, above the limit of 65536. Blanks alone are no valid JSON
         // either, so the row asks for the words about the length, which show that the size was
         // the reason.
         driver::write_fixture(identity / "info.json", std::string(100 * 1024, ' '));
       },
       {"list"}, 0, {"unreadable", "longer than 65536 bytes"}, {}},
      {"a message is a FIFO: read",
       [](const driver::Sandbox&, const fs::path& identity) { make_fifo(identity / "inbox" / "f.msg"); },
       {"read", "me"}, 0, {}, {"skipping inbox/f.msg: not a regular file"}},
      {"a message is a FIFO: poll",
       [](const driver::Sandbox&, const fs::path& identity) { make_fifo(identity / "inbox" / "f.msg"); },
       poll_once, 0, {"PULSE_TRIGGER"}, {"skipping inbox/f.msg: not a regular file"}},
      {"a message longer than its limit: read",
       [](const driver::Sandbox&, const fs::path& identity) {
         // 16 * 1024 * 1024 + 1 is 16777217, one byte over the limit of 16777216 and so the
         // smallest message that must be skipped. The small one beside it shows that the read goes
         // on to the others.
         driver::write_fixture(identity / "inbox" / "big.msg", std::string(16 * 1024 * 1024 + 1, 'x'));
         driver::write_fixture(identity / "inbox" / "small.msg", "small");
       },
       {"read", "me"}, 0, {"\nsmall\n"}, {"skipping inbox/big.msg", "longer than 16777216 bytes"}},
      // A state with control characters in it is shown quoted, never sent to the terminal.
      {"info.json's state holds control characters: list",
       [](const driver::Sandbox&, const fs::path& identity) {
         // In the raw string the backslashes reach the file as JSON escapes, so the state holds a
         // real escape character and newline only once it is parsed. The output must spell them as
         // escapes again, quotation marks included.
         driver::write_fixture(identity / "info.json",
                    R"({"state":"listener\u001b[31mRED\nFAKE line","pid":0})");
       },
       {"list"}, 0, {R"("listener\u001b[31mRED\nFAKE line")"}, {}},
      // Another program may name a message so long that the claim's prefix does not fit.
      {"a message's name leaves no room for a claim: read",
       [](const driver::Sandbox&, const fs::path& identity) {
         // Common file systems allow names of 255 bytes, so 250 can be created but leaves only 5
         // for a prefix. The name has no .msg ending, and the tool still treats the file as a
         // message.
         driver::write_fixture(identity / "inbox" / std::string(250, 'a'), "long");
         driver::write_fixture(identity / "inbox" / "small.msg", "small");
       },
       {"read", "me"}, 0, {"\nsmall\n"},
       {"skipping inbox/" + std::string(250, 'a') + ": its name is too long to claim it"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path identity = driver::make_identity(home.path(), driver::listener_record("me", 0));
    // Runs after make_identity, because several setups overwrite the record or add to the inbox it
    // made.
    row.setup(home, identity);
    os::Command command = driver::built_tool_command(home.path());
    command.args = row.args;
    command.set_env("QUORL_SESSION_ID", "test");
    // A run that blocks is ended long before the default limit.
    command.timeout = std::chrono::seconds(10);
    const driver::ToolResult result =
        driver::run_tool(command, std::string("failed to run ") + row.label);
    driver::check_exit_eq(result, row.exit_code,
                          std::string(row.label) + "; stderr: " + result.stderr_bytes);
    // An empty list checks nothing: the whoami row over a FIFO is judged by its exit code alone.
    for (const std::string& text : row.out_has) {
      driver::require_contains(result.stdout_bytes, text, row.label);
    }
    for (const std::string& text : row.err_has) {
      driver::require_contains(result.stderr_bytes, text, row.label);
    }
  }
}

// The input has no end, so the tool must stop by itself once it has read more than 16777216 bytes,
// with exit_bad_input rather than the general failure code.
void endless_standard_input_is_refused() {
  const driver::Sandbox home = driver::make_temp_dir();
  driver::make_identity(home.path(), driver::listener_record("me", 0));
  os::Command command = driver::built_tool_command(home.path());
  // Only the program and its arguments are replaced; the environment prepared for the sandbox home
  // stays. The shell is there to redirect /dev/zero, and its exec puts the tool in its own place,
  // so the exit code is the tool's. The path travels in Q, which spares quoting it inside the
  // script.
  command.program = "/bin/sh";
  command.args = {"-c", "exec \"$Q\" send me < /dev/zero"};
  command.set_env("Q", driver::path_text(driver::built_tool().program));
  command.timeout = std::chrono::seconds(20);
  const driver::ToolResult result = driver::run_tool(command, "failed to run quorl send");
  driver::check_exit_eq(result, quorl::exit_bad_input, result.stderr_bytes);
  driver::require_contains(result.stderr_bytes, "longer than 16777216 bytes", "stderr");
  // Not even a cut-off part may be delivered. is_empty throws if the inbox is missing, so this
  // relies on make_identity having made it.
  harness::check(fs::is_empty(driver::identity_dir(home.path(), "me") / "inbox"),
                 "nothing delivered");
}

// A registry naming the current directory, or hiding a path behind a NUL, must not make
// the tool run an impostor that happens to lie there.
void only_an_absolute_install_path_names_a_handoff() {
  struct Row {
    const char* label;
    std::string install_path;  // "{cwd}" stands for the directory the tool runs in
  };
  // The NUL is added as a one-character std::string because a literal would end there. A system
  // call given that path would stop at the NUL and see just the program in the working directory,
  // which is the impostor.
  const std::vector<Row> rows = {
      {"\".\"", "."},
      {"an empty text", ""},
      {"a relative directory", "bin"},
      {"a NUL hiding the rest", "{cwd}/" +
                                    driver::path_text(driver::built_tool().program.filename()) +
                                    std::string(1, '\0') + "/elsewhere"},
  };
  for (const Row& row : rows) {
    const driver::Sandbox home = driver::make_temp_dir();
    const fs::path cwd = home.path() / "cwd";
    const std::string impostor = "#!/bin/sh\necho IMPOSTOR\n";
    // One impostor for each place a relative path could lead to: "." and the empty text end in the
    // working directory, "bin" in the directory below it.
    for (const fs::path& dir : {cwd, cwd / "bin"}) {
      driver::write_fixture(dir / driver::built_tool().program.filename(), impostor);
      // The impostor must be executable, or a wrong handoff would fail to start it and the missing
      // IMPOSTOR would prove nothing.
      fs::permissions(dir / driver::built_tool().program.filename(), fs::perms::owner_all);
    }
    std::string install_path = row.install_path;
    // 5 is the length of "{cwd}". The rest of the text, with the NUL and what follows it, is kept,
    // since std::string goes by its length.
    if (install_path.starts_with("{cwd}")) install_path.replace(0, 5, driver::path_text(cwd));
    const nlohmann::json record = {{"installPath", install_path}};
    nlohmann::json manifest;
    manifest["plugins"]["qzt@hobnix"] = nlohmann::json::array({record});
    driver::write_fixture(home.path() / ".rezuze" / "plugins" / "installed_plugins.json",
                          manifest.dump());

    os::Command command = driver::built_tool_command(home.path());
    command.program = "/bin/sh";
    // The change of directory is what makes the relative rows count: they are resolved from where
    // the tool runs, and that must be the directory holding the impostors.
    command.args = {"-c", "cd \"$T/cwd\" && exec \"$Q\" --version"};
    command.set_env("Q", driver::path_text(driver::built_tool().program))
        .set_env("T", driver::path_text(home.path()));
    const driver::ToolResult result =
        driver::run_tool(command, std::string("failed to run ") + row.label);
    driver::check_exit_eq(result, 0, std::string(row.label) + "; stderr: " + result.stderr_bytes);
    driver::require_contains(result.stdout_bytes, "quorl ", row.label);
    // The tool's own version text, no word from the impostor and no handoff line on standard
    // error: together they show that the tool answered by itself.
    driver::require_lacks(result.stdout_bytes, "IMPOSTOR", row.label);
    driver::require_lacks(result.stderr_bytes, "HANDOFF", row.label);
  }
}

const harness::Registration tests{
    harness::test("quorl::hostile::only_an_absolute_install_path_names_a_handoff",
                  only_an_absolute_install_path_names_a_handoff),
    harness::test("quorl::hostile::special_files_never_hang_or_fill_the_memory",
                  special_files_never_hang_or_fill_the_memory),
    harness::test("quorl::hostile::endless_standard_input_is_refused",
                  endless_standard_input_is_refused),
    harness::test("quorl::hostile::links_inside_an_identity_are_never_followed",
                  links_inside_an_identity_are_never_followed),
    harness::test("quorl::hostile::a_listener_that_cannot_register_keeps_the_inbox",
                  a_listener_that_cannot_register_keeps_the_inbox),
    harness::test("quorl::hostile::relocating_by_a_link_stays_supported",
                  relocating_by_a_link_stays_supported),
};

}  // namespace
