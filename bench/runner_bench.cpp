// Measures os::run_process against starting programs directly.
//
//   bench_runner spawn ITERATIONS PROGRAM
//       Runs PROGRAM (no arguments) ITERATIONS times directly (posix_spawn + waitpid;
//       CreateProcessW + WaitForSingleObject) and ITERATIONS times with os::run_process,
//       interleaved in blocks, and prints the mean time of one run of each, in
//       microseconds:
//         direct <mean_us>
//         run_process <mean_us>
//   bench_runner starts ITERATIONS PROGRAM [ARGS...] -- PROGRAM [ARGS...]
//       Starts each of the two commands directly ITERATIONS times, one run of each in
//       turn, the order swapped every time, each on this process's streams, and prints the
//       mean and median time of one run, in microseconds, and the ratios second / first:
//         first <mean_us> <median_us>
//         second <mean_us> <median_us>
//         ratio <of means> <of medians>
//   bench_runner capture BYTES PROGRAM [ARGS...]
//       Runs the command through os::run_process, checks that exactly BYTES arrived on
//       its standard output, and prints the time the run took, in milliseconds:
//         capture <ms>
//   bench_runner capture-plain BYTES PROGRAM [ARGS...]
//       The same with a plain reader for reference: standard output on a pipe, read
//       through a 1 MiB buffer appended to a std::string.
//   bench_runner capture-hugepages BYTES PROGRAM [ARGS...]          (Linux only)
//       Also for reference: read straight into anonymous memory advised for transparent
//       huge pages and grown with mremap, so neither zero-filling, copying on growth nor
//       one page fault per 4 KiB is paid.
//   bench_runner capture-reserve BYTES PROGRAM [ARGS...]            (Linux only)
//       Candidate: a std::string read through a 1 MiB buffer that doubles up to 16 MiB and
//       then reserves half of physical memory at once (address space, taken up as written),
//       advised for huge pages, so it is never copied again below that size.
//   bench_runner capture-direct BYTES PROGRAM [ARGS...]             (Linux only)
//       Floor: read straight into one anonymous reservation of half of physical memory,
//       advised for huge pages; no buffer, no copy, no std::string.
//   bench_runner capture-memfd BYTES PROGRAM [ARGS...]              (Linux only)
//       Candidate of another shape: read through a 1 MiB buffer, written into a memory
//       file (memfd) and mapped at the end; fresh pages are filled without being zeroed
//       first, but the result is a mapping rather than a std::string.
//   bench_runner repeat ITERATIONS BYTES PROGRAM [ARGS...]
//       Runs the command ITERATIONS times through os::run_process, checks that exactly
//       BYTES arrived on its standard output each time, and prints the mean time of one
//       run, in microseconds:
//         repeat <mean_us>
//   bench_runner copies ITERATIONS                                  (Linux only)
//       The floor of a worker made by copying a process: ITERATIONS times, a copy of this
//       small process (fork) that ends at once (_exit) and is waited for; prints the mean
//       and median time of one, in microseconds:
//         copy <mean_us> <median_us>
//   bench_runner emit BYTES
//       Writes BYTES zero bytes to standard output, 1 MiB at a time: a producer for the
//       captures where there is no `head -c BYTES /dev/zero` (Windows).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/error.hpp"
#include "os/number.hpp"
#include "os/process.hpp"
#include "runner_bench.hpp"

namespace bench {

std::pair<double, double> mean_and_median_us(
    std::vector<std::chrono::steady_clock::duration>& samples) {
  std::sort(samples.begin(), samples.end());
  std::chrono::steady_clock::duration total{};
  for (const auto d : samples)
    total += d;
  const auto us = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
  };
  const std::size_t n = samples.size();
  const double median =
      n % 2 ? us(samples[n / 2]) : (us(samples[n / 2 - 1]) + us(samples[n / 2])) / 2;
  return {us(total) / static_cast<double>(n), median};
}

}  // namespace bench

namespace {

using Clock = std::chrono::steady_clock;
using bench::mean_and_median_us;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void run_through_runner(const os::Command& command) {
  const os::ProcessResult result = os::run_process(command);
  if (result.exit_code != 0) throw std::runtime_error("child ended with " + result.describe_end());
}

std::size_t parse_count(const char* text) {
  const std::optional<std::size_t> n =
      os::parse_decimal<std::size_t>(text, 0, std::numeric_limits<std::size_t>::max());
  if (!n) throw std::runtime_error(std::string("not a number: ") + text);
  return *n;
}

int spawn_mode(std::size_t iterations, const char* program) {
  os::Command command;
  command.program = program;
  char* argv[] = {const_cast<char*>(program), nullptr};

  // Warm the page cache, the allocator and the thread stacks before counting.
  for (int i = 0; i < 20; ++i) {
    bench::run_direct(argv);
    run_through_runner(command);
  }

  // Interleaved blocks, alternating which goes first, so drift of the machine's load
  // falls on both sides alike.
  constexpr std::size_t rounds = 10;
  Clock::duration direct{};
  Clock::duration runner{};
  std::size_t done = 0;
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::size_t block = (iterations - done) / (rounds - r);
    auto time_direct = [&] {
      const auto start = Clock::now();
      for (std::size_t i = 0; i < block; ++i)
        bench::run_direct(argv);
      direct += Clock::now() - start;
    };
    auto time_runner = [&] {
      const auto start = Clock::now();
      for (std::size_t i = 0; i < block; ++i)
        run_through_runner(command);
      runner += Clock::now() - start;
    };
    if (r % 2 == 0) {
      time_direct();
      time_runner();
    } else {
      time_runner();
      time_direct();
    }
    done += block;
  }
  auto mean_us = [&](Clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / static_cast<double>(done);
  };
  std::printf("direct %.1f\nrun_process %.1f\n", mean_us(direct), mean_us(runner));
  return 0;
}

int starts_mode(std::size_t iterations, char** argv) {
  // Two commands: argv up to "--", and what follows it.
  char** second = argv;
  while (*second != nullptr && std::string_view(*second) != "--")
    ++second;
  if (second == argv || *second == nullptr || second[1] == nullptr) {
    throw std::runtime_error("starts needs two commands, parted by --");
  }
  *second++ = nullptr;
  char** const commands[] = {argv, second};

  for (int i = 0; i < 20; ++i)
    for (char** command : commands)
      bench::run_direct(command);
  // One run of each in turn, the order swapped every time, so drift of the machine's load
  // and whatever one start leaves behind for the next fall on both alike.
  std::vector<Clock::duration> samples[2];
  for (std::size_t i = 0; i < iterations; ++i) {
    for (std::size_t k = 0; k < 2; ++k) {
      const std::size_t which = i % 2 == 0 ? k : 1 - k;
      const auto start = Clock::now();
      bench::run_direct(commands[which]);
      samples[which].push_back(Clock::now() - start);
    }
  }
  const auto [first_mean, first_median] = mean_and_median_us(samples[0]);
  const auto [second_mean, second_median] = mean_and_median_us(samples[1]);
  std::printf("first %.1f %.1f\nsecond %.1f %.1f\nratio %.3f %.3f\n", first_mean, first_median,
              second_mean, second_median, second_mean / first_mean, second_median / first_median);
  return 0;
}

int capture_mode(std::size_t bytes, char** argv) {
  os::Command command;
  command.program = argv[0];
  for (char** arg = argv + 1; *arg != nullptr; ++arg)
    command.arg(*arg);
  const auto start = Clock::now();
  const os::ProcessResult result = os::run_process(command);
  const double ms = elapsed_ms(start);
  if (result.exit_code != 0 || result.out.size() != bytes) {
    std::fprintf(stderr, "capture: %zu bytes, %s\n", result.out.size(),
                 result.describe_end().c_str());
    return 1;
  }
  std::printf("capture %.1f\n", ms);
  return 0;
}

int capture_plain_mode(std::size_t bytes, char** argv) {
  const auto start = Clock::now();
  const std::size_t got = bench::capture_plain(argv);
  const double ms = elapsed_ms(start);
  if (got != bytes) {
    std::fprintf(stderr, "capture-plain: %zu bytes\n", got);
    return 1;
  }
  std::printf("capture-plain %.1f\n", ms);
  return 0;
}

int repeat_mode(std::size_t iterations, char** argv) {
  const std::size_t bytes = parse_count(argv[0]);
  os::Command command;
  command.program = argv[1];
  for (char** arg = argv + 2; *arg != nullptr; ++arg)
    command.arg(*arg);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < iterations; ++i) {
    const os::ProcessResult result = os::run_process(command);
    if (result.exit_code != 0 || result.out.size() != bytes) {
      std::fprintf(stderr, "repeat: %zu bytes, %s\n", result.out.size(),
                   result.describe_end().c_str());
      return 1;
    }
  }
  std::printf("repeat %.1f\n", elapsed_ms(start) * 1000 / static_cast<double>(iterations));
  return 0;
}

int emit_mode(std::size_t bytes) {
  // Zero bytes pass a text-mode stream unchanged, so the stream's mode does not matter.
  const std::vector<char> block(std::size_t{1} << 20, '\0');
  while (bytes > 0) {
    const std::size_t n = std::min(bytes, block.size());
    if (std::fwrite(block.data(), 1, n, stdout) != n) return 1;
    bytes -= n;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int usage() {
  std::fputs(
      "usage: bench_runner spawn ITERATIONS PROGRAM\n"
      "       bench_runner starts ITERATIONS PROGRAM [ARGS...] -- PROGRAM [ARGS...]\n"
      "       bench_runner capture BYTES PROGRAM [ARGS...]\n"
      "       bench_runner capture-plain BYTES PROGRAM [ARGS...]\n"
      "       bench_runner capture-hugepages BYTES PROGRAM [ARGS...]   (Linux)\n"
      "       bench_runner capture-reserve BYTES PROGRAM [ARGS...]     (Linux)\n"
      "       bench_runner capture-direct BYTES PROGRAM [ARGS...]      (Linux)\n"
      "       bench_runner capture-memfd BYTES PROGRAM [ARGS...]       (Linux)\n"
      "       bench_runner repeat ITERATIONS BYTES PROGRAM [ARGS...]\n"
      "       bench_runner copies ITERATIONS                          (Linux)\n"
      "       bench_runner emit BYTES\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  try {
    const std::size_t count = parse_count(argv[2]);
    if (mode == "emit" && argc == 3) return emit_mode(count);
    if (argc == 3) {
      // Modes of a count alone that only some platforms have (copies).
      if (const auto status = bench::run_platform_mode(mode, count, argv + 3)) return *status;
      return usage();
    }
    if (mode == "spawn" && argc == 4 && count > 0) return spawn_mode(count, argv[3]);
    if (mode == "starts" && count > 0) return starts_mode(count, argv + 3);
    if (mode == "capture") return capture_mode(count, argv + 3);
    if (mode == "capture-plain") return capture_plain_mode(count, argv + 3);
    if (mode == "repeat" && argc >= 5 && count > 0) return repeat_mode(count, argv + 3);
    if (const auto status = bench::run_platform_mode(mode, count, argv + 3)) return *status;
    return usage();
  } catch (const os::Error& e) {
    std::fprintf(stderr, "bench_runner: %s: %s\n", e.what(), e.debug().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_runner: %s\n", e.what());
  }
  return 1;
}
