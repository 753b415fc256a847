/*
 * Parses the plugin's arguments into a FlagParse: each leading flag is split at '=', -h or -help
 * returns the usage with status 0, and -debug takes an optional Go-style boolean. Any other flag,
 * bad syntax or bad value returns status 2 with the reason above the usage; the first non-flag
 * stops parsing.
 */
#include "cmd/terraform-provider-kalvora/flags.h"

#include <optional>

namespace kalvora_main {

namespace {

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -debug\n"
         "    \trun with debugger support and print the TF_REATTACH_PROVIDERS line\n";
}

// As Go's strconv.ParseBool; none when the text is not one of its spellings.
std::optional<bool> ParseBool(const std::string& s) {
  // Six spellings for each value; text such as "yes" or "on" gives none.
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// Status 2 marks a usage error, as Go's flag package does; the message is the reason followed by
// the usage text.
FlagParse Fail(const std::string& program, const std::string& why) {
  FlagParse p;
  p.exit = true;
  p.exit_status = 2;
  p.message = why + "\n" + Usage(program);
  return p;
}

}  // namespace

FlagParse ParseFlags(const std::string& program, const std::vector<std::string>& args) {
  FlagParse result;
  for (const auto& arg : args) {
    // The first non-flag argument, or "--", ends the flags.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    // Strips one or two leading dashes: "--debug=0" leaves "debug=0".
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    // Three dashes or a name starting with '=' is malformed, e.g. "---debug" or "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail(program, "bad flag syntax: " + arg);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "h" || name == "help") {
      result.exit = true;
      result.exit_status = 0;
      result.message = Usage(program);
      return result;
    }
    if (name != "debug") return Fail(program, "flag provided but not defined: -" + name);
    // A bare -debug means true; each later -debug overrides an earlier one, so "-debug
    // -debug=false" ends false.
    std::optional<bool> v = has_value ? ParseBool(value) : true;
    if (!v) return Fail(program, "invalid boolean value \"" + value + "\" for -debug: parse error");
    result.flags.debug = *v;
  }
  return result;
}

}  // namespace kalvora_main
