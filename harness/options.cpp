#include "harness/options.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string_view>

#include "os/number.hpp"
#include "os/process.hpp"

namespace harness {
namespace {

enum class Arg { none, required };

struct OptionSpec {
  std::string_view long_name;  // empty for a short-only option
  char short_name;             // 0 for a long-only option
  Arg arg;
  bool repeatable;
};

constexpr std::array<OptionSpec, 29> option_table{{
    {"include-ignored", 0, Arg::none, false},
    {"ignored", 0, Arg::none, false},
    {"test", 0, Arg::none, false},
    {"bench", 0, Arg::none, false},
    {"list", 0, Arg::none, false},
    {"help", 'h', Arg::none, false},
    {"logfile", 0, Arg::required, false},
    {"no-capture", 0, Arg::none, false},
    {"nocapture", 0, Arg::none, false},
    {"test-threads", 0, Arg::required, false},
    {"skip", 0, Arg::required, true},
    {"quiet", 'q', Arg::none, false},
    {"exact", 0, Arg::none, false},
    {"color", 0, Arg::required, false},
    {"format", 0, Arg::required, false},
    {"show-output", 0, Arg::none, false},
    {"", 'Z', Arg::required, false},
    {"fail-fast", 0, Arg::none, false},
    {"exclude-should-panic", 0, Arg::none, false},
    {"force-run-in-process", 0, Arg::none, false},
    {"report-time", 0, Arg::none, false},
    {"ensure-time", 0, Arg::none, false},
    {"shuffle", 0, Arg::none, false},
    {"shuffle-seed", 0, Arg::required, false},
    {"retries", 0, Arg::required, false},
    {"case-timeout", 0, Arg::required, false},
    {"isolate", 0, Arg::none, false},
    {"fail-if-no-tests", 0, Arg::none, false},
    {"", 0, Arg::none, false},  // end marker, never matched
}};

constexpr std::array<std::string_view, 7> experimental_flags{
    "fail-fast", "exclude-should-panic", "force-run-in-process", "report-time", "ensure-time",
    "shuffle",   "shuffle-seed"};

// Experimental as well: the options that keep a run going through failing, crashing and
// hanging cases.
constexpr std::array<std::string_view, 4> run_control_flags{"retries", "case-timeout", "isolate",
                                                            "fail-if-no-tests"};

/// One option as found on the command line.
struct Given {
  const OptionSpec* spec;
  std::optional<std::string> value;
};

const OptionSpec* find_long(std::string_view name) {
  for (const auto& s : option_table) {
    if (!s.long_name.empty() && s.long_name == name) return &s;
  }
  return nullptr;
}

const OptionSpec* find_short(char c) {
  for (const auto& s : option_table) {
    if (s.short_name != 0 && s.short_name == c) return &s;
  }
  return nullptr;
}

std::string spec_key(const OptionSpec* s) {
  return s->long_name.empty() ? std::string(1, s->short_name) : std::string(s->long_name);
}

/// Parses a number of the harness's options: decimal digits, after an optional '+', from 0
/// to `max`. `error` says what is wrong with any other text.
template <class T>
std::optional<T> parse_number(std::string_view text, T max, std::string& error) {
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (std::optional<T> value = os::parse_decimal(digits, T{0}, max)) return value;
  if (text.empty()) {
    error = "cannot parse a number from empty text";
  } else if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    error = "invalid digit found in text";
  } else {
    error = "number too large to fit in the target type";
  }
  return std::nullopt;
}

/// The largest number of each kind the options take.
constexpr std::size_t max_threads = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t max_seed = std::numeric_limits<std::uint64_t>::max();
/// Times in milliseconds are compared with run times measured by the steady clock, so
/// they must fit its duration (about 292 years in nanoseconds); a larger one would wrap
/// around in the comparison and fail every case.
constexpr std::uint64_t max_milliseconds =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::duration::max())
                                   .count());

TimeLimits parse_time_limits(const char* variable, const std::string& value) {
  const auto comma = value.find(',');
  std::string error;
  if (comma != std::string::npos) {
    auto warn = parse_number(std::string_view(value).substr(0, comma), max_milliseconds, error);
    auto critical =
        parse_number(std::string_view(value).substr(comma + 1), max_milliseconds, error);
    if (warn && critical && *warn <= *critical) {
      return {std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*warn)),
              std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*critical))};
    }
  }
  throw OptionsError(std::string(variable) + " is `" + value +
                     "`, should be two times in milliseconds, warning then critical, as in "
                     "`500,1000`");
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  return os::get_env(name);
}

Options parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  Options opts;
  std::vector<Given> given;
  std::set<const OptionSpec*> seen;

  auto record = [&](const OptionSpec* spec, std::string shown, std::optional<std::string> value) {
    if (!spec->repeatable && !seen.insert(spec).second) {
      throw OptionsError("Option '" + shown + "' given more than once");
    }
    given.push_back({spec, std::move(value)});
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      for (++i; i < args.size(); ++i)
        opts.filters.push_back(args[i]);
      break;
    }
    if (word.size() > 2 && word.starts_with("--")) {
      const auto eq = word.find('=');
      const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const OptionSpec* spec = find_long(name);
      if (!spec) throw OptionsError("Unrecognized option: '" + name + "'");
      std::optional<std::string> value;
      if (eq != std::string::npos) {
        if (spec->arg == Arg::none) {
          throw OptionsError("Option '" + name + "' does not take an argument");
        }
        value = word.substr(eq + 1);
      } else if (spec->arg == Arg::required) {
        if (i + 1 >= args.size()) throw OptionsError("Argument to option '" + name + "' missing");
        value = args[++i];
      }
      record(spec, name, std::move(value));
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      // Short options may be grouped ("-hq"); one that takes an argument ends the group
      // and uses the rest of the word, or else the next word.
      for (std::size_t j = 1; j < word.size(); ++j) {
        const OptionSpec* spec = find_short(word[j]);
        const std::string shown(1, word[j]);
        if (!spec) throw OptionsError("Unrecognized option: '" + shown + "'");
        if (spec->arg == Arg::none) {
          record(spec, shown, std::nullopt);
          continue;
        }
        std::optional<std::string> value;
        if (j + 1 < word.size()) {
          value = word.substr(j + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw OptionsError("Argument to option '" + shown + "' missing");
        }
        record(spec, shown, std::move(value));
        break;
      }
      continue;
    }
    opts.filters.push_back(word);
  }

  auto has = [&](std::string_view key) {
    return std::any_of(given.begin(), given.end(),
                       [&](const Given& g) { return spec_key(g.spec) == key; });
  };
  auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& g : given) {
      if (spec_key(g.spec) == key) return g.value;
    }
    return std::nullopt;
  };

  if (has("help")) {
    opts.help = true;
    return opts;
  }

  if (auto z = value_of("Z")) {
    const auto allowed = env(env::experimental);
    if (!allowed || *allowed == "0") {
      throw OptionsError(std::string("the option `Z` is only accepted while the environment "
                                     "variable ") +
                         env::experimental + " is set to 1");
    }
    if (*z != "unstable-options") {
      throw OptionsError("argument for -Z must be unstable-options (was " + *z + ")");
    }
    opts.unstable = true;
  }

  if (has("include-ignored") && has("ignored")) {
    throw OptionsError("the options --include-ignored and --ignored are mutually exclusive");
  }
  if (has("include-ignored")) opts.ignored = IgnoredMode::include;
  if (has("ignored")) opts.ignored = IgnoredMode::only;

  if (!opts.unstable) {
    std::vector<std::string_view> flags(experimental_flags.begin(), experimental_flags.end());
    flags.insert(flags.end(), run_control_flags.begin(), run_control_flags.end());
    for (std::string_view flag : flags) {
      if (has(flag)) {
        throw OptionsError("the option --" + std::string(flag) +
                           " is experimental: it is only accepted together with -Z "
                           "unstable-options");
      }
    }
  }

  opts.exact = has("exact");
  opts.list = has("list");
  opts.show_output = has("show-output");
  opts.logfile = value_of("logfile");
  for (const auto& g : given) {
    if (spec_key(g.spec) == "skip") opts.skip.push_back(*g.value);
  }
  const bool bench = has("bench");
  const bool test = has("test");
  opts.run_benchmarks = bench;
  opts.run_tests = test || !bench;

  if (auto threads = value_of("test-threads")) {
    std::string error;
    auto n = parse_number(*threads, max_threads, error);
    if (n && *n == 0) throw OptionsError("argument for --test-threads must not be 0");
    if (!n) {
      throw OptionsError("argument for --test-threads must be a number > 0 (error: " + error + ")");
    }
    opts.test_threads = *n;
  } else if (auto from_env = env(env::test_threads)) {
    std::string error;
    auto n = parse_number(*from_env, max_threads, error);
    if (!n || *n == 0) {
      throw OptionsError(std::string(env::test_threads) + " is `" + *from_env +
                         "`, should be a positive integer");
    }
    opts.test_threads = *n;
  }

  if (auto format = value_of("format")) {
    if (*format == "pretty") {
      opts.format = Format::pretty;
    } else if (*format == "terse") {
      opts.format = Format::terse;
    } else if (*format == "json") {
      opts.format = Format::json;
    } else if (*format == "junit") {
      opts.format = Format::junit;
    } else {
      throw OptionsError("argument for --format must be pretty, terse, json or junit (was " +
                         *format + ")");
    }
    if ((opts.format == Format::json || opts.format == Format::junit) && !opts.unstable) {
      throw OptionsError("the format " + *format +
                         " is experimental: it is only accepted together with -Z "
                         "unstable-options");
    }
  } else if (has("quiet")) {
    opts.format = Format::terse;
  }

  if (auto color = value_of("color")) {
    if (*color == "auto") {
      opts.color = ColorMode::automatic;
    } else if (*color == "always") {
      opts.color = ColorMode::always;
    } else if (*color == "never") {
      opts.color = ColorMode::never;
    } else {
      throw OptionsError("argument for --color must be auto, always, or never (was " + *color +
                         ")");
    }
  }

  if (has("no-capture") || has("nocapture")) {
    opts.capture = false;
  } else if (auto v = env(env::nocapture); v && *v != "0") {
    opts.capture = false;
  }

  opts.fail_fast = has("fail-fast");
  opts.exclude_should_fail = has("exclude-should-panic");
  opts.force_run_in_process = has("force-run-in-process");
  opts.report_time = has("report-time");
  opts.ensure_time = has("ensure-time");
  opts.shuffle = has("shuffle");
  if (auto seed = value_of("shuffle-seed")) {
    std::string error;
    auto n = parse_number(*seed, max_seed, error);
    if (!n)
      throw OptionsError("argument for --shuffle-seed must be a number (error: " + error + ")");
    opts.shuffle = true;
    opts.shuffle_seed = *n;
  }

  if (opts.unstable) {
    if (auto v = env(env::shuffle); v && *v != "0") opts.shuffle = true;
    if (!opts.shuffle_seed) {
      if (auto v = env(env::shuffle_seed)) {
        std::string error;
        auto n = parse_number(*v, max_seed, error);
        if (!n) {
          throw OptionsError(std::string(env::shuffle_seed) + " is `" + *v +
                             "`, should be a number");
        }
        opts.shuffle = true;
        opts.shuffle_seed = *n;
      }
    }
    if (auto v = env(env::time_unit)) opts.unit_time = parse_time_limits(env::time_unit, *v);
    if (auto v = env(env::time_integration)) {
      opts.integration_time = parse_time_limits(env::time_integration, *v);
    }
    if (auto v = env(env::time_doc)) opts.doc_time = parse_time_limits(env::time_doc, *v);
  }

  // Running a failed case again.
  if (auto v = value_of("retries")) {
    std::string error;
    auto n = parse_number(*v, std::numeric_limits<std::size_t>::max(), error);
    if (!n) throw OptionsError("argument for --retries must be a number (error: " + error + ")");
    opts.retries = *n;
  } else if (auto from_env = opts.unstable ? env(env::retries) : std::nullopt) {
    std::string error;
    auto n = parse_number(*from_env, std::numeric_limits<std::size_t>::max(), error);
    if (!n) {
      throw OptionsError(std::string(env::retries) + " is `" + *from_env + "`, should be a number");
    }
    opts.retries = *n;
  }

  // The time limit of a case, in whole seconds.
  if (auto v = value_of("case-timeout")) {
    std::string error;
    auto n = parse_number(*v, std::numeric_limits<std::uint32_t>::max(), error);
    if (n && *n == 0) throw OptionsError("argument for --case-timeout must not be 0");
    if (!n) {
      throw OptionsError("argument for --case-timeout must be a number > 0 (error: " + error + ")");
    }
    opts.case_timeout = std::chrono::seconds(*n);
  } else if (auto from_env = opts.unstable ? env(env::case_timeout) : std::nullopt) {
    std::string error;
    auto n = parse_number(*from_env, std::numeric_limits<std::uint32_t>::max(), error);
    if (!n || *n == 0) {
      throw OptionsError(std::string(env::case_timeout) + " is `" + *from_env +
                         "`, should be a positive number of seconds");
    }
    opts.case_timeout = std::chrono::seconds(*n);
  }

  // Each case in a child process of its own.
  if (has("isolate") && has("force-run-in-process")) {
    throw OptionsError("the options --isolate and --force-run-in-process are mutually exclusive");
  }
  if (has("isolate")) {
    opts.isolate = true;
  } else if (auto v = opts.unstable ? env(env::isolate) : std::nullopt; v && *v != "0") {
    opts.isolate = !opts.force_run_in_process;
  }

  // A run that selects nothing, as a typo in a filter does.
  if (has("fail-if-no-tests")) {
    opts.fail_if_no_tests = true;
  } else if (auto v = opts.unstable ? env(env::fail_if_no_tests) : std::nullopt; v && *v != "0") {
    opts.fail_if_no_tests = true;
  }
  return opts;
}

std::string usage_text(const std::string& program) {
  std::string text = "Usage: " + (program.empty() ? std::string("...") : program) +
                     " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  text += R"(        --include-ignored
                        Run ignored and not ignored tests
        --ignored       Run only ignored tests
        --test          Run tests and not benchmarks
        --bench         Run benchmarks instead of tests
        --list          List all tests and benchmarks
    -h, --help          Display this message
        --logfile PATH  Write logs to the specified file (deprecated)
        --no-capture    don't capture stdout/stderr of each task, allow
                        printing directly
        --test-threads n_threads
                        Number of threads used for running tests in parallel
        --skip FILTER   Skip tests whose names contain FILTER (this flag can
                        be used multiple times)
    -q, --quiet         Display one character per test instead of one line.
                        Alias to --format=terse
        --exact         Exactly match filters rather than by substring
        --color auto|always|never
                        Configure coloring of output:
                        auto = colour on a console while output is
                        captured (default); always; never
        --format pretty|terse|json|junit
                        Configure formatting of output:
                        pretty = one line per test (default);
                        terse = one character per test;
                        json = one JSON object per event (experimental);
                        junit = a JUnit XML document (experimental)
        --show-output   Show captured stdout of successful tests
    -Z unstable-options Allow the experimental options and formats below
        --fail-fast     Don't start new tests after the first failure
                        (experimental)
        --exclude-should-panic
                        Leave out tests that are expected to fail
                        (experimental)
        --force-run-in-process
                        Run tests inside this process (experimental)
        --report-time   Show execution time of each test (experimental)
        --ensure-time   Treat excess of the test execution time limit as
                        error (experimental)
        --shuffle       Run tests in random order (experimental)
        --shuffle-seed SEED
                        Run tests in random order; seed the random number
                        generator with SEED (experimental)
        --retries N     Run a failed test again, up to N times; one that
                        passes on a later try is reported as passed and
                        flaky (experimental)
        --case-timeout SECONDS
                        Fail a test still running SECONDS after it started;
                        an isolated test's process is ended, otherwise the
                        run reports and ends (experimental)
        --isolate       Run each test in a process of its own, so a test
                        that crashes, exits or hangs fails alone
                        (experimental)
        --fail-if-no-tests
                        Fail when the filters select no test
                        (experimental)

Filters: a word that is not an option selects the cases whose names contain
it; with several filters a case is selected when any of them matches, and
with --exact a filter must equal the whole name.

Parallel runs: cases run on a pool of worker threads, as many as the
machine has hardware threads unless --test-threads or the environment
variable HARNESS_TEST_THREADS says otherwise; 1 runs them one at a time.

Order: cases start in alphabetical order of their names. --shuffle (or
HARNESS_SHUFFLE=1) starts them in a random order and prints its seed;
--shuffle-seed SEED (or HARNESS_SHUFFLE_SEED) repeats that order.

Capture: what a case writes to its standard output and error is kept and
shown only when the case fails (or with --show-output). --no-capture, or
HARNESS_NOCAPTURE set to anything but "0", lets it through as it comes.

Experimental options are accepted only while HARNESS_EXPERIMENTAL=1 is set,
and then only after -Z unstable-options. HARNESS_TIME_UNIT,
HARNESS_TIME_INTEGRATION and HARNESS_TIME_DOC set the warning and critical
times of --report-time and --ensure-time, as "warn_ms,critical_ms".
HARNESS_RETRIES gives --retries and HARNESS_CASE_TIMEOUT --case-timeout when
the option is not used; HARNESS_ISOLATE set to anything but "0" isolates
unless --force-run-in-process is given, and HARNESS_FAIL_IF_NO_TESTS set to
anything but "0" acts as --fail-if-no-tests.

Log file: --logfile PATH takes a regular file, created or emptied, or a
character device such as /dev/null; a FIFO, a socket or a directory is
refused at once. A log, report or usage text that cannot be written makes
the exit status 101.

Interruption: SIGINT (Ctrl+C), SIGTERM or SIGHUP (on Windows Ctrl+C,
Ctrl+Break or closing the console) starts no further case and ends the
programs the running cases started, so those cases finish and remove their
temporary directories; the report ends with a line saying the run was
interrupted, and the exit status is 128 + the signal's number. A second
one ends the program at once.

Environment variables read:
  HARNESS_TEST_THREADS       default number of threads (--test-threads)
  HARNESS_NOCAPTURE          not "0": as --no-capture
  HARNESS_EXPERIMENTAL       1: -Z unstable-options is accepted
  HARNESS_SHUFFLE            not "0": as --shuffle (experimental)
  HARNESS_SHUFFLE_SEED       as --shuffle-seed (experimental)
  HARNESS_TIME_UNIT          "warn_ms,critical_ms" of unit tests (experimental)
  HARNESS_TIME_INTEGRATION   the same of integration tests (experimental)
  HARNESS_TIME_DOC           the same of doc tests (experimental)
  HARNESS_RETRIES            as --retries (experimental)
  HARNESS_CASE_TIMEOUT       as --case-timeout (experimental)
  HARNESS_ISOLATE            not "0": as --isolate (experimental)
  HARNESS_FAIL_IF_NO_TESTS   not "0": as --fail-if-no-tests (experimental)
  HARNESS_BACKTRACE          not "0": a backtrace with each failure
  HARNESS_CHILD_ROLE         runs the program's child role of that name
  NO_COLOR                   not empty: no colour under --color auto
  TEST_TOTAL_SHARDS          number of shards the cases are split into
  TEST_SHARD_INDEX           the shard to run, from 0 (with TEST_TOTAL_SHARDS)
  TEST_SHARD_STATUS_FILE     created to say the program understands sharding
  XML_OUTPUT_FILE            a JUnit document of the run is written there
  TEST_PREMATURE_EXIT_FILE   exists while the run has not ended by itself
  TEST_TMPDIR                where cases make their temporary directories
)";
  return text;
}

}  // namespace harness
