/*
 * Compares the usage listing with a fixed text and runs parseOptions over a table of argument
 * lists. Each case is prefixed with "prog" as args[0]. On success the test compares the flags and
 * the server value; otherwise it compares the exit status and the exact standard-error text.
 */
#include "main/options.h"

#include <gtest/gtest.h>

namespace brackwen {
namespace {

// The expected usage for "prog". Error cases expect their one line followed by this text, and help
// cases expect this text alone.
const std::string usage =
    "Usage of prog:\n"
    "  -background\n"
    "    \trun without setup prompts\n"
    "  -once\n"
    "    \tcollect and upload one reading, then exit\n"
    "  -remove-startup\n"
    "    \tremove the monitor from this Windows user's startup\n"
    "  -server string\n"
    "    \tmonitor API URL; intended for local testing\n"
    "  -version\n"
    "    \tprint the monitor version\n";

TEST(Options, UsageListsEveryOptionAlphabetically) { EXPECT_EQ(usageText("prog"), usage); }

TEST(Options, ParseTable) {
  // Default member initialisers let a success case give only args, flags and server, while an
  // error case adds a status and a first line.
  struct {
    std::vector<std::string> args;
    std::string flags = "";  // B background, O once, R remove-startup, V version
    std::string server = "";
    int status = -1;  // -1: parsing succeeds
    std::string firstLine = "";
  } cases[] = {
      {{}, "", ""},
      {{"--once"}, "O", ""},
      {{"-once"}, "O", ""},
      {{"--once=false"}, "", ""},
      {{"--once", "false"}, "O", ""},  // stops at "false"
      {{"--once=1", "-background=T", "-version=TRUE"}, "BOV", ""},
      {{"--once=True", "--once=0"}, "", ""},  // the last value wins
      {{"--once=f", "--remove-startup=t"}, "R", ""},
      {{"--server", "https://x/"}, "", "https://x/"},
      {{"-server=https://x"}, "", "https://x"},
      {{"--server="}, "", ""},
      {{"--server", ""}, "", ""},
      {{"--server", "--once"}, "", "--once"},  // the next argument is the value, dashes or not
      {{"--server=a=b"}, "", "a=b"},
      {{"--server=a", "--server", "b"}, "", "b"},
      {{"--", "--once"}, "", ""},
      {{"--background", "--", "--bogus"}, "B", ""},
      {{"-", "--once"}, "", ""},
      {{"extra", "--background"}, "", ""},
      {{"--once", "extra", "--bogus"}, "O", ""},
      {{"--server"}, "", "", 2, "flag needs an argument: -server"},
      {{"-server"}, "", "", 2, "flag needs an argument: -server"},
      {{"--once=yes"}, "", "", 2, "invalid boolean value \"yes\" for -once: parse error"},
      {{"--once="}, "", "", 2, "invalid boolean value \"\" for -once: parse error"},
      {{"-version=tRUE"}, "", "", 2, "invalid boolean value \"tRUE\" for -version: parse error"},
      {{"--once=\t\"x"}, "", "", 2, "invalid boolean value \"\\t\\\"x\" for -once: parse error"},
      // The user's own value is quoted whole, however long, and escaped.
      {{"--once=" + std::string(600, 'x')},
       "",
       "",
       2,
       "invalid boolean value \"" + std::string(600, 'x') + "\" for -once: parse error"},
      {{"--once=" + std::string(599, 'x') + "\x1b"},
       "",
       "",
       2,
       "invalid boolean value \"" + std::string(599, 'x') + "\\x1b\" for -once: parse error"},
      {{"---x"}, "", "", 2, "bad flag syntax: ---x"},
      {{"---"}, "", "", 2, "bad flag syntax: ---"},
      {{"-=x"}, "", "", 2, "bad flag syntax: -=x"},
      {{"--=x"}, "", "", 2, "bad flag syntax: --=x"},
      {{"--bogus"}, "", "", 2, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "", "", 2, "flag provided but not defined: -bogus"},
      {{"-Once"}, "", "", 2, "flag provided but not defined: -Once"},
      {{"-remove_startup"}, "", "", 2, "flag provided but not defined: -remove_startup"},
      {{"--bogus", "--version"}, "", "", 2, "flag provided but not defined: -bogus"},
      {{"--once", "--bogus"}, "", "", 2, "flag provided but not defined: -bogus"},
      {{"-h"}, "", "", 0, ""},
      {{"--h"}, "", "", 0, ""},
      {{"-help"}, "", "", 0, ""},
      {{"--help", "--bogus"}, "", "", 0, ""},
      {{"--help=x"}, "", "", 0, ""},
      {{"--once", "-h"}, "", "", 0, ""},
  };
  // On success the set flags are written as letters in B, O, R, V order, so "BOV" means
  // Background, Once and Version are set.
  for (const auto& c : cases) {
    std::vector<std::string> args{"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    // Each argument is shown in brackets so that empty strings stay visible; {"--server", ""} is
    // labelled [--server][].
    for (const auto& a : c.args) label += "[" + a + "]";
    parsedOptions got = parseOptions(args);
    if (c.status < 0) {
      // ExitStatus must be empty on success, because a present status of 0 would mean help.
      EXPECT_FALSE(got.ExitStatus) << label;
      EXPECT_EQ(got.Stderr, "") << label;
      std::string flags;
      if (got.Options.Background) flags += 'B';
      if (got.Options.Once) flags += 'O';
      if (got.Options.RemoveStartup) flags += 'R';
      if (got.Options.Version) flags += 'V';
      EXPECT_EQ(flags, c.flags) << label;
      EXPECT_EQ(got.Options.Server, c.server) << label;
    } else {
      EXPECT_EQ(got.ExitStatus, c.status) << label;
      // An empty firstLine marks a help case, so standard error must be exactly the usage text.
      EXPECT_EQ(got.Stderr, c.firstLine.empty() ? usage : c.firstLine + "\n" + usage) << label;
    }
  }
}

TEST(Options, UsageNamesTheProgramFromTheFirstArgument) {
  // The heading copies args[0] as given, including a Windows path with backslashes; no basename is
  // taken.
  parsedOptions got = parseOptions({"C:\\Tools\\BrackwenMonitorSetup.exe", "-h"});
  EXPECT_EQ(got.Stderr.substr(0, got.Stderr.find('\n')), "Usage of C:\\Tools\\BrackwenMonitorSetup.exe:");
  // With no arguments at all there is no args[0], and parsing still succeeds with no exit status.
  EXPECT_FALSE(parseOptions({}).ExitStatus);
}

}  // namespace
}  // namespace brackwen
