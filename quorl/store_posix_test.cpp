// The store where POSIX lets a directory be removed while a process has it open.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace {

namespace fs = std::filesystem;

// The names in `dir`, sorted, each followed by ";".
std::string entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string listing;
  for (const std::string& name : names)
    listing += name + ";";
  return listing;
}

// A sender holds the inbox it opened while the listener removes it and makes it again:
// the message goes to the new inbox. Removed for good, the send fails and says why.
// Either way no temporary file is left behind, and the send does not go round for ever.
void a_message_follows_an_inbox_made_again() {
  os::TempDir data;
  const os::Dir quorlery = quorl::create_quorlery(data.path());
  quorlery.make_dir("bob");
  const std::optional<quorl::Identity> bob = quorl::Identity::open(quorlery, "bob");
  harness::check(bob.has_value(), "identity opened");
  const fs::path identity = quorl::quorlery_directory(data.path()) / "bob";
  const fs::path inbox = identity / "inbox";

  const os::Dir held = bob->open_or_create_inbox();
  fs::remove(inbox);
  fs::create_directory(inbox);
  const std::string delivered = bob->deliver(held, "hello");
  harness::check_eq(entries(inbox), delivered + ";", "the message is in the inbox made again");
  harness::check_eq(os::read_file(inbox / delivered), std::string("hello"), "its body");

  const os::Dir held_again = *bob->open_inbox();
  fs::remove_all(inbox);
  try {
    bob->deliver(held_again, "lost");
    harness::fail("a message was reported delivered into a removed inbox");
  } catch (const quorl::Error& e) {
    harness::check_eq(e.exit_code(), quorl::exit_failure, "a general failure");
    harness::check(std::string(e.what()).find("inbox was removed") != std::string::npos,
                   std::string("says why: ") + e.what());
  }
  harness::check_eq(entries(identity), std::string(), "no temporary file left behind");
}

const harness::Registration tests{
    harness::test("quorl::store::a_message_follows_an_inbox_made_again",
                  a_message_follows_an_inbox_made_again),
};

}  // namespace
