// The harness's command line: parsing and validation into one Options record.
//
// Error model: a command line or environment that cannot be used throws OptionsError with
// the exact message the user sees; nothing else fails but by std::bad_alloc.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace harness {

/// Report forms.
enum class Format { pretty, terse, json, junit };

/// When the result words are coloured.
enum class ColorMode { automatic, always, never };

/// Which cases registered as ignored are run.
enum class IgnoredMode {
  skip,     ///< default: reported as ignored, not run
  only,     ///< --ignored: only the ignored cases, and they run
  include,  ///< --include-ignored: every case runs
};

/// Warning and critical run times of one kind of case (--report-time, --ensure-time).
struct TimeLimits {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

/// Everything the command line (and the environment defaults) settle. One field a flag.
struct Options {
  /// Words that are not options: a case is selected when its name contains one.
  std::vector<std::string> filters;
  /// --exact: filters and --skip must equal the name instead of being contained in it.
  bool exact = false;
  /// --skip FILTER (repeatable): cases whose names contain (or equal) one are left out.
  std::vector<std::string> skip;
  /// --ignored / --include-ignored.
  IgnoredMode ignored = IgnoredMode::skip;
  /// Off with --bench (this harness registers no benchmarks), unless --test is given too.
  bool run_tests = true;
  /// --list: list the selected cases instead of running them.
  bool list = false;
  /// -h / --help: print the usage text and stop.
  bool help = false;
  /// --logfile PATH: also write one line per finished case to this file.
  std::optional<std::string> logfile;
  /// Off with --no-capture / --nocapture or the capture environment switch.
  bool capture = true;
  /// --test-threads N, else the environment default; empty means the hardware's count.
  std::optional<std::size_t> test_threads;
  /// -q / --quiet / --format.
  Format format = Format::pretty;
  /// --color.
  ColorMode color = ColorMode::automatic;
  /// --show-output: print the captured output of passing cases too.
  bool show_output = false;
  /// -Z unstable-options: experimental options are allowed.
  bool unstable = false;
  /// --fail-fast: start no new case after the first failure.
  bool fail_fast = false;
  /// --exclude-should-panic: leave out cases that are expected to fail.
  bool exclude_should_fail = false;
  /// --force-run-in-process: cases run inside this process, also where isolation is asked
  /// for in the environment.
  bool force_run_in_process = false;
  /// --report-time: show each case's run time.
  bool report_time = false;
  /// --ensure-time: a case that runs past its critical time fails.
  bool ensure_time = false;
  /// --shuffle / --shuffle-seed / the shuffle environment switch: random order.
  bool shuffle = false;
  /// The shuffle seed; chosen from the clock when shuffling without one.
  std::optional<std::uint64_t> shuffle_seed;
  /// --retries N / the retries environment setting: a failed case is run again up to
  /// this many times; one that passes on a later try counts as passed and flaky.
  std::size_t retries = 0;
  /// --isolate / the isolation environment setting: each case runs in a child process
  /// of the program (isolation.hpp); --force-run-in-process turns it off.
  bool isolate = false;
  /// --case-timeout SECONDS / the time-out environment setting: a case still running this
  /// long after it started fails as timed out.
  std::optional<std::chrono::seconds> case_timeout;
  /// --fail-if-no-tests / the environment switch: a run whose filters select no case fails.
  bool fail_if_no_tests = false;
  /// Time limits of unit, integration and doc cases.
  TimeLimits unit_time{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeLimits integration_time{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeLimits doc_time{std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
};

/// A rejected command line or environment setting; what() is the message printed after
/// "error: ".
class OptionsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Environment variables the harness reads.
namespace env {
inline constexpr const char* test_threads = "HARNESS_TEST_THREADS";
inline constexpr const char* nocapture = "HARNESS_NOCAPTURE";
inline constexpr const char* experimental = "HARNESS_EXPERIMENTAL";
inline constexpr const char* shuffle = "HARNESS_SHUFFLE";
inline constexpr const char* shuffle_seed = "HARNESS_SHUFFLE_SEED";
inline constexpr const char* time_unit = "HARNESS_TIME_UNIT";
inline constexpr const char* time_integration = "HARNESS_TIME_INTEGRATION";
inline constexpr const char* time_doc = "HARNESS_TIME_DOC";
inline constexpr const char* backtrace = "HARNESS_BACKTRACE";
inline constexpr const char* retries = "HARNESS_RETRIES";
inline constexpr const char* case_timeout = "HARNESS_CASE_TIMEOUT";
inline constexpr const char* isolate = "HARNESS_ISOLATE";
inline constexpr const char* fail_if_no_tests = "HARNESS_FAIL_IF_NO_TESTS";
/// The common switch against colour: any non-empty value turns --color auto off.
inline constexpr const char* no_color = "NO_COLOR";
}  // namespace env

/// Looks an environment variable up; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

/// The process environment as an EnvLookup.
std::optional<std::string> process_env(const char* name);

/// Parses `args` (args[0] is the program name). Throws OptionsError with the exact
/// message for a rejected command line or environment value. Pure apart from `env`.
Options parse_options(const std::vector<std::string>& args, const EnvLookup& env = process_env);

/// The usage text for `program` ("..." when empty), ending with a line break.
std::string usage_text(const std::string& program);

}  // namespace harness
