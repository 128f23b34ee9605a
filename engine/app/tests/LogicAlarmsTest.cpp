// The resource alarms: raising and clearing with their OUT events, the
// host's alarm record, the encoder's reports, CPU-usage impact records and
// the processor-load average.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "SarvoClientInternal.h"
#include "ZelTransportTestSupport.h"

namespace {

// Each test runs against a started engine and drives the alarm functions directly on the global
// appLogic. What happened is then read from three places: the OUT events in out_, the log lines in
// log_ and the alarm table itself.
class LogicAlarms : public EngineFolders
{
  protected:
    // The base folders must exist before the engine starts, and the log recorder is created once
    // it runs. If the start fails, the fatal assertion leaves SetUp early and log_ stays null,
    // which TearDown tolerates.
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        AppLogicSetHighCpuThreshold(90);
    }
    // The inner scope keeps the pump alive just for the base teardown and destroys it before the
    // CPU samples and the threshold are put back. The log recorder goes last, so it still exists
    // while the engine stops.
    void TearDown() override
    {
        {
            ClockPump pump;
            EngineFolders::TearDown();
        }
        // The ring is reset without naming a logic object, so samples left by one test would
        // otherwise shift the mean computed in the next.
        AppLogicResetCpuUsageRing();
        AppLogicSetHighCpuThreshold(90);
        log_.reset();
    }
    size_t Count(ZelUint32 id) { return out_.Count(id); }
    // The alarm and impact events from the index'th OUT event on.
    std::vector<ZelUint32> Ids(size_t from = 0)
    {
        std::vector<ZelUint32> ids;
        // The loop walks its own copy, so events that engine threads add meanwhile do not disturb
        // it. A start index at or past the end gives an empty list.
        const std::vector<OutEvent> events = out_.Events();
        for (size_t i = from; i < events.size(); ++i)
            if (const ZelUint32 id = events[i].id;
                id == 2700 || id == 2701 || id == 200300 || id == 200301 || id == 2720)
                ids.push_back(id);
        return ids;
    }
    // The result is in ascending alarm index, not in the order of raising, so expected lists must
    // be written in index order.
    std::vector<ZelUint32> Raised()
    {
        std::vector<ZelUint32> raised;
        for (ZelUint32 i = 0; i < APP_LOGIC_ALARM_COUNT; ++i)
            if (AppLogicAlarmIsRaised(&appLogic, i)) raised.push_back(i);
        return raised;
    }
    bool Logged(const std::string &line) { return log_->Count(line) > 0; }

    // The engine is started with this recorder's address, so the recorder has to outlive it. As a
    // fixture member it is destroyed after TearDown.
    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
};

TEST_F(LogicAlarms, RaisingARaisedAlarmSendsNothingAndKeepsTheFirstValue)
{
    RaiseAlarm(&appLogic, APP_ALARM_TX_RESOLUTION_CPU, 1);
    RaiseAlarm(&appLogic, APP_ALARM_TX_RESOLUTION_CPU, 2);
    // One raise sends the pair 2700 and 200300. The second raise adds no pair, and its value 2
    // does not replace the 1.
    EXPECT_EQ(Ids(), (std::vector<ZelUint32>{2700, 200300}));
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_TX_RESOLUTION_CPU), 1u);
    EXPECT_EQ(log_->Count("Encode resolution downsampling due to high CPU usage alarm raised"), 1u);
    // Clearing one that is not raised sends nothing either.
    ClearAlarm(&appLogic, APP_ALARM_DC_POWERED);
    EXPECT_EQ(Ids().size(), 2u);
}

TEST_F(LogicAlarms, OnlyTheClearThatLeavesNoAlarmSendsTheClearedEvents)
{
    RaiseAlarm(&appLogic, APP_ALARM_HIGH_CPU, 2);
    RaiseAlarm(&appLogic, APP_ALARM_POWER_SAVER, 1);
    ClearAlarm(&appLogic, APP_ALARM_HIGH_CPU);
    // The power-saver alarm is still up, so this clear reaches the log but sends no event.
    EXPECT_EQ(Count(2701), 0u);
    EXPECT_TRUE(Logged("High CPU usage alarm cleared"));
    ClearAlarm(&appLogic, APP_ALARM_POWER_SAVER);
    // Two raises give two pairs, and the two clears together give one pair, 2701 and 200301, sent
    // when the last alarm falls.
    EXPECT_EQ(Ids(), (std::vector<ZelUint32>{2700, 200300, 2700, 200300, 2701, 200301}));
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_POWER_SAVER), 0u);
}

// The record holds one flag byte per alarm from offset 0, two padding bytes at 14 and 15, and a
// 4-byte value for alarm i at 16 + 4 * i. The value of alarm 2, for example, starts at byte 24.
TEST_F(LogicAlarms, TheHostReadsTheTableWithItsPaddingUntouched)
{
    RaiseAlarm(&appLogic, APP_ALARM_TX_FPS_CPU, 2);
    RaiseAlarm(&appLogic, APP_ALARM_USING_PROXY, 1);
    unsigned char record[SARVO_CLIENT_REQUEST_ALARMS_SIZE];
    // The fill is neither 0 nor 1, so a flag byte the request failed to write would fail the
    // checks, and padding it did write would show too.
    memset(record, 0xAB, sizeof(record));
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_ALARMS, record, sizeof(record)), 0u);
    for (ZelUint32 i = 0; i < APP_LOGIC_ALARM_COUNT; ++i) {
        const bool raised = i == APP_ALARM_TX_FPS_CPU || i == APP_ALARM_USING_PROXY;
        EXPECT_EQ(record[i], raised ? 1 : 0) << i;
        ZelUint32 value = 0;
        memcpy(&value, record + 16 + 4 * i, 4);
        EXPECT_EQ(value, i == APP_ALARM_TX_FPS_CPU ? 2u : raised ? 1u : 0u) << i;
    }
    EXPECT_EQ(record[14], 0xAB);
    EXPECT_EQ(record[15], 0xAB);
    EXPECT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_ALARMS, record, 71), 2u);
}

// A fraction of one or more and a zero numerator both count as no downscale and give 0. A cut to
// 3/4 gives 1, and cuts to 1/2 and 1/3 give 2.
TEST_F(LogicAlarms, SeverityOfADownscaleFraction)
{
    const struct
    {
        ZelUint32 n, d, severity;
    } cases[] = {{1, 1, 0}, {3, 4, 1}, {1, 2, 2}, {0, 2, 0}, {1, 3, 2}, {2, 1, 0}};
    for (const auto &c : cases) EXPECT_EQ(AppLogicAlarmSeverity(c.n, c.d), c.severity) << c.n << "/" << c.d;
}

TEST_F(LogicAlarms, EncodeReportsRaiseAndClearTheEncoderAlarms)
{
    ZelAppCapturerEvent event = {};
    // Equal squares mean no downscaling, so the first two reports exercise the half-rate flags
    // alone.
    event.numeratorSquared = event.denominatorSquared = 16;
    event.halfRateBandwidth = 1;
    AppLogicOnCapturerEvent(nullptr, 1, &event, &appLogic);
    event.halfRateBandwidth = 0;
    event.halfRateCpu = 1;
    AppLogicOnCapturerEvent(nullptr, 1, &event, &appLogic);
    // The second report has the bandwidth flag back at 0, yet the bandwidth alarm stays up next to
    // the CPU one. Half rate for one reason does not clear the alarm of the other.
    EXPECT_EQ(Raised(), (std::vector<ZelUint32>{APP_ALARM_TX_FPS_BANDWIDTH, APP_ALARM_TX_FPS_CPU}));
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_TX_FPS_CPU), 2u);

    // Downscaling: the capturer's uplink flag and fractions decide.
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelAppCapturer *capturer = &AppLogicGetApp(&appLogic)->capturer;
    // The pace flags and the fractions are written under the capturer's state lock, and it is
    // released before the report is delivered.
    ZelMutexLock(&capturer->stateLock);
    capturer->paceFlags |= ZEL_APP_CAPTURER_PACE_UPLINK_BW;
    // These fractions become the alarm values checked below: 1/2 gives severity 2 for bandwidth
    // and 3/4 gives severity 1 for CPU.
    capturer->bandwidth = {1, 2};
    capturer->cpu = {3, 4};
    ZelMutexUnlock(&capturer->stateLock);
    event.halfRateCpu = 0;
    // 9 against 16 is 3/4 squared. The two being unequal is what marks this report as downscaled.
    event.numeratorSquared = 9;
    AppLogicOnCapturerEvent(capturer, 1, &event, &appLogic);
    // This report drops the bandwidth half-rate alarm. The CPU one outlasts it although its flag
    // is now 0, and falls with the equal-size report further down.
    EXPECT_EQ(Raised(), (std::vector<ZelUint32>{APP_ALARM_TX_RESOLUTION_BANDWIDTH, APP_ALARM_TX_RESOLUTION_CPU,
                                                APP_ALARM_TX_FPS_CPU}));
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_TX_RESOLUTION_BANDWIDTH), 2u);
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_TX_RESOLUTION_CPU), 1u);
    ZelAppCapturerEvent kept = {};
    AppLogicGetCapturerInfo(&appLogic, &kept);
    EXPECT_EQ(kept.numeratorSquared, 9u);

    // Equal sizes and no half rate: 2, 4, 1 and 3 clear in that order and
    // only the last clear sends 2701.
    const size_t mark = out_.Events().size();
    // Marks taken here separate the events and log lines of the next report from the earlier ones.
    const size_t before = log_->Lines().size();
    event.numeratorSquared = 16;
    AppLogicOnCapturerEvent(capturer, 1, &event, &appLogic);
    EXPECT_TRUE(Raised().empty());
    EXPECT_EQ(Ids(mark), (std::vector<ZelUint32>{2701, 200301}));
    std::vector<std::string> cleared;
    const std::vector<std::string> lines = log_->Lines();
    for (size_t i = before; i < lines.size(); ++i)
        if (lines[i].find("alarm cleared") != std::string::npos) cleared.push_back(lines[i]);
    // Three lines appear, not four, because the bandwidth half-rate alarm was already down and
    // clearing a lowered alarm logs nothing.
    EXPECT_EQ(cleared, (std::vector<std::string>{
                           "Encode FPS reduced due to high CPU usage alarm cleared",
                           "Encode resolution downsampling due to insuffient TX bandwidth alarm cleared",
                           "Encode resolution downsampling due to high CPU usage alarm cleared"}));
    // The capturer pointer points into this object, so it must not be used after this call.
    DestroyZelAppObj(&appLogic);
}

TEST_F(LogicAlarms, TheCapturerEndingTheShareIsReported)
{
    AppLogicGetAppState(&appLogic)->screenShare = 1;
    // Event 2 comes without a record, and a null one is accepted. It ends the share that the line
    // above set directly in the application state.
    AppLogicOnCapturerEvent(nullptr, 2, nullptr, &appLogic);
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_SHARE_ENDED), 1u);
    EXPECT_EQ(AppLogicGetAppState(&appLogic)->screenShare, 0);
    ZelAppCapturerEvent info = {};
    info.captureWidth = 640;
    info.captureHeight = 360;
    info.format = 7;
    info.targetFps = 30;
    // Event 0 carries a record too, and the logic keeps it for AppLogicGetCapturerInfo just as it
    // keeps an encode report.
    AppLogicOnCapturerEvent(nullptr, 0, &info, &appLogic);
    ZelAppCapturerEvent kept = {};
    AppLogicGetCapturerInfo(&appLogic, &kept);
    EXPECT_EQ(kept.captureWidth, 640u);
    EXPECT_EQ(kept.targetFps, 30u);
}

TEST_F(LogicAlarms, RendererLimitReportsGoToTheHost)
{
    ZelUint32 user[2] = {3, 0};
    AppLogicOnRendererLimitEvent(nullptr, 1, user, &appLogic);
    ZelUint32 shown[2] = {3, 2};
    AppLogicOnRendererLimitEvent(nullptr, 0, shown, &appLogic);
    // Neither report reaches the host: the first has 0 as its second word, the other arrives as
    // event 0 instead of 1.
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT));
    // Bandwidth: without participants beyond the limit the alarm stays down.
    RaiseAlarm(&appLogic, APP_ALARM_RX_SOURCES_BANDWIDTH, 1);
    AppLogicOnRendererLimitEvent(nullptr, 1, shown, &appLogic);
    EXPECT_FALSE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_RX_SOURCES_BANDWIDTH));
    ASSERT_EQ(Count(SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT), 1u);
    EXPECT_EQ(Word(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT)[0].block, 0), 3u);
    ASSERT_EQ(Count(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT), 1u);
    const std::vector<unsigned char> limits = out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT)[0].block;
    // Word takes a byte offset. The public event holds the limit at 0, the configured number of
    // tiles at 4 and the participants limit at 8, while the private event holds the limit at 0.
    EXPECT_EQ(Word(limits, 0), 3u);
    EXPECT_EQ(Word(limits, 4), AppConfigurationGetNumberOfTiles(&appConfig));
    EXPECT_LE(Word(limits, 8), 16u);
    // A limit above the participants limit is reported as that limit.
    ZelUint32 cpu[2] = {40, 1};
    AppLogicOnRendererLimitEvent(nullptr, 1, cpu, &appLogic);
    // 40 lies above the participants limit, which is at most 16, so the private event carries the
    // capped number. The public event's word at 4 still shows 40.
    EXPECT_EQ(Word(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_LIMIT)[1].block, 0), Word(limits, 8));
    EXPECT_EQ(Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT)[1].block, 4), 40u);
}

TEST_F(LogicAlarms, ResourceMonitoringSwitchesLogOnlyChanges)
{
    ZelUint8 switches[2] = {1, 0};
    // The request points at the switches array, so changing a byte there alters the next send
    // without rebuilding the request. Byte 0 is the CPU switch, byte 1 the receive bandwidth one.
    SarvoClientPrivateRequest request{SARVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, switches, 2, 0};
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    EXPECT_EQ(log_->Count("Resource monitoring for CPU is modified to 1"), 1u);
    EXPECT_EQ(log_->Count("Resource monitoring for RX BW is modified to 0"), 0u);
    switches[1] = 1;
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    EXPECT_EQ(log_->Count("Resource monitoring for RX BW is modified to 1"), 1u);
}

// The figures are passed by value so that they can be resized here: a short or empty list is
// padded with zeros to ten.
AppCpuUsageImpact Impact(ZelUint32 kind, ZelUint32 action, std::vector<ZelUint32> figures)
{
    AppCpuUsageImpact record = {};
    record.kind = kind;
    record.action = action;
    figures.resize(10);
    for (size_t i = 0; i < 10; ++i) record.figures[i] = figures[i];
    return record;
}

TEST_F(LogicAlarms, ImpactRecordsAreForwardedAndRaiseTheReceiveAlarms)
{
    const AppCpuUsageImpact record = Impact(2, 8, {1, 0, 5, 0, 7, 3, 11, 4, 13, 17});
    ASSERT_TRUE(AppLogicSendEventCpuUsageImpact(&appLogic, &record));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, 1);
    const std::vector<unsigned char> block = out_.WithId(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT)[0].block;
    ASSERT_EQ(block.size(), SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT_SIZE);
    // Word 0 is the kind and words 1 to 5 are figures 0 to 4. Word 6 adds figures 5 and 7, here 3
    // + 4 = 7, word 7 is figure 6, and the last two words are figures 8 and 9.
    const ZelUint32 words[10] = {2, 1, 0, 5, 0, 7, 3 + 4, 11, 13, 17};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Word(block, 4 * i), words[i]) << i;
    // The alarms follow the forwarded record.
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, 4);
    EXPECT_EQ(Raised(), (std::vector<ZelUint32>{APP_ALARM_TX_FPS_CPU, APP_ALARM_RX_FPS_CPU,
                                                APP_ALARM_RX_RESOLUTION_CPU, APP_ALARM_RX_SOURCES_HIGH_CPU}));
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_RX_FPS_CPU), 2u);
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_RX_RESOLUTION_CPU), 2u);
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_TX_FPS_CPU), 1u);
    EXPECT_TRUE(Logged("Raising RX FPS reduction due to CPU usage alarm"));
    // An action the capturer cannot take is logged; without an object it
    // has none to give it to.
    const AppCpuUsageImpact encode = Impact(1, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(AppLogicSendEventCpuUsageImpact(&appLogic, &encode));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, 2);
    EXPECT_TRUE(Logged("Failed to apply CPU usage action 3"));
    // The failed action does not hold back the event: the host still receives the record with kind
    // 1.
    EXPECT_EQ(Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT)[1].block, 0), 1u);
}

// The renderer's processor ladder hands its actions to the logic's
// callback, which the application object installs with the monitoring
// switches; each becomes an impact record on the event thread.
TEST_F(LogicAlarms, TheRenderersProcessorActionsBecomeImpactRecords)
{
    ZelUint8 switches[2] = {1, 1};
    SarvoClientPrivateRequest request{SARVO_CLIENT_PRIVATE_REQUEST_CONTROL_RESOURCE_MONITORING, switches, 2, 0};
    // The switches are sent before the application object exists, so the checks below show that
    // creating it hands the stored values to the renderer. A switch of 1 arrives there as an off
    // flag of 1.
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
    ASSERT_TRUE(CreateZelAppObj(&appLogic));
    ZelAppRenderer *renderer = &AppLogicGetApp(&appLogic)->renderer;
    EXPECT_EQ(renderer->cpuAction, &AppLogicOnCpuUsageImpact);
    EXPECT_EQ(renderer->cpuMonitoringOff, 1);
    EXPECT_EQ(renderer->bandwidthMonitoringOff, 1);

    // State, step, the ten ladder figures, the action.
    const ZelAppRendererCpuActionRecord action = {2, 8, 1, 0, 5, 0, 7, 3, 11, 4, 13, 17,
                                                  ZEL_APP_RENDERER_CPU_DECODE_CHANGED};
    // The conversion puts the state in kind, the step in reserved[0], the ten figures in order and
    // the trailing word in action.
    const AppCpuUsageImpact record = AppLogicCpuUsageImpactOf(&action);
    EXPECT_EQ(record.kind, 2u);
    EXPECT_EQ(record.reserved[0], 8u);
    EXPECT_EQ(record.figures[9], 17u);
    EXPECT_EQ(record.action, ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    static_assert(sizeof(AppCpuUsageImpact) == APP_CPU_USAGE_IMPACT_SIZE, "60 bytes");
    // The callback returns the accepted action at once, while the event and the alarms follow on
    // the event thread, hence the waits.
    EXPECT_EQ(renderer->cpuAction(renderer, &action, renderer->userData), ZEL_APP_RENDERER_CPU_DECODE_CHANGED);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, 1);
    const std::vector<unsigned char> block = out_.WithId(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT)[0].block;
    const ZelUint32 words[10] = {2, 1, 0, 5, 0, 7, 3 + 4, 11, 13, 17};
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(Word(block, 4 * i), words[i]) << i;
    out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED, 4);
    EXPECT_TRUE(AppLogicAlarmIsRaised(&appLogic, APP_ALARM_RX_FPS_CPU));

    // An encoder action goes to the object's capturer, which has no camera
    // encoder to take it.
    const ZelAppRendererCpuActionRecord halve = {2, 8, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0,
                                                 ZEL_APP_RENDERER_CPU_HALVE_ENCODE_FPS};
    // The return value shows that the action was accepted, not that it was carried out: it comes
    // back unchanged though no encoder can take it, and the impact event is still sent.
    EXPECT_EQ(renderer->cpuAction(renderer, &halve, renderer->userData), ZEL_APP_RENDERER_CPU_HALVE_ENCODE_FPS);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT, 2);
    // The all-clear drops the receive-side alarms.
    const ZelAppRendererCpuActionRecord restored = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                    ZEL_APP_RENDERER_CPU_DECODE_RESTORED};
    EXPECT_EQ(renderer->cpuAction(renderer, &restored, renderer->userData), ZEL_APP_RENDERER_CPU_DECODE_RESTORED);
    // The alarm falls on the event thread, so it has to be polled. Alarms follow the forwarding of
    // a record, so once it is down the count below would already include an event for the restored
    // record.
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return !AppLogicAlarmIsRaised(&appLogic, APP_ALARM_RX_FPS_CPU); }));
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT), 2u);
    // Without a logic nothing is queued and the action is refused.
    EXPECT_EQ(AppLogicOnCpuUsageImpact(renderer, &halve, nullptr), 0u);
    DestroyZelAppObj(&appLogic);
    switches[0] = switches[1] = 0;
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)), 0u);
}

TEST_F(LogicAlarms, AnAllClearRecordDropsTheReceiveAlarms)
{
    ZelUint32 figures[7] = {0, 1, 0, 1, 0, 2, 0};
    // This call works on the test's own thread, so the alarms can be read without waiting.
    LogicRaiseCpuUsageActionAlarm(&appLogic, figures);
    EXPECT_EQ(Raised(), (std::vector<ZelUint32>{APP_ALARM_RX_FPS_CPU, APP_ALARM_RX_RESOLUTION_CPU,
                                                APP_ALARM_RX_SOURCES_HIGH_CPU}));
    // Without a participant limit the sources alarm is the milder one.
    EXPECT_EQ(AppLogicAlarmValue(&appLogic, APP_ALARM_RX_SOURCES_HIGH_CPU), 1u);
    const AppCpuUsageImpact clear = Impact(1, 9, {});
    ASSERT_TRUE(AppLogicSendEventCpuUsageImpact(&appLogic, &clear));
    // The cleared event is sent by the clear that leaves no alarm raised, so one arrival means
    // that all three are down.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED, 1);
    EXPECT_TRUE(Raised().empty());
    // An all-clear record lowers the alarms but is not forwarded to the host as an impact event.
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_CPU_USAGE_IMPACT), 0u);
    EXPECT_TRUE(Logged("Clearing RX FPS reduction due to CPU usage alarm"));
    EXPECT_TRUE(Logged("Clearing RX resolution reduction due to CPU usage alarm"));
    EXPECT_TRUE(Logged("Clearing RX sources reduction due to CPU usage alarm"));
    // The transmit alarm was not raised in this test, so its clearing leaves no line.
    EXPECT_FALSE(Logged("Clearing TX FPS reduction due to CPU usage alarm"));
    EXPECT_EQ(Count(SARVO_CLIENT_OUT_EVENT_ALARM_CLEARED), 1u);
}

TEST_F(LogicAlarms, TheAverageRisesOnlyOnceTheWindowFillsAndFallsOnTheLastFive)
{
    // The statistics thread's rule, cycle by cycle: 91 % lifts the 30-sample
    // mean above 90 only with the 30th sample.
    for (int i = 1; i <= 29; ++i) EXPECT_LE(LogicGetCpuUsageAverage(&appLogic, 91), 90u) << i;
    // Missing samples count as zero and the division drops the remainder. After 29 samples the
    // mean is 29 * 91 / 30 = 87, and the 30th makes it 2730 / 30 = 91.
    EXPECT_EQ(LogicGetCpuUsageAverage(&appLogic, 91), 91u);
    RaiseAlarm(&appLogic, APP_ALARM_HIGH_CPU, 2);
    // Raised: the mean of the last five; 90 is at the threshold, so the
    // fifth such sample after five of 100 brings it down and empties the
    // ring.
    const struct
    {
        // The ring still holds samples of 91, so the first 100 gives (4 * 91 + 100) / 5 = 92.
        // After five of them the mean is 100, and the first 90 gives 490 / 5 = 98. The steps
        // depend on each other and must run in this order.
        ZelUint32 sample, mean;
    } steps[] = {{100, 92}, {100, 94}, {100, 96}, {100, 98}, {100, 100}, {90, 98}, {90, 96}, {90, 94}, {90, 92}};
    for (const auto &step : steps) EXPECT_EQ(LogicGetCpuUsageAverage(&appLogic, step.sample), step.mean);
    EXPECT_EQ(LogicGetCpuUsageAverage(&appLogic, 90), 90u);
    // The raised state selects the five-sample window, so the alarm must be cleared before the
    // next sample is averaged over 30 again.
    ClearAlarm(&appLogic, APP_ALARM_HIGH_CPU);
    // 60 / 30 = 2 shows that the ring was emptied. With the old samples still in it the mean would
    // be far higher.
    EXPECT_EQ(LogicGetCpuUsageAverage(&appLogic, 60), 2u);
}

}  // namespace
