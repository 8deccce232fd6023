#include <stdlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "os/final_path.hpp"

namespace os {
namespace {

struct FreeDeleter {
  void operator()(char* text) const noexcept { std::free(text); }
};

}  // namespace

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // realpath() reads a C string: a zero inside would silently name a shorter path.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // realpath() makes the path absolute against the working directory, follows every
  // symbolic link and fails with ENOENT when any component is missing; with a null
  // buffer it allocates the result itself, so no PATH_MAX limit applies.
  const std::unique_ptr<char, FreeDeleter> resolved(::realpath(text.c_str(), nullptr));
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

}  // namespace os
