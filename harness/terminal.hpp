// Console facts the report depends on.
//
// Error model: nothing here fails: a stream or signal that cannot be asked or changed is left
// as it is (prepare_report_streams() swallows the os::Error); colour_wanted() throws only what
// `env` throws.
#pragma once

#include <cstdio>

#include "harness/options.hpp"

namespace harness {

/// Whether `stream` is a console (terminal) rather than a file or pipe.
bool is_terminal(std::FILE* stream) noexcept;

/// Whether the result words are coloured: always or never as `mode` says; under
/// ColorMode::automatic only on a console (`terminal`), while output is captured, and
/// while the environment variable NO_COLOR is unset or empty. Pure apart from `env`.
bool colour_wanted(ColorMode mode, bool capture, bool terminal, const EnvLookup& env = process_env);

/// Makes writing to a closed pipe an error result instead of a fatal signal, so a report
/// that cannot be written is reported as such, and lets standard output and error pass
/// their bytes unchanged (no "\r\n" for "\n" on Windows). Called once at program start,
/// also by child roles whose output is compared byte for byte.
void prepare_report_streams() noexcept;

}  // namespace harness
