// The store: identity names, the listener record and the inbox.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/self.hpp"
#include "os/temp_dir.hpp"
#include "quorl/claims.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "tests/tool_driver/path_unicode.hpp"
#include "tests/tool_driver/run.hpp"
#include "tests/tool_driver/sandbox.hpp"
#include "tests/tool_driver/tool.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;

// The exit code validate_name() refuses `name` with; 0 when it accepts the name.
int refusal_code(std::string_view name) {
  // Only quorl::Error is turned into a code. An exception of another type leaves this function and
  // is not mistaken for a refusal.
  try {
    quorl::validate_name(name);
    return 0;
  } catch (const quorl::Error& e) {
    return e.exit_code();
  }
}

void validate_name_refuses_unsafe_names() {
  // One name and whether validate_name() must take it.
  struct Row {
    std::string name;
    bool accepted;
  };
  // Many rows sit on both sides of a limit: max_name_bytes and one more; com9 beside com0 and
  // com10; U+009F beside U+00A0; U+202A and U+2066 beside U+2029 and U+2065. "con .txt" is refused
  // because the space before the dot is dropped, while "a.con" passes because only the part before
  // the first dot counts. The name with a NUL gives its length, or it would end at the NUL. Some
  // literals are split before "b", which would otherwise be read as another digit of the hex
  // escape.
  const std::vector<Row> rows = {
      {"alice", true},
      {"dup-bypass-test", true},
      {"fix_d.defer-7", true},
      {".hidden", true},
      {"caf\xc3\xa9", true},
      {"two words", true},
      {std::string(quorl::max_name_bytes, 'a'), true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"/abs", false},
      {"a\\b", false},
      {std::string("a\0b", 3), false},
      {"a\nb", false},
      {"tab\there", false},
      {"del\x7f", false},
      {"c:", false},
      {"what?", false},
      {"a\"b", false},
      {"pipe|", false},
      {"trailing.", false},
      {"trailing ", false},
      {"\xff\xfe", false},
      {std::string(quorl::max_name_bytes + 1, 'a'), false},
      // Windows device names, in any case, with or without an extension.
      {"CON", false},
      {"con", false},
      {"NUL", false},
      {"Nul.msg", false},
      {"COM1", false},
      {"com9.log", false},
      {"AUX", false},
      {"prn", false},
      {"lpt1", false},
      {"LPT\xc2\xb9", false},
      {"con.txt", false},
      {"con .txt", false},
      {"console", true},
      {"com10", true},
      {"com0", true},
      {"lpt", true},
      {"a.con", true},
      {"nul-ish", true},
      // C1 controls and bidirectional overrides.
      {"a\xc2\x85"
       "b",
       false},
      {"a\xc2\x9b"
       "b",
       false},
      {"a\xc2\x80", false},
      {"a\xc2\x9f", false},
      {"a\xc2\xa0"
       "b",
       true},
      {"evil\xe2\x80\xaetxt", false},
      {"x\xe2\x80\xaay", false},
      {"x\xe2\x81\xa6y", false},
      {"x\xe2\x81\xa9y", false},
      {"x\xe2\x80\xa9y", true},
      {"x\xe2\x81\xa5y", true},
      {"\xf0\x9f\x90\xa2", true},
      // The tool's own entries of quorlery.
      {".quorl-new-1.2.abc", false},
      {".quorl-x", false},
      {".quorl", true},
  };
  // The loop expects exit_bad_input, not just any failure, so a refusal with another exit code
  // fails the row too.
  for (const Row& row : rows) {
    harness::check_eq(refusal_code(row.name), row.accepted ? 0 : quorl::exit_bad_input,
                      quorl::quote_text(row.name));
  }
}

void record_json_round_trips_and_refuses_garbage() {
  // The exact line another program writes for a listener.
  const quorl::IdentityRecord fixture = quorl::record_from_json(
      R"({"quorl_id":"dup","started":"2026-04-19T00:00:00Z","mode":"listen","pid":4242,)"
      R"("session_id":"test","state":"listener"})");
  harness::check_eq(fixture.quorl_id, "dup");
  harness::check_eq(fixture.pid, 4242u);
  harness::check_eq(fixture.state, "listener");
  harness::check_eq(fixture.session_id, "test");
  harness::check_eq(fixture.mode, "listen");
  // A mode other than the default shows that the stored one is read, not assumed.
  harness::check_eq(quorl::record_from_json(R"({"mode":"watch","pid":1,"state":"idle"})").mode,
                    "watch", "the stored mode is read back");

  // Values chosen to strain the JSON text: the largest 32-bit pid, a non-ASCII name, and a
  // session_id with a quote, a backslash, newlines and a NUL. The NUL must come out escaped,
  // because record_from_json() refuses text that holds a raw one. `mode` is not set, so its
  // default makes the round trip.
  quorl::IdentityRecord hostile;
  hostile.quorl_id = "caf\xc3\xa9";
  hostile.started = "2026-04-19T00:00:00Z";
  hostile.pid = 4294967295u;
  hostile.session_id = "quote\" backslash\\ newline\n nul" + std::string(1, '\0') + " end";
  hostile.state = "listener";
  const std::string text = quorl::record_to_json(hostile);
  // The newlines in session_id must be escaped, not written as they are.
  harness::check(text.find('\n') == std::string::npos, "record text is one line");
  harness::check(text.starts_with(R"({"quorl_id":"café","started":)"),
                 "members start with quorl_id, then started");
  harness::check(quorl::record_from_json(text) == hostile, "record survives a round trip");
  harness::check(text.find("pid_started") == std::string::npos,
                 "no start time member without a start time");

  // A start time sits beside the pid.
  hostile.pid_started = 18446744073709551615u;
  // The start time is the largest 64-bit unsigned value. It fits neither a signed 64-bit integer
  // nor, exactly, a double, so the round trip holds only if it is written and read as unsigned
  // throughout.
  const std::string timed = quorl::record_to_json(hostile);
  harness::check(
      timed.find(R"("pid":4294967295,"pid_started":18446744073709551615,)") != std::string::npos,
      "pid_started follows pid: " + timed);
  harness::check(quorl::record_from_json(timed) == hostile, "start time survives a round trip");

  // Nearly every row breaks one rule of record_from_json(): no JSON, not an object, a required
  // member missing, a wrong type, or a number out of range. 8589934592 is 2 to the power 33, too
  // large for a 32-bit pid. The row with a NUL has a whole valid record before it, so it is
  // refused only because the text is searched for NUL before parsing.
  const std::vector<std::string> garbage = {
      "NOT JSON",
      "",
      "[]",
      R"({"state":"listener"})",
      R"({"pid":12})",
      R"({"pid":-1,"state":"listener"})",
      R"({"pid":"12","state":"listener"})",
      R"({"pid":1.5,"state":"listener"})",
      R"({"pid":8589934592,"state":"listener"})",
      R"({"pid":1,"state":"listener","quorl_id":7})",
      R"({"pid":1,"state":"listener"} trailing)",
      std::string(R"({"pid":1,"state":"listener"})") + '\0' + "trailing",
      R"({"pid":1,"pid_started":-5,"state":"listener"})",
      R"({"pid":1,"pid_started":"5","state":"listener"})",
      R"({"pid":1,"pid_started":1.5,"state":"listener"})",
  };
  for (const std::string& bad : garbage) {
    // The catch takes only quorl::Error: an exception of the JSON library that got through would
    // not count as a refusal.
    try {
      quorl::record_from_json(bad);
      harness::fail("accepted a malformed record: " + bad);
    } catch (const quorl::Error& e) {
      harness::check_eq(e.exit_code(), quorl::exit_failure, bad);
    }
  }
}

// An identity as a listener registers it: directory, inbox and ready.
quorl::Identity make_registered(const os::Dir& quorlery, std::string_view name) {
  // The directory comes first: Identity::open() gives no identity for a name that has none, as the
  // inbox test checks.
  quorlery.make_dir(name);
  std::optional<quorl::Identity> identity = quorl::Identity::open(quorlery, name);
  harness::check(identity.has_value(), "identity opened");
  identity->open_or_create_inbox();
  identity->mark_ready();
  return std::move(*identity);
}

// Follows messages through their whole life: delivered, listed, read, then one claimed and
// consumed and the rest removed by empty_inbox(). The steps build on each other, so the counts
// near the end (2 left, 2 removed, 0 left) depend on the three deliveries and the single
// consume().
void inbox_delivers_in_order_and_removes() {
  os::TempDir data;
  harness::check(!quorl::open_quorlery(data.path()), "no identities yet");
  const os::Dir quorlery = quorl::create_quorlery(data.path());
  harness::check_eq(quorl::identity_names(quorlery).size(), 0u, "no identities yet");
  harness::check(!quorl::Identity::open(quorlery, "bob"), "no inbox yet");

  const quorl::Identity bob = make_registered(quorlery, "bob");
  // A plain file among the identities, which identity_names() must leave out.
  driver::write_fixture(quorl::quorlery_directory(data.path()) / "not-a-dir", "");
  // Too long to be an identity name, though the file system takes it.
  fs::create_directories(quorl::quorlery_directory(data.path()) /
                         std::string(quorl::max_name_bytes + 1, 'a'));
  // Made after bob but expected before him, so the check that follows shows sorting and not the
  // order of creation.
  make_registered(quorlery, "alice");
  harness::check(quorl::identity_names(quorlery) == std::vector<std::string>{"alice", "bob"},
                 "identity_names lists identity directories only, sorted");

  const os::Dir inbox = *bob.open_inbox();
  // A newline and a leading NUL show that a body is handled as bytes, not as lines or as C
  // strings. The explicit length 4 keeps the NUL and the three letters after it.
  const std::vector<std::string> bodies = {"first", "second\nline", std::string("\0bin", 4)};
  std::vector<std::string> files;
  for (const std::string& body : bodies) {
    files.push_back(bob.deliver(inbox, body));
  }
  // `{nanoseconds since 1970, 20 digits}-{pid}-{n}.msg`: the fixed width keeps the names
  // in the order of delivery when sorted as text.
  const auto digits = [](std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string pid_part = "-" + std::to_string(os::process_id()) + "-";
  // Where the counter starts: after the 20 digits and the pid between its dashes. For pid 4242
  // that part is "-4242-", 6 characters, so the counter starts at 26.
  const std::size_t counter_at = 20 + pid_part.size();
  for (const std::string_view file : files) {
    // The size is checked first: it ensures at least one counter digit before the 4 characters of
    // ".msg", and keeps the substr() calls below within the name.
    const bool shaped = file.size() > counter_at + 4 && digits(file.substr(0, 20)) &&
                        file.substr(20).starts_with(pid_part) && file.ends_with(".msg") &&
                        digits(file.substr(counter_at, file.size() - counter_at - 4));
    harness::check(shaped, "message file name " + std::string(file));
  }
  // A look skips names that start with a dot, so this file must not show up among the waiting
  // messages, and empty_inbox() must leave it.
  driver::write_fixture(bob.path() / "inbox" / ".partial", "never a message");

  std::vector<std::string> waiting;
  // SIZE_MAX means no limit; the null pointers mean no names to pass over and no list of strays.
  // The loop binds to a member of the returned object, which keeps that whole object alive until
  // the loop ends, so the names can be moved out of it.
  for (quorl::InboxMessage& message :
       quorl::oldest_messages(inbox, SIZE_MAX, nullptr, nullptr).messages) {
    waiting.push_back(std::move(message.name));
  }
  harness::check_eq(waiting.size(), bodies.size(), "every delivered message waits");
  // The sizes were compared just before, so both vectors can be indexed together.
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    harness::check_eq(waiting[i], files[i], "oldest first");
    harness::check_eq(quorl::read_message(inbox, waiting[i]).body, bodies[i], "bytes unchanged");
  }
  // Delivery leaves no temporary file behind in the identity directory.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(bob.path())) {
    ++entries;
  }
  // write_new_file() renames its temporary file away, so what make_registered() set up is all that
  // may be here.
  harness::check_eq(entries, 2u, "identity directory holds only inbox/ and ready");

  quorl::Claims claims(bob, inbox);
  const std::optional<std::string> claim = claims.claim(waiting[0]).name;
  harness::check(claim.has_value(), "the first message is claimed");
  // Consuming the claim finishes the message: the later look finds two, and a new claim of the
  // same name finds nothing.
  claims.consume(*claim);
  const quorl::Claims::Outcome again = claims.claim(waiting[0]);
  // Both halves matter: no name means nothing was claimed, and an empty `refused` means it was not
  // reported as a refusal either.
  harness::check(!again.name && again.refused.empty(), "already gone: not an error, no claim");
  harness::check_eq(quorl::oldest_messages(inbox, SIZE_MAX, nullptr, nullptr).messages.size(), 2u,
                    "one message removed");
  std::vector<quorl::Stray> strays;
  // The two messages not consumed are counted. The dot file is skipped before any count, and is
  // not added to `strays`.
  harness::check_eq(quorl::empty_inbox(inbox, strays), 2u,
                    "setup removes the messages, not the file written under a dot name");
  harness::check_eq(quorl::oldest_messages(inbox, SIZE_MAX, nullptr, nullptr).messages.size(), 0u,
                    "inbox empty");
  harness::check(fs::exists(bob.path() / "inbox" / ".partial"),
                 "a message still being written under a dot name stays");
}

// A look at an inbox orders the messages `send` named by the times in their names, and
// files of other programs by their modification times among them; it holds at most the
// number of messages asked for. A name with a time past the end of the look was given by
// no send that has finished, and is taken as it is.
void a_look_orders_names_and_modification_times() {
  os::TempDir data;
  const quorl::Identity bob = make_registered(quorl::create_quorlery(data.path()), "bob");
  const os::Dir inbox = *bob.open_inbox();
  // Names as `send` gives them, at whole seconds: some systems keep modification times set
  // through the C++ library in whole seconds only (MinGW's).
  const std::int64_t sent = 1'000'000'000'000'000'000;
  // The first 20 digits are the time in nanoseconds: `first` equals `sent`, and `second` is 2
  // seconds later. `future` is 9 followed by 18 zeros, still below the largest signed 64-bit
  // value, 9223372036854775807, so sent_time() accepts it and does not treat it as another
  // program's file.
  const std::string first = "01000000000000000000-7-0.msg";
  const std::string second = "01000000002000000000-7-1.msg";
  const std::string future = "09000000000000000000-1-1.msg";
  harness::check_eq(quorl::sent_time(first), std::optional<std::int64_t>(sent), "a send's name");
  // last_write_time() takes a time of the file clock, whose epoch may differ from that of the
  // system clock, so the nanoseconds since 1970 are converted and not passed as they are.
  const auto at = [](std::int64_t nanoseconds) {
    return std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds>(std::chrono::nanoseconds(nanoseconds)));
  };
  const fs::path dir = bob.path() / "inbox";
  driver::write_fixture(dir / first, "1");
  driver::write_fixture(dir / second, "2");
  // Written after both, dated between them and before them.
  driver::write_fixture(dir / "between", "b");
  // One second after `first` and one before `second`. Written last but sorted between them, it
  // shows that the time set here decides, not the order of writing.
  fs::last_write_time(dir / "between", at(sent + 1'000'000'000));
  driver::write_fixture(dir / "oldest", "o");
  fs::last_write_time(dir / "oldest", at(sent - 1'000'000'000));
  // Its time is after both the start and the end of the look, so look_at_inbox() puts it in `late`
  // and then marks it due.
  driver::write_fixture(dir / future, "f");

  struct Row {
    std::size_t limit;
    std::vector<std::string> names;
    bool more;
  };
  // With no limit all five come back, and `more` stays false. With 2, the heap keeps the two
  // oldest whatever order the directory lists them in: if it holds "between" and `second` when
  // `first` arrives, `second` is on top and gives way. A message that finds the heap full sets
  // `more`, whether or not it gets in.
  const std::vector<Row> rows = {
      {SIZE_MAX, {"oldest", first, "between", second, future}, false},
      {2, {"oldest", first}, true},
      {1, {"oldest"}, true},
  };
  for (const Row& row : rows) {
    const quorl::OldestMessages look = quorl::oldest_messages(inbox, row.limit, nullptr, nullptr);
    std::vector<std::string> names;
    for (const quorl::InboxMessage& message : look.messages) {
      names.push_back(message.name);
    }
    const std::string label = "at most " + std::to_string(row.limit);
    harness::check_eq(names, row.names, label + ": oldest first");
    harness::check_eq(look.more, row.more, label + ": more left");
    // Only a message stamped during the look itself can be held back. The names here lie either
    // long before it or far after it.
    harness::check_eq(look.held_back, std::size_t{0}, label + ": nothing held back");
  }
}

void records_are_written_atomically_and_read_back() {
  os::TempDir data;
  const quorl::Identity carol = make_registered(quorl::create_quorlery(data.path()), "carol");
  // A missing info.json is no error: it gives an empty optional, unlike the damaged file at the
  // end of this test.
  harness::check(!carol.read_record().has_value(), "no record before registration");

  // Filled by position: 77 is the pid and 123456 its start time, so the comparison below covers
  // the optional member too.
  quorl::IdentityRecord record{"carol",   "2026-04-19T00:00:00Z", "listen", 77, 123456, "s",
                               "listener"};
  carol.write_record(record);
  harness::check(carol.read_record() == record, "record read back");

  // A directory in the record's place makes the replace fail: the temporary file goes.
  fs::remove(carol.path() / "info.json");
  // Creates info.json as a directory with an entry in it, so the final rename fails after the
  // temporary file has been written. That is the path on which write_new_file() has to clean up.
  fs::create_directories(carol.path() / "info.json" / "occupied");
  try {
    carol.write_record(record);
    harness::fail("a record was written over a directory");
  } catch (const quorl::Error& e) {
    harness::check(std::string(e.what()).find("info.json") != std::string::npos,
                   "the error names the file");
  }
  // Listed on disk, because a leftover temporary file would have an unpredictable name that could
  // not be looked up.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(carol.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // "info.json" is here the directory made above; "inbox" and "ready" come from make_registered().
  harness::check(left == std::vector<std::string>{"inbox", "info.json", "ready"},
                 "no temporary file is left after a failed replace");
  // Makes room for the plain file written next under the same name.
  fs::remove_all(carol.path() / "info.json");

  // Cut off before the value, so the text is no JSON. record_from_json() knows no path and says
  // only what is wrong with the text; the check on the message shows that read_record() adds the
  // file.
  driver::write_fixture(carol.path() / "info.json", "{\"pid\":");
  try {
    carol.read_record();
    harness::fail("a truncated record was accepted");
  } catch (const quorl::Error& e) {
    harness::check(std::string(e.what()).find("info.json") != std::string::npos,
                   "the error names the file");
  }
}

// The case functions are called from nowhere else in this file, so a new one has to be entered
// here as well.
const harness::Registration tests{
    harness::test("quorl::validate_name_refuses_unsafe_names", validate_name_refuses_unsafe_names),
    harness::test("quorl::record_json_round_trips_and_refuses_garbage",
                  record_json_round_trips_and_refuses_garbage),
    harness::test("quorl::inbox_delivers_in_order_and_removes",
                  inbox_delivers_in_order_and_removes),
    harness::test("quorl::a_look_orders_names_and_modification_times",
                  a_look_orders_names_and_modification_times),
    harness::test("quorl::records_are_written_atomically_and_read_back",
                  records_are_written_atomically_and_read_back),
};

}  // namespace
