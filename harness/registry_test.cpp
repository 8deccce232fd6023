// Cases defined one at a time join the registry; a name registered twice stops the program;
// a run that selects nothing fails when asked to.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/process.hpp"

namespace {

constexpr unsigned defined_line = __LINE__ + 1;
HARNESS_CASE(registry::defined_with_the_macro) {
  HARNESS_CHECK_EQ(1 + 1, 2);
}

HARNESS_CASE("registry::named_by_a_string_literal") {}

HARNESS_IGNORED_CASE(registry::ignored_with_the_macro, "kept as an example of an ignored case") {}

// Looks a case up by its exact name and fails the calling case if it is absent. The check has to
// come before the dereference, since the iterator would then be the end. The reference points into
// the registry's own table, not to a copy.
const harness::TestCase& registered(std::string_view name) {
  const auto all = harness::registered_cases();
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const harness::TestCase& c) { return c.name == name; });
  harness::check(it != all.end(), std::string(name) + " is registered");
  return *it;
}

void registry_cases_defined_one_at_a_time_join_the_registry() {
  const harness::TestCase& plain = registered("registry::defined_with_the_macro");
  HARNESS_CHECK(plain.run != nullptr);
  HARNESS_CHECK(!plain.ignored);
  HARNESS_CHECK(plain.kind == harness::TestKind::unit);
  HARNESS_CHECK_EQ(plain.location.line(), defined_line);
  HARNESS_CHECK(std::string_view(plain.location.file_name()).ends_with("registry_test.cpp"));
  // Calling the stored pointer runs the macro's body inside this case, so a failed check there
  // fails this one.
  plain.run();

  HARNESS_CHECK(!registered("registry::named_by_a_string_literal").ignored);

  const harness::TestCase& ignored = registered("registry::ignored_with_the_macro");
  HARNESS_CHECK(ignored.ignored);
  HARNESS_CHECK_EQ(ignored.ignore_reason, "kept as an example of an ignored case");

  // Listed among the cases registered file by file, in order of their names.
  const auto all = harness::registered_cases();
  HARNESS_CHECK(std::is_sorted(all.begin(), all.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
  // This case is defined in another source file, so finding it shows that the files share one
  // table.
  HARNESS_CHECK(registered("check::failure_messages").run != nullptr);
}

void pass() {}

/// The registry with one of its names given a second time, next to the first ("sorted")
/// or at the end ("unsorted"), run as the whole program; or two cases of a fixed table
/// ("table", with the command line after it) run with the command line.
int run_with_a_name_twice(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "";
  if (how == "table") {
    static const harness::TestCase table[] = {
        harness::test("alpha", pass),
        harness::test("beta", pass),
    };
    // Drops the word "table" and keeps the program name: program table --test-threads 1 alpha
    // becomes program --test-threads 1 alpha.
    std::vector<std::string> args{argv[0]};
    args.insert(args.end(), argv + 2, argv + argc);
    harness::prepare_report_streams();  // the same bytes on every platform, as test_main
    return harness::run_tests(args, table, stdout, stderr);
  }
  // Works on a copy, so the extra entry stays out of the registry itself.
  std::vector<harness::TestCase> cases(harness::registered_cases().begin(),
                                       harness::registered_cases().end());
  const harness::TestCase copy = registered("registry::defined_with_the_macro");
  if (how == "sorted") {
    // Inserting before the entry of the same name makes the two neighbours and leaves the list in
    // order.
    const auto at = std::find_if(cases.begin(), cases.end(),
                                 [&](const auto& c) { return c.name == copy.name; });
    cases.insert(at, copy);
  } else {
    // Names such as registry::ignored_with_the_macro sort after the copied one, so adding it at
    // the end puts the list out of order and keeps the two apart.
    cases.push_back(copy);
  }
  harness::test_main(1, argv, cases);
  return 0;
}
// The cases below start this program under this exact name; a name that is not in the role table
// ends the child with 127 instead.
const harness::ChildRole twice_role{"registry_name_twice", run_with_a_name_twice};

void registry_a_name_registered_twice_stops_the_program() {
  for (const char* how : {"sorted", "unsorted"}) {
    for (const char* option : {"", "--list"}) {
      os::Command cmd = harness::child_role_command("registry_name_twice");
      cmd.args = {how};
      if (*option) cmd.args.push_back(option);
      cmd.timeout = std::chrono::seconds(60);
      const os::ProcessResult r = os::run_process(cmd);
      const std::string what = std::string(how) + " " + option + ": ";
      harness::check_eq(r.exit_code, std::optional<int>(101), what + std::string(r.err));
      harness::check_eq(std::string(r.err),
                        std::string("error: case name 'registry::defined_with_the_macro' is "
                                    "registered twice\n"),
                        what);
      harness::check_eq(std::string(r.out), std::string(), what + "nothing ran or was listed");
    }
  }
}

void registry_a_run_that_selects_nothing_fails_when_asked_to() {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
    std::string_view out;
    std::string_view err;
  };
  // The count of 2 is the size of the alpha and beta table in run_with_a_name_twice, so adding a
  // case there changes this text.
  const std::string_view refused =
      "error: the filters select none of the 2 tests, and --fail-if-no-tests (or "
      "HARNESS_FAIL_IF_NO_TESTS) makes that an error\n";
  const std::string_view none_run = "\nrunning 0 tests\n";
  // Each row runs the alpha and beta table in a child. Skipping "a" removes both, as each name
  // contains that letter. In the last row the filter keeps alpha alone, and of the two shards the
  // one with index 1 gets nothing, so the run reports 0 tests and still ends with status 0.
  const Row table[] = {
      // The default: a filter that matches nothing is a run of nothing.
      {{"nosuchcase"}, {}, 0, none_run, ""},
      {{"-Z", "unstable-options", "--fail-if-no-tests", "nosuchcase"}, {}, 101, "", refused},
      {{"-Z", "unstable-options", "--fail-if-no-tests", "--skip", "a"}, {}, 101, "", refused},
      {{"-Z", "unstable-options", "nosuchcase"},
       {{"HARNESS_FAIL_IF_NO_TESTS", "1"}},
       101,
       "",
       refused},
      {{"-Z", "unstable-options", "nosuchcase"},
       {{"HARNESS_FAIL_IF_NO_TESTS", "0"}},
       0,
       none_run,
       ""},
      // The switch is experimental: without -Z it is not read.
      {{"nosuchcase"}, {{"HARNESS_FAIL_IF_NO_TESTS", "1"}}, 0, none_run, ""},
      {{"--fail-if-no-tests", "nosuchcase"},
       {},
       101,
       "",
       "error: the option --fail-if-no-tests is experimental: it is only accepted together with "
       "-Z unstable-options\n"},
      // Something selected.
      {{"-Z", "unstable-options", "--fail-if-no-tests", "alpha"}, {}, 0, "\nrunning 1 test\n", ""},
      // A shard that gets none of what the filters select is no error.
      {{"-Z", "unstable-options", "--fail-if-no-tests", "--exact", "alpha"},
       {{"TEST_TOTAL_SHARDS", "2"}, {"TEST_SHARD_INDEX", "1"}},
       0,
       none_run,
       ""},
  };
  for (const Row& row : table) {
    std::string what;
    for (const std::string& arg : row.args)
      what += arg + " ";
    for (const auto& [name, value] : row.env)
      what += name + "=" + value + " ";
    os::Command cmd = harness::child_role_command("registry_name_twice");
    // The role consumes "table"; the rest becomes the command line of the run, with the row's own
    // arguments last.
    cmd.args = {"table", "--test-threads", "1"};
    cmd.args.insert(cmd.args.end(), row.args.begin(), row.args.end());
    // Set for every row, yet the row that gives --fail-if-no-tests without -Z is still refused:
    // the variable alone does not unlock the option.
    cmd.set_env("HARNESS_EXPERIMENTAL", "1");
    for (const auto& [name, value] : row.env)
      cmd.set_env(name, value);
    cmd.timeout = std::chrono::seconds(60);
    const os::ProcessResult r = os::run_process(cmd);
    harness::check_eq(r.exit_code, std::optional<int>(row.status), what + std::string(r.err));
    // Only the start is compared, because more of the report can follow the header.
    harness::check(std::string_view(r.out).starts_with(row.out), what + std::string(r.out));
    harness::check_eq(std::string(r.err), std::string(row.err), what);
  }
}

// These functions become cases only by being listed here, unlike those defined with HARNESS_CASE,
// which register themselves.
const harness::Registration tests{
    harness::test("registry::cases_defined_one_at_a_time_join_the_registry",
                  registry_cases_defined_one_at_a_time_join_the_registry),
    harness::test("registry::a_name_registered_twice_stops_the_program",
                  registry_a_name_registered_twice_stops_the_program),
    harness::test("registry::a_run_that_selects_nothing_fails_when_asked_to",
                  registry_a_run_that_selects_nothing_fails_when_asked_to),
};

}  // namespace
