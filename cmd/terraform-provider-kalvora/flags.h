// The command line of the plugin: one boolean flag, -debug, parsed the way Go's
// flag package does (-debug, --debug, -debug=false; -h prints the usage).
#pragma once

#include <string>
#include <vector>

namespace kalvora_main {

struct Flags {
  bool debug = false;
};

struct FlagParse {
  Flags flags;
  // Set when the process should end instead of serving: the exit status and
  // what to print on stderr.
  bool exit = false;
  int exit_status = 0;
  std::string message;
};

FlagParse ParseFlags(const std::string& program, const std::vector<std::string>& args);

}  // namespace kalvora_main
