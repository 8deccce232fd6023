// The harness entry: selects, runs and reports a fixed list of cases.
//
// Error model: a rejected command line, a failed case or an unwritable report make the
// entry return (or exit with) status 101, and a run that a signal interrupted 128 + the
// signal's number; the messages are printed by the harness itself. Case code reports
// failures by throwing harness::Failure (see check.hpp).
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "harness/test_case.hpp"

namespace harness {

/// Runs `cases` (in the order given) as the command line `args` asks (args[0] is the
/// program's name) and writes the report to `out` and errors to `err`. Returns 0,
/// failure_status, or 128 + n for a run that signal n interrupted (os/signals.hpp).
/// Blocks until every selected case has ended; runs cases on worker threads it owns. Installs the
/// output capture on std::cout, std::cerr and std::clog for the duration of the run, so only one
/// run may be active at a time. Does not return when a case crashes the process or, under
/// --case-timeout, is still running when its time passes: the report is completed and the process
/// ends with failure_status.
int run_tests(const std::vector<std::string>& args, std::span<const TestCase> cases, std::FILE* out,
              std::FILE* err);

/// The program entry for a fixed list of cases: runs them with the process's command
/// line (main's `argc` and `argv`; on Windows read as UTF-8 from the wide command line)
/// on the process's standard output and error. Returns when every selected case
/// passed; otherwise ends the process with run_tests's status.
void test_main(int argc, char** argv, std::span<const TestCase> cases);

}  // namespace harness
