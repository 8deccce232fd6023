#include "harness/harness.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "capture.hpp"
#include "crash.hpp"
#include "harness/options.hpp"
#include "harness/reporter.hpp"
#include "harness/runner.hpp"
#include "harness/terminal.hpp"
#include "isolation.hpp"
#include "os/console.hpp"
#include "os/error.hpp"
#include "os/file.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"

namespace harness {
namespace {

/// The report's destination: a C stream, with the first write error remembered. Every
/// write is bracketed against a crash report (crash.hpp).
class FileSink : public ReportSink {
 public:
  /// `flush_each_write`: nothing stays in the stream's buffer between writes, so a crash
  /// report can follow the last event at once (the json form). `shared`: another stream
  /// on the same file, flushed before each write so that what others wrote there comes
  /// first.
  FileSink(std::FILE* file, bool flush_each_write, std::FILE* shared = nullptr)
      : file_(file), shared_(shared != file ? shared : nullptr), flush_each_(flush_each_write) {}
  void write(std::string_view text) override {
    if (error_ || text.empty()) return;
    const crash::WriteGate gate;
    if (shared_ != nullptr) std::fflush(shared_);
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      note_error();
      return;
    }
    if (flush_each_ && std::fflush(file_) != 0) note_error();
  }
  void flush() override {
    if (error_) return;
    const crash::WriteGate gate;
    errno = 0;
    if (std::fflush(file_) != 0) note_error();
  }
  /// Flushes and closes the stream (a full device may only say so now); the sink takes
  /// no writes afterwards.
  void close() {
    const crash::WriteGate gate;
    errno = 0;
    const bool flushed = error_ || std::fflush(file_) == 0;
    if (!flushed) note_error();
    errno = 0;
    if (std::fclose(file_) != 0 && !error_) note_error();
    error_ = true;
  }
  /// The first write error, as its debug form; empty when every write succeeded.
  const std::string& error() const { return error_text_; }
  bool failed() const override { return !error_text_.empty(); }

 private:
  void note_error() {
    error_ = true;
    error_text_ = os::debug_error(
        os::native_error_code(std::error_code(errno != 0 ? errno : EIO, std::generic_category())));
  }
  std::FILE* file_;
  std::FILE* shared_;
  bool flush_each_;
  bool error_ = false;
  std::string error_text_;
};

std::size_t default_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

/// A report kept in memory, to be written to a file when the run has ended.
class StringSink : public ReportSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// The value of a protocol variable that names a file; absent when unset or empty.
std::optional<std::string> protocol_path(const char* variable) {
  auto v = process_env(variable);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

/// Writes `text` to a file a caller named in a protocol variable: a regular file, created
/// or emptied, or a device such as /dev/null; a FIFO, a socket or a directory is refused
/// at once instead of being waited on. Returns the error, empty when all went well.
std::string write_protocol_file(const std::string& path, std::string_view text) {
  std::FILE* stream = nullptr;
  try {
    stream = os::open_output_file(path);
  } catch (const os::Error& e) {
    return e.what();
  }
  FileSink file(stream, false);
  file.write(text);
  file.close();
  return file.error().empty() ? std::string() : "write " + path + ": " + file.error();
}

/// Where a report file for `path` is written before it is renamed into place, so that
/// two runs naming one file never mix their lines in it: a new name beside it, with this
/// process's id. Nothing when `path` is a device (such as /dev/null) or anything else but
/// a regular file, which is written as it is.
std::optional<std::string> staging_path(const std::string& path) {
  try {
    const std::optional<os::EntryKind> kind = os::entry_kind(path);
    if (kind && *kind != os::EntryKind::file) return std::nullopt;
  } catch (const os::Error&) {
    return std::nullopt;
  }
  return path + "." + std::to_string(os::process_id()) + ".new";
}

/// Puts the report written at `staging` in place at `path`; returns the error, empty when
/// all went well. A report that failed is not put in place, and its staging file goes.
std::string put_in_place(const std::string& staging, const std::string& path, bool written) {
  try {
    if (written) {
      os::replace_file(staging, path);
      return {};
    }
    os::remove_regular_file(staging);
  } catch (const os::Error& e) {
    return e.what();
  }
  return {};
}

/// As write_protocol_file, through a staging file where `path` is a regular file.
std::string write_report_file(const std::string& path, std::string_view text) {
  const std::optional<std::string> staging = staging_path(path);
  if (!staging) return write_protocol_file(path, text);
  const std::string error = write_protocol_file(*staging, text);
  const std::string placed = put_in_place(*staging, path, error.empty());
  return error.empty() ? placed : error;
}

/// Whether the premature-exit marker may be written at `path`: nothing is there, or a
/// regular file itself, not through a link: the only kind the marker may be, since the
/// run removes it again. Removing a device, or a link whose target the run had emptied,
/// would destroy what is not the run's.
bool may_hold_marker(const std::string& path) {
  try {
    const std::optional<os::EntryKind> kind = os::entry_kind(path);
    return !kind || *kind == os::EntryKind::file;
  } catch (const os::Error&) {
    return false;
  }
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
  std::FILE* const report_out = own_out ? own_out.get() : out;
  FileSink sink(report_out, opts.format == Format::json, out);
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
    const std::string error = write_protocol_file(*shard_status, "");
    if (!error.empty()) {
      std::fprintf(err, "error: cannot create the file named by %s: %s\n", shard_env::status_file,
                   error.c_str());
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

  std::optional<FileSink> logfile;
  std::optional<std::string> log_staging;
  if (opts.logfile) {
    constexpr std::string_view warning = "warning: `--logfile` is deprecated";
    if (opts.format == Format::json || opts.format == Format::junit) {
      // Standard output holds one document in these formats; the warning must not break it.
      std::fwrite(warning.data(), 1, warning.size(), err);
      std::fputc('\n', err);
    } else {
      sink.write(warning);
    }
    // A regular file or a device such as /dev/null; a FIFO or a socket is refused at once
    // rather than waited on. Every line is flushed, so a full device fails the run.
    try {
      log_staging = staging_path(*opts.logfile);
      logfile.emplace(os::open_output_file(log_staging.value_or(*opts.logfile)), true);
    } catch (const os::Error& e) {
      std::fprintf(err, "error: cannot create the log file %s: %s\n", opts.logfile->c_str(),
                   e.what());
      return failure_status;
    }
  }

  // Created before the first case runs and removed only below, once the run has ended by
  // itself: a process that ends half-way leaves it behind for its caller to see.
  const auto premature_exit = protocol_path(protocol_env::premature_exit_file);
  if (premature_exit) {
    std::string error;
    if (!may_hold_marker(*premature_exit)) {
      error = *premature_exit + " is not a regular file";
    } else {
      error = write_protocol_file(*premature_exit, "");
    }
    if (!error.empty()) {
      std::fprintf(err, "error: cannot create the file named by %s: %s\n",
                   protocol_env::premature_exit_file, error.c_str());
      if (logfile) logfile->close();
      if (log_staging) put_in_place(*log_staging, *opts.logfile, false);
      return failure_status;
    }
  }

  // A JUnit document for the caller's build system, beside whatever report was asked for.
  const auto xml_path = protocol_path(protocol_env::xml_output_file);
  StringSink xml_sink;
  std::unique_ptr<Reporter> xml_reporter;
  std::unique_ptr<Reporter> tee;
  Reporter* run_reporter = reporter.get();
  if (xml_path) {
    xml_reporter = make_junit_reporter(opts, xml_sink);
    tee = make_tee_reporter({reporter.get(), xml_reporter.get()});
    run_reporter = tee.get();
  }

  // The steps after the report: the log, the JUnit file, the premature-exit marker.
  auto finish = [&](const RunSummary& summary) {
    int status = summary.success() ? 0 : failure_status;
    if (logfile) {
      logfile->close();
      if (!logfile->error().empty()) status = io_error(err, *logfile);
      const std::string error =
          log_staging ? put_in_place(*log_staging, *opts.logfile, logfile->error().empty()) : "";
      if (!error.empty()) {
        std::fprintf(err, "error: cannot write the log file %s: %s\n", opts.logfile->c_str(),
                     error.c_str());
        status = failure_status;
      }
    }
    if (xml_path) {
      const std::string error = write_report_file(*xml_path, xml_sink.text());
      if (!error.empty()) {
        std::fprintf(err, "error: cannot write the JUnit report named by %s: %s\n",
                     protocol_env::xml_output_file, error.c_str());
        status = failure_status;
      }
    }
    if (!sink.error().empty()) status = io_error(err, sink);
    // An interrupted run did not end by itself: the marker stays for the caller to see. An
    // interrupt that came while the report was being written counts as well.
    const std::optional<int> interrupted =
        summary.interrupted ? summary.interrupted : os::stop_requested();
    if (interrupted) return interrupted_status(*interrupted);
    // Removed only while it is still a plain file: whatever took its place is not the run's.
    if (premature_exit) {
      try {
        os::remove_regular_file(*premature_exit);
      } catch (const os::Error&) {
        // A marker that cannot be looked at or removed stays; the run itself is over.
      }
    }
    return status;
  };

  RunSummary summary;
  {
    CaptureInstaller capture;
    // From here until the report is written, a crash still ends the run with a report.
    crash::RunSetup setup;
    setup.cases = plan.cases;
    setup.workers = std::max<std::size_t>(1, std::min(threads, plan.cases.size()));
    setup.filtered_out = plan.filtered_out;
    setup.opts = &opts;
    setup.out = report_out;
    setup.err = err;
    setup.xml_path = xml_path;
    const crash::Guard crash_guard(setup);
    summary = execute(plan, opts, *run_reporter, sink, threads, logfile ? &*logfile : nullptr);
    if (summary.abandoned) {
      // A case that timed out still holds its thread, which can be neither stopped nor
      // joined. The report is whole; the process ends here, without unwinding, so nothing
      // the thread may still use (the capture, the case tables) is torn down under it.
      const int status = finish(summary);
      // Children the hung case started (its tool runs) go too, and are gone before the
      // run ends, so none outlives it; a serving child gets its grace to clean up.
      os::end_running_processes_and_wait(os::end_grace + std::chrono::seconds(1));
      std::fflush(report_out);
      std::fflush(out);
      std::fflush(err);
      std::_Exit(status);
    }
  }
  return finish(summary);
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
