#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "testing/env_guard.h"
#include "testing/testing.h"

namespace brackwen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::envGuard;
using testing::setEnv;

std::string fakeSMI() { return (testing::fakeSMIDir() / "nvidia-smi").string(); }

// Runs the stand-in nvidia-smi with a script.
result<processRun> runScript(const std::string& script, std::chrono::milliseconds bound = 10s,
                             std::size_t cap = defaultOutputCap) {
  envGuard guard({"FAKE_SMI_SCRIPT"});
  setEnv("FAKE_SMI_SCRIPT", script);
  return runAndCollect(fakeSMI(), {}, bound, cap);
}

std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// True when no child of this process has ended without being reaped.
bool noZombieChild() {
  siginfo_t info{};
  int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  return rc != 0 || info.si_pid == 0;
}

// Waits a little for pid to be gone (or a zombie awaiting its new parent).
bool processGone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::string stat = testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z")) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Runs a script that starts a hanging grandchild, with a bound that grows
// until the grandchild was up before the bound hit (a slow machine may take
// longer than the first bound just to start the stand-in). With mustExit the
// stand-in itself must also have ended by then. Sets the grandchild's id.
result<processRun> runWithGrandchild(const std::string& before, const std::string& after, pid_t& grandchild,
                                     bool mustExit = false) {
  testing::tempHome home;
  fs::path pidFile = home.Root / "grandchild";
  for (auto bound : {300ms, 1000ms, 3000ms, 10000ms}) {
    fs::remove(pidFile);
    auto run = runScript(before + "fork-hang " + pidFile.string() + "\n" + after, bound);
    if (!run || (fs::exists(pidFile) && (!mustExit || run->ExitStatus))) {
      grandchild = fs::exists(pidFile) ? static_cast<pid_t>(std::stol(testing::readFile(pidFile))) : 0;
      return run;
    }
  }
  return fail("the stand-in never started its child");
}

TEST(RunAndCollect, InheritsEnvironmentAndFolderWithEmptyInput) {
  envGuard guard({"BRACKWEN_PROBE"});
  setEnv("BRACKWEN_PROBE", "probe value");
  // cat ends at once only if its input is empty rather than this process's.
  auto run = runAndCollect("/bin/sh", {"-c", "cat; pwd; echo \"$BRACKWEN_PROBE\""}, 10s);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_EQ(run->Output, fs::current_path().string() + "\nprobe value\n");
  EXPECT_TRUE(exitedCleanly(*run));
}

TEST(RunAndCollect, ArgumentsPassedAsGivenWithoutShell) {
  auto run = runAndCollect("/bin/echo", {"a b", "$HOME", "*", "; true"}, 10s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Output, "a b $HOME * ; true\n");
}

TEST(RunAndCollect, ReportsASignal) {
  auto run = runAndCollect("/bin/sh", {"-c", "echo before; kill -TERM $$"}, 10s);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->Output, "before\n");
  EXPECT_EQ(run->Signal, SIGTERM);
  EXPECT_FALSE(run->ExitStatus);
  EXPECT_FALSE(exitedCleanly(*run));
}

TEST(RunAndCollect, NotStarted) {
  testing::tempHome home;
  fs::path plain = home.Root / "not-executable";
  testing::writeFile(plain, "#!/bin/sh\n");
  struct {
    std::string Path;
    int Code;
  } cases[] = {{(home.Root / "missing").string(), ENOENT}, {plain.string(), EACCES}, {home.Root.string(), EACCES}};
  for (const auto& c : cases) {
    auto run = runAndCollect(c.Path, {}, 10s);
    ASSERT_FALSE(run) << c.Path;
    EXPECT_TRUE(hasCode(run.error(), c.Code)) << errorText(run.error());
    EXPECT_NE(errorText(run.error()).find(c.Path), std::string::npos) << errorText(run.error());
  }
}

TEST(RunAndCollect, KillsAHangingProgramAndItsChildrenAtTheBound) {
  pid_t grandchild = 0;
  auto run = runWithGrandchild("out partial\n", "hang", grandchild);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_TRUE(run->TimedOut);
  EXPECT_EQ(run->Output, "partial");
  EXPECT_EQ(run->Signal, SIGKILL);
  EXPECT_TRUE(processGone(grandchild));
}

TEST(RunAndCollect, AChildHoldingTheOutputOpenDoesNotOutlastTheBound) {
  // The program ends at once, but what it started keeps the output open.
  pid_t grandchild = 0;
  auto run = runWithGrandchild("", "out done\nexit 0", grandchild, true);
  ASSERT_TRUE(run) << errorText(run.error());
  EXPECT_TRUE(run->TimedOut);
  EXPECT_EQ(run->Output, "done");
  EXPECT_EQ(run->ExitStatus, 0);
  EXPECT_FALSE(exitedCleanly(*run));
  EXPECT_TRUE(processGone(grandchild));
}

TEST(RunAndCollect, LeavesNoDescriptorOrZombie) {
  std::size_t before = openDescriptors();
  ASSERT_TRUE(runAndCollect("/bin/true", {}, 10s));
  ASSERT_FALSE(runAndCollect("/nonexistent/program", {}, 10s));
  ASSERT_TRUE(runScript("out x\nhang", 100ms));
  ASSERT_TRUE(runScript("flood 100000", 10s, 1000));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(noZombieChild());
}

struct workingFolder {
  fs::path Saved = fs::current_path();
  explicit workingFolder(const fs::path& folder) { fs::current_path(folder); }
  ~workingFolder() { fs::current_path(Saved); }
};

void makeProgram(const fs::path& path) {
  fs::create_directories(path.parent_path());
  testing::writeFile(path, "#!/bin/sh\n");
  fs::permissions(path, fs::perms::owner_all);
}

TEST(FindProgram, NeverFromTheWorkingFolder) {
  testing::tempHome home;
  envGuard guard({"PATH"});
  fs::path here = home.Root / "cwd";
  makeProgram(here / "tool");
  makeProgram(here / "rel" / "tool");
  makeProgram(home.Root / "bin" / "tool");
  fs::create_directories(home.Root / "dir" / "tool");  // a folder, not a program
  makeProgram(home.Root / "plain" / "tool");
  fs::permissions(home.Root / "plain" / "tool", fs::perms::owner_read | fs::perms::owner_write);
  workingFolder cwd(here);

  std::string bin = (home.Root / "bin").string(), dir = (home.Root / "dir").string(),
              plain = (home.Root / "plain").string();
  struct {
    std::string Path;
    std::string Want;
  } cases[] = {
      {"", ""},
      {":.:rel:./rel", ""},
      // A relative entry that holds the program ahead of the first absolute
      // hit: the search would run the working folder's program, so it fails.
      {":" + bin, ""},
      {"." + std::string(":") + bin, ""},
      {"rel:" + bin, ""},
      {"./rel:" + bin, ""},
      // Relative entries that do not hold it are passed over.
      {"none:./none:" + dir + ":" + plain + ":" + bin + "/", bin + "//tool"},
      {bin + ":.:rel", bin + "/tool"},
      {bin, bin + "/tool"},
  };
  for (const auto& c : cases) {
    setEnv("PATH", c.Path);
    EXPECT_EQ(findProgram("tool"), c.Want) << "PATH=" << c.Path;
  }
  setEnv("PATH", std::nullopt);
  EXPECT_EQ(findProgram("tool"), "");
  setEnv("PATH", bin);
  EXPECT_EQ(findProgram("./tool"), "");
  EXPECT_EQ(findProgram("rel/tool"), "");
  EXPECT_EQ(findProgram(bin + "/tool"), bin + "/tool");
  EXPECT_EQ(findProgram(""), "");
}

TEST(StartDetached, RunsInASessionOfItsOwnWithNullStreams) {
  testing::tempHome home;
  fs::path report = home.Root / "report";
  std::string script =
      "set -- $(cat /proc/$$/stat); a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); "
      "c=$(readlink /proc/$$/fd/2); echo \"$1 $6 $a $b $c\" > \"$0.part\"; mv \"$0.part\" \"$0\"";
  ASSERT_TRUE(startDetached("/bin/sh", {"-c", script, report.string()}));
  for (int i = 0; i < 250 && !fs::exists(report); ++i) std::this_thread::sleep_for(20ms);
  std::string text = testing::readFile(report);
  auto blank = text.find(' ');
  ASSERT_NE(blank, std::string::npos) << text;
  std::string pid = text.substr(0, blank);
  EXPECT_EQ(text, pid + " " + pid + " /dev/null /dev/null /dev/null\n");

  // A later run reaps it once it has ended.
  for (int i = 0; i < 100 && fs::exists("/proc/" + pid); ++i) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(runAndCollect("/bin/true", {}, 10s));
  }
  EXPECT_FALSE(fs::exists("/proc/" + pid));
}

TEST(StartDetached, ReportsAProgramThatCannotStart) {
  auto started = startDetached("/nonexistent/program", {"--background"});
  ASSERT_FALSE(started);
  EXPECT_TRUE(hasCode(started.error(), ENOENT));
}

}  // namespace
}  // namespace brackwen
