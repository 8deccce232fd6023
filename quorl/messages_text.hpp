// How messages appear on standard output, shared by `read` and `poll`.
#pragma once

#include <ostream>

#include "quorl/store.hpp"

namespace quorl {

/// Writes "--- {file name} ---", a line break, the body, and a line break when the body
/// does not end with one.
void write_message(std::ostream& out, const Message& message);

}  // namespace quorl
