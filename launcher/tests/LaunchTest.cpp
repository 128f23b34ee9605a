// Launches of the built program with the stand-ins beside it, in a private
// installation, with the user's folders, runtime folder and journals of the
// test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "LauncherTestUtil.h"
#include "TestRegex.h"
#include "win/Environment.h"
#include "win/Module.h"
#include "win/Process.h"
#include "win/WindowRegistry.h"

namespace {

using launcher_test::TempFolder;
using launcher_test::WriteFile;

int64_t NowMilliseconds() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return int64_t(now.tv_sec) * 1000 + now.tv_usec / 1000;
}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the launch tests run as root, as the test set-up does";
    const std::string bin = win::FolderOf(LAUNCHER_PATH);
    program_ = folder_.path() + "install/current/";
    launcher_test::MakeFolders(program_);
    for (const char* file : {"Quorvel", "libFenlog.so", "libHearth.so", "libLattice.so", "FaultScribe"})
      ASSERT_TRUE(TempFolder::Run("cp '" + bin + file + "' '" + program_ + "'")) << file;
    WriteFile(program_ + "configurations/staticconfig.xml", launcher_test::StaticConfigText("QuorvelBeta", "1.2.3"));
    launcher_test::MakeFolders(folder_.path() + "run");
    journal_ = folder_.path() + "journal.txt";
    log_ = folder_.path() + "fenlog.txt";
    Set("XDG_CONFIG_HOME", folder_.path() + "config");
    Set("XDG_DATA_HOME", folder_.path() + "data");
    Set("XDG_RUNTIME_DIR", folder_.path() + "run");
    Set("QUORVEL_STANDIN_JOURNAL", journal_);
    Set("FENLOG_FILE", log_);
    Set("HEARTH_SCRIPT", "return=1");
  }
  void TearDown() override {
    for (const std::string& name : set_) win::RemoveEnvironmentVariable(name);
  }

  void Set(const std::string& name, const std::string& value) {
    win::SetEnvironmentVariable(name, value);
    set_.push_back(name);
  }

  std::unique_ptr<win::ChildProcess> Start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), program_ + "Quorvel");
    std::string error;
    auto child = win::ChildProcess::Start(program_ + "Quorvel", args, &error);
    EXPECT_TRUE(child) << error;
    return child;
  }
  uint32_t RunToEnd(std::vector<std::string> args = {}) {
    auto child = Start(std::move(args));
    return child ? child->Wait() : 999;
  }

  // Starts a first instance that holds its main thread, and waits until its
  // windows can be found.
  std::unique_ptr<win::ChildProcess> StartHolding(const std::string& script) {
    const std::string fifo = folder_.path() + "ready";
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    win::SetEnvironmentVariable("HEARTH_SCRIPT", script);
    win::SetEnvironmentVariable("HEARTH_READY_FIFO", fifo);
    auto child = Start();
    win::SetEnvironmentVariable("HEARTH_SCRIPT", "return=1");
    win::RemoveEnvironmentVariable("HEARTH_READY_FIFO");
    int fd = open(fifo.c_str(), O_RDONLY);
    char buffer[8] = {};
    EXPECT_EQ(read(fd, buffer, sizeof(buffer)), 6);
    close(fd);
    return child;
  }

  // Closes the main window of the instance, which ends its run.
  void Close(pid_t pid) {
    for (const win::PublishedWindow& window : win::ListPublishedWindows()) {
      if (window.processId == uint32_t(pid) && window.properties.size() == 1 &&
          window.properties[0].find("_loginframe") == std::string::npos) {
        EXPECT_TRUE(win::SendWindowRequest(window.processId, window.windowId, win::WindowRequest::Close));
      }
    }
  }

  std::string Journal() const { return launcher_test::ReadFile(journal_); }
  std::string Log() const { return launcher_test::ReadFile(log_); }

  TempFolder folder_;
  std::string program_, journal_, log_;
  std::vector<std::string> set_;
};

TEST_F(Launch, ChildInheritsTheEnvironmentAndTheFrameworkRuns) {
  WriteFile(folder_.path() + "config/QuorvelBeta/flag.dat", "123");
  const std::string out = folder_.path() + "env.txt";
  Set("HEARTH_CHILD", ENV_CHILD_PATH);
  Set("ENV_CHILD_OUT", out);
  Set("startfromupdater", "true");
  const int64_t before = NowMilliseconds();
  EXPECT_EQ(RunToEnd(), 0u);
  const int64_t after = NowMilliseconds();

  const std::string env = launcher_test::ReadFile(out);
  std::vector<std::string> time;
  ASSERT_TRUE(quorveltest::Regex("client_time_since_epoch_=([0-9]+)\n").Search(env, &time)) << env;
  const int64_t stamp = std::stoll(time[1]);
  EXPECT_GE(stamp, before - 1000);
  EXPECT_LE(stamp, after + 1000);
  EXPECT_NE(env.find("\nenv=beta\nversion=1.2.3\nexename=QuorvelBeta\n"
                     "DumpDirPrefix=QuorvelBeta_1.2.3_123@quorquor_windows_\nstartfromupdater=\n"),
            std::string::npos)
      << env;

  const std::string journal = Journal();
  const std::string order[] = {
      "Hearth task_pool::SetMainThreadID main\n",
      "Hearth task_pool::create_main_thread_window\n",
      "Lattice UIGlobalProperty 1 0\n",
      "Hearth GetHearth\n",
      "Hearth core Initialize (20)\n",
      "Hearth core CreateObject (10) {38A4EB27-59B4-49D6-B94B-E5A17195490F} {44F831A4-118D-4423-9F69-D04105F8B4D1} "
      "name=\n",
      "Hearth entry Run (3) show=1\n",
      "Hearth child exit=0\n",
      "Hearth entry Release (2)\n",
  };
  size_t at = 0;
  for (const std::string& line : order) {
    size_t found = journal.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "in\n" << journal;
    at = found + line.size();
  }
  EXPECT_EQ(journal.find("RunSubProcess"), std::string::npos);

  const std::string log = Log();
  const std::string head = "\\[[0-9]+:[0-9]+:INFO [0-9/]{10} [0-9:.]{12}\\] ";
  for (const char* record : {"LauncherPaths\\.cpp\\([0-9]+\\) uid=123\n", "LauncherMain\\.cpp\\([0-9]+\\) quorvel version:1\\.2\\.3\n",
                             "LauncherMain\\.cpp\\([0-9]+\\) sDumpFilePreFix: QuorvelBeta_1\\.2\\.3_123@quorquor_windows_\n",
                             "LauncherMain\\.cpp\\([0-9]+\\) 2\\. check env:release\n"})
    EXPECT_TRUE(quorveltest::Regex(head + record).Search(log)) << record << " in\n" << log;
}

TEST_F(Launch, SecondLaunchActivatesTheFirstInstancesWindow) {
  auto first = StartHolding("login_state=minimized");
  ASSERT_TRUE(first);
  EXPECT_EQ(RunToEnd(), 0u);
  EXPECT_NE(Journal().find("Hearth window login restore\nHearth window login activate\n"
                           "Hearth window login bringtotop\nHearth window login foreground\n"),
            std::string::npos)
      << Journal();
  EXPECT_NE(Log().find(":WARNING "), std::string::npos);
  EXPECT_NE(Log().find("There's another Quorvel exists, bring it to top and exit this program.\n"), std::string::npos);

  // A sub-process launch skips the check, and its sub-process run (which
  // does not handle it) falls back to the normal run.
  const size_t before = Journal().size();
  EXPECT_EQ(RunToEnd({"--type=renderer"}), 0u);
  const std::string sub = Journal().substr(before);
  EXPECT_NE(sub.find("Hearth entry RunSubProcess (4) show=1 result=1\nHearth entry Release (2)\n"), std::string::npos)
      << sub;
  EXPECT_NE(sub.find("Hearth entry Run (3) show=1\n"), std::string::npos) << sub;
  // The first instance and the sub-process launch logged the channel; the
  // second instance ended before.
  const std::string log = Log();
  size_t checks = 0;
  for (size_t at = 0; (at = log.find("2. check env:release\n", at)) != std::string::npos; ++at) ++checks;
  EXPECT_EQ(checks, 2u) << log;

  Close(first->Id());
  EXPECT_EQ(first->Wait(), 0u);
  EXPECT_NE(Journal().find("Hearth WM_CLOSE\n"), std::string::npos);
}

TEST_F(Launch, MainWindowWhenNoLoginWindow) {
  auto first = StartHolding("no_login=1");
  ASSERT_TRUE(first);
  EXPECT_EQ(RunToEnd(), 0u);
  EXPECT_NE(Journal().find("Hearth window main activate\nHearth window main bringtotop\nHearth window main foreground\n"),
            std::string::npos)
      << Journal();
  Close(first->Id());
  EXPECT_EQ(first->Wait(), 0u);
}

TEST_F(Launch, KilledFirstInstanceLeavesNoLock) {
  auto first = StartHolding("");
  ASSERT_TRUE(first);
  kill(first->Id(), SIGKILL);
  first->Wait();
  const size_t before = Journal().size();
  EXPECT_EQ(RunToEnd(), 0u);
  EXPECT_NE(Journal().substr(before).find("Hearth entry Run (3)"), std::string::npos) << Journal();
}

TEST_F(Launch, AnotherUsersLaunchIsNotAffected) {
  auto first = StartHolding("");
  ASSERT_TRUE(first);
  // The other user needs to reach the installation and a journal of its own.
  const std::string shared = folder_.path() + "shared/";
  launcher_test::MakeFolders(shared);
  ASSERT_TRUE(TempFolder::Run("chmod 755 '" + folder_.path() + "' '" + folder_.path() + "install' && chmod -R a+rX '" +
                              program_ + "' && chmod 1777 '" + shared + "'"));
  win::SetEnvironmentVariable("QUORVEL_STANDIN_JOURNAL", shared + "journal.txt");
  win::SetEnvironmentVariable("FENLOG_FILE", shared + "fenlog.txt");
  std::string error;
  auto other = win::ChildProcess::Start("/usr/bin/setpriv",
                                        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                         program_ + "Quorvel"},
                                        &error);
  ASSERT_TRUE(other) << error;
  EXPECT_EQ(other->Wait(), 0u);
  EXPECT_NE(launcher_test::ReadFile(shared + "journal.txt").find("Hearth entry Run (3)"), std::string::npos)
      << launcher_test::ReadFile(shared + "journal.txt");
  win::SetEnvironmentVariable("QUORVEL_STANDIN_JOURNAL", journal_);
  win::SetEnvironmentVariable("FENLOG_FILE", log_);
  Close(first->Id());
  EXPECT_EQ(first->Wait(), 0u);
}

TEST_F(Launch, FailedInitialisationShowsTheMessageAndExitsZero) {
  Set("HEARTH_SCRIPT", "init_fail=1");
  EXPECT_EQ(RunToEnd(), 0u);
  const std::string journal = Journal();
  EXPECT_NE(journal.find("Hearth core Initialize (20) failed\nMessageBox caption=错误 text="), std::string::npos)
      << journal;
  EXPECT_NE(journal.find("The Quorvel missing program module does not start normally."), std::string::npos);
  EXPECT_NE(journal.find("ShellOpen https://www.example.com/\n"), std::string::npos);
  EXPECT_EQ(journal.find("CreateObject"), std::string::npos);
}

TEST_F(Launch, WithoutFenlogTheLaunchGoesOnSilently) {
  ASSERT_TRUE(TempFolder::Run("rm '" + program_ + "libFenlog.so'"));
  EXPECT_EQ(RunToEnd(), 0u);
  EXPECT_NE(Journal().find("Hearth entry Run (3)"), std::string::npos);
  EXPECT_EQ(Log(), "");
}

}  // namespace
