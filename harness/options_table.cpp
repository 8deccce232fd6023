/*
 * Holds the harness's options as data: one constexpr row per option with its names, argument kind,
 * range, environment variable, help text and setter, plus the other variables and the prose of the
 * usage text. parse_options walks the rows stage by stage (help, unlock, defaults, normal), in
 * table order within a stage, and a matching row's setter writes into the shared Options record.
 * Row order is therefore behaviour as well as layout: setters such as set_ignored, set_format and
 * set_isolate read fields that earlier rows or stages have settled. A setter learns through its
 * Setting whether the command line or a variable called it, and rejects a bad value by throwing
 * OptionsError. usage_text prints from the same rows, so parsing and help share one source.
 */
#include "options_table.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <string>

namespace harness::option_table {
namespace {

/// The largest number of each kind the options take.
constexpr std::uint64_t max_size = std::numeric_limits<std::size_t>::max();
// The full 64-bit range, so any seed of that type can be given back to repeat an order:
// 18446744073709551615 is accepted, and one more is refused by parse_number as too large.
constexpr std::uint64_t max_seed = std::numeric_limits<std::uint64_t>::max();
// Kept to 32 bits so that a time-out survives conversion to a finer unit: 4294967295 seconds is
// about 4.29e18 nanoseconds, still below the 9.22e18 a signed 64-bit count holds.
constexpr std::uint64_t max_seconds = std::numeric_limits<std::uint32_t>::max();

/// The setter of a flag that turns `field` on.
template <bool Options::*field>
void turn_on(Options& opts, const Setting&) {
  // The field is a template argument, so each instantiation is a plain function with no captured
  // state. The Setting is ignored because apply calls a flag's setter only when the flag is on:
  // given as an option, or by a variable that counts and is not "0".
  opts.*field = true;
}

// Detects the clash with --include-ignored from the field alone, which works because that option's
// row stands earlier in the table. Both "--ignored --include-ignored" and the reverse apply
// include first and then arrive here. With the rows swapped, include would silently overwrite only
// and the clash would go unnoticed.
void set_ignored(Options& opts, const Setting&) {
  if (opts.ignored == IgnoredMode::include) {
    throw OptionsError("the options --include-ignored and --ignored are mutually exclusive");
  }
  opts.ignored = IgnoredMode::only;
}

// Matches the word exactly, including its case, so "Always" is refused. An empty argument is
// refused too: "--color=" reaches this setter as empty text and the message ends in "(was )".
void set_color(Options& opts, const Setting& s) {
  if (s.text == "auto") {
    opts.color = ColorMode::automatic;
  } else if (s.text == "always") {
    opts.color = ColorMode::always;
  } else if (s.text == "never") {
    opts.color = ColorMode::never;
  } else {
    throw OptionsError("argument for --color must be auto, always, or never (was " +
                       std::string(s.text) + ")");
  }
}

// Runs after the setter of --quiet because its row comes later, so an explicit format wins
// wherever the two words stand on the command line.
void set_format(Options& opts, const Setting& s) {
  if (s.text == "pretty") {
    // Assigned although it is the default, since --quiet may already have stored terse: "--format
    // pretty -q" sets terse first and ends as pretty.
    opts.format = Format::pretty;
  } else if (s.text == "terse") {
    opts.format = Format::terse;
  } else if (s.text == "json") {
    opts.format = Format::json;
  } else if (s.text == "junit") {
    opts.format = Format::junit;
  } else {
    throw OptionsError("argument for --format must be pretty, terse, json or junit (was " +
                       std::string(s.text) + ")");
  }
  // The option itself is not experimental, only two of its values are, so the check on
  // experimental rows in parse_options cannot cover them. It relies on the unlock stage having
  // run: "--format junit -Z unstable-options" is accepted although -Z comes second. The format is
  // already stored when this throws, which does no harm, as parse_options then returns no Options.
  if ((opts.format == Format::json || opts.format == Format::junit) && !opts.unstable) {
    throw OptionsError("the format " + std::string(s.text) +
                       " is experimental: it is only accepted together with -Z "
                       "unstable-options");
  }
}

// Reached only after apply has found HARNESS_EXPERIMENTAL present and not "0"; that variable
// permits the option but never switches it on by itself. "-Zunstable-options" and "-Z
// unstable-options" both arrive as the same text, while "-Z=unstable-options" keeps its '=' and is
// refused.
void set_unstable(Options& opts, const Setting& s) {
  if (s.text != "unstable-options") {
    throw OptionsError("argument for -Z must be unstable-options (was " + std::string(s.text) +
                       ")");
  }
  // Later steps depend on this flag: the check on experimental rows, the variables read as
  // EnvRead::experimental, the json and junit formats, and the time limit variables. That is why
  // the row has a stage before the defaults and normal ones.
  opts.unstable = true;
}

// Each case in a child process of its own; the variable gives way to
// --force-run-in-process (applied before, as its row comes first), the option does not.
void set_isolate(Options& opts, const Setting& s) {
  // The given mark is true only for an option on the command line; for a flag's variable apply
  // passes a default Setting. Two explicit options that contradict each other are an error,
  // whereas a variable set for a whole environment is not.
  if (s.given && opts.force_run_in_process) {
    throw OptionsError("the options --isolate and --force-run-in-process are mutually exclusive");
  }
  // Past the check above, a given --isolate implies no --force-run-in-process, so it yields true.
  // From HARNESS_ISOLATE=1 the result is true alone and false together with
  // --force-run-in-process. With HARNESS_ISOLATE=0 this setter is not called and the field keeps
  // its default, false.
  opts.isolate = s.given || !opts.force_run_in_process;
}

// In the order of the usage text.
constexpr std::array<Row, 28> table{{
    {.long_name = "include-ignored",
     .help = "Run ignored and not ignored tests",
     .set = [](Options& o, const Setting&) { o.ignored = IgnoredMode::include; }},
    {.long_name = "ignored", .help = "Run only ignored tests", .set = set_ignored},
    {.long_name = "test",
     .help = "Run tests and not benchmarks",
     .set = [](Options& o, const Setting&) { o.run_tests = true; }},
    // This harness registers no benchmarks: --bench alone runs nothing.
    {.long_name = "bench",
     .stage = Stage::defaults,
     .help = "Run benchmarks instead of tests",
     .set = [](Options& o, const Setting&) { o.run_tests = false; }},
    {.long_name = "list", .help = "List all tests and benchmarks", .set = turn_on<&Options::list>},
    {.long_name = "help",
     .short_name = 'h',
     .stage = Stage::help,
     .help = "Display this message",
     .set = turn_on<&Options::help>},
    {.long_name = "logfile",
     .arg = Arg::text,
     .arg_name = "PATH",
     .help = "Write logs to the specified file (deprecated)",
     .set = [](Options& o, const Setting& s) { o.logfile = std::string(s.text); }},
    {.long_name = "no-capture",
     .env = env::nocapture,
     .env_help = "not \"0\": as --no-capture",
     .help = "don't capture stdout/stderr of each task, allow\nprinting directly",
     .set = [](Options& o, const Setting&) { o.capture = false; }},
    {.long_name = "nocapture", .set = [](Options& o, const Setting&) { o.capture = false; }},
    {.long_name = "test-threads",
     .arg = Arg::number,
     .arg_name = "n_threads",
     .env = env::test_threads,
     .env_help = "default number of threads (--test-threads)",
     .min = 1,
     .max = max_size,
     .env_expectation = "a positive integer",
     .help = "Number of threads used for running tests in parallel",
     .set = [](Options& o,
               const Setting& s) { o.test_threads = static_cast<std::size_t>(s.number); }},
    {.long_name = "skip",
     .arg = Arg::text,
     .arg_name = "FILTER",
     .repeatable = true,
     .help = "Skip tests whose names contain FILTER (this flag can\nbe used multiple times)",
     .set = [](Options& o, const Setting& s) { o.skip.emplace_back(s.text); }},
    // Before --format, which wins over it.
    {.long_name = "quiet",
     .short_name = 'q',
     .help = "Display one character per test instead of one line.\nAlias to --format=terse",
     .set = [](Options& o, const Setting&) { o.format = Format::terse; }},
    {.long_name = "exact",
     .help = "Exactly match filters rather than by substring",
     .set = turn_on<&Options::exact>},
    {.long_name = "color",
     .arg = Arg::text,
     .arg_name = "auto|always|never",
     .help = "Configure coloring of output:\nauto = colour on a console while output is\ncaptured "
             "(default); always; never",
     .set = set_color},
    {.long_name = "format",
     .arg = Arg::text,
     .arg_name = "pretty|terse|json|junit",
     .help = "Configure formatting of output:\npretty = one line per test (default);\nterse = one "
             "character per test;\njson = one JSON object per event (experimental);\njunit = a "
             "JUnit XML document (experimental)",
     .set = set_format},
    {.long_name = "show-output",
     .help = "Show captured stdout of successful tests",
     .set = turn_on<&Options::show_output>},
    {.short_name = 'Z',
     .arg = Arg::text,
     .arg_name = "unstable-options",
     .stage = Stage::unlock,
     .env = env::experimental,
     .env_read = EnvRead::permits,
     .env_help = "1: -Z unstable-options is accepted",
     .help = "Allow the experimental options and formats below",
     .set = set_unstable},
    {.long_name = "fail-fast",
     .experimental = true,
     .help = "Don't start new tests after the first failure\n(experimental)",
     .set = turn_on<&Options::fail_fast>},
    {.long_name = "exclude-should-panic",
     .experimental = true,
     .help = "Leave out tests that are expected to fail\n(experimental)",
     .set = turn_on<&Options::exclude_should_fail>},
    {.long_name = "force-run-in-process",
     .experimental = true,
     .help = "Run tests inside this process (experimental)",
     .set = turn_on<&Options::force_run_in_process>},
    {.long_name = "report-time",
     .experimental = true,
     .help = "Show execution time of each test (experimental)",
     .set = turn_on<&Options::report_time>},
    {.long_name = "ensure-time",
     .experimental = true,
     .help = "Treat excess of the test execution time limit as\nerror (experimental)",
     .set = turn_on<&Options::ensure_time>},
    {.long_name = "shuffle",
     .experimental = true,
     .env = env::shuffle,
     .env_read = EnvRead::experimental,
     .env_help = "not \"0\": as --shuffle (experimental)",
     .help = "Run tests in random order (experimental)",
     .set = turn_on<&Options::shuffle>},
    // A seed shuffles too.
    {.long_name = "shuffle-seed",
     .arg = Arg::number,
     .arg_name = "SEED",
     .experimental = true,
     .env = env::shuffle_seed,
     .env_read = EnvRead::experimental,
     .env_help = "as --shuffle-seed (experimental)",
     .max = max_seed,
     .env_expectation = "a number",
     .help = "Run tests in random order; seed the random number\ngenerator with SEED "
             "(experimental)",
     .set =
         [](Options& o, const Setting& s) {
           o.shuffle_seed = s.number;
           // Needed for a seed given without --shuffle. It also holds with HARNESS_SHUFFLE=0,
           // because apply skips a flag's setter for "0" instead of clearing the field.
           o.shuffle = true;
         }},
    {.long_name = "retries",
     .arg = Arg::number,
     .arg_name = "N",
     .experimental = true,
     .env = env::retries,
     .env_read = EnvRead::experimental,
     .env_help = "as --retries (experimental)",
     .max = max_size,
     .env_expectation = "a number",
     .help = "Run a failed test again, up to N times; one that\npasses on a later try is "
             "reported as passed and\nflaky (experimental)",
     .set = [](Options& o, const Setting& s) { o.retries = static_cast<std::size_t>(s.number); }},
    {.long_name = "case-timeout",
     .arg = Arg::number,
     .arg_name = "SECONDS",
     .experimental = true,
     .env = env::case_timeout,
     .env_read = EnvRead::experimental,
     .env_help = "as --case-timeout (experimental)",
     .min = 1,
     .max = max_seconds,
     .env_expectation = "a positive number of seconds",
     .help = "Fail a test still running SECONDS after it started;\nan isolated test's process is "
             "ended, otherwise the\nrun reports and ends (experimental)",
     .set =
         [](Options& o, const Setting& s) {
           // The cast from unsigned to the signed count cannot change the value, since the row's
           // range has limited it to 1 through max_seconds before the setter runs.
           o.case_timeout = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(s.number));
         }},
    {.long_name = "isolate",
     .experimental = true,
     .env = env::isolate,
     .env_read = EnvRead::experimental,
     .env_help = "not \"0\": as --isolate (experimental)",
     .help = "Run each test in a process of its own, so a test\nthat crashes, exits or hangs "
             "fails alone\n(experimental)",
     .set = set_isolate},
    // A run that selects nothing, as a typo in a filter does.
    {.long_name = "fail-if-no-tests",
     .experimental = true,
     .env = env::fail_if_no_tests,
     .env_read = EnvRead::experimental,
     .env_help = "not \"0\": as --fail-if-no-tests (experimental)",
     .help = "Fail when the filters select no test\n(experimental)",
     .set = turn_on<&Options::fail_if_no_tests>},
}};

// Variables that belong to no option row; usage_text lists them after those of the rows. A name
// may have at most 27 characters: the padding is computed as 29 - 2 - length in unsigned
// arithmetic and would wrap around for a longer one. The longest here have 24, which leaves 3
// spaces. The array size must follow the entries, as a surplus element would print as a line
// without a name.
constexpr std::array<Variable, 12> variables{{
    {env::time_unit, "\"warn_ms,critical_ms\" of unit tests (experimental)"},
    {env::time_integration, "the same of integration tests (experimental)"},
    {env::time_doc, "the same of doc tests (experimental)"},
    {env::backtrace, "not \"0\": a backtrace with each failure"},
    {"HARNESS_CHILD_ROLE", "runs the program's child role of that name"},
    {env::no_color, "not empty: no colour under --color auto"},
    {"TEST_TOTAL_SHARDS", "number of shards the cases are split into"},
    {"TEST_SHARD_INDEX", "the shard to run, from 0 (with TEST_TOTAL_SHARDS)"},
    {"TEST_SHARD_STATUS_FILE", "created to say the program understands sharding"},
    {"XML_OUTPUT_FILE", "a JUnit document of the run is written there"},
    {"TEST_PREMATURE_EXIT_FILE", "exists while the run has not ended by itself"},
    {"TEST_TMPDIR", "where cases make their temporary directories"},
}};

// Printed verbatim, without the indentation that usage_text gives to option help, so the line
// breaks here are the ones the user sees. The line break right after the opening parenthesis makes
// the blank line that separates this text from the options. The defaults and rules described are
// decided elsewhere and must be kept in step by hand.
constexpr std::string_view paragraphs = R"(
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
)";

}  // namespace

// Callers must get the same storage on every call: read_words keeps pointers to rows and apply
// compares them by address, so handing out a copy would leave given options unmatched. The static
// table also keeps the span valid for the whole run.
std::span<const Row> rows() {
  return table;
}

std::span<const Variable> other_variables() {
  return variables;
}

// The view refers to a string literal, so it stays valid after the call; usage_text places it
// between the options and the list of variables.
std::string_view help_paragraphs() {
  return paragraphs;
}

}  // namespace harness::option_table
