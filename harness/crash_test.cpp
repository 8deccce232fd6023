// The crash report: cases that end the whole process (a fatal signal or exception, abort,
// std::terminate, exit) run in the sample program; the run still says which case did it,
// every document it was writing is complete, and the status is 101.
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/harness.hpp"
#include "harness/registry.hpp"
#include "harness/terminal.hpp"
#include "os/file.hpp"
#include "os/temp_dir.hpp"
#include "sample_program.hpp"

namespace {

namespace testing = harness::testing;

struct Crash {
  const char* name;
  /// What ended the process, as the report says it, per platform.
  std::vector<std::string> causes;
  /// What the case wrote before it crashed.
  const char* output;
};

const Crash crashes[] = {
    {"crashes",
     {"signal 11 (segmentation fault)", "exception 0xC0000005 (access violation)"},
     "about to crash\n"},
    {"aborts", {"signal 6 (aborted)", "signal 22 (aborted)"}, "about to abort\n"},
    {"terminates",
     {"std::terminate called after an uncaught exception: thrown through noexcept"},
     ""},
    {"calls_exit", {"exit called"}, "about to exit\n"},
};

/// The cause in `text` right after `prefix`, if it is one of `crash`'s.
std::string cause_after(const std::string& text, const std::string& prefix, const Crash& crash) {
  const auto at = text.find(prefix);
  if (at == std::string::npos) return {};
  for (const std::string& cause : crash.causes) {
    if (text.compare(at + prefix.size(), cause.size(), cause) == 0) return cause;
  }
  return {};
}

void crash_report_in_every_format() {
  for (const Crash& crash : crashes) {
    for (const char* format : {"pretty", "terse", "json", "junit"}) {
      const std::string context = std::string(crash.name) + ", " + format;
      os::TempDir dir;
      const auto xml = dir.path() / "report.xml";
      const auto marker = dir.path() / "premature_exit";
      const auto r = testing::run_sample(
          dir.path(),
          {"-Z", "unstable-options", "--test-threads", "1", "--format", format, "--exact",
           "a_passes", crash.name},
          {{"XML_OUTPUT_FILE", xml.string()}, {"TEST_PREMATURE_EXIT_FILE", marker.string()}});
      harness::check_eq(r.status, 101, context + ": " + r.err);
      harness::check_eq(r.signal, 0, context + ": the run ends itself, not the crash");

      // Standard error names the case and what ended the process, then what it wrote.
      const std::string line = "test " + std::string(crash.name) + " crashed: ";
      const std::string cause = cause_after(r.err, line, crash);
      harness::check(!cause.empty(), context + ": no crash line in: " + r.err);
      if (*crash.output) {
        harness::check(r.err.find(line + cause + "\n---- " + crash.name + " stdout ----\n" +
                                  crash.output + "\n") != std::string::npos,
                       context + ": the case's output follows: " + r.err);
      }
      harness::check(os::exists(marker), context + ": the premature-exit file stays");

      // The document of the run is whole, in the file and on standard output.
      const std::string message = "crashed: " + cause;
      const std::string doc = os::read_file(xml);
      testing::check_junit_schema(doc, context);
      harness::check(doc.find(R"(failures="1" tests="2" skipped="0">)") != std::string::npos,
                     context + ": " + doc);
      harness::check(
          doc.find(R"(<testcase classname="test" name="a_passes" time=")") != std::string::npos,
          context + ": " + doc);
      harness::check(
          doc.find(R"(<failure type="assert" message=")" + message + "\"/>") != std::string::npos,
          context + ": " + doc);
      const std::string_view f = format;
      if (f == "junit") {
        harness::check_eq(testing::mask_times(r.out), testing::mask_times(doc), context);
      } else if (f == "json") {
        const auto events = testing::json_lines(r.out);
        testing::test_event(events, "a_passes", "ok");
        const auto& failed = testing::test_event(events, crash.name, "failed");
        harness::check_eq(failed.value("message", ""), message, context);
        harness::check_eq(failed.value("stdout", ""), std::string(crash.output), context);
        const auto& end = events.back();
        harness::check(end["type"] == "suite" && end["event"] == "failed", end.dump());
        harness::check_eq(end.value("passed", 0), 1, context);
        harness::check_eq(end.value("failed", 0), 1, context);
        harness::check_eq(end.value("filtered_out", 0), 6, context);
      } else if (f == "pretty") {
        harness::check_eq(
            r.out,
            "\nrunning 2 tests\ntest a_passes ... ok\ntest " + std::string(crash.name) + " ... ",
            context + ": the report so far");
      }
    }
  }
}

void crash_report_with_several_threads() {
  os::TempDir dir;
  const auto r = testing::run_sample(dir.path(), {"-Z", "unstable-options", "--test-threads", "3",
                                                  "--format", "json", "a_passes", "crashes"});
  harness::check_eq(r.status, 101, r.err);
  harness::check(r.err.find("test crashes crashed: ") != std::string::npos, r.err);
  const auto events = testing::json_lines(r.out);
  const auto& end = events.back();
  harness::check(end["type"] == "suite" && end["event"] == "failed", end.dump());
  // The crash is the one failure; a_passes, on another thread, may still have been
  // running at that moment, and is then reported as such.
  int crashed = 0;
  int failed = 0;
  for (const auto& e : events) {
    if (e["type"] != "test" || e.value("event", "") != "failed") continue;
    ++failed;
    const std::string message = e.value("message", "");
    if (e["name"] == "crashes" && message.starts_with("crashed: ")) {
      ++crashed;
    } else {
      harness::check(
          e["name"] == "a_passes" && message.starts_with("was running when the process ended: "),
          "only the crash fails: " + r.out);
    }
  }
  harness::check_eq(crashed, 1, "one crash: " + r.out);
  harness::check_eq(end.value("failed", 0), failed, r.out);
}

// A case whose name, output and crash hold what each format must escape: quotes,
// backslashes, markup, a control character, UTF-8 and bytes that are not UTF-8.
constexpr const char* odd_name = "odd \"name\" \\ caf\xC3\xA9";
constexpr const char* odd_output = "out \"quoted\" \\ \x01 caf\xC3\xA9 bad\xFF <&>\n";

void throw_odd() {
  throw std::runtime_error("thrown \"odd\" \\ caf\xC3\xA9 <&>");
}
void terminates_odd() noexcept {
  throw_odd();
}
void odd_crashes() {
  std::cout << odd_output << std::flush;
  terminates_odd();
}

int run_odd_cases(int argc, char** argv) {
  static const harness::TestCase cases[] = {harness::test("a_passes", [] {}),
                                            harness::test(odd_name, odd_crashes)};
  harness::prepare_report_streams();
  std::vector<std::string> args(argv, argv + argc);
  return harness::run_tests(args, cases, stdout, stderr);
}
const harness::ChildRole odd_role{"crash_odd_texts", run_odd_cases};

void crash_report_escapes_as_the_reports_do() {
  const std::string message =
      "crashed: std::terminate called after an uncaught exception: thrown \"odd\" \\ "
      "caf\xC3\xA9 <&>";
  for (const char* format : {"json", "junit"}) {
    os::TempDir dir;
    const auto xml = dir.path() / "report.xml";
    const auto r = testing::run_sample(
        dir.path(), {"-Z", "unstable-options", "--test-threads", "1", "--format", format},
        {{"XML_OUTPUT_FILE", xml.string()}}, "crash_odd_texts");
    harness::check_eq(r.status, 101, std::string(format) + ": " + r.err);
    // The document in the file, and the junit one on standard output, are valid XML of
    // the schema, with the texts escaped as the junit report escapes them.
    const std::string doc = os::read_file(xml);
    testing::check_junit_schema(doc, format);
    const std::string escaped_name = "name=\"odd &quot;name&quot; \\ caf\xC3\xA9\"";
    const std::string escaped_message =
        R"(message="crashed: std::terminate called after an uncaught exception: thrown )"
        "&quot;odd&quot; \\ caf\xC3\xA9 &lt;&amp;&gt;\"";
    const std::string escaped_output =
        "<system-out>out &quot;quoted&quot; \\ \\x01 caf\xC3\xA9 bad\xEF\xBF\xBD "
        "&lt;&amp;&gt;\n</system-out>";
    for (const std::string& part : {escaped_name, escaped_message, escaped_output})
      harness::check(doc.find(part) != std::string::npos, part + " in: " + doc);
    if (std::string_view(format) == "junit") {
      harness::check_eq(testing::mask_times(r.out), testing::mask_times(doc), format);
      continue;
    }
    // Every json line parses, and the texts come back as they were (invalid UTF-8 replaced).
    const auto events = testing::json_lines(r.out);
    const auto& failed = testing::test_event(events, odd_name, "failed");
    harness::check_eq(failed.value("message", ""), message, r.out);
    harness::check_eq(failed.value("stdout", ""),
                      std::string("out \"quoted\" \\ \x01 caf\xC3\xA9 bad\xEF\xBF\xBD <&>\n"),
                      r.out);
  }
}

const harness::Registration tests{
    harness::test("crash::report_in_every_format", crash_report_in_every_format),
    harness::test("crash::report_with_several_threads", crash_report_with_several_threads),
    harness::test("crash::report_escapes_as_the_reports_do",
                  crash_report_escapes_as_the_reports_do),
};

}  // namespace
