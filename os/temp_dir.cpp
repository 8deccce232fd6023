#include "os/temp_dir.hpp"

#include <string>
#include <system_error>

#include "os/error.hpp"
#include "os/path_text.hpp"
#include "os/process.hpp"
#include "os/random_name.hpp"

namespace os {
namespace {

std::filesystem::path create_unique_in(const std::filesystem::path& parent) {
  // 36^6 names: a collision is rare; retry a bounded number of times all the same.
  constexpr int attempts = 1 << 16;
  std::error_code ec;
  for (int i = 0; i < attempts; ++i) {
    std::filesystem::path candidate = parent / random_name(".tmp", 6);
    // create_directory is atomic (mkdir / CreateDirectoryW): false without error means the
    // name was already taken, by us or by anyone else.
    if (std::filesystem::create_directory(candidate, ec)) return candidate;
    if (ec)
      throw Error("create temporary directory " + path_to_utf8_lossy(candidate),
                  native_error_code(ec));
  }
  throw Error("create temporary directory in " + path_to_utf8_lossy(parent),
              native_error_code(std::make_error_code(std::errc::file_exists)));
}

}  // namespace

std::filesystem::path temp_directory() {
  if (auto own = get_env("TEST_TMPDIR"); own && !own->empty())
    return std::filesystem::absolute(std::filesystem::path(*own));
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) throw Error("find the temporary directory", native_error_code(ec));
  return std::filesystem::absolute(base);
}

TempDir::TempDir() : path_(create_unique_in(temp_directory())) {}

TempDir::TempDir(const std::filesystem::path& parent)
    : path_(create_unique_in(std::filesystem::absolute(parent))) {}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    TempDir old(std::move(*this));
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

}  // namespace os
