// Capturing a child's output: the memory a capture grows into (a string, then the
// platform's memory file), and the thread that reads one output pipe into it. Part of the
// process module (os/process.hpp); run_process starts two of these readers per run.
#include <algorithm>
#include <bit>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>

#include "os/error.hpp"
#include "os/process.hpp"
#include "process_parts.hpp"
#include "process_platform.hpp"
#include "reader_gate.hpp"

namespace os {
namespace {

/// From this size on a capture's buffer is advised for huge pages and may take the
/// platform's reservation.
constexpr std::size_t large_capture = std::size_t{16} << 20;

/// From this size on a capture moves into the platform's memory file where there is one:
/// past one pipe's worth, where the file's set-up (a few system calls) is already small
/// beside copying the bytes.
constexpr std::size_t file_capture = std::size_t{1} << 20;

/// Makes room for `more` bytes after the contents of `sink`, growing as capture_capacity
/// says: doubling keeps the copying linear in the output's size, and the platform's
/// reservation spares a large capture all further copies. Nothing of the spare capacity
/// is written before the data itself.
void make_room(std::string& sink, std::size_t more) {
  if (sink.capacity() - sink.size() >= more) return;
  const std::size_t needed = sink.size() + more;
  const std::size_t next =
      capture_capacity(sink.capacity(), needed, platform::capture_reservation());
  // A new buffer, advised before anything is copied into it, so the advice covers every
  // page of it. Doubled, its size is a power of two: the memory touched at the peak (the
  // old buffer and its copy in the new one) is then the output's size rounded up to a
  // power of two, whatever sizes the reads happened to return. Reserved, only what is
  // written is ever touched.
  std::string bigger;
  try {
    bigger.reserve(next);
  } catch (const std::bad_alloc&) {
    // Where memory is committed when it is allocated (strict overcommit), the
    // reservation may be declined; doubling serves there.
    const std::size_t doubled = capture_capacity(sink.capacity(), needed, 0);
    if (doubled == next) throw;
    bigger.reserve(doubled);
  }
  if (bigger.capacity() >= large_capture)
    platform::advise_large_buffer(bigger.data(), bigger.capacity());
  bigger.append(sink);
  sink.swap(bigger);
}

/// Reads `pipe` to end-of-file and keeps nothing, so the writer is never left blocked on
/// a full pipe. Needs no memory beyond its small buffer on the stack; a read error ends it.
void drain(NativeHandle pipe) noexcept {
  char scrap[4096];
  try {
    while (platform::read_some(pipe, scrap, sizeof scrap) != 0) {
    }
  } catch (const Error&) {
  }
}

/// Where a capture's bytes go: a string that grows as make_room() says, and past
/// file_capture the platform's memory file where there is one.
class CaptureSink {
 public:
  void append(const char* data, std::size_t n) {
    if (!file_ && text_.size() + n > file_capture) {
      file_ = platform::create_capture_file();
      if (file_) {
        write(text_);
        std::string().swap(text_);
      }
    }
    if (file_) {
      write(std::string_view(data, n));
    } else {
      make_room(text_, n);
      text_.append(data, n);
    }
  }

  /// Everything appended. Throws os::CaptureError when a memory file cannot be mapped.
  Bytes finish() {
    if (!file_) return Bytes(std::move(text_));
    try {
      return platform::map_capture_file(std::move(file_), in_file_);
    } catch (const Error& e) {
      throw CaptureError("map a captured output", e.code());
    }
  }

 private:
  void write(std::string_view bytes) {
    if (bytes.size() > platform::capture_file_limit() - in_file_) {
      throw CaptureError("capture the output of a child process (more than half of memory)",
                         native_error_code(std::make_error_code(std::errc::not_enough_memory)));
    }
    try {
      write_all(file_, bytes, "");
    } catch (const Error& e) {
      // Memory (or its accounting) ran out: a failure of the capture, not of the stream.
      throw CaptureError("write a captured output to memory", e.code());
    }
    in_file_ += bytes.size();
  }

  std::string text_;
  UniqueHandle file_;
  std::size_t in_file_ = 0;
};

/// Reads `pipe` to end-of-file into `sink`. A read error ends the stream and drops what
/// was read, so the stream counts as empty. Any other failure (running out of memory)
/// frees what was read, drains the rest of the stream and is thrown.
void read_all(NativeHandle pipe, Bytes& sink) {
  // One pipe buffer's worth per read (the output pipes ask for 1 MiB).
  constexpr std::size_t chunk = std::size_t{1} << 20;
  try {
    CaptureSink capture;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    for (;;) {
      std::size_t n = 0;
      try {
        n = platform::read_some(pipe, buffer.get(), chunk);
      } catch (const Error&) {
        sink.clear();
        return;
      }
      if (n == 0) break;
      capture.append(buffer.get(), n);
    }
    sink = capture.finish();
  } catch (...) {
    // The memory went back with the sink: the caller needs some to report the failure.
    sink.clear();
    drain(pipe);
    throw;
  }
}

/// The os::Error for a reader that ended by `failure`; the failure itself when it is one.
std::exception_ptr as_capture_error(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error&) {
    return failure;
  } catch (const std::bad_alloc&) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process (out of memory)",
                     native_error_code(std::make_error_code(std::errc::not_enough_memory))));
  } catch (const std::length_error&) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process (too large)",
                     native_error_code(std::make_error_code(std::errc::not_enough_memory))));
  } catch (const std::exception& e) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process (" + std::string(e.what()) + ")",
                     native_error_code(std::make_error_code(std::errc::io_error))));
  } catch (...) {
    return std::make_exception_ptr(
        CaptureError("capture the output of a child process",
                     native_error_code(std::make_error_code(std::errc::io_error))));
  }
}

}  // namespace

std::size_t capture_capacity(std::size_t capacity, std::size_t needed,
                             std::size_t reservation) noexcept {
  const std::size_t doubled = std::bit_ceil(std::max(capacity * 2, needed));
  return doubled > large_capture && reservation > doubled ? reservation : doubled;
}

OutputReader::OutputReader(NativeHandle pipe, Bytes& sink, ReaderGate& gate)
    : thread_([this, pipe, &sink, &gate] {
        try {
          read_all(pipe, sink);
        } catch (...) {
          failure_ = std::current_exception();
        }
        gate.done();
      }) {}

OutputReader::~OutputReader() {
  if (thread_.joinable()) thread_.join();
}

void OutputReader::join() {
  thread_.join();
  if (failure_) std::rethrow_exception(as_capture_error(failure_));
}

}  // namespace os
