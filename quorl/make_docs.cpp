// make_docs: writes quorl's man page and shell completions from its command table, at
// build time. Usage: make_docs MAN_PAGE BASH_COMPLETION ZSH_COMPLETION
#include <cstdio>

#include "docs.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/path_text.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_docs MAN_PAGE BASH_COMPLETION ZSH_COMPLETION\n");
    return 2;
  }
  try {
    os::write_file(os::path_from_utf8(argv[1]), quorl::man_page());
    os::write_file(os::path_from_utf8(argv[2]), quorl::bash_completion());
    os::write_file(os::path_from_utf8(argv[3]), quorl::zsh_completion());
  } catch (const os::Error& e) {
    std::fprintf(stderr, "make_docs: %s\n", e.what());
    return 1;
  }
  return 0;
}
