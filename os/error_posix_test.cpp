// The debug form of operating-system errors.
#include <cerrno>
#include <set>
#include <string>
#include <string_view>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"

namespace {

void error_debug_form() {
  // debug() has no operation name, while what() puts "open x: " in front of the same text. The
  // expected strings are written out in full, so a change to the punctuation or order fails here.
  const os::Error e("open x", ENOENT);
  harness::check_eq(e.debug(), std::string("NotFound (os error 2: No such file or directory)"));
  harness::check_eq(std::string(e.what()),
                    std::string("open x: NotFound (os error 2: No such file or directory)"));
  harness::check_eq(os::Error("x", EACCES).kind(), os::ErrorKind::permission_denied);
  // 12345 has no case in the POSIX table, so it takes the default branch.
  harness::check_eq(os::Error("x", 12345).kind(), os::ErrorKind::other);
}

void error_kinds_have_names_of_their_own() {
  std::set<std::string_view> names;
  // Relies on `other` being the last enumerator and on the values running from 0 without gaps. A
  // new kind without a case would take the name "Other" first, and the check would then fail at
  // `other` itself, as a duplicate.
  for (int i = 0; i <= static_cast<int>(os::ErrorKind::other); ++i) {
    const std::string_view name = os::error_kind_name(static_cast<os::ErrorKind>(i));
    harness::check(!name.empty() && names.insert(name).second, "kind " + std::to_string(i));
  }
  harness::check_eq(os::error_kind_name(os::ErrorKind::resource_busy), "ResourceBusy");
  harness::check_eq(os::error_kind(EEXIST), os::ErrorKind::already_exists);
  harness::check_eq(os::error_kind(ENAMETOOLONG), os::ErrorKind::invalid_filename);
}

const harness::Registration tests{
    harness::test("error::debug_form", error_debug_form),
    harness::test("error::kinds_have_names_of_their_own", error_kinds_have_names_of_their_own),
};

}  // namespace
