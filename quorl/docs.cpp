#include "docs.hpp"

#include <string_view>
#include <vector>

#include "quorl/commands.hpp"

namespace quorl {
namespace {

// `text` escaped for roff: a backslash doubled, a hyphen as \-, a leading dot or
// apostrophe kept from reading as a request.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// The words of `text`, split at spaces.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    if (space != 0) out.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return out;
}

// `text` in single quotes for a shell, a quote inside written as '\''.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// `text` for the description inside a zsh `_arguments` spec ("[...]"): brackets and
// colons escaped.
std::string zsh_description(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string all_command_names() {
  std::string names;
  for (const Subcommand& command : subcommands()) {
    if (!names.empty()) names += ' ';
    names += command.name;
  }
  return names;
}

}  // namespace

std::string man_page() {
  std::string page;
  page += ".\\\" Written from the command table of quorl when it is built; do not edit.\n";
  page += ".TH QUORL 1 \"\" \"quorl " + std::string(version) + "\" \"User Commands\"\n";
  page += ".SH NAME\nquorl \\- " + roff(banner) +
          ": file\\-based messages between cooperating agents\n";
  page += ".SH SYNOPSIS\n";
  for (const Subcommand& command : subcommands()) {
    page += ".B quorl\n" + roff(usage_line(command)) + "\n.br\n";
  }
  page +=
      ".SH DESCRIPTION\n"
      "Each agent owns an identity: a directory with an inbox that other agents drop "
      "message files into. One process per identity, its listener, runs\n.B quorl poll\n"
      "and reports what arrives. Help for one command: \n.B quorl help\n.IR command .\n";
  page += ".SH COMMANDS\n";
  for (const Subcommand& command : subcommands()) {
    page += ".TP\n.B quorl " + roff(usage_line(command)) + "\n" + roff(command.summary) + "\n";
    for (const CommandSwitch& option : command.switches) {
      page += ".RS\n.TP\n.B " + roff(option.name);
      if (!option.argument.empty()) page += " \\fI" + roff(option.argument) + "\\fR";
      page += "\n" + roff(option.help) + "\n.RE\n";
    }
  }
  page +=
      ".SH OPTIONS\n.TP\n.BR \\-h \", \" \\-\\-help\nShow the help of the command "
      "it follows, on standard output; the command does not run.\n"
      ".TP\n.B \\-\\-\nEnd the switches: every argument after it is a name or text.\n"
      ".TP\n.B \\-\nAs the text of\n.BR send :\nthe message is standard input.\n";
  page += ".SH ENVIRONMENT\n";
  for (const EnvironmentVariable& variable : environment_variables()) {
    page += ".TP\n.B " + roff(variable.name) + "\n" + roff(variable.help) + "\n";
  }
  page += ".SH EXIT STATUS\n";
  for (const ExitStatus& status : exit_statuses()) {
    page += ".TP\n.B " + std::to_string(status.code) + "\n" + roff(status.help) + "\n";
  }
  page +=
      ".SH FILES\n.TP\n.I <data>/quorlery/<name>/\nAn identity: its\n.I inbox/\n"
      "of message files and its listener record\n.IR info.json .\n"
      "The data directory is\n.B QZT_HOME\nor\n.IR ~/.qzt .\n";
  return page;
}

std::string bash_completion() {
  std::string script =
      "# bash completion for quorl. Written from the command table of quorl when it is "
      "built; do not edit.\n"
      "_quorl_identities() {\n"
      "  local data=${QZT_HOME:-${HOME:-$USERPROFILE}/.qzt} dir\n"
      "  for dir in \"$data\"/quorlery/*/; do\n"
      "    [[ -d $dir ]] || continue\n"
      "    dir=${dir%/}\n"
      "    printf '%s\\n' \"${dir##*/}\"\n"
      "  done\n"
      "}\n"
      "_quorl() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]} i operand=0 words=\n"
      "  if ((COMP_CWORD == 1)); then\n"
      "    COMPREPLY=($(compgen -W " +
      shell_quoted(all_command_names() + " --help --version") +
      " -- \"$cur\"))\n"
      "    return\n"
      "  fi\n"
      "  # Which operand the word is: the words before it that are no switches.\n"
      "  for ((i = 2; i < COMP_CWORD; i++)); do\n"
      "    [[ ${COMP_WORDS[i]} == -* ]] || ((operand++))\n"
      "  done\n"
      "  case $command in\n";
  for (const Subcommand& command : subcommands()) {
    std::string switches = "--help";
    std::string valued;
    for (const CommandSwitch& option : command.switches) {
      switches += " " + std::string(option.name);
      if (!option.argument.empty())
        valued += (valued.empty() ? "" : "|") + std::string(option.name);
    }
    script += "    " + std::string(command.name) + ")\n";
    if (!valued.empty()) {
      script += "      case ${COMP_WORDS[COMP_CWORD - 1]} in " + valued + ") return ;; esac\n";
    }
    script += "      if [[ $cur == -* ]]; then\n        words=" + shell_quoted(switches) +
              "\n      else\n        case $operand in\n";
    const std::vector<std::string_view> kinds = words(command.completes);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      std::string_view kind = kinds[i];
      const bool repeats = kind.ends_with("...");
      if (repeats) kind.remove_suffix(3);
      std::string what;
      if (kind == "identity") {
        what = "$(_quorl_identities)";
      } else if (kind == "command") {
        what = all_command_names();
      } else if (kind != "text") {
        what = std::string(kind);
      }
      script += "          " + (repeats ? std::string("*") : std::to_string(i)) + ") words=\"" +
                what + "\" ;;\n";
    }
    script += "        esac\n      fi\n      ;;\n";
  }
  script +=
      "  esac\n"
      "  local IFS=$'\\n'\n"
      "  COMPREPLY=($(IFS=$' \\n' compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "complete -F _quorl quorl\n";
  return script;
}

std::string zsh_completion() {
  std::string script =
      "#compdef quorl\n"
      "# zsh completion for quorl. Written from the command table of quorl when it is "
      "built; do not edit.\n"
      "_quorl_identities() {\n"
      "  local data=${QZT_HOME:-${HOME:-$USERPROFILE}/.qzt}\n"
      "  local -a names\n"
      "  names=(\"$data\"/quorlery/*(N/:t))\n"
      "  _describe -t identities identity names\n"
      "}\n"
      "_quorl() {\n"
      "  local -a commands\n"
      "  commands=(\n";
  for (const Subcommand& command : subcommands()) {
    script += "    " +
              shell_quoted(std::string(command.name) + ":" + std::string(command.summary)) + "\n";
  }
  script +=
      "  )\n"
      "  if (( CURRENT == 2 )); then\n"
      "    _describe -t commands command commands\n"
      "    return\n"
      "  fi\n"
      "  local command=$words[2]\n"
      "  shift words\n"
      "  (( CURRENT-- ))\n"
      "  case $command in\n";
  for (const Subcommand& command : subcommands()) {
    script += "    " + std::string(command.name) + ")\n      _arguments \\\n";
    script += "        '(- *)'{-h,--help}'[show this help]' \\\n";
    for (const CommandSwitch& option : command.switches) {
      std::string spec = std::string(option.name) + "[" + zsh_description(option.help) + "]";
      if (!option.argument.empty()) spec += ":" + std::string(option.argument) + ": ";
      script += "        " + shell_quoted(spec) + " \\\n";
    }
    const std::vector<std::string_view> kinds = words(command.completes);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      std::string_view kind = kinds[i];
      const bool repeats = kind.ends_with("...");
      if (repeats) kind.remove_suffix(3);
      std::string action = " ";
      if (kind == "identity") {
        action = "_quorl_identities";
      } else if (kind == "command") {
        action = "(" + all_command_names() + ")";
      } else if (kind != "text") {
        action = "(" + std::string(kind) + ")";
      }
      const std::string position = repeats ? "*" : std::to_string(i + 1);
      script +=
          "        " + shell_quoted(position + ":" + std::string(kind) + ":" + action) + " \\\n";
    }
    script += "        && return\n      ;;\n";
  }
  script += "  esac\n}\n_quorl \"$@\"\n";
  return script;
}

}  // namespace quorl
