// Checking a file before it is run or believed, on Windows: the owner and the access list
// of the open file and of each directory on its final path, read through the security API.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/error.hpp"
#include "os/final_path.hpp"
#include "os/path_text.hpp"
#include "os/trust.hpp"
#include "os/windows_path.hpp"

namespace os {
namespace {

// What lets a principal change a file's bytes, remove or rename it, or give itself those
// rights.
constexpr ACCESS_MASK file_write_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC |
                                          WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// What lets a principal remove or rename what a directory holds, or the directory itself.
// Adding new entries is not among them: it replaces nothing (every user may create
// folders in the root of a system drive).
constexpr ACCESS_MASK directory_write_rights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

struct LocalDeleter {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

/// The principals besides whom nobody may change a trusted file: the running user and
/// the system's own (SYSTEM, Administrators, TrustedInstaller, and "OWNER RIGHTS", which
/// stands for the owner, one of these).
class TrustedPrincipals {
 public:
  TrustedPrincipals() {
    HANDLE token = nullptr;
    // The process token says who runs this program.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      throw Error::last("open the process token");
    }
    const UniqueHandle owned_token(token);
    DWORD size = 0;
    // The first call only asks for the size of the user's entry.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (!GetTokenInformation(token, TokenUser, user_.data(), size, &size)) {
      throw Error::last("read the process token's user");
    }
    add_well_known(WinLocalSystemSid);
    add_well_known(WinBuiltinAdministratorsSid);
    add_well_known(WinCreatorOwnerRightsSid);
    PSID installer = nullptr;
    // TrustedInstaller has no well-known type of its own: its service SID is fixed.
    if (!ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                                &installer)) {
      throw Error::last("build the TrustedInstaller SID");
    }
    const std::unique_ptr<void, LocalDeleter> owned(installer);
    add(installer);
  }

  bool contains(PSID sid) const noexcept {
    if (EqualSid(sid, reinterpret_cast<const TOKEN_USER*>(user_.data())->User.Sid)) return true;
    for (const std::vector<BYTE>& trusted : others_) {
      if (EqualSid(sid, const_cast<BYTE*>(trusted.data()))) return true;
    }
    return false;
  }

 private:
  void add_well_known(WELL_KNOWN_SID_TYPE type) {
    std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) {
      throw Error::last("build a well-known SID");
    }
    sid.resize(size);
    others_.push_back(std::move(sid));
  }
  void add(PSID sid) {
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    others_.emplace_back(bytes, bytes + GetLengthSid(sid));
  }

  std::vector<BYTE> user_;
  std::vector<std::vector<BYTE>> others_;
};

/// The trust facts of the open file or directory `handle` (opened with READ_CONTROL).
TrustFacts facts_of(HANDLE handle, bool directory, const TrustedPrincipals& trusted,
                    const std::string& what) {
  TrustFacts facts;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) throw Error::last(what);
  const bool is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool is_link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  facts.right_kind =
      !is_link && is_directory == directory && (directory || GetFileType(handle) == FILE_TYPE_DISK);

  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner and the access list as the file system keeps them for this very file.
  const DWORD status = GetSecurityInfo(handle, SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) throw Error(what, static_cast<int>(status));
  const std::unique_ptr<void, LocalDeleter> owned(descriptor);
  facts.owner_trusted = owner != nullptr && trusted.contains(owner);
  if (dacl == nullptr) {
    // No access list at all lets everyone do everything.
    facts.others_may_write = true;
    return facts;
  }
  const ACCESS_MASK write_rights = directory ? directory_write_rights : file_write_rights;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(dacl, index, &ace)) throw Error::last(what);
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    // Denials only take rights away, and an entry kept for new children only does not
    // apply to this file.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & write_rights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (!trusted.contains(sid)) facts.others_may_write = true;
  }
  return facts;
}

/// The directories that hold the file at `final_path` (a verbatim path as final_path()
/// gives it), from the root of its volume down, each as a path that opens it.
std::vector<std::filesystem::path> directories_of(const std::filesystem::path& final_path) {
  const std::wstring& text = final_path.native();
  const std::optional<WindowsPrefix<wchar_t>> prefix = windows_prefix(std::wstring_view(text));
  std::size_t at = prefix ? prefix->length : 0;
  std::vector<std::filesystem::path> directories;
  // The root of the volume (which opens only with its separator), then every directory
  // after it; the file's own name is not one of them.
  for (std::size_t separator = text.find(L'\\', at); separator != std::wstring::npos;
       separator = text.find(L'\\', separator + 1)) {
    directories.emplace_back(text.substr(0, directories.empty() ? separator + 1 : separator));
  }
  return directories;
}

}  // namespace

std::optional<UniqueHandle> open_to_check(const std::filesystem::path& path) {
  const std::string what = "open " + path_to_utf8_lossy(path);
  // GENERIC_READ includes READ_CONTROL, which reading the owner and the access list
  // needs. Sharing read access only: while this handle is open, nobody can write, rename
  // or remove the file. Not inheritable (no security attributes).
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
    throw Error(what, static_cast<int>(error));
  }
  return file;
}

std::optional<Distrust> find_distrust(NativeHandle file, const std::filesystem::path& path) {
  const std::string what = "check " + path_to_utf8_lossy(path);
  const TrustedPrincipals trusted;
  if (const auto rule = judge(facts_of(file, false, trusted, what), false)) {
    return Distrust{path, *rule};
  }
  // The open file, which shares no delete access, keeps itself and the directories
  // above it from being renamed, so their paths stay theirs while they are read.
  const std::optional<std::filesystem::path> real = final_path(path);
  if (!real) return Distrust{path, TrustRule::replaced};
  for (const std::filesystem::path& directory : directories_of(*real)) {
    // READ_CONTROL is all that reading the owner and the access list needs; sharing
    // everything disturbs no other program; BACKUP_SEMANTICS opens a directory,
    // OPEN_REPARSE_POINT a link itself rather than what it names.
    const UniqueHandle handle(
        CreateFileW(directory.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle) throw Error::last(what + ": open " + path_to_utf8_lossy(directory));
    if (const auto rule = judge(facts_of(handle.get(), true, trusted, what), true)) {
      return Distrust{directory, *rule};
    }
  }
  return std::nullopt;
}

}  // namespace os
