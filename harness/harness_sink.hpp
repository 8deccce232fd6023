// The destinations of the harness entry's report: a C stream, and text kept in memory.
//
// Error model: as every ReportSink (reporter.hpp): a write that fails is remembered, not
// thrown, and the entry turns it into status 101. Each sink is used by one thread at a
// time.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "harness/reporter.hpp"

namespace harness {

/// A report written to a C stream (borrowed; closed only by close()), with the first write
/// error remembered. Every write is bracketed against a crash report (crash.hpp). Writes
/// block as the stream does.
class FileSink : public ReportSink {
 public:
  /// `flush_each_write`: nothing stays in the stream's buffer between writes, so a crash
  /// report can follow the last event at once (the json form). `shared`: another stream
  /// on the same file, flushed before each write so that what others wrote there comes
  /// first.
  FileSink(std::FILE* file, bool flush_each_write, std::FILE* shared = nullptr)
      : file_(file), shared_(shared != file ? shared : nullptr), flush_each_(flush_each_write) {}
  void write(std::string_view text) override;
  void flush() override;
  /// Flushes and closes the stream (a full device may only say so now); the sink takes
  /// no writes afterwards.
  void close();
  /// The first write error, as its debug form; empty when every write succeeded.
  const std::string& error() const { return error_text_; }
  bool failed() const override { return !error_text_.empty(); }

 private:
  void note_error();
  std::FILE* file_;
  std::FILE* shared_;
  bool flush_each_;
  bool error_ = false;
  std::string error_text_;
};

/// A report kept in memory, to be written to a file when the run has ended. Never fails
/// (but throws std::bad_alloc).
class MemorySink : public ReportSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  void flush() override {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace harness
