// The command line: a table of command lines and what they select or why they are refused.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/options.hpp"
#include "harness/registry.hpp"
#include "harness/runner.hpp"

namespace {

using Env = std::map<std::string, std::string>;

// Builds the environment the parser sees out of a map, so no test depends on the real environment
// of the process. The map is captured by value: callers pass temporaries and default arguments,
// and the returned function stays usable after those are gone.
harness::EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    // An absent name gives nullopt while a name mapped to "" gives an empty string. The two must
    // stay apart: an empty TEST_TOTAL_SHARDS is refused as a bad number in options_shard_numbers,
    // whereas an unset one means no sharding.
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Puts "prog" in front because parse_options takes the program's name as its first word. The name
// is not taken for a filter: words({}) selects every case in options_selection.
std::vector<std::string> words(std::initializer_list<const char*> list) {
  std::vector<std::string> out{"prog"};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

// Fulfils the condition for accepting -Z but unlocks nothing by itself: with this environment and
// no -Z, `--shuffle-seed 3` is still refused. Rows that use an experimental option successfully
// need both this and -Z unstable-options.
const Env experimental{{"HARNESS_EXPERIMENTAL", "1"}};

// A command line and environment that must be refused, with the complete text of the error. The
// words include the program's name, as words() supplies it.
struct Rejected {
  std::vector<std::string> args;
  Env env;
  const char* message;
};

// Runs every row through parse_options and compares the exception's text with the row's message.
// Errors in options and in variables are worded differently: the first names the option, the
// second quotes the variable's name and value.
void options_rejected_command_lines() {
  // Repetition is counted across spellings, and the message names the later one: `-h --help`
  // reports 'help', `-hh` reports 'h'. Equal values do not excuse it, as `--shuffle-seed 1` given
  // twice shows. For the time pairs the warning may not exceed the critical time, so `1001,1000`
  // is refused. An experimental option on the command line without -Z is an error, whereas its
  // variable is passed over without one, as options_accepted_command_lines checks.
  const Rejected table[] = {
      {words({"--frobnicate"}), {}, "Unrecognized option: 'frobnicate'"},
      {words({"-x"}), {}, "Unrecognized option: 'x'"},
      {words({"--skip"}), {}, "Argument to option 'skip' missing"},
      {words({"--test-threads"}), {}, "Argument to option 'test-threads' missing"},
      // A short option that takes an argument, last on the line, alone or in a group.
      {words({"-Z"}), experimental, "Argument to option 'Z' missing"},
      {words({"-qZ"}), experimental, "Argument to option 'Z' missing"},
      {words({"--list", "--list"}), {}, "Option 'list' given more than once"},
      {words({"--exact", "--exact"}), {}, "Option 'exact' given more than once"},
      {words({"--include-ignored", "--include-ignored"}),
       {},
       "Option 'include-ignored' given more than once"},
      {words({"--ignored", "--ignored"}), {}, "Option 'ignored' given more than once"},
      {words({"--test", "--test"}), {}, "Option 'test' given more than once"},
      {words({"--bench", "--bench"}), {}, "Option 'bench' given more than once"},
      {words({"--help", "--help"}), {}, "Option 'help' given more than once"},
      {words({"-h", "--help"}), {}, "Option 'help' given more than once"},
      {words({"-hh"}), {}, "Option 'h' given more than once"},
      {words({"--logfile", "a", "--logfile=b"}), {}, "Option 'logfile' given more than once"},
      {words({"--no-capture", "--no-capture"}), {}, "Option 'no-capture' given more than once"},
      {words({"--nocapture", "--nocapture"}), {}, "Option 'nocapture' given more than once"},
      {words({"--test-threads", "1", "--test-threads", "2"}),
       {},
       "Option 'test-threads' given more than once"},
      {words({"-q", "--quiet"}), {}, "Option 'quiet' given more than once"},
      {words({"--color", "never", "--color=always"}), {}, "Option 'color' given more than once"},
      {words({"--format", "terse", "--format", "pretty"}),
       {},
       "Option 'format' given more than once"},
      {words({"--show-output", "--show-output"}), {}, "Option 'show-output' given more than once"},
      {words({"-Z", "unstable-options", "-Zunstable-options"}), experimental,
       "Option 'Z' given more than once"},
      {words({"-Z", "unstable-options", "--fail-fast", "--fail-fast"}), experimental,
       "Option 'fail-fast' given more than once"},
      {words({"-Z", "unstable-options", "--exclude-should-panic", "--exclude-should-panic"}),
       experimental, "Option 'exclude-should-panic' given more than once"},
      {words({"-Z", "unstable-options", "--force-run-in-process", "--force-run-in-process"}),
       experimental, "Option 'force-run-in-process' given more than once"},
      {words({"-Z", "unstable-options", "--report-time", "--report-time"}), experimental,
       "Option 'report-time' given more than once"},
      {words({"-Z", "unstable-options", "--ensure-time", "--ensure-time"}), experimental,
       "Option 'ensure-time' given more than once"},
      {words({"-Z", "unstable-options", "--shuffle", "--shuffle"}), experimental,
       "Option 'shuffle' given more than once"},
      {words({"-Z", "unstable-options", "--shuffle-seed", "1", "--shuffle-seed", "1"}),
       experimental, "Option 'shuffle-seed' given more than once"},
      {words({"--list=yes"}), {}, "Option 'list' does not take an argument"},
      {words({"--test-threads", "0"}), {}, "argument for --test-threads must not be 0"},
      {words({"--test-threads", "many"}),
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in text)"},
      {words({"--test-threads", "12x"}),
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in text)"},
      {words({"--test-threads="}),
       {},
       "argument for --test-threads must be a number > 0 (error: cannot parse a number from "
       "empty text)"},
      {words({"--test-threads", "4x"}),
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in text)"},
      {words({"--test-threads", " 4"}),
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in text)"},
      {words({"--test-threads", "-4"}),
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in text)"},
      {words({"--test-threads", "+"}),
       {},
       "argument for --test-threads must be a number > 0 (error: invalid digit found in text)"},
      {words({"--test-threads", "99999999999999999999999"}),
       {},
       "argument for --test-threads must be a number > 0 (error: number too large to fit in the "
       "target type)"},
      {words({"--color", "sometimes"}),
       {},
       "argument for --color must be auto, always, or never (was sometimes)"},
      {words({"--format=xml"}),
       {},
       "argument for --format must be pretty, terse, json or junit (was xml)"},
      {words({"--ignored", "--include-ignored"}),
       {},
       "the options --include-ignored and --ignored are mutually exclusive"},
      {words({"-Z", "unstable-options", "--shuffle-seed", "x1"}), experimental,
       "argument for --shuffle-seed must be a number (error: invalid digit found in text)"},
      {words({"-Z", "unstable-options", "--shuffle-seed", "12x"}), experimental,
       "argument for --shuffle-seed must be a number (error: invalid digit found in text)"},
      {words({"--fail-fast"}),
       {},
       "the option --fail-fast is experimental: it is only accepted together with -Z "
       "unstable-options"},
      {words({"--shuffle-seed", "3"}), experimental,
       "the option --shuffle-seed is experimental: it is only accepted together with -Z "
       "unstable-options"},
      {words({"--format", "json"}),
       {},
       "the format json is experimental: it is only accepted together with -Z unstable-options"},
      {words({"-Z", "unstable-options"}),
       {},
       "the option `Z` is only accepted while the environment variable HARNESS_EXPERIMENTAL is "
       "set to 1"},
      {words({"-Z", "stable"}), experimental,
       "argument for -Z must be unstable-options (was stable)"},
      {words({}),
       {{"HARNESS_TEST_THREADS", "abc"}},
       "HARNESS_TEST_THREADS is `abc`, should be a positive integer"},
      {words({}),
       {{"HARNESS_TEST_THREADS", "0"}},
       "HARNESS_TEST_THREADS is `0`, should be a positive integer"},
      {words({}),
       {{"HARNESS_TEST_THREADS", "12x"}},
       "HARNESS_TEST_THREADS is `12x`, should be a positive integer"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_SHUFFLE_SEED", "seed"}},
       "HARNESS_SHUFFLE_SEED is `seed`, should be a number"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_SHUFFLE_SEED", "12x"}},
       "HARNESS_SHUFFLE_SEED is `12x`, should be a number"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_TIME_UNIT", "200,100"}},
       "HARNESS_TIME_UNIT is `200,100`, should be two times in milliseconds, warning then "
       "critical, as in `500,1000`"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_TIME_INTEGRATION", "1001,1000"}},
       "HARNESS_TIME_INTEGRATION is `1001,1000`, should be two times in milliseconds, warning "
       "then critical, as in `500,1000`"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_TIME_DOC", "300,200"}},
       "HARNESS_TIME_DOC is `300,200`, should be two times in milliseconds, warning then "
       "critical, as in `500,1000`"},
      {words({}),
       {{"HARNESS_TEST_THREADS", "4 "}},
       "HARNESS_TEST_THREADS is `4 `, should be a positive integer"},
      // Milliseconds beyond what a run time can be compared with are refused, not wrapped
      // around.
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"},
        {"HARNESS_TIME_INTEGRATION", "10000000000000,10000000000000"}},
       "HARNESS_TIME_INTEGRATION is `10000000000000,10000000000000`, should be two times in "
       "milliseconds, warning then critical, as in `500,1000`"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_TIME_DOC", "0,9223372036855"}},
       "HARNESS_TIME_DOC is `0,9223372036855`, should be two times in milliseconds, warning then "
       "critical, as in `500,1000`"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"},
        {"HARNESS_TIME_UNIT", "9223372036854775807,9223372036854775808"}},
       "HARNESS_TIME_UNIT is `9223372036854775807,9223372036854775808`, should be two times in "
       "milliseconds, warning then critical, as in `500,1000`"},
      {words({"--retries", "2"}), experimental,
       "the option --retries is experimental: it is only accepted together with -Z "
       "unstable-options"},
      {words({"-Z", "unstable-options", "--retries", "-1"}), experimental,
       "argument for --retries must be a number (error: invalid digit found in text)"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_RETRIES", "twice"}},
       "HARNESS_RETRIES is `twice`, should be a number"},
      {words({"--case-timeout", "5"}), experimental,
       "the option --case-timeout is experimental: it is only accepted together with -Z "
       "unstable-options"},
      {words({"-Z", "unstable-options", "--case-timeout", "0"}), experimental,
       "argument for --case-timeout must not be 0"},
      {words({"-Z", "unstable-options", "--case-timeout=5s"}), experimental,
       "argument for --case-timeout must be a number > 0 (error: invalid digit found in text)"},
      {words({"-Z", "unstable-options", "--case-timeout", "99999999999"}), experimental,
       "argument for --case-timeout must be a number > 0 (error: number too large to fit in the "
       "target type)"},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_CASE_TIMEOUT", "0"}},
       "HARNESS_CASE_TIMEOUT is `0`, should be a positive number of seconds"},
      {words({"--isolate"}), experimental,
       "the option --isolate is experimental: it is only accepted together with -Z "
       "unstable-options"},
      {words({"-Z", "unstable-options", "--isolate", "--force-run-in-process"}), experimental,
       "the options --isolate and --force-run-in-process are mutually exclusive"},
      {words({"-Z", "unstable-options", "--isolate=yes"}), experimental,
       "Option 'isolate' does not take an argument"},
  };
  // Each row is parsed on its own with its own environment, so rows can be added or reordered
  // freely.
  for (const Rejected& row : table) {
    // Stands for "no exception". No row expects this text, so a command line that is wrongly
    // accepted fails the comparison below and shows up as "(accepted)" instead of passing
    // unnoticed.
    std::string got = "(accepted)";
    try {
      // The resulting Options are dropped, since what counts here is the exception. An exception
      // of a type other than OptionsError is not caught and leaves the function.
      harness::parse_options(row.args, lookup(row.env));
    } catch (const harness::OptionsError& e) {
      // Copies the text into `got`, because the exception object and the characters of what() are
      // gone once the handler ends.
      got = e.what();
    }
    // The words joined with spaces label the comparison, so a failure points at its row. Rows that
    // differ just in their environment share a label; for those the expected message, which names
    // the variable, tells them apart.
    std::string line;
    for (const auto& a : row.args)
      line += a + " ";
    // The whole message is compared, not a part of it, so rewording an error in the parser or in
    // the option table means changing the rows here too.
    harness::check_eq(got, std::string(row.message), line);
  }
}

// The counterpart of the rejected table: what accepted command lines set, which source wins when
// an option and a variable disagree, and which variables count without -Z. An unexpected
// OptionsError is not caught here, so it ends the function at the line that caused it.
void options_accepted_command_lines() {
  using harness::Format;
  // Leaving out `env` means an empty environment, not that of the process, so a HARNESS_ variable
  // set in the developer's shell cannot change the results.
  auto parse = [](std::vector<std::string> args, const Env& env = {}) {
    return harness::parse_options(args, lookup(env));
  };
  // One line covers both ways of giving an argument, `--skip a` and `--skip=b`, and the `--`
  // separator. f1 and --list become the filters in that order, while a and b go to skip.
  auto o = parse(words({"--exact", "--skip", "a", "--skip=b", "f1", "--", "--list"}));
  harness::check_eq(o.filters.size(), std::size_t{2}, "free words after -- are filters");
  harness::check_eq(o.filters[1], std::string("--list"));
  harness::check_eq(o.skip.size(), std::size_t{2});
  // `--exact` stands before `--` and takes effect; `--list` stands after it and must not, although
  // it is spelled like an option.
  harness::check(o.exact && !o.list, "o.exact && !o.list");

  // -q has no field checked here; its effect shows in the format. The next check gives both, and
  // there the explicit --format decides.
  harness::check(parse(words({"-q"})).format == Format::terse, "-q is terse");
  harness::check(parse(words({"-q", "--format", "pretty"})).format == Format::pretty,
                 "--format wins over -q");
  // A second spelling of --no-capture that the usage text does not list. The parser treats it as
  // an option of its own name: repeating it is reported as 'nocapture'.
  harness::check(parse(words({"--nocapture"})).capture == false, "--nocapture");
  harness::check(parse(words({}), {{"HARNESS_NOCAPTURE", "1"}}).capture == false, "env nocapture");
  // For a variable that stands for a flag, "0" counts as not set, so capture keeps its default of
  // true. Other flags, such as HARNESS_ISOLATE further down, follow the same rule.
  harness::check(parse(words({}), {{"HARNESS_NOCAPTURE", "0"}}).capture == true, "env 0 captures");
  // Both sources name a number, 3 on the command line and 7 in the environment; the variable is
  // consulted just when the option is missing, as the next check shows with 7 alone.
  harness::check_eq(
      parse(words({"--test-threads=3"}), {{"HARNESS_TEST_THREADS", "7"}}).test_threads,
      std::optional<std::size_t>(3), "the option wins over the environment");
  harness::check_eq(parse(words({}), {{"HARNESS_TEST_THREADS", "7"}}).test_threads,
                    std::optional<std::size_t>(7));
  // A sign is accepted when digits follow it; "+" alone and "-4" are in the rejected table. The
  // shard variables are stricter and refuse "+2", see options_shard_numbers.
  harness::check_eq(parse(words({"--test-threads", "+2"})).test_threads,
                    std::optional<std::size_t>(2), "a plus sign before the digits");
  harness::check_eq(parse(words({}), {{"HARNESS_TEST_THREADS", "007"}}).test_threads,
                    std::optional<std::size_t>(7), "leading zeros");
  harness::check(parse(words({"--help"})).help, "--help");

  // Uses the two-word form of -Z. --shuffle itself is not given: the seed alone has to turn
  // shuffling on, which the check below relies on. junit is accepted here because -Z unlocks the
  // experimental formats as well.
  auto z = parse(words({"-Z", "unstable-options", "--shuffle-seed", "42", "--format", "junit"}),
                 experimental);
  harness::check(z.shuffle && z.shuffle_seed == 42u && z.format == Format::junit, "experimental");
  // Uses the joined form -Zunstable-options and takes everything else from the environment.
  // Shuffling turned on by HARNESS_SHUFFLE leaves shuffle_seed empty, so a caller can tell a
  // requested seed from none.
  auto zenv = parse(words({"-Zunstable-options"}), {{"HARNESS_EXPERIMENTAL", "1"},
                                                    {"HARNESS_SHUFFLE", "1"},
                                                    {"HARNESS_TIME_INTEGRATION", "10,20"}});
  harness::check(zenv.shuffle && !zenv.shuffle_seed, "shuffle from the environment");
  // The pair is "warning,critical", so of "10,20" the second number, 20, must land in critical.
  harness::check_eq(zenv.integration_time.critical.count(), 20, "critical time from env");
  // The longest limit is what a run time of the steady clock can be compared with: a
  // longer one would wrap around in the comparison, and every case would run past it.
  const auto largest =
      parse(words({"-Zunstable-options"}),
            {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_TIME_DOC", "0,9223372036854"}})
          .doc_time;
  // The limit follows from a 64-bit count of nanoseconds, which ends at 9223372036854775807.
  // 9223372036854 ms is 9223372036854000000 ns and fits; one millisecond more, 9223372036855000000
  // ns, does not, and the rejected table holds exactly that value.
  harness::check(largest.warn.count() == 0 && largest.critical.count() == 9223372036854,
                 "the longest time a limit can hold");
  // Comparing two chrono durations first converts both to their common, finer unit, here
  // multiplying the milliseconds. With a limit too large for that, one tick of the clock could
  // compare as longer than the limit. The two halves check the smallest and the largest run time
  // against the accepted maximum.
  harness::check(!(std::chrono::steady_clock::duration(1) > largest.critical) &&
                     std::chrono::steady_clock::duration::max() >= largest.critical,
                 "a short run stays within the longest limit");
  // Without -Z the variable is ignored rather than refused, so a setting left in the environment
  // does not break ordinary runs. The same holds for HARNESS_SHUFFLE_SEED below.
  harness::check(!parse(words({}), {{"HARNESS_SHUFFLE", "1"}}).shuffle,
                 "the shuffle switch needs experimental options");
  // HARNESS_SHUFFLE is left out on purpose of the check: as with --shuffle-seed, giving a seed
  // implies shuffling, so both `shuffle` and `shuffle_seed` must be set from this one variable.
  auto seed_env = parse(words({"-Zunstable-options"}),
                        {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_SHUFFLE_SEED", "9"}});
  harness::check(seed_env.shuffle, "a seed from the environment alone turns shuffling on");
  harness::check_eq(seed_env.shuffle_seed, std::optional<std::uint64_t>(9), "seed from env");
  harness::check(!parse(words({}), {{"HARNESS_SHUFFLE_SEED", "9"}}).shuffle,
                 "the seed from the environment needs experimental options");

  // A command line and environment with the three settings they must produce. An empty timeout
  // means that none was set, which differs from a timeout of zero: zero is refused by the parser.
  struct RunControl {
    std::vector<std::string> args;
    Env env;
    bool isolate;
    std::size_t retries;
    std::optional<std::chrono::seconds> timeout;
  };
  // The last row shows how the command line and the environment combine: --force-run-in-process
  // silently overrides HARNESS_ISOLATE=1, so isolate is false. Given as two options, --isolate and
  // --force-run-in-process are an error instead, as the rejected table has it. The first row fixes
  // the defaults: no isolation, no retries, no timeout.
  const RunControl run_control[] = {
      {words({}), {}, false, 0, std::nullopt},
      {words({"-Zunstable-options", "--isolate", "--retries=2", "--case-timeout", "9"}),
       experimental, true, 2, std::chrono::seconds(9)},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"},
        {"HARNESS_ISOLATE", "1"},
        {"HARNESS_RETRIES", "3"},
        {"HARNESS_CASE_TIMEOUT", "60"}},
       true,
       3,
       std::chrono::seconds(60)},
      // The settings in the environment are experimental: they need -Z unstable-options.
      {words({}),
       {{"HARNESS_ISOLATE", "1"}, {"HARNESS_RETRIES", "3"}, {"HARNESS_CASE_TIMEOUT", "60"}},
       false,
       0,
       std::nullopt},
      {words({"-Zunstable-options"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_ISOLATE", "0"}},
       false,
       0,
       std::nullopt},
      {words({"-Zunstable-options", "--force-run-in-process"}),
       {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_ISOLATE", "1"}},
       false,
       0,
       std::nullopt},
  };
  for (const RunControl& row : run_control) {
    // Parsed once and checked field by field, so a row verifies that its settings do not disturb
    // one another.
    const auto got = parse(row.args, row.env);
    // The label holds the words but not the environment. Several rows share the words `prog
    // -Zunstable-options`, so on a failure compare the expected values to find the row.
    std::string line;
    for (const auto& a : row.args)
      line += a + " ";
    harness::check_eq(got.isolate, row.isolate, line);
    harness::check_eq(got.retries, row.retries, line);
    // Compares two optionals: they are equal when both are empty or both hold the same number of
    // seconds, so a missing timeout and a wrong one both fail.
    harness::check(got.case_timeout == row.timeout, "case timeout of " + line);
  }
}

// A body for the sample cases. This file hands them to select_cases and reads their names from the
// plan; it does not run them.
void noop() {}

// The sample cases are chosen for the selection rules: "alpha" is a prefix of "alphabet", which
// separates substring from exact matching; "bet" occurs in both "alphabet" and "beta"; gamma is
// ignored; and gamma stands before delta, so a plan sorted by name would differ from one in list
// order. Adding, renaming or moving a case changes the expected names, counts and shards in the
// tests below.
const harness::TestCase registry[] = {
    harness::test("alpha", noop), harness::test("alphabet", noop),
    harness::test("beta", noop),  harness::ignored_test("gamma", noop, "why"),
    harness::test("delta", noop),
};

// Flattens a plan into one string, each name followed by a space, so that comparing strings checks
// the choice of cases and their order together. An empty plan gives "", and expected strings need
// the trailing space.
std::string names(const harness::Plan& plan) {
  std::string out;
  // The plan refers to its cases by pointer, so the names are read from the registry's own
  // entries.
  for (const auto* c : plan.cases)
    out += std::string(c->name) + " ";
  return out;
}

// Takes each command line through both steps, parse_options and then select_cases, and checks
// which sample cases remain, in what order, and how many were left out.
void options_selection() {
  struct Row {
    std::vector<std::string> args;
    Env env;
    const char* selected;
    // Counts cases dropped for whatever reason: a filter, --skip, --ignored, --bench or another
    // shard. With five sample cases, the number of selected names plus this count is 5 in every
    // row.
    std::size_t filtered_out;
  };
  // gamma is selected by default although it is ignored: selection keeps it, and --ignored narrows
  // the plan to it. --exact applies to --skip too, so skipping alpha leaves alphabet. The registry
  // has no benchmarks, hence --bench selects nothing, until --test overrides it. Shards deal cases
  // out in turn by position: with 2 shards, index 1 takes positions 1 and 3, alphabet and gamma;
  // with 3 shards, index 0 takes positions 0 and 3, alpha and gamma.
  const Row table[] = {
      {words({}), {}, "alpha alphabet beta gamma delta ", 0},
      {words({"alpha"}), {}, "alpha alphabet ", 3},
      {words({"--exact", "alpha"}), {}, "alpha ", 4},
      {words({"alpha", "delta"}), {}, "alpha alphabet delta ", 2},
      {words({"--skip", "bet"}), {}, "alpha gamma delta ", 2},
      {words({"--exact", "--skip", "alpha"}), {}, "alphabet beta gamma delta ", 1},
      {words({"--ignored"}), {}, "gamma ", 4},
      {words({"--bench"}), {}, "", 5},
      {words({"--bench", "--test"}), {}, "alpha alphabet beta gamma delta ", 0},
      {words({}), {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}}, "alphabet gamma ", 3},
      {words({"a"}), {{"TEST_TOTAL_SHARDS", "3"}, {"TEST_SHARD_INDEX", "0"}}, "alpha gamma ", 3},
  };
  for (const Row& row : table) {
    harness::Options opts = harness::parse_options(row.args, lookup(row.env));
    // Parsing and selection get the same environment, since a row's shard variables must be
    // visible to whichever step reads them.
    harness::Plan plan = harness::select_cases(registry, opts, lookup(row.env));
    std::string line;
    for (const auto& a : row.args)
      line += a + " ";
    // Without shuffling the plan keeps the registry's order, so this comparison also fails when
    // the right cases come out in the wrong order.
    harness::check_eq(names(plan), std::string(row.selected), line);
    harness::check_eq(plan.filtered_out, row.filtered_out, line);
  }
}

// Checks the shard variables in two parts: first one variable without its partner, then different
// spellings of the total with a valid index. Success and refusal are both reduced to one string,
// either the selected names or the error's text.
void options_shard_numbers() {
  struct Row {
    const char* total;
    // Either the names() string of the plan or the full error message, depending on whether the
    // total is valid.
    const char* outcome;
  };
  // The bound is exclusive: 999999999 is the largest total accepted, and with index 0 it leaves
  // just the case at position 0, alpha. Leading zeros are allowed, but a sign is not, unlike for
  // --test-threads. The empty string is a variable that is set to a bad value, so it gets the
  // number error and not the "is not set" one.
  const Row table[] = {
      {"1", "alpha alphabet beta gamma delta "},
      {"0001", "alpha alphabet beta gamma delta "},
      {"999999999", "alpha "},
      {"1000000000",
       "TEST_TOTAL_SHARDS is `1000000000`, should be a non-negative integer below 1000000000"},
      {"2x", "TEST_TOTAL_SHARDS is `2x`, should be a non-negative integer below 1000000000"},
      {"+2", "TEST_TOTAL_SHARDS is `+2`, should be a non-negative integer below 1000000000"},
      {"", "TEST_TOTAL_SHARDS is ``, should be a non-negative integer below 1000000000"},
  };
  // One of the two alone.
  for (const auto& [set, error] :
       {std::pair<const char*, const char*>{"TEST_TOTAL_SHARDS",
                                            "TEST_SHARD_INDEX is not set, but TEST_TOTAL_SHARDS "
                                            "is: both or neither"},
        std::pair<const char*, const char*>{"TEST_SHARD_INDEX",
                                            "TEST_TOTAL_SHARDS is not set, but TEST_SHARD_INDEX "
                                            "is: both or neither"}}) {
    // Holds one variable of the pair, with a well-formed number, so that the missing partner is
    // the thing left to complain about.
    const Env env{{set, "1"}};
    std::string got;
    try {
      // Both calls are inside the try block, so the test does not depend on which of them refuses
      // the environment. If neither does, `got` holds the selected names and the comparison below
      // fails with them.
      got = names(harness::select_cases(registry, harness::parse_options(words({}), lookup(env)),
                                        lookup(env)));
    } catch (const harness::OptionsError& e) {
      got = e.what();
    }
    harness::check_eq(got, std::string(error), set);
  }
  for (const Row& row : table) {
    // Index 0 is valid for every total from 1 up, so the outcome of a row depends on the total
    // alone.
    const Env env{{"TEST_TOTAL_SHARDS", row.total}, {"TEST_SHARD_INDEX", "0"}};
    std::string got;
    try {
      got = names(harness::select_cases(registry, harness::parse_options(words({}), lookup(env)),
                                        lookup(env)));
    } catch (const harness::OptionsError& e) {
      got = e.what();
    }
    // Labelled with the total as written, which tells "1" from "0001" although both select all
    // five cases.
    harness::check_eq(got, std::string(row.outcome), row.total);
  }
}

// Checks that a seed fixes the order and that it really shuffles. Both are needed: a shuffle that
// did nothing would pass the first comparison on its own.
void options_seeded_shuffle_repeats() {
  std::vector<std::string> args = words({"-Z", "unstable-options", "--shuffle-seed", "7"});
  harness::Options opts = harness::parse_options(args, lookup(experimental));
  // The same Options and registry are used twice in a row. The second plan can match the first
  // only if the order comes from the seed and not from state that the first call advanced.
  const auto first = harness::select_cases(registry, opts);
  const auto second = harness::select_cases(registry, opts);
  harness::check_eq(names(first), names(second), "the same seed gives the same order");
  // The plan carries the seed it was made with, so the order can be reported and requested again.
  harness::check_eq(first.shuffle_seed, std::optional<std::uint64_t>(7));
  // Holds for this seed with this registry and this shuffling method. Five cases have 120 orders
  // and one of them is the unshuffled one, so after a change to the registry or the generator seed
  // 7 could land on it; then another seed is needed here.
  harness::check_ne(names(first), std::string("alpha alphabet beta gamma delta "),
                    "seed 7 reorders the cases");
}

// The whole usage text, byte for byte: every option's line, the help paragraphs, the
// environment.
void options_usage_text_as_printed() {
  // The raw string takes every character as it stands, so the text starts right after the opening
  // parenthesis and trailing spaces count. Help begins at column 24: `-Z unstable-options` ends at
  // 23 and shares its line, while `--include-ignored` ends at 25 and pushes its help to the next.
  // The text must not contain a closing parenthesis followed by a quote, which would end the
  // literal. A new option, variable or help line in the table has to be added here as well.
  harness::check_eq(harness::usage_text("prog"), std::string(R"(Usage: prog [OPTIONS] [FILTERS...]

Options:
        --include-ignored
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
  HARNESS_NOCAPTURE          not "0": as --no-capture
  HARNESS_TEST_THREADS       default number of threads (--test-threads)
  HARNESS_EXPERIMENTAL       1: -Z unstable-options is accepted
  HARNESS_SHUFFLE            not "0": as --shuffle (experimental)
  HARNESS_SHUFFLE_SEED       as --shuffle-seed (experimental)
  HARNESS_RETRIES            as --retries (experimental)
  HARNESS_CASE_TIMEOUT       as --case-timeout (experimental)
  HARNESS_ISOLATE            not "0": as --isolate (experimental)
  HARNESS_FAIL_IF_NO_TESTS   not "0": as --fail-if-no-tests (experimental)
  HARNESS_TIME_UNIT          "warn_ms,critical_ms" of unit tests (experimental)
  HARNESS_TIME_INTEGRATION   the same of integration tests (experimental)
  HARNESS_TIME_DOC           the same of doc tests (experimental)
  HARNESS_BACKTRACE          not "0": a backtrace with each failure
  HARNESS_CHILD_ROLE         runs the program's child role of that name
  NO_COLOR                   not empty: no colour under --color auto
  TEST_TOTAL_SHARDS          number of shards the cases are split into
  TEST_SHARD_INDEX           the shard to run, from 0 (with TEST_TOTAL_SHARDS)
  TEST_SHARD_STATUS_FILE     created to say the program understands sharding
  XML_OUTPUT_FILE            a JUnit document of the run is written there
  TEST_PREMATURE_EXIT_FILE   exists while the run has not ended by itself
  TEST_TMPDIR                where cases make their temporary directories
)"));
  // An empty program name is replaced by "..." in the first line. Comparing just the start is
  // enough, as the rest is covered by the comparison above.
  harness::check(harness::usage_text("").starts_with("Usage: ... [OPTIONS] [FILTERS...]\n"),
                 "no program name");
}

// --help ends with every environment variable the harness reads, one line each.
void options_usage_ends_with_the_environment() {
  // Cuts the environment list out of the usage text, checks the form of each line, then matches
  // the lines against the names below. The order of the lines is left to the byte-for-byte test.
  const std::string text = harness::usage_text("prog");
  // The leading line break ties the heading to the start of a line, and the trailing one makes the
  // cut-out section begin directly with the first variable.
  const std::string heading = "\nEnvironment variables read:\n";
  const auto at = text.find(heading);
  harness::check(at != std::string::npos, text);
  // Runs to the end of the text, so anything printed after the list would be counted as further
  // lines and fail the test.
  const std::string section = text.substr(at + heading.size());
  // Mostly the constants of the harness's headers rather than literals, so renaming a variable
  // there without changing the usage text is noticed. A new variable needs an entry here and a
  // line in the text. Inside this function the array hides the function names().
  const std::string_view names[] = {
      harness::env::test_threads,
      harness::env::nocapture,
      harness::env::experimental,
      harness::env::shuffle,
      harness::env::shuffle_seed,
      harness::env::time_unit,
      harness::env::time_integration,
      harness::env::time_doc,
      harness::env::retries,
      harness::env::case_timeout,
      harness::env::isolate,
      harness::env::fail_if_no_tests,
      harness::env::backtrace,
      harness::child_role_variable,
      harness::env::no_color,
      harness::shard_env::total,
      harness::shard_env::index,
      harness::shard_env::status_file,
      harness::protocol_env::xml_output_file,
      harness::protocol_env::premature_exit_file,
      "TEST_TMPDIR",
  };
  std::size_t lines = 0;
  for (std::size_t start = 0; start < section.size(); ++lines) {
    const auto end = section.find('\n', start);
    // Applies to the last line as well, which must end in a line break. It also guards the step
    // below: npos + 1 wraps around to 0, which would send the loop back to the first line.
    harness::check(end != std::string::npos, "the text ends with a line break");
    const std::string line = section.substr(start, end - start);
    // Asks for an indent of two, at most 80 characters, and a run of three spaces after the
    // indent, the gap between name and description. The search starts at 2 to skip the indent. A
    // description wrapped onto a padded second line could pass this, but it would raise the line
    // count checked below.
    harness::check(
        line.size() <= 80 && line.starts_with("  ") && line.find("   ", 2) != std::string::npos,
        "a line of a name and what it does: " + line);
    start = end + 1;
  }
  // Together with the search below this makes the match complete in both directions: each expected
  // name has a line, and equal counts leave no room for a line about another variable.
  harness::check_eq(lines, std::size(names), section);
  for (std::string_view name : names) {
    // The space after the name keeps HARNESS_SHUFFLE from being found in the line of
    // HARNESS_SHUFFLE_SEED. The first line of the section has no line break before it, so it needs
    // the separate starts_with test.
    harness::check(section.find("\n  " + std::string(name) + " ") != std::string::npos ||
                       section.starts_with("  " + std::string(name) + " "),
                   std::string(name) + " in: " + section);
  }
}

// Nothing in this file refers to this object; its construction at program start is what hands the
// tests over. A new test function needs an entry here, under a name with the "options::" prefix
// the others share. The sample cases in `registry` are not part of it.
const harness::Registration tests{
    harness::test("options::usage_text_as_printed", options_usage_text_as_printed),
    harness::test("options::usage_ends_with_the_environment",
                  options_usage_ends_with_the_environment),
    harness::test("options::rejected_command_lines", options_rejected_command_lines),
    harness::test("options::accepted_command_lines", options_accepted_command_lines),
    harness::test("options::selection", options_selection),
    harness::test("options::shard_numbers", options_shard_numbers),
    harness::test("options::seeded_shuffle_repeats", options_seeded_shuffle_repeats),
};

}  // namespace
