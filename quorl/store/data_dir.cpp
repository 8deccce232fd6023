// The data directory: `<data>/quorlery`, opened or made, refused when another user owns it,
// and the identities it holds.
#include <algorithm>

#include "os/file.hpp"
#include "os/path_text.hpp"
#include "quorl/error.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace fs = std::filesystem;
namespace {

// Refuses a data directory another user owns (one made by `sudo quorl` with HOME kept, or
// someone else's): what the tool would create there belongs to the wrong user and locks
// the owner out, and the owner's files may not be the caller's to trust.
os::Dir refuse_foreign(os::Dir quorlery, const fs::path& data_dir) {
  if (attempt("inspect the data directory", [&] { return quorlery.owned_by_this_user(); })) {
    return quorlery;
  }
  throw Error(exit_failure,
              "refusing to use the data directory " + os::path_to_utf8_lossy(data_dir) +
                  ": it belongs to another user, and what quorl made in it would lock that "
                  "user out; run quorl as the user who owns it, or set QZT_HOME to a data "
                  "directory of your own");
}

}  // namespace

std::optional<os::Dir> open_quorlery(const fs::path& data_dir) {
  std::optional<os::Dir> quorlery = attempt(
      "open the identities", [&] { return os::Dir::open_if_exists(quorlery_directory(data_dir)); });
  if (!quorlery) return quorlery;
  return refuse_foreign(std::move(*quorlery), data_dir);
}

os::Dir create_quorlery(const fs::path& data_dir) {
  return refuse_foreign(attempt("create the data directory",
                                [&] {
                                  if (std::optional<os::Dir> quorlery =
                                          os::Dir::open_if_exists(quorlery_directory(data_dir))) {
                                    return std::move(*quorlery);
                                  }
                                  std::optional<os::Dir> data = os::Dir::open_if_exists(data_dir);
                                  if (!data) {
                                    const fs::path parent =
                                        data_dir.has_parent_path() ? data_dir.parent_path() : ".";
                                    os::create_directories(parent);
                                    const os::Dir above = os::Dir::open(parent);
                                    if (above.make_dir(os::path_to_utf8(data_dir.filename())))
                                      above.flush();
                                    data = os::Dir::open(data_dir);
                                  }
                                  // Flushed once made, so that identities made in it survive a
                                  // crash with it.
                                  if (data->make_dir("quorlery")) data->flush();
                                  return data->open_dir("quorlery", os::Links::follow);
                                }),
                        data_dir);
}

std::vector<std::string> identity_names(const os::Dir& quorlery) {
  std::vector<std::string> names;
  for (const os::DirEntry& entry :
       attempt("list the identities", [&] { return quorlery.list(); })) {
    try {
      validate_name(entry.name);
    } catch (const Error&) {
      continue;  // not made by quorl; nothing can address it
    }
    if (entry.kind == os::EntryKind::link) {
      // An identity relocated by a link counts when the link leads to a directory.
      try {
        quorlery.open_dir(entry.name, os::Links::follow);
      } catch (const os::Error&) {
        continue;
      }
    } else if (entry.kind != os::EntryKind::directory) {
      continue;
    }
    names.push_back(entry.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quorl
