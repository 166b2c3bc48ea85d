#include "startup/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "platform/executable.h"
#include "platform/os_error.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::tempHome;
using testing::writeFile;

fs::path unitFile(const tempHome& home) { return home.ConfigHome / "systemd/user/BrackwenMonitor.service"; }
fs::path unitLink(const tempHome& home) {
  return home.ConfigHome / "systemd/user/default.target.wants/BrackwenMonitor.service";
}

// The words of a unit's ExecStart= line, read back the way systemd reads them:
// quoted words with C escapes, "%%" as "%", and "$$" as "$" in arguments.
std::vector<std::string> execStartWords(const std::string& unit) {
  auto at = unit.find("\nExecStart=");
  EXPECT_NE(at, std::string::npos) << unit;
  at += 11;
  std::string_view line(unit.data() + at, unit.find('\n', at) - at);
  std::vector<std::string> words;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          word += line[i];
          continue;
        }
        char e = line[++i];
        if (e == 'x') {
          word += static_cast<char>(std::stoi(std::string(line.substr(i + 1, 2)), nullptr, 16));
          i += 2;
        } else {
          word += e == 'n' ? '\n' : e == 't' ? '\t' : e;
        }
      }
      ++i;
    } else {
      while (i < line.size() && line[i] != ' ') word += line[i++];
    }
    std::string plain;
    for (std::size_t k = 0; k < word.size(); ++k) {
      plain += word[k];
      bool doubled = k + 1 < word.size() && word[k + 1] == word[k];
      if (doubled && (word[k] == '%' || (word[k] == '$' && !words.empty()))) ++k;
    }
    words.push_back(plain);
  }
  return words;
}

void expectVerified(const fs::path& unit) {
  if (!fs::exists("/usr/bin/systemd-analyze")) {
    GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the unit file was not verified";
  }
  auto run = testing::runProgram({"/usr/bin/systemd-analyze", "verify", unit.string()});
  EXPECT_EQ(run.ExitCode, 0) << run.Stdout << run.Stderr << readFile(unit);
}

TEST(Startup, MonitorPathIsBesideTheRunningExecutable) {
  EXPECT_EQ(monitorPath(), (testing::binDir() / "BrackwenMonitor").lexically_normal().string());
  EXPECT_EQ(monitorPathBeside(std::string("/opt/a/../brackwen/BrackwenMonitorSetup")), "/opt/brackwen/BrackwenMonitor");
  EXPECT_EQ(monitorPathBeside(fail(makeError("no path"))), "BrackwenMonitor");
}

TEST(Startup, InstallWritesEnabledUnit) {
  tempHome home;
  ASSERT_TRUE(installStartup("/opt/brackwen/BrackwenMonitor"));
  EXPECT_EQ(readFile(unitFile(home)),
            "[Unit]\n"
            "Description=Brackwen Monitor\n"
            "\n"
            "[Service]\n"
            "ExecStart=\"/opt/brackwen/BrackwenMonitor\" \"--background\"\n"
            "Restart=on-failure\n"
            "RestartSec=60\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  ASSERT_TRUE(fs::is_symlink(unitLink(home)));
  EXPECT_EQ(fs::read_symlink(unitLink(home)), unitFile(home));
}

TEST(Startup, InstallTwiceKeepsTheSecondCommand) {
  tempHome home;
  ASSERT_TRUE(installStartup("/first/BrackwenMonitor"));
  ASSERT_TRUE(installStartup("/second/BrackwenMonitor"));
  EXPECT_EQ(execStartWords(readFile(unitFile(home))),
            (std::vector<std::string>{"/second/BrackwenMonitor", "--background"}));
  EXPECT_EQ(fs::read_symlink(unitLink(home)), unitFile(home));
  // Nothing but the unit and its link.
  EXPECT_EQ(std::distance(fs::directory_iterator(unitFile(home).parent_path()), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(unitLink(home).parent_path()), fs::directory_iterator()), 1);
}

TEST(Startup, InstallWithoutXDGConfigHomeUsesHome) {
  tempHome home;
  testing::setEnv("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_TRUE(installStartup("/opt/BrackwenMonitor"));
  EXPECT_TRUE(fs::exists(home.Root / ".config/systemd/user/default.target.wants/BrackwenMonitor.service"));
}

TEST(Startup, WithoutAConfigHomeTheErrorNamesBothVariables) {
  tempHome home;
  testing::setEnv("XDG_CONFIG_HOME", "relative");
  testing::setEnv("HOME", std::nullopt);
  auto made = installStartup("/opt/BrackwenMonitor");
  ASSERT_FALSE(made);
  EXPECT_EQ(errorText(made.error()),
            "could not configure Windows startup: neither $XDG_CONFIG_HOME nor $HOME is defined");
  auto removed = removeStartup();
  ASSERT_FALSE(removed);
  EXPECT_EQ(errorText(removed.error()), "neither $XDG_CONFIG_HOME nor $HOME is defined");
}

// Paths that need quoting or escaping still start the right program, with
// "--background" as its one argument.
TEST(Startup, UnusualPathsStartTheRightProgram) {
  const char* folders[] = {
      "with blanks  in it",   "100%d %n %%", "$HOME and ${USER} $$", "q\"uote", "back\\slash 'single'",
      "all \"$x\" %i \\ 'y'", "new\nline",
  };
  for (const char* folder : folders) {
    tempHome home;
    fs::path dir = home.Root / folder;
    fs::create_directories(dir);
    fs::path program = dir / "BrackwenMonitor";
    writeFile(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
    ASSERT_TRUE(installStartup(program.string())) << folder;
    auto words = execStartWords(readFile(unitFile(home)));
    ASSERT_GE(words.size(), 2u) << folder;
    auto run = testing::runProgram(words);
    EXPECT_EQ(run.ExitCode, 0) << quote(folder) << run.Stderr;
    EXPECT_EQ(run.Stdout, program.string() + "|--background|") << quote(folder);
    if (std::string_view(folder).find('\n') == std::string_view::npos) expectVerified(unitFile(home));
  }
}

TEST(Startup, InstallFailures) {
  tempHome home;
  // The unit folders cannot be made: a file stands where a folder belongs.
  writeFile(home.ConfigHome.parent_path() / "file", "x");
  testing::setEnv("XDG_CONFIG_HOME", (home.ConfigHome.parent_path() / "file").string());
  auto made = installStartup("/opt/BrackwenMonitor");
  ASSERT_FALSE(made);
  EXPECT_TRUE(errorText(made.error()).starts_with("could not configure Windows startup: ")) << errorText(made.error());

  // The unit cannot be written: a folder holds its name. The error is the bare OS error.
  testing::setEnv("XDG_CONFIG_HOME", home.ConfigHome.string());
  fs::create_directories(unitFile(home) / "blocker");
  auto written = installStartup("/opt/BrackwenMonitor");
  ASSERT_FALSE(written);
  EXPECT_TRUE(errorText(written.error()).ends_with(" " + unitFile(home).string() + ": Is a directory"))
      << errorText(written.error());
  EXPECT_TRUE(hasCode(written.error(), EISDIR));
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(unitFile(home).parent_path()), fs::directory_iterator()), 2);
}

TEST(Startup, RemoveWhenAbsentCreatesNothing) {
  tempHome home;
  ASSERT_TRUE(removeStartup());
  EXPECT_FALSE(fs::exists(home.ConfigHome));
  fs::create_directories(unitLink(home).parent_path());
  ASSERT_TRUE(removeStartup());
  EXPECT_TRUE(fs::is_empty(unitLink(home).parent_path()));
  EXPECT_EQ(std::distance(fs::directory_iterator(unitFile(home).parent_path()), fs::directory_iterator()), 1);
}

TEST(Startup, RemoveLeavesOtherUnits) {
  tempHome home;
  ASSERT_TRUE(installStartup("/opt/BrackwenMonitor"));
  fs::path other = unitFile(home).parent_path() / "other.service";
  writeFile(other, "[Service]\nExecStart=/bin/true\n");
  fs::create_symlink(other, unitLink(home).parent_path() / "other.service");
  ASSERT_TRUE(removeStartup());
  EXPECT_FALSE(fs::exists(fs::symlink_status(unitLink(home))));
  EXPECT_FALSE(fs::exists(unitFile(home)));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::is_symlink(unitLink(home).parent_path() / "other.service"));
  // A second removal finds nothing and succeeds.
  EXPECT_TRUE(removeStartup());
}

TEST(Startup, RemoveDropsADanglingLink) {
  tempHome home;
  ASSERT_TRUE(installStartup("/opt/BrackwenMonitor"));
  fs::remove(unitFile(home));
  ASSERT_TRUE(removeStartup());
  EXPECT_FALSE(fs::exists(fs::symlink_status(unitLink(home))));
}

// systemd ignores a unit that is not UTF-8, so such a path is refused
// before anything is written.
TEST(Startup, InstallRefusesAPathThatIsNotUTF8) {
  tempHome home;
  auto made = installStartup(
      "/opt/Gr\xfc\xdf"
      "e/BrackwenMonitor");
  ASSERT_FALSE(made);
  EXPECT_EQ(errorText(made.error()),
            "could not configure Windows startup: the monitor's path \"/opt/Gr\\xfc\\xdfe/BrackwenMonitor\" is not "
            "valid UTF-8, which a systemd unit cannot hold");
  EXPECT_FALSE(fs::exists(home.ConfigHome));
}

}  // namespace
}  // namespace brackwen
