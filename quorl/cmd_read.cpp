// `quorl read {name}`: prints the waiting messages, oldest first, and removes each one
// after it has been written out.
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/messages_text.hpp"
#include "quorl/store.hpp"

namespace quorl {

int run_read(const Context& context, std::span<const std::string> args) {
  if (args.size() != 1) usage_error("read needs exactly one identity name");
  const IdentityPaths identity = identity_paths(context.require_data_dir(), args[0]);

  std::error_code error;
  if (!std::filesystem::is_directory(identity.dir, error)) {
    throw Error(exit_failure, "no quorl named " + quote_text(identity.name));
  }
  const std::vector<Message> messages = waiting_messages(identity);
  if (messages.empty()) {
    context.err << "No messages for " << identity.name << ".\n";
    return exit_ok;
  }
  for (const Message& message : messages) {
    write_message(context.out, message);
    // Removed only once the text has reached the output, so a broken pipe loses nothing.
    context.out.flush();
    if (!context.out) throw Error(exit_failure, "cannot write to standard output");
    remove_message(message);
  }
  return exit_ok;
}

}  // namespace quorl
