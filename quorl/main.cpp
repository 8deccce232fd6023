// The quorl executable.
#include <iostream>

#include "quorl/app.hpp"
#include "quorl/command_line.hpp"
#include "quorl/console.hpp"
#include "quorl/error.hpp"

int main(int argc, char** argv) {
  quorl::prepare_standard_streams();
  std::vector<std::string> args;
  try {
    args = quorl::command_line_arguments(argc, argv);
  } catch (const quorl::Error& e) {
    std::cerr << "quorl: " << e.what() << '\n';
    return e.exit_code();
  }
  return quorl::run(args, std::cin, std::cout, std::cerr);
}
