// The statistics thread and its processor and power alarms, over a machine
// the test describes: cycle by cycle, and once a second on the engine's
// clock from the join to the leave of a call with the router test peer.
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicStats.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

// A machine with a steady load in percent, a processor's speeds and a
// mains supply; its times only grow, also from one test to the next.
struct Machine
{
    std::atomic<ZelUint32> load{0};
    std::atomic<ZelUint32> maxMhz{3000}, currentMhz{3000}, limitMhz{3000};
    std::atomic<bool> speedsKnown{true};
    std::atomic<int> acLine{1};  // -1: no power report
    AppSystemInfo info = {this, Sample, Power, Status, Priority};

    static std::atomic<ZelUint64> clock;  // 100 ns units
    static Machine *Of(void *context) { return static_cast<Machine *>(context); }
    static void Sample(void *context, ZelCpuTimes *times)
    {
        static std::atomic<ZelUint64> idle{1ull << 61};
        const ZelUint64 step = 1000;
        idle.fetch_add(step - step * Of(context)->load.load() / 100);
        times->total = clock.fetch_add(step) + step;
        times->idle = idle.load();
    }
    static ZelBool Power(void *context, ZelUint32 *max, ZelUint32 *current, ZelUint32 *limit)
    {
        Machine *m = Of(context);
        *max = m->maxMhz.load();
        *current = m->currentMhz.load();
        *limit = m->limitMhz.load();
        return m->speedsKnown.load() ? ZEL_TRUE : ZEL_FALSE;
    }
    static ZelBool Status(void *context, ZelUint8 *acLine)
    {
        const int line = Of(context)->acLine.load();
        if (line < 0) return ZEL_FALSE;
        *acLine = static_cast<ZelUint8>(line);
        return ZEL_TRUE;
    }
    static ZelBool Priority(void *) { return ZEL_TRUE; }
};
std::atomic<ZelUint64> Machine::clock{1ull << 62};

std::vector<ZelUint32> RaisedAlarms()
{
    std::vector<ZelUint32> raised;
    for (ZelUint32 i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
        if (AppLogicAlarmIsRaised(&appLogic, i)) raised.push_back(i);
    return raised;
}

// Starts from a primed snapshot, an empty ring and no alarm.
void Prime(Machine &machine)
{
    AppLogicSetSystemInfoForTest(&machine.info);
    AppLogicSetHighCpuThreshold(90);
    LogicCheckCpuAndPowerAlarms(&appLogic);
    AppLogicResetCpuUsageRing();
    AppLogicAlarmsReset(&appLogic);
}

class LogicStatsCycle : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        Prime(machine_);
    }
    void TearDown() override
    {
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        AppLogicSetSystemInfoForTest(nullptr);
        AppLogicResetCpuUsageRing();
    }
    void Cycles(int count)
    {
        for (int i = 0; i < count; ++i) LogicCheckCpuAndPowerAlarms(&appLogic);
    }

    OutRecorder out_;
    Machine machine_;
};

TEST_F(LogicStatsCycle, ASteadyHighLoadRaisesTheAlarmOnceTheWindowIsFull)
{
    machine_.load = 91;
    Cycles(29);
    EXPECT_TRUE(RaisedAlarms().empty());
    EXPECT_EQ(appLogic.cpuUtilisation.load(), 91u);
    ZelUint32 usage = 0;
    EXPECT_EQ(SarvoClientSendRequest(101607, &usage, sizeof(usage)), 0u);
    EXPECT_EQ(usage, 91u);
    Cycles(1);
    EXPECT_EQ(RaisedAlarms(), (std::vector<ZelUint32>{APP_ALARM_HIGH_CPU}));
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_HIGH_CPU), 2u);
    // At the threshold the last five decide: the first such cycle clears.
    machine_.load = 90;
    Cycles(1);
    EXPECT_TRUE(RaisedAlarms().empty());
    EXPECT_EQ(out_.Count(SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED), 1u);
    // The ring was emptied: a high load must fill it again.
    machine_.load = 100;
    Cycles(27);
    EXPECT_TRUE(RaisedAlarms().empty());
    Cycles(1);
    EXPECT_EQ(RaisedAlarms(), (std::vector<ZelUint32>{APP_ALARM_HIGH_CPU}));
}

TEST_F(LogicStatsCycle, PowerStatesRaiseAndClearTheirAlarms)
{
    const struct
    {
        ZelUint32 load, current, limit;
        int acLine;
        std::vector<ZelUint32> raised;
    } cases[] = {
        // High load: 12 for any slowed processor, 11 on battery.
        {100, 3000, 3000, 1, {APP_ALARM_HIGH_CPU}},
        {100, 2900, 3000, 0, {APP_ALARM_HIGH_CPU, APP_ALARM_DC_POWERED, APP_ALARM_POWER_SAVER}},
        {100, 3000, 2000, -1, {APP_ALARM_HIGH_CPU, APP_ALARM_POWER_SAVER}},
        // Low load: only a limited processor keeps 12 (and 11 by the battery).
        {10, 3000, 2000, 0, {APP_ALARM_DC_POWERED, APP_ALARM_POWER_SAVER}},
        {10, 2000, 3000, 0, {}},
        {10, 3000, 2941, 1, {}},
        {10, 3000, 2939, 1, {APP_ALARM_POWER_SAVER}},
    };
    for (const auto &c : cases) {
        Prime(machine_);
        machine_.load = c.load;
        machine_.currentMhz = c.current;
        machine_.limitMhz = c.limit;
        machine_.acLine = c.acLine;
        Cycles(30);
        EXPECT_EQ(RaisedAlarms(), c.raised) << c.load << " % at " << c.current << "/" << c.limit << " MHz";
    }
    // Speeds that cannot be read are no power plan.
    Prime(machine_);
    machine_.load = 10;
    machine_.limitMhz = 1000;
    machine_.speedsKnown = false;
    Cycles(3);
    EXPECT_TRUE(RaisedAlarms().empty());
}

TEST_F(LogicStatsCycle, TheReceiveTableKeepsEachParticipantsOwnRates)
{
    ZelUint32 video = 0, audio = 0;
    EXPECT_FALSE(AppLogicGetReceiveRates("scxp:a@example.com", &video, &audio));
    ASSERT_TRUE(StartStatistics(&appLogic));
    ASSERT_TRUE(StartStatistics(&appLogic));  // already running
    // Two participants that a name-keyed table would merge.
    AppReceiveSample first[] = {{"scxp:a@example.com", 1000, 500}, {"scxp:b@example.com", 2000, 0}};
    AppLogicUpdateReceiveTable(first, 2);
    ASSERT_TRUE(AppLogicGetReceiveRates("scxp:a@example.com", &video, &audio));
    EXPECT_EQ(video, 0u);  // the first second has no rate yet
    EXPECT_EQ(audio, 0u);
    AppReceiveSample second[] = {{"scxp:a@example.com", 126000, 8500}, {"scxp:b@example.com", 252000, 0}};
    AppLogicUpdateReceiveTable(second, 2);
    ASSERT_TRUE(AppLogicGetReceiveRates("scxp:a@example.com", &video, &audio));
    EXPECT_EQ(video, 1000u);
    EXPECT_EQ(audio, 64u);
    ASSERT_TRUE(AppLogicGetReceiveRates("scxp:b@example.com", &video, &audio));
    EXPECT_EQ(video, 2000u);
    // A counter that wrapped still gives its step.
    AppReceiveSample high[] = {{"scxp:b@example.com", 0xFFFFFF00u, 0}};
    AppReceiveSample wrapped[] = {{"scxp:b@example.com", 0x100u, 0}};
    AppLogicUpdateReceiveTable(high, 1);
    AppLogicUpdateReceiveTable(wrapped, 1);
    ASSERT_TRUE(AppLogicGetReceiveRates("scxp:b@example.com", &video, &audio));
    EXPECT_EQ(video, 4u);
    // Outside a call the host's query reads 0.
    ZelUint32 rate = 7;
    SarvoClientPrivateRequest request{300712, &rate, sizeof(rate), 0};
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    EXPECT_EQ(rate, 0u);
    StopStatistics(&appLogic);
    EXPECT_FALSE(AppLogicStatisticsRunning(&appLogic));
    EXPECT_FALSE(AppLogicGetReceiveRates("scxp:a@example.com", &video, &audio));
}

// The round-trip step: 50 ms above the previous time is a spike; the first
// time after the engine's load compares with 10,000 ms.
TEST_F(LogicStatsCycle, ARoundTripFiftyMillisecondsAboveThePreviousIsASpike)
{
    LogRecorder log;
    AppLogicResetRoundTripForTest();
    const struct
    {
        ZelUint32 ms;
        bool spike;
    } steps[] = {
        {9000, false}, {9049, false}, {9099, true}, {20, false},  {70, true},          {70, false},
        {119, false},  {170, true},   {0, false},   {49, false},  {0xFFFFFFFFu, true}, {0xFFFFFFFFu, false},
    };
    size_t spikes = 0;
    ZelUint32 previous = APP_STATS_INITIAL_ROUND_TRIP_MS;
    for (const auto &step : steps) {
        EXPECT_EQ(AppLogicCheckRoundTripSpike(&appLogic, step.ms) != ZEL_FALSE, step.spike) << previous << " -> "
                                                                                           << step.ms;
        if (step.spike) {
            ++spikes;
            const std::string line = "RTT measurements spike from " + std::to_string(static_cast<int>(previous)) +
                                     " ms to " + std::to_string(static_cast<int>(step.ms)) + " ms";
            EXPECT_EQ(log.Count(line), 1u) << line;
        }
        previous = step.ms;
    }
    size_t logged = 0;
    for (const std::string &line : log.Lines()) logged += line.rfind("RTT measurements spike", 0) == 0;
    EXPECT_EQ(logged, spikes);
    // Without a call there is no camera sender: 0.
    EXPECT_EQ(AppLogicMediaRoundTripMs(&appLogic), 0u);
    AppLogicResetRoundTripForTest();
}

class LogicStatsCall : public LogicCallTest
{
  protected:
    void TearDown() override
    {
        LogicCallTest::TearDown();
        AppLogicSetSystemInfoForTest(nullptr);
        AppLogicResetCpuUsageRing();
        AppLogicSetHighCpuThreshold(90);
    }
    // Moves the clock a second at a time until the thread has run count
    // cycles.
    bool RunCycles(ZelUint32 count)
    {
        const ZelUint32 target = AppLogicStatisticsCycles(&appLogic) + count;
        return zeltransporttest::Eventually([&] {
            if (AppLogicStatisticsCycles(&appLogic) >= target) return true;
            ZelTimeVirtualClockAdvance(10 * ZEL_TIME_NS_PER_MS);
            return false;
        });
    }

    Machine machine_;
};

TEST_F(LogicStatsCall, TheThreadRunsFromTheJoinToTheLeave)
{
    Prime(machine_);
    SignInToManager();
    EXPECT_FALSE(AppLogicStatisticsRunning(&appLogic));
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                      "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
                      "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n");
    ASSERT_GT(router.tcpPort, 0);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                            std::to_string(router.tcpPort) + ";transport=TCP\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    ASSERT_TRUE(AppLogicStatisticsRunning(&appLogic));
    // The host enables statistics after each join: the flag starts clear.
    EXPECT_EQ(appLogic.statisticsEnabled.load(), 0);
    // The participant's creation gave the renderer the processor settings
    // and took its high threshold, and the spatial preference of "Video
    // Preferences" 0.
    {
        ZelAppRenderer *renderer = &AppLogicGetApp(&appLogic)->renderer;
        ZelMutexLock(&renderer->resourceLock);
        const ZelAppRendererCpu cpu = renderer->cpu;
        const ZelInt32 temporal = renderer->temporalPreference;
        ZelMutexUnlock(&renderer->resourceLock);
        EXPECT_EQ(cpu.dualCoreHigh, AppConfigurationGetDualCoreHighCpuThreshold(&appConfig));
        EXPECT_EQ(cpu.quadCoreHigh, AppConfigurationGetQuadCoreHighCpuThreshold(&appConfig));
        EXPECT_EQ(cpu.cpuScoreThreshold, AppConfigurationGetMinQuadCoreCpuScore(&appConfig));
        EXPECT_EQ(cpu.checkInterval, AppConfigurationGetResourceMonWindowSize(&appConfig));
        EXPECT_EQ(cpu.checkCount, AppConfigurationGetResourceMonProvingWindowSize(&appConfig));
        EXPECT_EQ(AppLogicGetHighCpuThreshold(), cpu.highThreshold);
        EXPECT_EQ(temporal, 0);
        // The preference's table, and the room system's own setting.
        const struct
        {
            ZelUint8 roomSystem;
            ZelUint32 preference, highReceiveRate;
            ZelInt32 temporal;
        } cases[] = {{0, 1, 0, 1}, {0, 10, 0, 1}, {0, 12, 0, 1}, {0, 20, 0, 1}, {0, 2, 1, 0},
                     {0, 3, 0, 0}, {1, 1, 0, 0},  {1, 0, 1, 1},  {0, 0, 0, 0}};
        const ZelUint32 preference = AppConfigurationGetVideoPreferences(&appConfig);
        for (const auto &c : cases) {
            appLogic.roomSystem = c.roomSystem;
            ASSERT_TRUE(AppConfigurationSetVideoPreferences(&appConfig, c.preference));
            if (c.highReceiveRate)
                AppConfigurationEnableHighReceiveFrameRate(&appConfig);
            else
                AppConfigurationDisableHighReceiveFrameRate(&appConfig);
            LogicSetTemporalSpatialPreference(&appLogic);
            ZelMutexLock(&renderer->resourceLock);
            EXPECT_EQ(renderer->temporalPreference, c.temporal) << c.preference << " " << (int)c.roomSystem;
            ZelMutexUnlock(&renderer->resourceLock);
        }
        appLogic.roomSystem = 0;
        ASSERT_TRUE(AppConfigurationSetVideoPreferences(&appConfig, preference));
    }

    // However many cycles the join's waits let run sampled an idle machine;
    // one more makes sure none is under way, and from here on it is busy.
    // The load is one above the threshold the renderer chose for this
    // machine (its core count and score pick the dual- or quad-core one),
    // so the average of the 30-sample ring passes it with the 30th sample.
    ASSERT_TRUE(RunCycles(1)) << Trace();
    machine_.load = AppLogicGetHighCpuThreshold() + 1;
    ASSERT_TRUE(RunCycles(29)) << Trace();
    EXPECT_FALSE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_HIGH_CPU));
    ASSERT_TRUE(RunCycles(1)) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ALARM_RAISED)) << Trace();
    EXPECT_TRUE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_HIGH_CPU));
    machine_.load = 20;
    ASSERT_TRUE(RunCycles(1)) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED)) << Trace();

    // The echo-coupling pair is kept while the thread runs.
    EXPECT_EQ(appLogic.audio.echoCoupling.built, 1);
    // The round-trip step runs each cycle: without the camera's sender
    // figures the time reads 0, below any previous one.
    AppLogicCheckRoundTripSpike(&appLogic, 5000);
    ASSERT_TRUE(RunCycles(1)) << Trace();
    EXPECT_FALSE(AppLogicCheckRoundTripSpike(&appLogic, 49));
    // With statistics enabled each cycle logs the rate shaper's figures of
    // the call's media session after the video and bandwidth lines.
    EXPECT_EQ(log_->Count("Rateshape    0    0    0    0    0    0     0    0    0    0    0    0"), 0u);
    ASSERT_EQ(SarvoClientSendRequest(101600, nullptr, 0), 0u);
    ASSERT_TRUE(RunCycles(2)) << Trace();
    ZelUint32 words[APP_STATS_RATE_SHAPER_WORDS];
    EXPECT_TRUE(AppLogicRateShaperRecord(&appLogic, words));
    const std::vector<std::string> lines = log_->Lines();
    std::vector<size_t> video, rate;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Video ", 0) == 0) video.push_back(i);
        if (lines[i].rfind("Rateshape ", 0) == 0) rate.push_back(i);
    }
    ASSERT_GE(rate.size(), 2u) << Trace();
    ASSERT_GE(video.size(), rate.size());
    EXPECT_LT(video[0], rate[0]);
    EXPECT_GE(std::count(lines.begin(), lines.end(),
                         std::string("Rateshaper VDeN VNpN VNfN VNdN VDeR VNpR  ADeN ANpN ANfN ANdN ADeR ANpR")),
              2);
    // Twelve figures of four digits, two groups of six.
    const std::string &line = lines[rate[0]];
    EXPECT_EQ(line.size(), std::string("Rateshape").size() + 12 * 5 + 1) << line;

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_FALSE(AppLogicStatisticsRunning(&appLogic));
    EXPECT_EQ(appLogic.audio.echoCoupling.built, 0);
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    AppLogicResetRoundTripForTest();
}

// A high load in a joined call starts the one-off CPU log; the leave
// during its wait cancels it, and it logs nothing about processes.
TEST_F(LogicStatsCall, ALeaveDuringTheCpuLogsWaitLogsNoProcesses)
{
    Prime(machine_);
    machine_.load = 100;
    SignInToManager();
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                      "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
                      "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n");
    ASSERT_GT(router.tcpPort, 0);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                            std::to_string(router.tcpPort) + ";transport=TCP\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
    EXPECT_EQ(AppLogGetProcessCPUUsageState(), APP_CPU_LOG_IDLE);
    // The alarm's cycle starts the measurement; the clock then stays short
    // of its five seconds.
    ASSERT_TRUE(RunCycles(30)) << Trace();
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ALARM_RAISED)) << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually(
        [] { return AppLogGetProcessCPUUsageState() == APP_CPU_LOG_WAITING; }))
        << Trace();
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually([] { return AppLogGetProcessCPUUsageState() == APP_CPU_LOG_IDLE; }));
    ZelTimeVirtualClockAdvance(5 * ZEL_TIME_NS_PER_SEC);
    for (const std::string &line : log_->Lines()) {
        EXPECT_EQ(line.find("CPU usage of"), std::string::npos) << line;
        EXPECT_EQ(line.find("CPU usage by process"), std::string::npos) << line;
    }
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

}  // namespace
