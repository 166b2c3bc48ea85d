/*
 * Parses the monitor's command line against one table of options and builds the usage listing from
 * the same table. Each table entry points at a boolean or a text member of monitorOptions, so
 * parseOptions writes values straight into its result. Errors and help requests return at once
 * with an exit status, and standard error holds an optional message line followed by the usage
 * text.
 */
#include "main/options.h"

#include "base/text.h"

namespace brackwen {

namespace {

// Exactly one of Flag and Text is set in each entry, and that choice decides whether a value is
// optional (boolean) or required (text).
struct optionDecl {
  const char* Name;
  const char* Help;
  bool monitorOptions::*Flag;         // a boolean option
  std::string monitorOptions::*Text;  // a text option
};

// In alphabetical order of the names, as the usage listing shows them.
const optionDecl optionTable[] = {
    {"background", "run without setup prompts", &monitorOptions::Background, nullptr},
    {"once", "collect and upload one reading, then exit", &monitorOptions::Once, nullptr},
    {"remove-startup", "remove the monitor from this Windows user's startup", &monitorOptions::RemoveStartup, nullptr},
    {"server", "monitor API URL; intended for local testing", nullptr, &monitorOptions::Server},
    {"version", "print the monitor version", &monitorOptions::Version, nullptr},
};

// Exact, case-sensitive match, so "Once" and "remove_startup" give nullptr.
const optionDecl* findOption(std::string_view name) {
  for (const auto& decl : optionTable) {
    if (name == decl.Name) return &decl;
  }
  return nullptr;
}

// Only these exact spellings count; "tRUE", "yes" or an empty value give nullopt, which the caller
// reports as a parse error.
std::optional<bool> parseBool(std::string_view value) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (value == word) return true;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (value == word) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string usageText(std::string_view program) {
  std::string text = "Usage of ";
  text += program;
  text += ":\n";
  for (const auto& decl : optionTable) {
    text += "  -";
    text += decl.Name;
    if (decl.Text != nullptr) text += " string";
    text += "\n    \t";
    text += decl.Help;
    text += "\n";
  }
  return text;
}

parsedOptions parseOptions(const std::vector<std::string>& args) {
  parsedOptions parsed;
  std::string program = args.empty() ? std::string() : args.front();
  // The message line, if any, comes first and the usage always follows; help passes an empty line
  // so only the usage is printed.
  auto stop = [&](int status, std::string line) {
    parsed.ExitStatus = status;
    parsed.Stderr = line.empty() ? usageText(program) : line + "\n" + usageText(program);
    return parsed;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Parsing ends here, and the remaining arguments are ignored even when they look like options.
    if (arg.size() < 2 || arg[0] != '-') break;  // not an option, or a lone "-"
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (arg.size() == 2 && dashes == 2) break;  // "--" ends the options
    std::string_view name = std::string_view(arg).substr(dashes);
    // After one or two dashes are stripped, "---x", "-=x" and "--=x" leave a name that is empty or
    // starts with '-' or '='.
    if (name.empty() || name[0] == '-' || name[0] == '=') return stop(2, "bad flag syntax: " + arg);

    std::optional<std::string_view> value;
    // Only the first '=' splits, so "server=a=b" gives the value "a=b".
    if (auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const optionDecl* decl = findOption(name);
    if (decl == nullptr) {
      // -h and -help are not in the table, so they are caught only after lookup fails; a value
      // such as "--help=x" is ignored.
      if (name == "h" || name == "help") return stop(0, "");
      return stop(2, "flag provided but not defined: -" + std::string(name));
    }
    if (decl->Flag != nullptr) {
      // A boolean never takes the next argument, so "--once false" sets Once and parsing stops at
      // "false".
      bool on = true;
      if (value) {
        auto parsedBool = parseBool(*value);
        if (!parsedBool) {
          return stop(2,
                      "invalid boolean value " + quoteWhole(*value) + " for -" + std::string(name) + ": parse error");
        }
        on = *parsedBool;
      }
      parsed.Options.*(decl->Flag) = on;
      continue;
    }
    // A text option without '=' takes the next argument whatever it looks like; "--server --once"
    // sets Server to "--once".
    if (!value) {
      if (i + 1 >= args.size()) return stop(2, "flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    // A repeated option overwrites the earlier value.
    parsed.Options.*(decl->Text) = std::string(*value);
  }
  return parsed;
}

}  // namespace brackwen
