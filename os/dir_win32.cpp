// Dir on Windows: a directory handle that keeps the directory in place, and entries
// opened by path with FILE_FLAG_OPEN_REPARSE_POINT, so that a symbolic link or junction
// is seen as what it is instead of being followed.
#include <windows.h>

#include <memory>

#include "os/dir.hpp"
#include "os/error.hpp"
#include "os/win32_text.hpp"
#include "win32_move.hpp"

namespace os {
namespace {

// Every kind of sharing, as POSIX would: others may read, write, rename or delete an
// entry while it is open here.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string text_of(const std::filesystem::path& path) {
  return win32::utf8_path(path);
}

// Opens `path`; FILE_FLAG_BACKUP_SEMANTICS lets a directory be opened like a file. No
// security attributes: the handle is not inherited by programs started meanwhile.
UniqueHandle open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition,
                         DWORD flags) {
  return UniqueHandle(CreateFileW(path.c_str(), access, share_all, nullptr, disposition,
                                  flags | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

BY_HANDLE_FILE_INFORMATION info_of(const UniqueHandle& handle, const std::string& what) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.get(), &info)) throw Error::last(what);
  return info;
}

EntryKind kind_of(DWORD attributes) noexcept {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return EntryKind::link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::directory;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
  return EntryKind::file;
}

[[noreturn]] void refuse_link(const std::string& what) {
  throw Error(what + " (a link, which is not followed)", ERROR_CANT_RESOLVE_FILENAME);
}

// Refuses what an open handle shows is not a regular file.
void require_regular(const UniqueHandle& handle, const std::string& what) {
  // A named pipe or a console cannot sit in a directory, but a device path could.
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
    throw Error(what + " (a device, not a regular file)", ERROR_INVALID_PARAMETER);
  }
  const DWORD attributes = info_of(handle, what).dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) refuse_link(what);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw Error(what + " (a directory, not a regular file)", ERROR_INVALID_PARAMETER);
  }
}

// A FILETIME (100 ns since 1601-01-01) as nanoseconds since 1970-01-01; 11,644,473,600
// seconds lie between the two.
std::int64_t nanoseconds_since_1970(const FILETIME& time) noexcept {
  constexpr std::int64_t ticks_1601_to_1970 = 116'444'736'000'000'000;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (static_cast<std::int64_t>(ticks) - ticks_1601_to_1970) * 100;
}

bool is_not_found(DWORD error) noexcept {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool is_taken(DWORD error) noexcept {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::optional<Dir> Dir::open_path(const std::filesystem::path& path, Missing missing) {
  const std::string what = "open directory " + text_of(path);
  UniqueHandle handle =
      open_handle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
  if (!handle) {
    throw_unless_absent(Error::last(what), missing);
    return std::nullopt;
  }
  if ((info_of(handle, what).dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw Error(what, ERROR_DIRECTORY);
  }
  return Dir(std::move(handle), path);
}

std::optional<Dir> Dir::open_entry_dir(std::string_view name, Links links, Missing missing) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "open directory " + text_of(path);
  const DWORD flags = links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  UniqueHandle handle =
      open_handle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, OPEN_EXISTING, flags);
  if (!handle) {
    throw_unless_absent(Error::last(what), missing);
    return std::nullopt;
  }
  const DWORD attributes = info_of(handle, what).dwFileAttributes;
  if (links == Links::refuse && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    refuse_link(what);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) throw Error(what, ERROR_DIRECTORY);
  return Dir(std::move(handle), path);
}

bool Dir::make_dir(std::string_view name) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "create directory " + text_of(path);
  // The new directory inherits the parent's access list: in a profile, its user's alone.
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
  throw Error::last(what);
}

std::string Dir::make_new_dir(std::string_view prefix) const {
  const std::string what = "create a new directory in " + text_of(path_);
  return take_fresh_name(prefix, what, [&](const std::string& name) { return make_dir(name); });
}

void Dir::for_each_entry(const std::function<void(DirEntry&&)>& visit) const {
  const std::string what = "list directory " + text_of(path_);
  WIN32_FIND_DATAW found{};
  const std::filesystem::path pattern = path_ / L"*";
  // The attributes and times of each entry come with its name: no entry is opened.
  HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return;
    throw Error::last(what);
  }
  // Closed however the pass ends, `visit` throwing too.
  const std::unique_ptr<void, BOOL(WINAPI*)(HANDLE)> open_search(search, FindClose);
  DWORD error = ERROR_NO_MORE_FILES;
  for (;;) {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") {
      visit(DirEntry{win32::narrow(name), kind_of(found.dwFileAttributes),
                     nanoseconds_since_1970(found.ftLastWriteTime)});
    }
    if (!FindNextFileW(search, &found)) {
      error = GetLastError();
      break;
    }
  }
  if (error != ERROR_NO_MORE_FILES) throw Error(what, static_cast<int>(error));
}

std::optional<EntryFacts> Dir::facts(std::string_view name) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "inspect " + text_of(path);
  UniqueHandle handle =
      open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) {
    if (is_not_found(GetLastError())) return std::nullopt;
    throw Error::last(what);
  }
  const BY_HANDLE_FILE_INFORMATION info = info_of(handle, what);
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  const std::int64_t modified = nanoseconds_since_1970(info.ftLastWriteTime);
  EntryKind kind = kind_of(info.dwFileAttributes);
  if (kind == EntryKind::file && GetFileType(handle.get()) != FILE_TYPE_DISK) {
    kind = EntryKind::other;
  }
  return EntryFacts{kind, size, modified};
}

UniqueHandle Dir::open_entry_regular(std::string_view name, Links links, Missing missing) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "read " + text_of(path);
  const DWORD flags = links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  UniqueHandle handle = open_handle(path, GENERIC_READ, OPEN_EXISTING, flags);
  if (!handle) {
    throw_unless_absent(Error::last(what), missing);
    return UniqueHandle();
  }
  require_regular(handle, what);
  return handle;
}

UniqueHandle Dir::open_or_create(std::string_view name) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "open " + text_of(path);
  // OPEN_ALWAYS creates a missing file and neither truncates nor follows an existing one.
  UniqueHandle handle = open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!handle) throw Error::last(what);
  require_regular(handle, what);
  return handle;
}

NewFile Dir::create_new(std::string_view prefix) const {
  const std::string what = "create a new file in " + text_of(path_);
  UniqueHandle handle;
  std::string name = take_fresh_name(prefix, what, [&](const std::string& candidate) {
    // CREATE_NEW never opens an existing entry, link or not.
    handle = open_handle(path_of(candidate), GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle) return true;
    if (!is_taken(GetLastError())) throw Error::last(what);
    return false;
  });
  return NewFile{std::move(name), std::move(handle)};
}

ScratchFile Dir::create_scratch() const {
  const std::string what = "create a scratch file in " + text_of(path_);
  UniqueHandle writer;
  const std::string name = take_fresh_name(".scratch", what, [&](const std::string& candidate) {
    // Deleted by the system when its last handle closes, however the processes that
    // hold one end. Every later open must share deletion, as open_handle() does.
    writer = open_handle(
        path_of(candidate), GENERIC_READ | GENERIC_WRITE | DELETE, CREATE_NEW,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT);
    if (writer) return true;
    if (!is_taken(GetLastError())) throw Error::last(what);
    return false;
  });
  // A second handle: its position is its own.
  UniqueHandle reader =
      open_handle(path_of(name), GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
  if (!reader) throw Error::last(what);
  return ScratchFile{std::move(writer), std::move(reader)};
}

RenameOutcome Dir::rename(std::string_view from, const Dir& target, std::string_view to,
                          Replace replace) const {
  const std::filesystem::path old_path = path_of(from);
  const std::filesystem::path new_path = target.path_of(to);
  const std::string what = "rename " + text_of(old_path) + " to " + text_of(new_path);
  const DWORD flags = replace == Replace::yes ? MOVEFILE_REPLACE_EXISTING : 0;
  // MoveFileExW moves a link itself.
  const DWORD error = win32::move_file_waiting(old_path, new_path, flags);
  if (error == ERROR_SUCCESS) return RenameOutcome::moved;
  if (is_not_found(error)) return RenameOutcome::source_missing;
  if (replace == Replace::no && is_taken(error)) return RenameOutcome::target_exists;
  throw Error(what, static_cast<int>(error));
}

bool Dir::remove_file(std::string_view name) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "remove " + text_of(path);
  if (DeleteFileW(path.c_str())) return true;
  const DWORD error = GetLastError();
  if (is_not_found(error)) return false;
  // A link to a directory (a junction or directory symbolic link) is removed as a
  // directory; the link goes, what it names stays.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && RemoveDirectoryW(path.c_str())) {
    return true;
  }
  throw Error(what, static_cast<int>(error));
}

bool Dir::remove_dir(std::string_view name) const {
  const std::filesystem::path path = path_of(name);
  const std::string what = "remove directory " + text_of(path);
  if (RemoveDirectoryW(path.c_str())) return true;
  if (is_not_found(GetLastError())) return false;
  throw Error::last(what);
}

// A profile's directories are private to their user already; nothing to tighten.
bool Dir::owned_by_this_user() const {
  // What the tool makes inherits the profile's access list, which admits its user alone.
  return true;
}

void Dir::flush() const {
  // NTFS and ReFS write directory changes through their own journal, and a directory
  // handle cannot be flushed without write access to it: nothing to do.
}

void Dir::restrict_to_owner() const {}

}  // namespace os
