// The quorl executable.
#include <cstdio>

#include "app.hpp"
#include "console.hpp"
#include "os/error.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"
#include "quorl/error.hpp"

int main(int argc, char** argv) {
  quorl::prepare_standard_streams();
  std::vector<std::string> args;
  try {
    // A reader that closes the pipe early, or a file size limit, must not kill the tool
    // half-way through a command: the write fails, and the command says so and cleans up.
    os::report_write_signals_as_errors();
    args = os::command_line_arguments(argc, argv);
  } catch (const os::Error& e) {
    std::fprintf(stderr, "quorl: %s\n", e.what());
    return quorl::exit_failure;
  }
  quorl::Output out(stdout);
  quorl::Output err(stderr);
  return quorl::run(args, stdin, out, err);
}
