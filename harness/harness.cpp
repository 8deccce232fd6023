#include "harness/harness.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "capture.hpp"
#include "crash.hpp"
#include "harness/options.hpp"
#include "harness/reporter.hpp"
#include "harness/runner.hpp"
#include "harness/terminal.hpp"
#include "harness_files.hpp"
#include "harness_sink.hpp"
#include "isolation.hpp"
#include "os/console.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"

namespace harness {
namespace {

std::size_t default_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

int io_error(std::FILE* err, const FileSink& sink) {
  std::fprintf(err, "error: io error when listing tests: %s\n", sink.error().c_str());
  return failure_status;
}

/// The exit status of a run that a signal interrupted, as a shell reports a process that
/// the signal ended.
int interrupted_status(int signal_number) {
  return 128 + signal_number;
}

/// The cases the command line selects, as if the run were not sharded.
std::vector<const TestCase*> select_unsharded(std::span<const TestCase> cases,
                                              const Options& opts) {
  const EnvLookup unsharded = [](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == shard_env::total || std::string_view(name) == shard_env::index) {
      return std::nullopt;
    }
    return process_env(name);
  };
  return select_cases(cases, opts, unsharded).cases;
}

/// A name that two of `cases` share; absent when every name is unique. One pass over a
/// table sorted by name (as the registry hands it over), a sorted copy of the names
/// otherwise.
std::optional<std::string_view> name_registered_twice(std::span<const TestCase> cases) {
  bool sorted = true;
  for (std::size_t i = 1; i < cases.size() && sorted; ++i) {
    if (cases[i - 1].name == cases[i].name) return cases[i].name;
    sorted = cases[i - 1].name < cases[i].name;
  }
  if (sorted) return std::nullopt;
  std::vector<std::string_view> names;
  names.reserve(cases.size());
  for (const TestCase& c : cases)
    names.push_back(c.name);
  std::sort(names.begin(), names.end());
  const auto twice = std::adjacent_find(names.begin(), names.end());
  if (twice == names.end()) return std::nullopt;
  return *twice;
}

/// The files of one run beside its report, and where their errors go: the log of
/// --logfile, the premature-exit marker and the JUnit document for the build system.
struct RunFiles {
  const Options& opts;
  std::FILE* err;
  std::optional<FileSink> log{};
  /// Where the log is written before it is put in place (harness_files.hpp).
  std::optional<std::string> log_staging{};
  std::optional<std::string> premature_exit = protocol_path(protocol_env::premature_exit_file);
  std::optional<std::string> xml_path = protocol_path(protocol_env::xml_output_file);
  MemorySink xml{};

  /// Opens the log of --logfile, after the deprecation warning; false, with the error
  /// printed, when it cannot be created.
  bool open_log(ReportSink& report) {
    if (!opts.logfile) return true;
    constexpr std::string_view warning = "warning: `--logfile` is deprecated";
    if (opts.format == Format::json || opts.format == Format::junit) {
      // Standard output holds one document in these formats; the warning must not break it.
      std::fwrite(warning.data(), 1, warning.size(), err);
      std::fputc('\n', err);
    } else {
      report.write(warning);
    }
    // A regular file or a device such as /dev/null; a FIFO or a socket is refused at once
    // rather than waited on. Every line is flushed, so a full device fails the run.
    try {
      log_staging = staging_path(*opts.logfile);
      log.emplace(os::open_output_file(log_staging.value_or(*opts.logfile)), true);
    } catch (const os::Error& e) {
      std::fprintf(err, "error: cannot create the log file %s: %s\n", opts.logfile->c_str(),
                   e.what());
      return false;
    }
    return true;
  }

  /// Creates the premature-exit marker, before the first case runs; it is removed only by
  /// finish(), once the run has ended by itself, so a process that ends half-way leaves it
  /// behind for its caller to see. False, with the error printed and the log dropped, when
  /// it cannot be created.
  bool create_premature_exit_marker() {
    if (!premature_exit) return true;
    try {
      create_marker(*premature_exit);
      return true;
    } catch (const FileError& e) {
      std::fprintf(err, "error: cannot create the file named by %s: %s\n",
                   protocol_env::premature_exit_file, e.what());
    }
    if (log) log->close();
    try {
      if (log_staging) put_in_place(*log_staging, *opts.logfile, false);
    } catch (const FileError&) {
      // The run fails on the marker already; a staging file left behind changes nothing.
    }
    return false;
  }

  /// The steps after the report: the log, the JUnit file, the premature-exit marker.
  /// Returns the run's exit status.
  int finish(const RunSummary& summary, const FileSink& report) {
    int status = summary.success() ? 0 : failure_status;
    if (log) {
      log->close();
      if (!log->error().empty()) status = io_error(err, *log);
      try {
        if (log_staging) put_in_place(*log_staging, *opts.logfile, log->error().empty());
      } catch (const FileError& e) {
        std::fprintf(err, "error: cannot write the log file %s: %s\n", opts.logfile->c_str(),
                     e.what());
        status = failure_status;
      }
    }
    if (xml_path) {
      try {
        write_report_file(*xml_path, xml.text());
      } catch (const FileError& e) {
        std::fprintf(err, "error: cannot write the JUnit report named by %s: %s\n",
                     protocol_env::xml_output_file, e.what());
        status = failure_status;
      }
    }
    if (!report.error().empty()) status = io_error(err, report);
    // An interrupted run did not end by itself: the marker stays for the caller to see. An
    // interrupt that came while the report was being written counts as well.
    const std::optional<int> interrupted =
        summary.interrupted ? summary.interrupted : os::stop_requested();
    if (interrupted) return interrupted_status(*interrupted);
    if (premature_exit) remove_marker(*premature_exit);
    return status;
  }
};

/// Where the report goes.
struct ReportStreams {
  std::FILE* out;  ///< the program's standard output, which cases write to too
  std::FILE* own;  ///< the report's own stream on it
  std::FILE* err;
};

/// Runs the plan with the crash report armed and returns the exit status. A run that
/// abandoned a timed-out case ends the process here.
int run_armed(const Plan& plan, const Options& opts, std::size_t threads, Reporter& reporter,
              FileSink& sink, RunFiles& files, const ReportStreams& streams) {
  RunSummary summary;
  {
    CaptureInstaller capture;
    // From here until the report is written, a crash still ends the run with a report.
    crash::RunSetup setup;
    setup.cases = plan.cases;
    setup.workers = std::max<std::size_t>(1, std::min(threads, plan.cases.size()));
    setup.filtered_out = plan.filtered_out;
    setup.opts = &opts;
    setup.out = streams.own;
    setup.err = streams.err;
    setup.xml_path = files.xml_path;
    const crash::Guard crash_guard(setup);
    summary = execute(plan, opts, reporter, sink, threads, files.log ? &*files.log : nullptr);
    if (summary.abandoned) {
      // A case that timed out still holds its thread, which can be neither stopped nor
      // joined. The report is whole; the process ends here, without unwinding, so nothing
      // the thread may still use (the capture, the case tables) is torn down under it.
      const int status = files.finish(summary, sink);
      // Children the hung case started (its tool runs) go too, and are gone before the
      // run ends, so none outlives it; a serving child gets its grace to clean up.
      os::end_running_processes_and_wait(os::end_grace + std::chrono::seconds(1));
      std::fflush(streams.own);
      std::fflush(streams.out);
      std::fflush(streams.err);
      std::_Exit(status);
    }
  }
  return files.finish(summary, sink);
}

}  // namespace

int run_tests(const std::vector<std::string>& args, std::span<const TestCase> cases, std::FILE* out,
              std::FILE* err) {
  // A child started to run one case for an isolating parent runs that case and nothing else.
  if (auto status = isolation::run_as_child(args, cases, out, err)) return *status;

  // Cases are known by their names alone (filters, reports, isolated runs): a name given
  // twice would make one of them unreachable, so nothing runs.
  if (auto name = name_registered_twice(cases)) {
    std::fprintf(err, "error: case name '%.*s' is registered twice\n",
                 static_cast<int>(name->size()), name->data());
    return failure_status;
  }

  Options opts;
  Plan plan;
  try {
    opts = parse_options(args);
    if (opts.help) {
      // Text that never arrives is a failure, as for the report.
      FileSink usage(out, false);
      usage.write(usage_text(args.empty() ? std::string() : args[0]));
      usage.flush();
      return usage.error().empty() ? 0 : io_error(err, usage);
    }
    plan = select_cases(cases, opts);
  } catch (const OptionsError& e) {
    std::fprintf(err, "error: %s\n", e.what());
    return failure_status;
  }

  // The report has a stream of its own on `out`, so that a case that closes or replaces
  // the standard streams cannot take it away; what a case writes to `out` itself comes
  // before each report write.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> own_out(os::duplicate_stream(out),
                                                                &std::fclose);
  const ReportStreams streams{out, own_out ? own_out.get() : out, err};
  FileSink sink(streams.own, opts.format == Format::json, out);
  Palette palette;
  palette.enabled = colour_wanted(opts.color, opts.capture, is_terminal(out));
  std::unique_ptr<Reporter> reporter = make_reporter(opts, sink, palette);

  if (opts.list) {
    reporter->list(plan.cases, opts.format == Format::terse);
    sink.flush();
    return sink.error().empty() ? 0 : io_error(err, sink);
  }

  // Only the filters count: a shard that gets none of the selected cases is no error.
  if (opts.fail_if_no_tests && plan.cases.empty() && select_unsharded(cases, opts).empty()) {
    std::fprintf(err,
                 "error: the filters select none of the %zu tests, and --fail-if-no-tests (or %s) "
                 "makes that an error\n",
                 cases.size(), env::fail_if_no_tests);
    return failure_status;
  }

  const std::size_t threads = opts.test_threads.value_or(default_threads());
  // Isolated cases run in copies of this process made here, while it has one thread and
  // none of its signal handlers.
  std::optional<isolation::PrestartedWorkers> prestarted;
  if (opts.isolate) prestarted.emplace(std::min(threads, plan.cases.size()), cases, out, err);

  if (auto shard_status = protocol_path(shard_env::status_file)) {
    // Tells the caller this program understands sharding; a caller that gets no file
    // would take every shard for the whole program.
    try {
      write_protocol_file(*shard_status, "");
    } catch (const FileError& e) {
      std::fprintf(err, "error: cannot create the file named by %s: %s\n", shard_env::status_file,
                   e.what());
      return failure_status;
    }
  }

  // From here SIGINT, SIGTERM and SIGHUP (Ctrl+C and the like on Windows) interrupt the
  // run instead of ending the process with its cases' directories and tools left behind.
  try {
    os::catch_interrupt_signals();
  } catch (const os::Error& e) {
    std::fprintf(err, "error: %s\n", e.what());
    return failure_status;
  }

  RunFiles files{.opts = opts, .err = err};
  if (!files.open_log(sink) || !files.create_premature_exit_marker()) return failure_status;

  // A JUnit document for the caller's build system, beside whatever report was asked for.
  std::unique_ptr<Reporter> xml_reporter;
  std::unique_ptr<Reporter> tee;
  Reporter* run_reporter = reporter.get();
  if (files.xml_path) {
    xml_reporter = make_junit_reporter(opts, files.xml);
    tee = make_tee_reporter({reporter.get(), xml_reporter.get()});
    run_reporter = tee.get();
  }
  return run_armed(plan, opts, threads, *run_reporter, sink, files, streams);
}

void test_main(int argc, char** argv, std::span<const TestCase> cases) {
  prepare_report_streams();
  // As UTF-8 on every platform (on Windows from the wide command line, where argv would
  // lose what the ANSI code page cannot hold), so filters match names as written.
  std::vector<std::string> args;
  try {
    args.emplace_back(argc > 0 ? argv[0] : "");
    for (std::string& arg : os::command_line_arguments(argc, argv))
      args.push_back(std::move(arg));
  } catch (const os::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    std::exit(failure_status);
  }
  const int status = run_tests(args, cases, stdout, stderr);
  if (status != 0) {
    std::fflush(stdout);
    std::exit(status);
  }
}

}  // namespace harness
