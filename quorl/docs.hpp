// The man page quorl(1) and the bash and zsh completions, written from the command table
// (commands.hpp) when the tool is built (make_docs.cpp), so that they say what the tool's
// own help says. Not part of the tool itself.
//
// Error model: pure text work in which nothing fails (only std::bad_alloc is thrown);
// make_docs reports an os::Error from writing the files and exits with 1.
#pragma once

#include <string>

namespace quorl {

/// quorl(1) in roff (man macros): name, synopsis, description, every command with its
/// switches, the environment, the exit codes and the files. Pure.
std::string man_page();

/// A bash completion script for `quorl`: commands, each command's switches, identity
/// names (the directories of the data directory's `quorlery`) and the mode `listen`.
/// Pure.
std::string bash_completion();

/// A zsh completion function (`_quorl`) with the same knowledge. Pure.
std::string zsh_completion();

}  // namespace quorl
