/*
 * Checks ParseFlags against Go's flag rules: the spellings of -debug that set or clear it, where
 * the flags end, and the exit status and message for an unknown flag, a bad value and -h.
 */
#include "cmd/terraform-provider-kalvora/flags.h"

#include <gtest/gtest.h>

namespace kalvora_main {
namespace {

TEST(FlagsTest, ParsesTheDebugFlagInGoSpellings) {
  struct Case {
    std::vector<std::string> args;
    bool debug;
  };
  // Each case pairs arguments with the expected debug value; none of them should ask the process
  // to exit.
  for (const auto& c : std::vector<Case>{{{}, false},
                                         {{"-debug"}, true},
                                         {{"--debug"}, true},
                                         {{"-debug=true"}, true},
                                         {{"-debug=false"}, false},
                                         {{"-debug=0"}, false},
                                         {{"serve", "-debug"}, false},  // flags end at the first argument
                                         {{"--", "-debug"}, false}}) {
    FlagParse p = ParseFlags("prog", c.args);
    // The streamed text names the failing case: here its argument count, below its first argument.
    EXPECT_FALSE(p.exit) << c.args.size();
    EXPECT_EQ(p.flags.debug, c.debug) << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST(FlagsTest, UnknownFlagPrintsUsageAndEndsWithStatusTwo) {
  FlagParse p = ParseFlags("prog", {"-verbose"});
  EXPECT_TRUE(p.exit);
  EXPECT_EQ(p.exit_status, 2);
  EXPECT_NE(p.message.find("flag provided but not defined: -verbose"), std::string::npos);
  EXPECT_NE(p.message.find("run with debugger support and print the TF_REATTACH_PROVIDERS line"), std::string::npos);

  // "maybe" is not one of the boolean spellings, so it fails with status 2 like an unknown flag.
  FlagParse bad = ParseFlags("prog", {"-debug=maybe"});
  EXPECT_TRUE(bad.exit);
  EXPECT_EQ(bad.exit_status, 2);

  // -h is not an error: the usage goes out with status 0.
  FlagParse help = ParseFlags("prog", {"-h"});
  EXPECT_TRUE(help.exit);
  EXPECT_EQ(help.exit_status, 0);
}

}  // namespace
}  // namespace kalvora_main
