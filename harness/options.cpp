#include "harness/options.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "options_table.hpp"
#include "os/number.hpp"
#include "os/process.hpp"

namespace harness {
namespace {

using option_table::Arg;
using option_table::EnvRead;
using option_table::Row;
using option_table::Setting;
using option_table::Stage;

/// One option as found on the command line.
struct Given {
  const Row* row;
  std::optional<std::string> value;
};

const Row* find_long(std::string_view name) {
  for (const Row& row : option_table::rows()) {
    if (!row.long_name.empty() && row.long_name == name) return &row;
  }
  return nullptr;
}

const Row* find_short(char c) {
  for (const Row& row : option_table::rows()) {
    if (row.short_name != 0 && row.short_name == c) return &row;
  }
  return nullptr;
}

/// The option's name as messages give it: its long name, or its letter.
std::string name_of(const Row& row) {
  return row.long_name.empty() ? std::string(1, row.short_name) : std::string(row.long_name);
}

/// Parses a number of the harness's options: decimal digits, after an optional '+', from 0
/// to `max`. `error` says what is wrong with any other text.
template <class T>
std::optional<T> parse_number(std::string_view text, T max, std::string& error) {
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (std::optional<T> value = os::parse_decimal(digits, T{0}, max)) return value;
  if (text.empty()) {
    error = "cannot parse a number from empty text";
  } else if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    error = "invalid digit found in text";
  } else {
    error = "number too large to fit in the target type";
  }
  return std::nullopt;
}

/// Times in milliseconds are compared with run times measured by the steady clock, so
/// they must fit its duration (about 292 years in nanoseconds); a larger one would wrap
/// around in the comparison and fail every case.
constexpr std::uint64_t max_milliseconds =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::duration::max())
                                   .count());

TimeLimits parse_time_limits(const char* variable, const std::string& value) {
  const auto comma = value.find(',');
  std::string error;
  if (comma != std::string::npos) {
    auto warn = parse_number(std::string_view(value).substr(0, comma), max_milliseconds, error);
    auto critical =
        parse_number(std::string_view(value).substr(comma + 1), max_milliseconds, error);
    if (warn && critical && *warn <= *critical) {
      return {std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*warn)),
              std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(*critical))};
    }
  }
  throw OptionsError(std::string(variable) + " is `" + value +
                     "`, should be two times in milliseconds, warning then critical, as in "
                     "`500,1000`");
}

/// The options of the command line in the order given; the words that are not options go
/// to `filters`. Throws OptionsError for an unknown option, a missing or unwanted
/// argument, and an option given twice that may be given once.
std::vector<Given> read_words(const std::vector<std::string>& args,
                              std::vector<std::string>& filters) {
  std::vector<Given> given;
  auto record = [&](const Row* row, const std::string& shown, std::optional<std::string> value) {
    if (!row->repeatable) {
      for (const Given& g : given) {
        if (g.row == row) throw OptionsError("Option '" + shown + "' given more than once");
      }
    }
    given.push_back({row, std::move(value)});
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      for (++i; i < args.size(); ++i)
        filters.push_back(args[i]);
      break;
    }
    if (word.size() > 2 && word.starts_with("--")) {
      const auto eq = word.find('=');
      const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Row* row = find_long(name);
      if (!row) throw OptionsError("Unrecognized option: '" + name + "'");
      std::optional<std::string> value;
      if (eq != std::string::npos) {
        if (row->arg == Arg::none) {
          throw OptionsError("Option '" + name + "' does not take an argument");
        }
        value = word.substr(eq + 1);
      } else if (row->arg != Arg::none) {
        if (i + 1 >= args.size()) throw OptionsError("Argument to option '" + name + "' missing");
        value = args[++i];
      }
      record(row, name, std::move(value));
      continue;
    }
    if (word.size() > 1 && word[0] == '-') {
      // Short options may be grouped ("-hq"); one that takes an argument ends the group
      // and uses the rest of the word, or else the next word.
      for (std::size_t j = 1; j < word.size(); ++j) {
        const Row* row = find_short(word[j]);
        const std::string shown(1, word[j]);
        if (!row) throw OptionsError("Unrecognized option: '" + shown + "'");
        if (row->arg == Arg::none) {
          record(row, shown, std::nullopt);
          continue;
        }
        std::optional<std::string> value;
        if (j + 1 < word.size()) {
          value = word.substr(j + 1);
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          throw OptionsError("Argument to option '" + shown + "' missing");
        }
        record(row, shown, std::move(value));
        break;
      }
      continue;
    }
    filters.push_back(word);
  }
  return given;
}

/// The argument of a number option given on the command line, in the row's range.
std::uint64_t given_number(const Row& row, const std::string& text) {
  const std::string option = "--" + std::string(row.long_name);
  std::string error;
  const auto n = parse_number(text, row.max, error);
  if (n && *n < row.min) throw OptionsError("argument for " + option + " must not be 0");
  if (!n) {
    throw OptionsError("argument for " + option + " must be a number" +
                       (row.min > 0 ? " > 0" : "") + " (error: " + error + ")");
  }
  return *n;
}

/// Applies `row`: its setter once for each time it is given, or, when it is not, once for
/// its environment variable where that stands in for it.
void apply(const Row& row, const std::vector<Given>& given, const EnvLookup& env, Options& opts) {
  bool found = false;
  for (const Given& g : given) {
    if (g.row != &row) continue;
    found = true;
    Setting setting{.given = true};
    if (row.env_read == EnvRead::permits) {
      const auto allowed = env(row.env);
      if (!allowed || *allowed == "0") {
        throw OptionsError("the option `" + name_of(row) +
                           "` is only accepted while the environment variable " + row.env +
                           " is set to 1");
      }
    }
    if (row.arg == Arg::text) setting.text = *g.value;
    if (row.arg == Arg::number) setting.number = given_number(row, *g.value);
    row.set(opts, setting);
  }
  const bool env_counts =
      row.env_read == EnvRead::always || (row.env_read == EnvRead::experimental && opts.unstable);
  if (found || row.env == nullptr || !env_counts) return;
  const std::optional<std::string> value = env(row.env);
  if (!value) return;
  if (row.arg == Arg::none) {
    // A flag: its variable set to anything but "0".
    if (*value != "0") row.set(opts, Setting{});
    return;
  }
  std::string error;
  const auto n = parse_number(*value, row.max, error);
  if (!n || *n < row.min) {
    throw OptionsError(std::string(row.env) + " is `" + *value + "`, should be " +
                       std::string(row.env_expectation));
  }
  row.set(opts, Setting{.number = *n});
}

/// Applies the rows of `stage`, in the order of the table.
void apply_stage(Stage stage, const std::vector<Given>& given, const EnvLookup& env,
                 Options& opts) {
  for (const Row& row : option_table::rows()) {
    if (row.stage == stage) apply(row, given, env, opts);
  }
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  return os::get_env(name);
}

Options parse_options(const std::vector<std::string>& args, const EnvLookup& env) {
  Options opts;
  const std::vector<Given> given = read_words(args, opts.filters);

  apply_stage(Stage::help, given, env, opts);
  if (opts.help) return opts;
  apply_stage(Stage::unlock, given, env, opts);
  if (!opts.unstable) {
    for (const Row& row : option_table::rows()) {
      const bool used =
          std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.row == &row; });
      if (row.experimental && used) {
        throw OptionsError("the option --" + std::string(row.long_name) +
                           " is experimental: it is only accepted together with -Z "
                           "unstable-options");
      }
    }
  }
  apply_stage(Stage::defaults, given, env, opts);
  apply_stage(Stage::normal, given, env, opts);

  if (opts.unstable) {
    if (auto v = env(env::time_unit)) opts.unit_time = parse_time_limits(env::time_unit, *v);
    if (auto v = env(env::time_integration)) {
      opts.integration_time = parse_time_limits(env::time_integration, *v);
    }
    if (auto v = env(env::time_doc)) opts.doc_time = parse_time_limits(env::time_doc, *v);
  }
  return opts;
}

std::string usage_text(const std::string& program) {
  // Each option's line: its names and argument, then its help from column 24, on the same
  // line where the names leave room and on the next one otherwise.
  constexpr std::size_t help_column = 24;
  std::string text = "Usage: " + (program.empty() ? std::string("...") : program) +
                     " [OPTIONS] [FILTERS...]\n\nOptions:\n";
  for (const Row& row : option_table::rows()) {
    if (row.help.empty()) continue;
    std::string names = row.short_name != 0 ? std::string("    -") + row.short_name : "      ";
    if (!row.long_name.empty()) {
      names += row.short_name != 0 ? ", --" : "  --";
      names += row.long_name;
    }
    if (!row.arg_name.empty()) names += " " + std::string(row.arg_name);
    text += names;
    if (names.size() < help_column) {
      text.append(help_column - names.size(), ' ');
    } else {
      text += "\n" + std::string(help_column, ' ');
    }
    for (char c : row.help) {
      text += c;
      if (c == '\n') text.append(help_column, ' ');
    }
    text += '\n';
  }
  text += option_table::help_paragraphs();
  // The environment: the options' variables in the order of the options, then the rest.
  constexpr std::size_t variable_column = 29;
  auto variable_line = [&](std::string_view name, std::string_view help) {
    text += "  ";
    text += name;
    text.append(variable_column - 2 - name.size(), ' ');
    text += help;
    text += '\n';
  };
  text += "\nEnvironment variables read:\n";
  for (const Row& row : option_table::rows()) {
    if (row.env) variable_line(row.env, row.env_help);
  }
  for (const option_table::Variable& v : option_table::other_variables())
    variable_line(v.name, v.help);
  return text;
}

}  // namespace harness
