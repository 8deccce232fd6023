// Any quorl command line (words separated by zero bytes, the first naming the command): the
// command table's parser either reads it or refuses it as a usage error (64) or a refused
// name (65), and what it reads holds only the command's own switches, each given a value
// exactly when it takes one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorl/commands.hpp"
#include "quorl/error.hpp"

namespace {

void expect_refusal(const quorl::Error& error) {
  if (error.exit_code() != quorl::exit_usage && error.exit_code() != quorl::exit_bad_input) {
    std::abort();
  }
}

void check_line(const quorl::Subcommand& command, const quorl::CommandLine& line) {
  for (const auto& given : line.switches) {
    const std::string_view name = given.first;
    const auto known = std::find_if(command.switches.begin(), command.switches.end(),
                                    [&](const quorl::CommandSwitch& s) { return s.name == name; });
    if (known == command.switches.end()) std::abort();
    if (known->argument.empty() && !given.second.empty()) std::abort();
    if (!line.has(name) || !line.value(name)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back() += static_cast<char>(data[i]);
    }
  }
  const std::span<const std::string> args = std::span(words).subspan(1);
  const quorl::Subcommand* command = quorl::find_subcommand(words.front());
  if (command == nullptr) {
    (void)quorl::nearest_subcommand(words.front());
    try {
      quorl::unknown_command(words.front());
    } catch (const quorl::Error& error) {
      if (error.exit_code() != quorl::exit_usage) std::abort();
    }
    return 0;
  }
  (void)quorl::usage_line(*command);
  try {
    check_line(*command, quorl::parse_command_line(*command, args));
  } catch (const quorl::Error& error) {
    expect_refusal(error);
  }
  if (command->name == "poll") {
    try {
      const quorl::PollOptions options = quorl::parse_poll_args(args);
      if (options.name.empty() || options.pulse_seconds == 0 ||
          options.pulse_seconds > quorl::max_pulse_seconds) {
        std::abort();
      }
    } catch (const quorl::Error& error) {
      expect_refusal(error);
    }
  }
  return 0;
}
