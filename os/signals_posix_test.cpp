// Signals turned into errors and stop requests: child roles of this program raise them
// and report what they saw through their exit codes.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "harness/check.hpp"
#include "harness/registry.hpp"
#include "os/error.hpp"
#include "os/process.hpp"
#include "os/self.hpp"
#include "os/signals.hpp"

namespace {

constexpr const char* signal_variable = "QH_SIGNAL_TEST_NUMBER";

// Raises SIGPIPE and SIGXFSZ after report_write_signals_as_errors(), then writes to a
// pipe whose reading end is closed: ends with the errno of that write.
int role_write_signals(int, char**) {
  os::report_write_signals_as_errors();
  ::raise(SIGPIPE);
  ::raise(SIGXFSZ);
  int ends[2];
  if (::pipe(ends) != 0) return 100;
  ::close(ends[0]);
  if (::write(ends[1], "x", 1) >= 0) return 101;
  return errno;
}

// Raises the signal named by the variable once after catch_stop_signals() (with
// QH_SIGNAL_TEST_INTERRUPTS, catch_interrupt_signals()) and ends with its number as
// recorded. QH_SIGNAL_TEST_AGAIN raises a second one first: "now" the same signal at once,
// "later" the same 0.2 s later, "other" SIGINT at once (SIGHUP when the first is SIGINT).
// A second signal "at once" that this process could only raise 50 ms or more after the
// first (a loaded machine) is not raised; the role then ends with too_slow.
constexpr int too_slow = 102;
int role_stop_signal(int, char**) {
  if (std::getenv("QH_SIGNAL_TEST_INTERRUPTS") != nullptr) {
    os::catch_interrupt_signals();
  } else {
    os::catch_stop_signals();
  }
  const int number = std::atoi(std::getenv(signal_variable));
  if (os::stop_requested()) return 100;
  const auto first = std::chrono::steady_clock::now();
  ::raise(number);
  const std::optional<int> seen = os::stop_requested();
  if (!seen) return 101;
  const char* again = std::getenv("QH_SIGNAL_TEST_AGAIN");
  if (again == nullptr) return *seen;
  const std::string when = again;
  if (when == "later") {
    ::usleep(200'000);
  } else if (std::chrono::steady_clock::now() - first >= std::chrono::milliseconds(50)) {
    return too_slow;
  }
  ::raise(when == "other" ? (number == SIGINT ? SIGHUP : SIGINT) : number);
  return *seen;
}

const harness::ChildRole write_role("signals_write", role_write_signals);
const harness::ChildRole stop_role("signals_stop", role_stop_signal);

os::ProcessResult run_role(const char* role, std::vector<std::pair<std::string, std::string>> env) {
  os::Command command = harness::child_role_command(role);
  for (auto& [name, value] : env) {
    command.set_env(name, value);
  }
  try {
    // A try that came too slow for "at once" is made again.
    for (int attempt = 1;; ++attempt) {
      os::ProcessResult result = os::run_process(command);
      if (result.exit_code != std::optional<std::int32_t>(too_slow) || attempt == 5) return result;
    }
  } catch (const os::Error& error) {
    harness::fail(std::string("failed to run role ") + role + ": " + error.debug());
  }
}

void write_signals_become_errors() {
  const os::ProcessResult result = run_role("signals_write", {});
  harness::check_eq(result.signal, 0, "not ended by a signal");
  harness::check_eq(result.exit_code, std::optional<std::int32_t>(EPIPE), "the write says EPIPE");
}

void stop_signals_are_recorded() {
  for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGALRM}) {
    const std::string label = "signal " + std::to_string(number);
    const os::ProcessResult once =
        run_role("signals_stop", {{signal_variable, std::to_string(number)}});
    harness::check_eq(once.exit_code, std::optional<std::int32_t>(number), label + ": " + once.err);
    if (number == SIGPIPE) continue;  // stays caught: every write repeats it
    const os::ProcessResult later =
        run_role("signals_stop",
                 {{signal_variable, std::to_string(number)}, {"QH_SIGNAL_TEST_AGAIN", "later"}});
    harness::check_eq(later.signal, number, label + ": a second one ends the process");
    // The same request twice at once, as `timeout` sends it (to the program, then to its
    // group), is one request.
    const os::ProcessResult now =
        run_role("signals_stop",
                 {{signal_variable, std::to_string(number)}, {"QH_SIGNAL_TEST_AGAIN", "now"}});
    harness::check_eq(now.exit_code, std::optional<std::int32_t>(number),
                      label + ": a repeat at once is the same request");
  }
}

// The interrupts alone: after the first, another one ends the process, unless it is a
// repeat of the first at once.
void interrupt_signals_are_recorded() {
  struct Row {
    int number;
    const char* again;
    int exit_code;  // -1: ended by a signal
    int signal;
  };
  const Row table[] = {
      {SIGINT, nullptr, SIGINT, 0},    {SIGTERM, "now", SIGTERM, 0},
      {SIGHUP, "now", SIGHUP, 0},      {SIGINT, "later", -1, SIGINT},
      {SIGTERM, "later", -1, SIGTERM}, {SIGTERM, "other", -1, SIGINT},
      {SIGINT, "other", -1, SIGHUP},
  };
  for (const Row& row : table) {
    const std::string label = "signal " + std::to_string(row.number) + " then " +
                              (row.again == nullptr ? "nothing" : row.again);
    std::vector<std::pair<std::string, std::string>> env{
        {signal_variable, std::to_string(row.number)}, {"QH_SIGNAL_TEST_INTERRUPTS", "1"}};
    if (row.again != nullptr) env.emplace_back("QH_SIGNAL_TEST_AGAIN", row.again);
    const os::ProcessResult r = run_role("signals_stop", env);
    harness::check_eq(r.signal, row.signal, label);
    if (row.exit_code >= 0) {
      harness::check_eq(r.exit_code, std::optional<std::int32_t>(row.exit_code), label);
    }
  }
}

const harness::Registration tests{
    harness::test("os::signals::write_signals_become_errors", write_signals_become_errors),
    harness::test("os::signals::stop_signals_are_recorded", stop_signals_are_recorded),
    harness::test("os::signals::interrupt_signals_are_recorded", interrupt_signals_are_recorded),
};

}  // namespace
