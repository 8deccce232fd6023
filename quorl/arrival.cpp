#include "arrival.hpp"

#include <algorithm>
#include <optional>

#include "os/dir_watch.hpp"
#include "quorl/store.hpp"

namespace quorl {
namespace {

// How often to look when nothing can announce a change.
constexpr std::chrono::milliseconds look_interval{100};

}  // namespace

void wait_for_identity(const std::filesystem::path& data_dir, std::string_view name,
                       std::chrono::steady_clock::time_point deadline) {
  const os::Dir quorlery = create_quorlery(data_dir);
  for (;;) {
    // Watched before each look, so that nothing that happens after the look goes unseen.
    os::DirWatch watch;
    bool watching = watch.watch(quorlery);
    if (const std::optional<Identity> identity = Identity::open(quorlery, name)) {
      if (identity->open_inbox()) return;
      // There but without an inbox: a listener that registers makes one, then writes
      // its record.
      watching = identity->watch_record(watch) && watching;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    if (watch.wait_until(watching ? deadline : std::min(deadline, now + look_interval)) ==
        os::WatchWake::stop) {
      return;
    }
  }
}

}  // namespace quorl
