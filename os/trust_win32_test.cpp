// Trust on Windows: access-list entries that let another principal change a file or
// what a directory holds are found; one that lets it read is not.
#include <windows.h>

#include <aclapi.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"
#include "os/trust.hpp"

namespace {

namespace fs = std::filesystem;

// Adds an entry granting `rights` to Everyone to the access list of `path`.
void grant_everyone(const fs::path& path, DWORD rights) {
  PACL old_acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  harness::check_eq(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &old_acl, nullptr, &descriptor),
                    static_cast<DWORD>(ERROR_SUCCESS), "read the access list");
  wchar_t everyone[] = L"EVERYONE";
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = rights;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = everyone;
  PACL new_acl = nullptr;
  harness::check_eq(SetEntriesInAclW(1, &access, old_acl, &new_acl),
                    static_cast<DWORD>(ERROR_SUCCESS), "build the access list");
  const DWORD set =
      SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, new_acl, nullptr);
  LocalFree(new_acl);
  LocalFree(descriptor);
  harness::check_eq(set, static_cast<DWORD>(ERROR_SUCCESS), "write the access list");
}

std::string verdict(const fs::path& path) {
  const std::optional<os::UniqueHandle> file = os::open_to_check(path);
  harness::check(file.has_value(), "open " + path.string());
  const std::optional<os::Distrust> distrust = os::find_distrust(file->get(), path);
  if (!distrust) return "trusted";
  return fs::path(distrust->file).filename().string() + ": " +
         std::string(os::trust_rule_text(distrust->rule));
}

void trust_access_lists_that_let_others_write() {
  struct Row {
    const char* label;
    const char* grant_on;  // "prog" or "inst"
    DWORD rights;
    const char* expected;
  };
  // Wine keeps an access list as mode bits, so only rights that map onto them are
  // rows here: a write right of Everyone is "others may write" on both.
  const std::vector<Row> rows = {
      {"own file", "", 0, "trusted"},
      {"everyone may write the file", "prog", FILE_GENERIC_WRITE, "prog: writable by others"},
      {"everyone may read the file", "prog", FILE_GENERIC_READ, "trusted"},
      {"everyone may change what the directory holds", "inst",
       FILE_GENERIC_WRITE | FILE_DELETE_CHILD, "inst: writable by others"},
  };
  for (const Row& row : rows) {
    const os::TempDir temp;
    const fs::path inst = temp.path() / "inst";
    fs::create_directory(inst);
    os::write_file(inst / "prog", "x");
    if (row.rights != 0)
      grant_everyone(temp.path() / (std::string(row.grant_on) == "prog" ? "inst/prog" : "inst"),
                     row.rights);
    harness::check_eq(verdict(inst / "prog"), std::string(row.expected), row.label);
  }
}

const harness::Registration tests{
    harness::test("os::trust::access_lists_that_let_others_write",
                  trust_access_lists_that_let_others_write),
};

}  // namespace
