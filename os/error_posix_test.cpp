// The debug form of operating-system errors.
#include <cerrno>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"

namespace {

void error_debug_form() {
  const os::Error e("open x", ENOENT);
  harness::check_eq(e.debug(), std::string("NotFound (os error 2: No such file or directory)"));
  harness::check_eq(std::string(e.what()),
                    std::string("open x: NotFound (os error 2: No such file or directory)"));
  harness::check_eq(os::Error("x", EACCES).kind(), os::ErrorKind::permission_denied);
  harness::check_eq(os::Error("x", 12345).kind(), os::ErrorKind::other);
}

const harness::Registration tests{harness::test("error::debug_form", error_debug_form)};

}  // namespace
