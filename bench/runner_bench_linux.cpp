// bench_runner's reference starts and reads on Linux: posix_spawn, pipe2 with a 1 MiB
// pipe buffer, a huge-page read loop grown with mremap, and the candidates for the
// runner's capture: one large reservation taken up as output arrives, read into a
// std::string through a buffer or straight into the reserved memory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/error.hpp"
#include "runner_bench.hpp"

extern char** environ;

namespace bench {
namespace {

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw os::Error::last("waitpid");
  }
  return status;
}

void check_exit(pid_t pid) {
  const int status = wait_for(pid);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("child failed");
}

/// Starts `argv[0]` with standard output on a pipe; returns the read end.
int spawn_with_output_pipe(char** argv, pid_t& pid) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw os::Error::last("pipe2");
  ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw os::Error("posix_spawn", rc);
  }
  return fds[0];
}

/// Reads what the pipe `fd` has, up to `room` bytes, into `into`; 0 at end-of-file. An
/// interrupted read is retried; a failed one throws.
std::size_t read_pipe(int fd, char* into, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(fd, into, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw os::Error::last("read");
  }
}

int report(const char* mode, std::size_t got, std::size_t bytes,
           std::chrono::steady_clock::time_point start) {
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (got != bytes) {
    std::fprintf(stderr, "%s: %zu bytes\n", mode, got);
    return 1;
  }
  std::printf("%s %.1f\n", mode, ms);
  return 0;
}

int capture_hugepages_mode(std::size_t bytes, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int fd = spawn_with_output_pipe(argv, pid);
  std::size_t capacity = std::size_t{64} << 20;
  void* data =
      ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw os::Error::last("mmap");
  ::madvise(data, capacity, MADV_HUGEPAGE);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) {
      data = ::mremap(data, capacity, 2 * capacity, MREMAP_MAYMOVE);
      if (data == MAP_FAILED) throw os::Error::last("mremap");
      capacity *= 2;
      ::madvise(data, capacity, MADV_HUGEPAGE);
    }
    const std::size_t n = read_pipe(fd, static_cast<char*>(data) + size, capacity - size);
    if (n == 0) break;
    size += n;
  }
  ::close(fd);
  ::munmap(data, capacity);
  check_exit(pid);
  return report("capture-hugepages", size, bytes, start);
}

/// MADV_HUGEPAGE on the whole huge pages inside the `size` bytes at `data`, which need
/// not be aligned (the runner's advice does the same).
void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t end = (start + size) & ~(huge_page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

/// Half of physical memory: the address space the reservation candidates take at once.
std::size_t half_of_memory() {
  return static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) *
         static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 2;
}

/// A std::string read through a 1 MiB buffer, doubling up to 16 MiB and then reserving
/// half of physical memory at once (address space only: pages are taken as they are
/// written), advised for huge pages, so nothing is copied again below that size.
int capture_reserve_mode(std::size_t bytes, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int fd = spawn_with_output_pipe(argv, pid);
  constexpr std::size_t chunk = 1 << 20;
  constexpr std::size_t large = std::size_t{16} << 20;
  const auto buffer = std::make_unique<char[]>(chunk);
  std::string out;
  for (;;) {
    const std::size_t got = read_pipe(fd, buffer.get(), chunk);
    if (got == 0) break;
    if (out.capacity() - out.size() < got) {
      std::size_t next = std::bit_ceil(std::max(out.capacity() * 2, out.size() + got));
      if (next > large) next = std::max(next, half_of_memory());
      std::string bigger;
      bigger.reserve(next);
      if (next >= large) advise_huge_pages(bigger.data(), bigger.capacity());
      bigger.append(out);
      out.swap(bigger);
    }
    out.append(buffer.get(), got);
  }
  ::close(fd);
  check_exit(pid);
  return report("capture-reserve", out.size(), bytes, start);
}

/// Straight into one anonymous reservation of half of physical memory, advised for huge
/// pages: no buffer, no copy, no growth. The floor for any capture into fresh memory.
int capture_direct_mode(std::size_t bytes, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int fd = spawn_with_output_pipe(argv, pid);
  const std::size_t capacity = half_of_memory();
  void* data = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) throw os::Error::last("mmap");
  ::madvise(data, capacity, MADV_HUGEPAGE);
  std::size_t size = 0;
  for (;;) {
    if (size == capacity) throw std::runtime_error("capture-direct: reservation full");
    const std::size_t n = read_pipe(fd, static_cast<char*>(data) + size,
                                    std::min(capacity - size, std::size_t{1} << 20));
    if (n == 0) break;
    size += n;
  }
  ::close(fd);
  ::munmap(data, capacity);
  check_exit(pid);
  return report("capture-direct", size, bytes, start);
}

/// Into a memory file and mapped at the end: the pipe's bytes are copied into the file's
/// pages by write(), which fills whole pages without zero-filling them first, and the
/// mapping shares those pages; no anonymous memory is faulted in. The result is a mapping,
/// not a std::string: a runner would have to hand out such a type to take this way.
int capture_memfd_mode(std::size_t bytes, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int fd = spawn_with_output_pipe(argv, pid);
  const int file = ::memfd_create("capture", MFD_CLOEXEC);
  if (file < 0) throw os::Error::last("memfd_create");
  constexpr std::size_t chunk = std::size_t{1} << 20;
  const auto buffer = std::make_unique<char[]>(chunk);
  std::size_t size = 0;
  for (;;) {
    const std::size_t n = read_pipe(fd, buffer.get(), chunk);
    if (n == 0) break;
    for (std::size_t done = 0; done < n;) {
      const ssize_t w = ::write(file, buffer.get() + done, n - done);
      if (w < 0 && errno != EINTR) throw os::Error::last("write to the memory file");
      if (w > 0) done += static_cast<std::size_t>(w);
    }
    size += n;
  }
  ::close(fd);
  if (size > 0) {
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file, 0);
    if (data == MAP_FAILED) throw os::Error::last("mmap");
    ::munmap(data, size);
  }
  ::close(file);
  check_exit(pid);
  return report("capture-memfd", size, bytes, start);
}

/// `copies`: a copy of this process that ends at once, made and waited for `count` times.
int copies_mode(std::size_t count) {
  std::vector<std::chrono::steady_clock::duration> samples;
  samples.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) throw os::Error::last("fork");
    // The copy does nothing at all: what is measured is the copy itself, its first
    // scheduling, its end and the wait.
    if (pid == 0) ::_exit(0);
    check_exit(pid);
    samples.push_back(std::chrono::steady_clock::now() - start);
  }
  const auto [mean, median] = mean_and_median_us(samples);
  std::printf("copy %.1f %.1f\n", mean, median);
  return 0;
}

}  // namespace

void run_direct(char** argv) {
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (rc != 0) throw os::Error("posix_spawn", rc);
  check_exit(pid);
}

std::size_t capture_plain(char** argv) {
  pid_t pid = 0;
  const int fd = spawn_with_output_pipe(argv, pid);
  constexpr std::size_t chunk = 1 << 20;
  const auto buffer = std::make_unique<char[]>(chunk);
  std::string out;
  for (;;) {
    const std::size_t n = read_pipe(fd, buffer.get(), chunk);
    if (n == 0) break;
    out.append(buffer.get(), n);
  }
  ::close(fd);
  check_exit(pid);
  return out.size();
}

std::optional<int> run_platform_mode(const std::string& mode, std::size_t count, char** argv) {
  if (mode == "copies" && count > 0) return copies_mode(count);
  if (mode == "capture-hugepages") return capture_hugepages_mode(count, argv);
  if (mode == "capture-reserve") return capture_reserve_mode(count, argv);
  if (mode == "capture-direct") return capture_direct_mode(count, argv);
  if (mode == "capture-memfd") return capture_memfd_mode(count, argv);
  return std::nullopt;
}

}  // namespace bench
