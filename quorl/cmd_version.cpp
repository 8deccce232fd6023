// `quorl version`: which version runs, and from where, so that a forwarded run can be
// told apart from a local one.
#include "os/error.hpp"
#include "os/path_text.hpp"
#include "os/self.hpp"
#include "quorl/commands.hpp"

namespace quorl {

int run_version(const Context& context, std::span<const std::string> args) {
  const CommandLine line = parse_command_line(*find_subcommand("version"), args);
  if (!line.operands.empty()) usage_error("version takes no arguments");
  context.out << "quorl " << version;
  try {
    context.out << " at " << os::path_to_utf8_lossy(os::current_exe());
  } catch (const os::Error&) {
    // The version alone still answers the question.
  }
  context.out << '\n';
  return 0;
}

}  // namespace quorl
