// Test support: a sample program whose cases misbehave in one way each (fail once, always
// fail, crash, call exit, hang), run as a child role of the harness's own test program,
// and the checks its reports are read with.
//
// Error model: the checks stop the calling case with harness::Failure; run_sample() and
// check_junit_schema() let os::Error through when a program cannot be started or a file
// written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace harness::testing {

/// Whether this program is built with the thread sanitizer, which runs a signal handler
/// only once the thread the signal came to leaves the system call it waits in: a test that
/// interrupts a run waiting in such a call lets that call end by itself there.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool thread_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool thread_sanitizer = true;
#else
inline constexpr bool thread_sanitizer = false;
#endif
#else
inline constexpr bool thread_sanitizer = false;
#endif

/// Names the directory in which the sample cases keep their files (try counters, process
/// ids); each run of the sample program gets a fresh one.
inline constexpr const char* sample_dir_variable = "SAMPLE_PROGRAM_DIR";

/// How one run of the sample program ended and what it wrote.
struct SampleRun {
  /// The exit code; -1 when the program was ended by a signal.
  int status = -1;
  /// The signal that ended the program, 0 when it exited.
  int signal = 0;
  std::string out;
  std::string err;
};

/// Runs the sample program (this test program in the child role `role`, by default the
/// "misbehaving" cases) with `args`, experimental options allowed, backtraces off and its
/// cases' files in `dir`, plus the environment entries `env`. Blocks until it has ended;
/// throws os::Error when it cannot be started.
SampleRun run_sample(const std::filesystem::path& dir, std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env = {},
                     const char* role = "misbehaving");

/// Every line of `out` as a JSON object; stops the calling case when one is not.
std::vector<nlohmann::json> json_lines(const std::string& out);

/// The test event of `name` with the given event among `events`; stops the calling case
/// when there is none.
const nlohmann::json& test_event(const std::vector<nlohmann::json>& events, std::string_view name,
                                 std::string_view event);

/// Stops the calling case when xmllint (where it is installed) rejects `doc` against the
/// harness's junit.xsd.
void check_junit_schema(const std::string& doc, std::string_view context);

/// Replaces every `prefix` + number + `suffix` in `text` with `prefix` + "T" + `suffix`:
/// run times in reports.
std::string mask_numbers(std::string text, std::string_view prefix, std::string_view suffix);

/// `text` with the run times of every report format masked, and the source positions of
/// failed checks in the sample program (" at {path}sample_program.cpp:{line}:{column}:")
/// shown as " at POS:".
std::string mask_times(const std::string& text);

}  // namespace harness::testing
