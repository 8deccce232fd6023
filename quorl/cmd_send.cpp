// `quorl send {name} [text...|-] [--wait SECONDS]`: delivers one message into a registered
// identity's inbox. The words after the name are joined with single spaces; without any,
// or with `-` alone, the message is the whole of standard input (on a terminal the tool
// says so first). An empty message, or one longer than max_message_bytes, is refused.
// `--wait` gives a listener that much time to create the identity (arrival.hpp). A delivered
// message is a success, whether or not its confirmation can be written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "arrival.hpp"
#include "os/console.hpp"
#include "os/number.hpp"
#include "quorl/commands.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"
#include "text.hpp"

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

// The longest `--wait`, in seconds (one day).
constexpr unsigned max_wait_seconds = 86400;

unsigned parse_wait_seconds(const std::string& text) {
  const std::optional<unsigned> seconds = os::parse_decimal(text, 0u, max_wait_seconds);
  if (!seconds) {
    usage_error("--wait needs whole seconds from 0 to " + std::to_string(max_wait_seconds) +
                ", not " + quote_text(text));
  }
  return *seconds;
}

}  // namespace

int run_send(const Context& context, std::span<const std::string> args) {
  const CommandLine line = parse_command_line(*find_subcommand("send"), args);
  if (line.operands.empty()) usage_error("send needs a recipient");
  const std::string& name = line.operands.front();
  validate_name(name);
  const std::optional<std::string> wait = line.value("--wait");
  const unsigned wait_seconds = wait ? parse_wait_seconds(*wait) : 0;

  const std::span<const std::string> words = std::span(line.operands).subspan(1);
  std::string body;
  if (words.empty() || (words.size() == 1 && words.front() == "-")) {
    if (os::is_terminal(context.in)) {
      context.err << "quorl: reading the message from standard input until end of file\n";
    }
    body = read_bounded(context.in);
  } else {
    for (const std::string& word : words) {
      if (!body.empty()) body += ' ';
      body += word;
    }
  }
  if (body.empty()) throw Error(exit_bad_input, "refusing to send an empty message");
  if (body.size() > max_message_bytes) {
    throw Error(exit_bad_input, "refusing to send a message longer than " +
                                    std::to_string(max_message_bytes) + " bytes");
  }

  if (wait) {
    wait_for_identity(context.require_data_dir(), name,
                      std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds));
  }
  const std::optional<os::Dir> quorlery = open_quorlery(context.require_data_dir());
  const std::optional<Identity> recipient =
      quorlery ? Identity::open(*quorlery, name) : std::nullopt;
  const std::optional<os::Dir> inbox = recipient ? recipient->open_inbox() : std::nullopt;
  if (!inbox) {
    throw Error(exit_failure, "no quorl named " + quote_text(name) +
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
