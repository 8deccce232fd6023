// Workers made ahead of the run, as copies of this process while it has a single thread,
// and the output files of workers.
#include <utility>
#include <vector>

#include "isolation_parts.hpp"
#include "os/error.hpp"
#include "os/temp_dir.hpp"

namespace harness::isolation {
namespace {

/// The workers made ahead for the run in progress, which Worker takes before it starts a
/// program.
std::mutex prestarted_mutex;
std::vector<PrestartedWorker>* prestarted = nullptr;  // guarded by prestarted_mutex

}  // namespace

OutputFile new_output_file() {
  return os::Dir::open(os::temp_directory()).create_scratch();
}

std::optional<PrestartedWorker> take_prestarted() {
  std::lock_guard lock(prestarted_mutex);
  if (prestarted == nullptr || prestarted->empty()) return std::nullopt;
  PrestartedWorker worker = std::move(prestarted->back());
  prestarted->pop_back();
  return worker;
}

void let_end(os::ServingChild& child) {
  child.close_input();
  try {
    child.wait();
  } catch (const os::Error&) {
    // The destructor of the child ends and reaps it.
  }
}

PrestartedWorkers::PrestartedWorkers(std::size_t count, std::span<const TestCase> cases,
                                     std::FILE* out, std::FILE* err) {
  if (!os::ServingChild::can_fork()) return;
  const auto body = [cases, out, err] {
    const int status = serve_parent(cases, out, err);
    std::fflush(out);
    std::fflush(err);
    return status;
  };
  try {
    for (std::size_t k = 0; k < count; ++k) {
      PrestartedWorker worker;
      worker.file = new_output_file();
      worker.child = std::make_unique<os::ServingChild>(body, worker.file.writer.get());
      made_.push_back(std::move(worker));
    }
  } catch (const std::exception&) {
    // Fewer made ahead: the workers without one start the program, and report what fails
    // then.
  }
  std::lock_guard lock(prestarted_mutex);
  prestarted = &made_;
}

PrestartedWorkers::~PrestartedWorkers() {
  {
    std::lock_guard lock(prestarted_mutex);
    prestarted = nullptr;
  }
  // Those no worker took.
  for (PrestartedWorker& worker : made_)
    let_end(*worker.child);
}

}  // namespace harness::isolation
