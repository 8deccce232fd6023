// The default report: one line per case.
#include "harness/reporter.hpp"

namespace harness {
namespace {

// Writes the report as plain text while the run goes on. run_started has to come first, because it
// sets the flag that decides who writes a case's name: with one worker thread case_started writes
// it and case_finished adds only the outcome; otherwise case_finished writes both.
class PrettyReporter : public Reporter {
 public:
  PrettyReporter(const Options& opts, ReportSink& sink, Palette palette)
      : opts_(opts), sink_(sink), palette_(palette) {}

  void run_started(const RunStart& start) override {
    one_thread_ = start.worker_threads == 1;
    sink_.write(text::run_header(start));
  }

  void case_started(const TestCase& test) override {
    // One thread: the name shows while the case runs; otherwise lines come as cases end.
    if (one_thread_) sink_.write("test " + std::string(test.name) + " ... ");
  }

  void case_still_running(const TestCase& test) override {
    sink_.write("test " + std::string(test.name) + " has been running for over 60 seconds\n");
  }

  void case_finished(const CaseResult& result) override {
    std::string line;
    // Name and outcome are joined first and go out in one write, so that the line of another case
    // does not come between them.
    if (!one_thread_) line = "test " + std::string(result.test->name) + " ... ";
    line += text::outcome_word(result, opts_, palette_) + "\n";
    sink_.write(line);
  }

  void run_finished(const RunSummary& summary) override {
    sink_.write(text::run_footer(summary, opts_, palette_));
  }

  void list(const std::vector<const TestCase*>& cases, bool terse) override {
    sink_.write(text::listing(cases, terse));
  }

 private:
  // The options and the sink are held by reference, so both must outlive the reporter.
  const Options& opts_;
  ReportSink& sink_;
  Palette palette_;
  bool one_thread_ = false;
};

}  // namespace

std::unique_ptr<Reporter> make_pretty_reporter(const Options& opts, ReportSink& sink,
                                               Palette palette) {
  return std::make_unique<PrettyReporter>(opts, sink, palette);
}

}  // namespace harness
