// The CPU-usage log: one measurement at a time, cancelled while it waits,
// and the share it logs for a busy process against the kernel's count.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppLogicStats.h"
#include "ZelTransportTestSupport.h"

extern char **environ;

namespace {

// The busy program (one spinning thread per processor) under a name of its
// own, so that the log's process names are this test's.
class Child
{
  public:
    Child(const std::string &folder, const std::string &name)
    {
        path_ = folder + "/" + name;
        std::filesystem::copy_file(CPULOG_SPINNER_PATH, path_);
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
        const std::string parent = std::to_string(getpid());
        std::vector<char *> argv = {path_.data(), const_cast<char *>(parent.c_str()), nullptr};
        if (posix_spawn(&pid_, path_.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~Child() { Stop(); }
    void Stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    // Processor time in seconds so far; -1 once gone.
    double CpuSeconds() const
    {
        FILE *file = fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
        if (file == nullptr) return -1;
        char text[1024] = {};
        const size_t n = fread(text, 1, sizeof(text) - 1, file);
        fclose(file);
        text[n] = '\0';
        unsigned long long user = 0, system = 0;
        const char *fields = strrchr(text, ')');
        if (fields == nullptr ||
            sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
            return -1;
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  private:
    std::string path_;
    pid_t pid_ = -1;
};

class LogicStatsCpuLog : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
    }
    static bool StateIs(ZelUint32 state)
    {
        return zeltransporttest::Eventually([state] { return AppLogGetProcessCPUUsageState() == state; });
    }
    std::vector<std::string> ProcessLines()
    {
        std::vector<std::string> found;
        for (const std::string &line : log_->Lines())
            if (line.find("CPU usage of") != std::string::npos ||
                line.find("CPU usage by process") != std::string::npos)
                found.push_back(line);
        return found;
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
};

TEST_F(LogicStatsCpuLog, OneMeasurementAtATimeAndACancelLogsNothing)
{
    ASSERT_TRUE(AppLogProcessCPUUsageThreadStart());
    ASSERT_TRUE(StateIs(APP_CPU_LOG_WAITING));
    EXPECT_TRUE(AppLogProcessCPUUsageThreadStart());
    EXPECT_EQ(log_->Count("Another thread to log CPU usage is already running"), 1u);
    AppLogCancelProcessCPUUsage();
    ASSERT_TRUE(StateIs(APP_CPU_LOG_IDLE));
    EXPECT_TRUE(ProcessLines().empty());
    EXPECT_GE(log_->Count("LogEnableDebugPriv is failed while enabling debug privilege"), 1u);
    // A cancel with nothing waiting is not kept for the next measurement.
    AppLogCancelProcessCPUUsage();
    ASSERT_TRUE(AppLogProcessCPUUsageThreadStart());
    ASSERT_TRUE(StateIs(APP_CPU_LOG_WAITING));
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC);
    ASSERT_TRUE(StateIs(APP_CPU_LOG_IDLE));
    // The engine's own share is always logged.
    EXPECT_FALSE(ProcessLines().empty());
}

TEST_F(LogicStatsCpuLog, ABusyProcessIsNamedWithItsShareOfTheMachine)
{
    // Names of this run's own (the kernel keeps 15 characters of a name):
    // another run of the test beside this one has busy children too.
    const std::string run = std::to_string(getpid() % 100000);
    const std::string busyName = "cpulogbusy" + run, leavingName = "cpulogexit" + run;
    Child busy(folder_, busyName);
    Child leaving(folder_, leavingName);
    ASSERT_GT(busy.pid(), 0);
    ASSERT_GT(leaving.pid(), 0);
    // The log's span runs from just after its first sample to just before
    // its second. The test brackets it: an outer span from before the start
    // to after the log is done, and an inner one from when the log is seen
    // waiting to just before the clock wakes it. On a machine whose load
    // changes from moment to moment the busy process's rate is not steady,
    // so the log's figure is judged against what those spans allow: at least
    // the inner span's time over the outer span's length, at most the outer
    // span's time over the inner span's length.
    using Clock = std::chrono::steady_clock;
    const double outerCpuBefore = busy.CpuSeconds();
    const auto outerBefore = Clock::now();
    ASSERT_TRUE(AppLogProcessCPUUsageThreadStart());
    ASSERT_TRUE(StateIs(APP_CPU_LOG_WAITING));
    const double innerCpuBefore = busy.CpuSeconds();
    const auto innerBefore = Clock::now();
    // The second process ends between the two samples.
    leaving.Stop();
    // Some seconds of the busy process's own time inside the log's span, so
    // its samples' own time is small beside it.
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return busy.CpuSeconds() >= innerCpuBefore + 8.0; }));
    const double innerCpuAfter = busy.CpuSeconds();
    const auto innerAfter = Clock::now();
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC);
    ASSERT_TRUE(StateIs(APP_CPU_LOG_IDLE));
    const double outerCpuAfter = busy.CpuSeconds();
    const auto outerAfter = Clock::now();
    busy.Stop();

    double logged = -1;
    for (const std::string &line : ProcessLines()) {
        EXPECT_EQ(line.find(leavingName), std::string::npos) << line;
        float share = 0;
        char name[64] = {};
        if (sscanf(line.c_str(), "CPU usage of %f%% by process %63s may be abnormal", &share, name) == 2 &&
            name == busyName)
            logged = share;
    }
    ASSERT_GE(logged, 5.0) << ::testing::PrintToString(ProcessLines());
    const double processors = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN));
    const double outerSeconds = std::chrono::duration<double>(outerAfter - outerBefore).count();
    const double innerSeconds = std::chrono::duration<double>(innerAfter - innerBefore).count();
    // The kernel counts in clock ticks: a tick's worth of slack on each side.
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const double low = (innerCpuAfter - innerCpuBefore - 2 * tick) * 100.0 / (outerSeconds * processors);
    const double high = (outerCpuAfter - outerCpuBefore + 2 * tick) * 100.0 / (innerSeconds * processors);
    EXPECT_GE(logged, low - 0.1) << "inner " << innerSeconds << " s, outer " << outerSeconds << " s";
    EXPECT_LE(logged, high + 0.1) << "inner " << innerSeconds << " s, outer " << outerSeconds << " s";
}

}  // namespace
