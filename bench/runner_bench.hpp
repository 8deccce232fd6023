// What bench_runner (runner_bench.cpp) takes from the platform: the reference ways of
// starting and reading a program without os::run_process. Defined by
// runner_bench_linux.cpp and runner_bench_win32.cpp.
//
// Error model: a system call that fails throws os::Error, and a program that does not exit
// with 0 throws std::runtime_error; bench_runner's main reports either and exits with 1.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

/// Starts `argv[0]` with the arguments `argv` (ending in nullptr) on this process's
/// streams and environment, waits for it, and throws unless it exits with 0.
void run_direct(char** argv);

/// Reference reader: starts `argv[0]` with `argv` and standard output on a pipe, reads
/// it through a 1 MiB buffer appended to a std::string, waits, and returns the byte
/// count; throws unless it exits with 0.
std::size_t capture_plain(char** argv);

/// The mean and the median of `samples` (not empty), in microseconds; sorts them.
std::pair<double, double> mean_and_median_us(
    std::vector<std::chrono::steady_clock::duration>& samples);

/// Runs a mode only this platform has; nothing when `mode` is not one of them.
std::optional<int> run_platform_mode(const std::string& mode, std::size_t count, char** argv);

}  // namespace bench
