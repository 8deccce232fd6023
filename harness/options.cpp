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

enum class Arg { none, text, number };

/// When an option's environment variable is read: always, or only while experimental
/// options are enabled (-Z unstable-options); never for an option without one.
enum class EnvRead { always, experimental };

/// One option: how it is written and parsed, the environment variable that stands in for
/// it, and its lines of the usage text.
struct OptionSpec {
  std::string_view long_name;  // empty for a short-only option
  char short_name;             // 0 for a long-only option
  Arg arg;
  std::string_view arg_name;  // the argument as the usage text shows it
  bool repeatable;
  /// Accepted only after -Z unstable-options.
  bool experimental;
  /// The variable read when the option is not given (nullptr for none): a number for a
  /// number option, anything but "0" turning a flag on.
  const char* env;
  EnvRead env_read;
  /// What the usage text's environment list says of `env`.
  std::string_view env_help;
  /// The range of a number option.
  std::uint64_t min;
  std::uint64_t max;
  /// How a rejected value of `env` is described: "should be {env_expectation}".
  std::string_view env_expectation;
  /// The option's help in the usage text, one entry a line; empty for an option the usage
  /// text does not show.
  std::string_view help;
};

/// The largest number of each kind the options take.
constexpr std::uint64_t max_size = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t max_seed = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t max_seconds = std::numeric_limits<std::uint32_t>::max();

constexpr EnvRead always = EnvRead::always;
constexpr EnvRead experimental_only = EnvRead::experimental;

// In the order of the usage text.
constexpr std::array<OptionSpec, 29> option_table{{
    {"include-ignored", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Run ignored and not ignored tests"},
    {"ignored", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Run only ignored tests"},
    {"test", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Run tests and not benchmarks"},
    {"bench", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Run benchmarks instead of tests"},
    {"list", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "List all tests and benchmarks"},
    {"help", 'h', Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Display this message"},
    {"logfile", 0, Arg::text, "PATH", false, false, nullptr, always, "", 0, 0, "",
     "Write logs to the specified file (deprecated)"},
    {"no-capture", 0, Arg::none, "", false, false, env::nocapture, always,
     "not \"0\": as --no-capture", 0, 0, "",
     "don't capture stdout/stderr of each task, allow\nprinting directly"},
    {"nocapture", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "", ""},
    {"test-threads", 0, Arg::number, "n_threads", false, false, env::test_threads, always,
     "default number of threads (--test-threads)", 1, max_size, "a positive integer",
     "Number of threads used for running tests in parallel"},
    {"skip", 0, Arg::text, "FILTER", true, false, nullptr, always, "", 0, 0, "",
     "Skip tests whose names contain FILTER (this flag can\nbe used multiple times)"},
    {"quiet", 'q', Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Display one character per test instead of one line.\nAlias to --format=terse"},
    {"exact", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Exactly match filters rather than by substring"},
    {"color", 0, Arg::text, "auto|always|never", false, false, nullptr, always, "", 0, 0, "",
     "Configure coloring of output:\nauto = colour on a console while output is\ncaptured "
     "(default); always; never"},
    {"format", 0, Arg::text, "pretty|terse|json|junit", false, false, nullptr, always, "", 0, 0, "",
     "Configure formatting of output:\npretty = one line per test (default);\nterse = one "
     "character per test;\njson = one JSON object per event (experimental);\njunit = a JUnit "
     "XML document (experimental)"},
    {"show-output", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "",
     "Show captured stdout of successful tests"},
    {"", 'Z', Arg::text, "unstable-options", false, false, env::experimental, always,
     "1: -Z unstable-options is accepted", 0, 0, "",
     "Allow the experimental options and formats below"},
    {"fail-fast", 0, Arg::none, "", false, true, nullptr, always, "", 0, 0, "",
     "Don't start new tests after the first failure\n(experimental)"},
    {"exclude-should-panic", 0, Arg::none, "", false, true, nullptr, always, "", 0, 0, "",
     "Leave out tests that are expected to fail\n(experimental)"},
    {"force-run-in-process", 0, Arg::none, "", false, true, nullptr, always, "", 0, 0, "",
     "Run tests inside this process (experimental)"},
    {"report-time", 0, Arg::none, "", false, true, nullptr, always, "", 0, 0, "",
     "Show execution time of each test (experimental)"},
    {"ensure-time", 0, Arg::none, "", false, true, nullptr, always, "", 0, 0, "",
     "Treat excess of the test execution time limit as\nerror (experimental)"},
    {"shuffle", 0, Arg::none, "", false, true, env::shuffle, experimental_only,
     "not \"0\": as --shuffle (experimental)", 0, 0, "",
     "Run tests in random order (experimental)"},
    {"shuffle-seed", 0, Arg::number, "SEED", false, true, env::shuffle_seed, experimental_only,
     "as --shuffle-seed (experimental)", 0, max_seed, "a number",
     "Run tests in random order; seed the random number\ngenerator with SEED (experimental)"},
    {"retries", 0, Arg::number, "N", false, true, env::retries, experimental_only,
     "as --retries (experimental)", 0, max_size, "a number",
     "Run a failed test again, up to N times; one that\npasses on a later try is reported as "
     "passed and\nflaky (experimental)"},
    {"case-timeout", 0, Arg::number, "SECONDS", false, true, env::case_timeout, experimental_only,
     "as --case-timeout (experimental)", 1, max_seconds, "a positive number of seconds",
     "Fail a test still running SECONDS after it started;\nan isolated test's process is ended, "
     "otherwise the\nrun reports and ends (experimental)"},
    {"isolate", 0, Arg::none, "", false, true, env::isolate, experimental_only,
     "not \"0\": as --isolate (experimental)", 0, 0, "",
     "Run each test in a process of its own, so a test\nthat crashes, exits or hangs fails "
     "alone\n(experimental)"},
    {"fail-if-no-tests", 0, Arg::none, "", false, true, env::fail_if_no_tests, experimental_only,
     "not \"0\": as --fail-if-no-tests (experimental)", 0, 0, "",
     "Fail when the filters select no test\n(experimental)"},
    {"", 0, Arg::none, "", false, false, nullptr, always, "", 0, 0, "", ""},  // never matched
}};

/// The variables the harness reads that stand for no option, as the usage text lists
/// them after those of the options.
struct Variable {
  std::string_view name;
  std::string_view help;
};
constexpr std::array<Variable, 12> other_variables{{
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

/// The paragraphs of the usage text after the option list.
constexpr std::string_view help_paragraphs = R"(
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
      } else if (spec->arg != Arg::none) {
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

  auto find_given = [&](std::string_view key) -> const Given* {
    for (const auto& g : given) {
      if (spec_key(g.spec) == key) return &g;
    }
    return nullptr;
  };
  auto has = [&](std::string_view key) { return find_given(key) != nullptr; };
  auto value_of = [&](std::string_view key) -> std::optional<std::string> {
    const Given* g = find_given(key);
    return g ? g->value : std::nullopt;
  };
  // The option's environment variable, where it has one and may be read now.
  auto env_of = [&](const OptionSpec& spec) -> std::optional<std::string> {
    if (!spec.env || (spec.env_read == EnvRead::experimental && !opts.unstable)) {
      return std::nullopt;
    }
    return env(spec.env);
  };
  // A flag: given, or its variable set to anything but "0".
  auto flag = [&](std::string_view key) {
    if (has(key)) return true;
    const auto v = env_of(*find_long(key));
    return v && *v != "0";
  };
  // A number option: its argument, else its variable, in the option's range.
  auto number = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const OptionSpec& spec = *find_long(key);
    const std::string option = "--" + std::string(key);
    std::string error;
    if (auto v = value_of(key)) {
      const auto n = parse_number(*v, spec.max, error);
      if (n && *n < spec.min) throw OptionsError("argument for " + option + " must not be 0");
      if (!n) {
        throw OptionsError("argument for " + option + " must be a number" +
                           (spec.min > 0 ? " > 0" : "") + " (error: " + error + ")");
      }
      return n;
    }
    if (auto v = env_of(spec)) {
      const auto n = parse_number(*v, spec.max, error);
      if (!n || *n < spec.min) {
        throw OptionsError(std::string(spec.env) + " is `" + *v + "`, should be " +
                           std::string(spec.env_expectation));
      }
      return n;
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
    for (const OptionSpec& spec : option_table) {
      if (spec.experimental && has(spec.long_name)) {
        throw OptionsError("the option --" + std::string(spec.long_name) +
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

  if (auto n = number("test-threads")) opts.test_threads = static_cast<std::size_t>(*n);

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

  opts.capture = !(has("nocapture") || flag("no-capture"));

  opts.fail_fast = has("fail-fast");
  opts.exclude_should_fail = has("exclude-should-panic");
  opts.force_run_in_process = has("force-run-in-process");
  opts.report_time = has("report-time");
  opts.ensure_time = has("ensure-time");
  // A seed given by the option or its variable shuffles too; the variable is not read
  // when the option gives one.
  opts.shuffle_seed = number("shuffle-seed");
  opts.shuffle = flag("shuffle") || opts.shuffle_seed.has_value();

  if (opts.unstable) {
    if (auto v = env(env::time_unit)) opts.unit_time = parse_time_limits(env::time_unit, *v);
    if (auto v = env(env::time_integration)) {
      opts.integration_time = parse_time_limits(env::time_integration, *v);
    }
    if (auto v = env(env::time_doc)) opts.doc_time = parse_time_limits(env::time_doc, *v);
  }

  // Running a failed case again.
  if (auto n = number("retries")) opts.retries = static_cast<std::size_t>(*n);

  // The time limit of a case, in whole seconds.
  if (auto n = number("case-timeout")) opts.case_timeout = std::chrono::seconds(*n);

  // Each case in a child process of its own.
  if (has("isolate") && has("force-run-in-process")) {
    throw OptionsError("the options --isolate and --force-run-in-process are mutually exclusive");
  }
  opts.isolate = has("isolate") || (flag("isolate") && !opts.force_run_in_process);

  // A run that selects nothing, as a typo in a filter does.
  opts.fail_if_no_tests = flag("fail-if-no-tests");
  return opts;
}

std::string usage_text(const std::string& program) {
  // Each option's line: its names and argument, then its help from column 24, on the same
  // line where the names leave room and on the next one otherwise.
  constexpr std::size_t help_column = 24;
  std::string text = "Usage: " + (program.empty() ? std::string("...") : program) +
                     " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const OptionSpec& spec : option_table) {
    if (spec.help.empty()) continue;
    std::string names = spec.short_name != 0 ? std::string("    -") + spec.short_name : "      ";
    if (!spec.long_name.empty()) {
      names += spec.short_name != 0 ? ", --" : "  --";
      names += spec.long_name;
    }
    if (!spec.arg_name.empty()) names += " " + std::string(spec.arg_name);
    text += names;
    if (names.size() < help_column) {
      text.append(help_column - names.size(), ' ');
    } else {
      text += "\n" + std::string(help_column, ' ');
    }
    for (char c : spec.help) {
      text += c;
      if (c == '\n') text.append(help_column, ' ');
    }
    text += '\n';
  }
  text += help_paragraphs;
  // The environment: the options' variables in the order of the options, then the rest.
  constexpr std::size_t variable_column = 29;
  auto variable_line = [&](std::string_view name, std::string_view help) {
    text += "  ";
    text += name;
    text.append(variable_column - 2 - name.size(), ' ');
    text += help;
    text += '\n';
  };
  text += "\nEnvironment variables read:\n";
  for (const OptionSpec& spec : option_table) {
    if (spec.env) variable_line(spec.env, spec.env_help);
  }
  for (const Variable& v : other_variables)
    variable_line(v.name, v.help);
  return text;
}

}  // namespace harness
