// The monitor started and stopped through the user's systemd manager, decided
// against a stand-in systemctl on PATH that answers as a scripted manager and
// records how it was called. The real manager: main/user_manager_e2e_posix_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "startup/startup.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::tempHome;
using testing::writeFile;

// A monitor path that does not exist: a start through the manager succeeds
// (the stand-in starts nothing), a start of our own fails. So the outcome
// tells which way the monitor was started.
const std::string absentMonitor = "/nonexistent/brackwen/BrackwenMonitor";

fs::path unitFile(const tempHome& home) { return home.ConfigHome / "systemd/user/BrackwenMonitor.service"; }

// How the stand-in manager answers.
struct manager {
  int ShowExit = 0;      // "systemctl --user show": 1 is a manager that does not answer
  std::string Fragment;  // the FragmentPath it reports; "UNIT" stands for the unit file's path
  bool NeedsReload = false;
  int VerbExit = 0;  // exit status of restart and stop
};

// Puts the stand-in first on PATH; returns the file its calls are written to.
fs::path standIn(const tempHome& home, const manager& m) {
  fs::path bin = home.Root / "bin";
  fs::create_directories(bin);
  fs::path calls = home.Root / "systemctl-calls";
  std::string fragment = m.Fragment == "UNIT" ? unitFile(home).string() : m.Fragment;
  writeFile(bin / "systemctl",
            "#!/bin/sh\n"
            "echo \"$*\" >>'" +
                calls.string() +
                "'\n"
                "case \"$2\" in\n"
                "show)\n"
                "  [ " +
                std::to_string(m.ShowExit) + " = 0 ] || { echo 'Failed to connect to bus' >&2; exit " +
                std::to_string(m.ShowExit) +
                "; }\n"
                "  printf 'FragmentPath=%s\\nNeedDaemonReload=%s\\n' '" +
                fragment + "' " + (m.NeedsReload ? "yes" : "no") +
                " ;;\n"
                "restart|stop)\n"
                "  [ " +
                std::to_string(m.VerbExit) + " = 0 ] || { echo \"Job for BrackwenMonitor.service failed.\" >&2; exit " +
                std::to_string(m.VerbExit) +
                "; } ;;\n"
                "esac\n");
  fs::permissions(bin / "systemctl", fs::perms::owner_all);
  testing::setEnv("PATH", bin.string() + ":/usr/bin:/bin");
  return calls;
}

const std::string show = "--user show --property=FragmentPath --property=NeedDaemonReload BrackwenMonitor.service\n";

TEST(UserManager, SetupStartsTheMonitorThroughTheManagerThatHoldsItsUnit) {
  struct row {
    const char* Name;
    manager Manager;
    const char* UnitFor;  // the monitor the unit starts; null: no unit
    bool WithSystemctl;
    std::string Calls;
    bool Supervised;              // started through the manager
    const char* Error = nullptr;  // the manager refused the start
  };
  const row rows[] = {
      {"held", {0, "UNIT"}, absentMonitor.c_str(), true, show + "--user restart BrackwenMonitor.service\n", true},
      {"held, unit changed on disk",
       {0, "UNIT", true},
       absentMonitor.c_str(),
       true,
       show + "--user daemon-reload\n--user restart BrackwenMonitor.service\n",
       true},
      {"held through a linked folder",
       {0, "LINKED"},
       absentMonitor.c_str(),
       true,
       show + "--user restart BrackwenMonitor.service\n",
       true},
      {"manager does not answer", {1, "UNIT"}, absentMonitor.c_str(), true, show, false},
      {"manager holds a unit of that name elsewhere",
       {0, "/etc/systemd/user/BrackwenMonitor.service"},
       absentMonitor.c_str(),
       true,
       show,
       false},
      {"manager has not found the unit", {0, ""}, absentMonitor.c_str(), true, show, false},
      {"unit starts another copy", {0, "UNIT"}, "/opt/other/BrackwenMonitor", true, "", false},
      {"no unit", {0, "UNIT"}, nullptr, true, "", false},
      {"no systemctl", {0, "UNIT"}, absentMonitor.c_str(), false, "", false},
      {"manager refuses the start",
       {0, "UNIT", false, 1},
       absentMonitor.c_str(),
       true,
       show + "--user restart BrackwenMonitor.service\n",
       true,
       "systemctl --user restart BrackwenMonitor.service failed: Job for BrackwenMonitor.service failed."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    tempHome home;
    if (r.UnitFor) {
      ASSERT_TRUE(installStartup(r.UnitFor));
    }
    manager m = r.Manager;
    if (m.Fragment == "LINKED") {
      fs::create_directory_symlink(home.ConfigHome, home.Root / "linked");
      m.Fragment = (home.Root / "linked/systemd/user/BrackwenMonitor.service").string();
    }
    fs::path calls = standIn(home, m);
    if (!r.WithSystemctl) testing::setEnv("PATH", (home.Root / "empty").string());
    auto started = startBackgroundMonitor(absentMonitor);
    EXPECT_EQ(readFile(calls), r.Calls);
    if (r.Error) {
      ASSERT_FALSE(started);
      EXPECT_EQ(errorText(started.error()), r.Error);
    } else if (r.Supervised) {
      EXPECT_TRUE(started) << errorText(started.error());
    } else {
      // Started as a process of our own, which cannot start an absent file.
      EXPECT_FALSE(started);
    }
    // Starting never touches the entry.
    if (r.UnitFor) {
      EXPECT_TRUE(fs::exists(unitFile(home)));
    }
  }
}

TEST(UserManager, RemovalStopsTheMonitorOfTheManagerThatHoldsTheUnit) {
  struct row {
    const char* Name;
    manager Manager;
    bool Installed;
    std::string Calls;
    const char* Error;
  };
  const std::string stop = "--user stop BrackwenMonitor.service\n--user daemon-reload\n";
  const row rows[] = {
      {"held", {0, "UNIT"}, true, show + stop, nullptr},
      {"manager does not answer", {1, "UNIT"}, true, show, nullptr},
      {"manager holds a unit of that name elsewhere",
       {0, "/etc/systemd/user/BrackwenMonitor.service"},
       true,
       show,
       nullptr},
      // An earlier removal took the files but could not stop the monitor.
      {"files gone, manager still runs the unit", {0, "UNIT"}, false, show + stop, nullptr},
      {"manager refuses to stop it",
       {0, "UNIT", false, 1},
       true,
       show + "--user stop BrackwenMonitor.service\n",
       "systemctl --user stop BrackwenMonitor.service failed: Job for BrackwenMonitor.service failed."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    tempHome home;
    if (r.Installed) {
      ASSERT_TRUE(installStartup(absentMonitor));
    }
    fs::path calls = standIn(home, r.Manager);
    auto removed = removeStartup();
    EXPECT_EQ(readFile(calls), r.Calls);
    if (r.Error) {
      ASSERT_FALSE(removed);
      EXPECT_EQ(errorText(removed.error()), r.Error);
    } else {
      EXPECT_TRUE(removed) << errorText(removed.error());
    }
    // The entry goes whatever the manager says.
    EXPECT_FALSE(fs::exists(fs::symlink_status(unitFile(home))));
    EXPECT_FALSE(fs::exists(
        fs::symlink_status(unitFile(home).parent_path() / "default.target.wants" / "BrackwenMonitor.service")));
  }
}

}  // namespace
}  // namespace brackwen
