// `quorl list`: every identity with its state, whether its listener is alive, and how
// many messages wait for it.
#include <algorithm>
#include <iomanip>

#include "os/self.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

std::string describe_listener(const IdentityRecord& record) {
  if (record.state != state_listener || record.pid == 0) return "no listener";
  const std::string pid = " (pid " + std::to_string(record.pid) + ")";
  return (os::is_process_alive(record.pid) ? "alive" : "gone") + pid;
}

}  // namespace

int run_list(const Context& context, std::span<const std::string> args) {
  if (!args.empty()) usage_error("list takes no arguments");
  const std::filesystem::path& data_dir = context.require_data_dir();
  const std::vector<std::string> names = identity_names(data_dir);
  if (names.empty()) {
    context.err << "No quorls.\n";
    return exit_ok;
  }
  std::size_t width = 0;
  for (const std::string& name : names) {
    width = std::max(width, name.size());
  }

  for (const std::string& name : names) {
    const IdentityPaths identity = identity_paths(data_dir, name);
    std::string state;
    std::string listener;
    try {
      if (std::optional<IdentityRecord> record = read_record(identity)) {
        state = record->state;
        listener = describe_listener(*record);
      } else {
        state = "unregistered";
        listener = "no listener";
      }
    } catch (const Error& e) {
      state = "unreadable";
      listener = e.what();
    }
    const std::size_t waiting = waiting_messages(identity).size();
    context.out << std::left << std::setw(static_cast<int>(width)) << name << "  " << std::setw(12)
                << state << "  " << listener << ", " << waiting
                << (waiting == 1 ? " message" : " messages") << " waiting\n";
  }
  return exit_ok;
}

}  // namespace quorl
