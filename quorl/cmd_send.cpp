// `quorl send {name} [text...]`: delivers one message into a registered identity's inbox.
// The words after the name are joined with single spaces; without any, the message is
// the whole of standard input. An empty message, or one longer than max_message_bytes,
// is refused. A delivered message is a success, whether or not its confirmation can be
// written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

// Standard input, up to one byte more than a message may hold, so that an endless input
// (a device, a runaway program) is refused instead of filling the memory.
std::string read_bounded(std::FILE* in) {
  std::string body;
  char buffer[1 << 16];
  while (body.size() <= max_message_bytes) {
    const std::size_t room = std::min(sizeof buffer, max_message_bytes + 1 - body.size());
    const std::size_t got = std::fread(buffer, 1, room, in);
    body.append(buffer, got);
    if (got < room) break;
  }
  if (std::ferror(in)) {
    throw Error(exit_failure, "cannot read the message from standard input: " +
                                  std::generic_category().message(errno));
  }
  return body;
}

}  // namespace

int run_send(const Context& context, std::span<const std::string> args) {
  if (args.empty()) usage_error("send needs a recipient");
  validate_name(args[0]);

  std::string body;
  if (args.size() > 1) {
    for (const std::string& word : args.subspan(1)) {
      if (!body.empty()) body += ' ';
      body += word;
    }
  } else {
    body = read_bounded(context.in);
  }
  if (body.empty()) throw Error(exit_bad_input, "refusing to send an empty message");
  if (body.size() > max_message_bytes) {
    throw Error(exit_bad_input, "refusing to send a message longer than " +
                                    std::to_string(max_message_bytes) + " bytes");
  }

  const std::optional<os::Dir> quorlery = open_quorlery(context.require_data_dir());
  const std::optional<Identity> recipient =
      quorlery ? Identity::open(*quorlery, args[0]) : std::nullopt;
  const std::optional<os::Dir> inbox = recipient ? recipient->open_inbox() : std::nullopt;
  if (!inbox) {
    throw Error(exit_failure, "no quorl named " + quote_text(args[0]) +
                                  ": it exists once its listener has run poll");
  }
  const std::string file_name = recipient->deliver(*inbox, body);
  // Delivered is a success: a confirmation that cannot be written (a full device, a
  // closed pipe) is a warning, never a failure a caller would answer by sending again.
  context.out << "Sent to " << recipient->name() << " (" << file_name << ")\n";
  try {
    context.out.flush();
  } catch (const Error& e) {
    context.out.clear_failure();
    context.err << "warning: the message was delivered to " << recipient->name() << " ("
                << file_name << "), but " << e.what() << '\n';
  }
  return exit_ok;
}

}  // namespace quorl
