// The option table: one row per option of the harness's command line, saying how it is
// written, which environment variable stands in for it, its lines of the usage text, and
// how it sets its field of Options. Parsing (options.cpp), the usage text and the fuzz
// target (through parse_options) read it; a new option is a new row.
//
// Error model: as options.hpp: a setter throws OptionsError with the exact message for a
// value it refuses. The table is constant data, read by any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "harness/options.hpp"

namespace harness::option_table {

/// What an option takes.
enum class Arg { none, text, number };

/// When an option's environment variable is read: always; only while experimental options
/// are enabled (-Z unstable-options); or, for -Z itself, as the condition the option is
/// accepted under (the variable must be set to anything but "0").
enum class EnvRead { always, experimental, permits };

/// When a row is applied. The stages come in this order, each going over the table in
/// order; an option's setter sees what the rows of earlier stages have set.
enum class Stage {
  help,      ///< -h / --help: once set, nothing else is applied or checked
  unlock,    ///< -Z: decides whether experimental options and variables count
  defaults,  ///< options that others given with them override (--bench, then --test wins)
  normal,
};

/// The value an option has in a run, as its setter receives it.
struct Setting {
  /// Given on the command line, rather than standing in from its environment variable.
  bool given = false;
  /// The argument of a text option.
  std::string_view text{};
  /// The argument of a number option, already within the row's range.
  std::uint64_t number = 0;
};

/// Sets the option's field of `opts` from `setting`; throws OptionsError for a value it
/// refuses. Called once per occurrence (repeatable options) or once, when the option is
/// given or its variable stands in for it.
using Setter = void (*)(Options& opts, const Setting& setting);

/// One option.
struct Row {
  std::string_view long_name{};  ///< empty for a short-only option
  char short_name = 0;           ///< 0 for a long-only option
  Arg arg = Arg::none;
  std::string_view arg_name{};  ///< the argument as the usage text shows it
  bool repeatable = false;
  /// Accepted only after -Z unstable-options.
  bool experimental = false;
  Stage stage = Stage::normal;
  /// The variable read when the option is not given (nullptr for none): a number for a
  /// number option, anything but "0" turning a flag on; see EnvRead.
  const char* env = nullptr;
  EnvRead env_read = EnvRead::always;
  /// What the usage text's environment list says of `env`.
  std::string_view env_help{};
  /// The range of a number option.
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  /// How a rejected value of `env` is described: "should be {env_expectation}".
  std::string_view env_expectation{};
  /// The option's help in the usage text, one entry a line; empty for an option the usage
  /// text does not show.
  std::string_view help{};
  Setter set = nullptr;
};

/// The rows, in the order of the usage text.
std::span<const Row> rows();

/// A variable the harness reads that stands for no option, as the usage text lists it
/// after those of the options.
struct Variable {
  std::string_view name{};
  std::string_view help{};
};

/// Those variables, in the order of the usage text.
std::span<const Variable> other_variables();

/// The paragraphs of the usage text after the option list.
std::string_view help_paragraphs();

}  // namespace harness::option_table
