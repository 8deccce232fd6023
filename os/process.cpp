// run_process: a child on three pipes, its two outputs read to end-of-file, the time-out
// rule and the result, written once for every platform. The process module's other parts:
// process_environment.cpp (what a child starts with), process_capture.cpp (reading an
// output into memory), process_registry.cpp (the children that are running),
// process_serving.cpp (a child that serves while it runs); each platform supplies only the
// primitives of process_platform.hpp.
#include "os/process.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "os/error.hpp"
#include "process_parts.hpp"
#include "process_platform.hpp"
#include "reader_gate.hpp"

namespace os {

std::string ProcessResult::describe_end() const {
  if (exit_code) return "code " + std::to_string(*exit_code);
  return "signal " + std::to_string(signal);
}

ProcessResult run_process(const Command& cmd) {
  const Launch launch(cmd.program, cmd.args, cmd.env);
  platform::Pipe in = platform::make_pipe(false);
  platform::Pipe out = platform::make_pipe(true);
  platform::Pipe err = platform::make_pipe(true);
  platform::ChildPtr child = platform::start_child(
      launch, {in.read.get(), out.write.get(), err.write.get()}, platform::Tree::own);

  // Our copies of the child's ends must go, or the readers would never see end-of-file;
  // closing the write end of standard input gives the child end-of-file at once.
  in.read.reset();
  out.write.reset();
  err.write.reset();
  in.write.reset();

  ProcessResult result;
  ReaderGate gate;
  // Declared before the readers, so they are joined before the child leaves the registry.
  std::optional<Registered> registered;
  std::optional<OutputReader> out_reader;
  std::optional<OutputReader> err_reader;
  try {
    // Until the run is over, end_running_processes() can end this child's tree.
    registered.emplace(child);
    out_reader.emplace(out.read.get(), result.out, gate);
    err_reader.emplace(err.read.get(), result.err, gate);
  } catch (const std::system_error& e) {
    // A reader thread could not be started. Nothing may be left running or unreaped; a
    // started reader ends with the tree.
    platform::end_tree(*child);
    platform::wait(*child);
    throw CaptureError("start a reader thread", native_error_code(e.code()));
  } catch (...) {
    platform::end_tree(*child);
    platform::wait(*child);
    throw;
  }

  try {
    if (!cmd.timeout) {
      platform::wait(*child);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + *cmd.timeout;
      if (!platform::wait_until(*child, deadline)) {
        // The whole tree goes, so no grandchild is left holding the pipes.
        platform::end_tree(*child);
        result.timed_out = true;
        platform::wait(*child);
      } else if (!gate.wait_until(deadline)) {
        // The child ended in time but something it started still holds the pipes: the
        // time-out bounds the whole run, so the rest of its tree goes too. The child is
        // not reaped before the run is over, so its group id cannot have been reused.
        platform::end_tree(*child);
        result.timed_out = true;
      }
    }
    const platform::Ending ending = platform::ending(*child);
    result.exit_code = ending.exit_code;
    result.signal = ending.signal;
  } catch (...) {
    // Waiting failed: the tree goes, so the readers reach end-of-file and can be joined.
    platform::end_tree(*child);
    throw;
  }
  out_reader->join();
  err_reader->join();
  return result;
}

}  // namespace os
