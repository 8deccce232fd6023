// `quorl send {name} [text...]`: delivers one message into a registered identity's inbox.
// The words after the name are joined with single spaces; without any, the message is
// the whole of standard input. An empty message is refused.
#include <iterator>

#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace quorl {

int run_send(const Context& context, std::span<const std::string> args) {
  if (args.empty()) usage_error("send needs a recipient");
  const IdentityPaths recipient = identity_paths(context.require_data_dir(), args[0]);

  std::string body;
  if (args.size() > 1) {
    for (const std::string& word : args.subspan(1)) {
      if (!body.empty()) body += ' ';
      body += word;
    }
  } else {
    body.assign(std::istreambuf_iterator<char>(context.in), std::istreambuf_iterator<char>());
  }
  if (body.empty()) throw Error(exit_bad_input, "refusing to send an empty message");

  std::error_code error;
  if (!std::filesystem::is_directory(recipient.inbox, error)) {
    throw Error(exit_failure, "no quorl named " + quote_text(recipient.name) +
                                  ": it exists once its listener has run poll");
  }
  const std::string file_name = deliver_message(recipient, body);
  context.out << "Sent to " << recipient.name << " (" << file_name << ")\n";
  return exit_ok;
}

}  // namespace quorl
