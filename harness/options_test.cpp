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

harness::EnvLookup lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

std::vector<std::string> words(std::initializer_list<const char*> list) {
  std::vector<std::string> out{"prog"};
  out.insert(out.end(), list.begin(), list.end());
  return out;
}

const Env experimental{{"HARNESS_EXPERIMENTAL", "1"}};

struct Rejected {
  std::vector<std::string> args;
  Env env;
  const char* message;
};

void options_rejected_command_lines() {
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
  for (const Rejected& row : table) {
    std::string got = "(accepted)";
    try {
      harness::parse_options(row.args, lookup(row.env));
    } catch (const harness::OptionsError& e) {
      got = e.what();
    }
    std::string line;
    for (const auto& a : row.args)
      line += a + " ";
    harness::check_eq(got, std::string(row.message), line);
  }
}

void options_accepted_command_lines() {
  using harness::Format;
  auto parse = [](std::vector<std::string> args, const Env& env = {}) {
    return harness::parse_options(args, lookup(env));
  };
  auto o = parse(words({"--exact", "--skip", "a", "--skip=b", "f1", "--", "--list"}));
  harness::check_eq(o.filters.size(), std::size_t{2}, "free words after -- are filters");
  harness::check_eq(o.filters[1], std::string("--list"));
  harness::check_eq(o.skip.size(), std::size_t{2});
  harness::check(o.exact && !o.list, "o.exact && !o.list");

  harness::check(parse(words({"-q"})).format == Format::terse, "-q is terse");
  harness::check(parse(words({"-q", "--format", "pretty"})).format == Format::pretty,
                 "--format wins over -q");
  harness::check(parse(words({"--nocapture"})).capture == false, "--nocapture");
  harness::check(parse(words({}), {{"HARNESS_NOCAPTURE", "1"}}).capture == false, "env nocapture");
  harness::check(parse(words({}), {{"HARNESS_NOCAPTURE", "0"}}).capture == true, "env 0 captures");
  harness::check_eq(
      parse(words({"--test-threads=3"}), {{"HARNESS_TEST_THREADS", "7"}}).test_threads,
      std::optional<std::size_t>(3), "the option wins over the environment");
  harness::check_eq(parse(words({}), {{"HARNESS_TEST_THREADS", "7"}}).test_threads,
                    std::optional<std::size_t>(7));
  harness::check_eq(parse(words({"--test-threads", "+2"})).test_threads,
                    std::optional<std::size_t>(2), "a plus sign before the digits");
  harness::check_eq(parse(words({}), {{"HARNESS_TEST_THREADS", "007"}}).test_threads,
                    std::optional<std::size_t>(7), "leading zeros");
  harness::check(parse(words({"--help"})).help, "--help");

  auto z = parse(words({"-Z", "unstable-options", "--shuffle-seed", "42", "--format", "junit"}),
                 experimental);
  harness::check(z.shuffle && z.shuffle_seed == 42u && z.format == Format::junit, "experimental");
  auto zenv = parse(words({"-Zunstable-options"}), {{"HARNESS_EXPERIMENTAL", "1"},
                                                    {"HARNESS_SHUFFLE", "1"},
                                                    {"HARNESS_TIME_INTEGRATION", "10,20"}});
  harness::check(zenv.shuffle && !zenv.shuffle_seed, "shuffle from the environment");
  harness::check_eq(zenv.integration_time.critical.count(), 20, "critical time from env");
  // The longest limit is what a run time of the steady clock can be compared with: a
  // longer one would wrap around in the comparison, and every case would run past it.
  const auto largest =
      parse(words({"-Zunstable-options"}),
            {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_TIME_DOC", "0,9223372036854"}})
          .doc_time;
  harness::check(largest.warn.count() == 0 && largest.critical.count() == 9223372036854,
                 "the longest time a limit can hold");
  harness::check(!(std::chrono::steady_clock::duration(1) > largest.critical) &&
                     std::chrono::steady_clock::duration::max() >= largest.critical,
                 "a short run stays within the longest limit");
  harness::check(!parse(words({}), {{"HARNESS_SHUFFLE", "1"}}).shuffle,
                 "the shuffle switch needs experimental options");
  auto seed_env = parse(words({"-Zunstable-options"}),
                        {{"HARNESS_EXPERIMENTAL", "1"}, {"HARNESS_SHUFFLE_SEED", "9"}});
  harness::check(seed_env.shuffle, "a seed from the environment alone turns shuffling on");
  harness::check_eq(seed_env.shuffle_seed, std::optional<std::uint64_t>(9), "seed from env");
  harness::check(!parse(words({}), {{"HARNESS_SHUFFLE_SEED", "9"}}).shuffle,
                 "the seed from the environment needs experimental options");

  struct RunControl {
    std::vector<std::string> args;
    Env env;
    bool isolate;
    std::size_t retries;
    std::optional<std::chrono::seconds> timeout;
  };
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
    const auto got = parse(row.args, row.env);
    std::string line;
    for (const auto& a : row.args)
      line += a + " ";
    harness::check_eq(got.isolate, row.isolate, line);
    harness::check_eq(got.retries, row.retries, line);
    harness::check(got.case_timeout == row.timeout, "case timeout of " + line);
  }
}

void noop() {}

const harness::TestCase registry[] = {
    harness::test("alpha", noop), harness::test("alphabet", noop),
    harness::test("beta", noop),  harness::ignored_test("gamma", noop, "why"),
    harness::test("delta", noop),
};

std::string names(const harness::Plan& plan) {
  std::string out;
  for (const auto* c : plan.cases)
    out += std::string(c->name) + " ";
  return out;
}

void options_selection() {
  struct Row {
    std::vector<std::string> args;
    Env env;
    const char* selected;
    std::size_t filtered_out;
  };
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
    harness::Plan plan = harness::select_cases(registry, opts, lookup(row.env));
    std::string line;
    for (const auto& a : row.args)
      line += a + " ";
    harness::check_eq(names(plan), std::string(row.selected), line);
    harness::check_eq(plan.filtered_out, row.filtered_out, line);
  }
}

void options_shard_numbers() {
  struct Row {
    const char* total;
    const char* outcome;
  };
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
    const Env env{{set, "1"}};
    std::string got;
    try {
      got = names(harness::select_cases(registry, harness::parse_options(words({}), lookup(env)),
                                        lookup(env)));
    } catch (const harness::OptionsError& e) {
      got = e.what();
    }
    harness::check_eq(got, std::string(error), set);
  }
  for (const Row& row : table) {
    const Env env{{"TEST_TOTAL_SHARDS", row.total}, {"TEST_SHARD_INDEX", "0"}};
    std::string got;
    try {
      got = names(harness::select_cases(registry, harness::parse_options(words({}), lookup(env)),
                                        lookup(env)));
    } catch (const harness::OptionsError& e) {
      got = e.what();
    }
    harness::check_eq(got, std::string(row.outcome), row.total);
  }
}

void options_seeded_shuffle_repeats() {
  std::vector<std::string> args = words({"-Z", "unstable-options", "--shuffle-seed", "7"});
  harness::Options opts = harness::parse_options(args, lookup(experimental));
  const auto first = harness::select_cases(registry, opts);
  const auto second = harness::select_cases(registry, opts);
  harness::check_eq(names(first), names(second), "the same seed gives the same order");
  harness::check_eq(first.shuffle_seed, std::optional<std::uint64_t>(7));
  harness::check_ne(names(first), std::string("alpha alphabet beta gamma delta "),
                    "seed 7 reorders the cases");
}

// --help ends with every environment variable the harness reads, one line each.
void options_usage_ends_with_the_environment() {
  const std::string text = harness::usage_text("prog");
  const std::string heading = "\nEnvironment variables read:\n";
  const auto at = text.find(heading);
  harness::check(at != std::string::npos, text);
  const std::string section = text.substr(at + heading.size());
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
    harness::check(end != std::string::npos, "the text ends with a line break");
    const std::string line = section.substr(start, end - start);
    harness::check(
        line.size() <= 80 && line.starts_with("  ") && line.find("   ", 2) != std::string::npos,
        "a line of a name and what it does: " + line);
    start = end + 1;
  }
  harness::check_eq(lines, std::size(names), section);
  for (std::string_view name : names) {
    harness::check(section.find("\n  " + std::string(name) + " ") != std::string::npos ||
                       section.starts_with("  " + std::string(name) + " "),
                   std::string(name) + " in: " + section);
  }
}

const harness::Registration tests{
    harness::test("options::usage_ends_with_the_environment",
                  options_usage_ends_with_the_environment),
    harness::test("options::rejected_command_lines", options_rejected_command_lines),
    harness::test("options::accepted_command_lines", options_accepted_command_lines),
    harness::test("options::selection", options_selection),
    harness::test("options::shard_numbers", options_shard_numbers),
    harness::test("options::seeded_shuffle_repeats", options_seeded_shuffle_repeats),
};

}  // namespace
