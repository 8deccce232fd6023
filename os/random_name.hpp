// Names drawn at random, for files, directories and tokens that must not collide with the
// names other processes and threads make at the same time.
//
// Error model: never fails but by std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace os {

/// `prefix` followed by `count` characters drawn at random from the lowercase ASCII
/// letters and the digits: valid on every file system, the same whether or not names
/// are compared without regard to case, never in need of quoting. Not for secrets: the
/// generator is seeded once per thread from std::random_device (and a copy of the
/// process made by fork draws what its parent draws next). The one source of random
/// names in the project: a caller that must take a name nobody has retries with a new
/// one (Dir::create_new and its kin do). Thread-safe; never blocks.
std::string random_name(std::string_view prefix, std::size_t count);

}  // namespace os
