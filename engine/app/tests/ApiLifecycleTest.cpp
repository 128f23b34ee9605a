// The exported life cycle: start and stop, the failure report of a start,
// events and requests around them, a failed stop and the start after it,
// and the auxiliary exports.
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAppObject.h"
#include "AppLogicAudio.h"
#include "AppLogicFrameworkCommands.h"
#include "AppLogicGuiLogIn.h"
#include "AppLogicQueries.h"
#include "PortalCacheTestSupport.h"
#include "SarvoClientConfiguration.h"
#include "SarvoClientInternal.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelThread.h"

namespace {

using ApiLifecycle = EngineFolders;

TEST_F(ApiLifecycle, StartSendsLogicStartedOnceAndLogsToDatedFile)
{
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    EXPECT_TRUE(SarvoClientIsStarted());
    const auto events = out.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(200u, events[0].id);
    EXPECT_FALSE(events[0].hadBlock);

    LogRecorder log;
    EXPECT_TRUE(Start(&out)) << "a second start reports success";
    EXPECT_EQ(1u, log.Count("SarvoClient is already running"));
    EXPECT_EQ(1u, out.Events().size()) << "and touches nothing";

    ASSERT_TRUE(SarvoClientStop());
    SarvoClientUninitialize();
    const auto files = LogFiles();
    ASSERT_EQ(1u, files.size());
    const std::string name = files[0].filename().string();
    // "SarvoDesktop_" YYYYMMDD "_" hhmmss ".log"
    ASSERT_EQ(13u + 8 + 1 + 6 + 4, name.size()) << name;
    EXPECT_EQ(0u, name.rfind("SarvoDesktop_", 0));
    EXPECT_EQ(".log", name.substr(name.size() - 4));
    const std::string text = Read(files[0]);
    EXPECT_NE(std::string::npos, text.find("Client started"));
    EXPECT_NE(std::string::npos, text.find("Client start Completed"));
    EXPECT_NE(std::string::npos, text.find("### END ###"));
}

TEST_F(ApiLifecycle, RequestBeforeStartIsRefusedAndLeavesBlockUntouched)
{
    unsigned char block[16];
    memset(block, 0xA5, sizeof(block));
    EXPECT_EQ(1u, SarvoClientSendRequest(100100, block, sizeof(block)));
    for (unsigned char byte : block) EXPECT_EQ(0xA5, byte);
    EXPECT_FALSE(SarvoClientSendEvent(300, block, sizeof(block)));
    EXPECT_FALSE(SarvoClientIsStarted());
}

TEST_F(ApiLifecycle, StopRestoresEarlierCallbackAndRefusesEvents)
{
    OutRecorder initial, started;
    SarvoClientConsoleLogConfigure(3);
    ASSERT_TRUE(SarvoClientInitialize(&OutRecorder::Callback, &initial, &logParams_));
    ASSERT_TRUE(Start(&started));
    SarvoClientConsoleLog("while started");
    ASSERT_TRUE(SarvoClientStop());
    EXPECT_FALSE(SarvoClientSendEvent(300, nullptr, 0));
    SarvoClientConsoleLog("after stop");

    auto Lines = [](OutRecorder &recorder) {
        std::vector<std::string> lines;
        for (const OutEvent &event : recorder.WithId(3100)) {
            EXPECT_EQ(2048u, event.block.size());
            lines.emplace_back(reinterpret_cast<const char *>(event.block.data()));
        }
        return lines;
    };
    const auto startedLines = Lines(started);
    const auto initialLines = Lines(initial);
    EXPECT_NE(startedLines.end(), std::find(startedLines.begin(), startedLines.end(), "while started"));
    EXPECT_EQ(initialLines.end(), std::find(initialLines.begin(), initialLines.end(), "while started"));
    EXPECT_NE(initialLines.end(), std::find(initialLines.begin(), initialLines.end(), "after stop"));
    EXPECT_TRUE(LogFiles().empty()) << "console mode 3 writes no log file";
}

TEST_F(ApiLifecycle, ConfigurationFailureReportsOnceAndLeavesLibraryUninitialised)
{
    // A registry folder below a plain file can never be created.
    std::ofstream(folder_ + "/blocker") << "x";
    setenv("XDG_CONFIG_HOME", (folder_ + "/blocker/config").c_str(), 1);
    OutRecorder out;
    {
        ClockPump pump;  // the failed start pauses 100 ms before it returns
        EXPECT_FALSE(Start(&out));
    }
    const auto events = out.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(100u, events[0].id);
    ASSERT_EQ(276u, events[0].block.size());
    EXPECT_EQ(9u, Word(events[0].block, 0));
    EXPECT_EQ(12u, Word(events[0].block, 4));
    for (size_t i = 8; i < events[0].block.size(); ++i) EXPECT_EQ(0, events[0].block[i]) << i;
    EXPECT_EQ(SARVO_CLIENT_STATE_UNINITIALIZED, SarvoClientGetApiState());
    EXPECT_FALSE(SarvoClientSynchronizeStart());

    setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
    OutRecorder again;
    EXPECT_TRUE(Start(&again));
    EXPECT_EQ(1u, again.Count(200));
}

TEST_F(ApiLifecycle, RepeatedCyclesInOneProcess)
{
    for (int cycle = 0; cycle < 3; ++cycle) {
        OutRecorder out;
        ASSERT_TRUE(Start(&out)) << cycle;
        EXPECT_TRUE(SarvoClientSendEvent(300, "abc", 3));
        ASSERT_TRUE(SarvoClientStop()) << cycle;
        EXPECT_EQ(SARVO_CLIENT_STATE_INITIALIZED, SarvoClientGetApiState());
    }
    SarvoClientUninitialize();
    EXPECT_EQ(SARVO_CLIENT_STATE_UNINITIALIZED, SarvoClientGetApiState());
}

TEST_F(ApiLifecycle, ProfileOptionsSetMemoryFlags)
{
    const char *const options[] = {"--AudioOnly", "-LogWindow", "other", nullptr};
    SarvoClientProfile profile = {};
    profile.options = options;
    profile.productName = "Quorvel";
    OutRecorder out;
    ASSERT_TRUE(Start(&out, &profile));
    EXPECT_EQ(1, AppConfigurationGetAudioOnly(&appConfig));
    EXPECT_EQ(1, AppConfigurationGetLogWindow(&appConfig));
    char name[24];
    SarvoClientGetProductName(name);
    EXPECT_STREQ("Quorvel", name);
    ASSERT_TRUE(SarvoClientStop());

    const char *const none[] = {nullptr};
    profile.options = none;
    ASSERT_TRUE(Start(&out, &profile));
    EXPECT_EQ(0, AppConfigurationGetAudioOnly(&appConfig)) << "absent words clear the flags";
    EXPECT_EQ(0, AppConfigurationGetLogWindow(&appConfig));
}

TEST(ApiAuxiliary, VersionInstanceIdAndFeatures)
{
    char version[8];
    memset(version, 'x', sizeof(version));
    SarvoClientGetVersion(version, sizeof(version));
    EXPECT_EQ(7u, strlen(version));
    EXPECT_EQ(0, strncmp(version, "$Name: ", 7));

    char longer[64];
    SarvoClientGetVersion(longer, sizeof(longer));
    EXPECT_LE(strlen(longer), 31u) << "bounded by 32 bytes";
    EXPECT_EQ(' ', longer[strlen(longer) - 2]);
    EXPECT_EQ('$', longer[strlen(longer) - 1]);

    EXPECT_TRUE(SarvoClientSetEndpointInstanceId("123456789012"));
    EXPECT_FALSE(SarvoClientSetEndpointInstanceId("1234567890123"));
    EXPECT_TRUE(SarvoClientSetEndpointInstanceId(""));

    SarvoClientFeatureControl features;
    memset(&features, 0xFF, sizeof(features));
    SarvoClientFeatureControlConstructDefault(&features);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&features);
    for (size_t i = 0; i < sizeof(features); ++i) EXPECT_EQ(0, bytes[i]);
    features.autoLoginOff = 2;
    EXPECT_TRUE(SarvoClientSetOptionalFeatures(&features));
    EXPECT_EQ(2, SarvoClientGetOptionalFeatures()->autoLoginOff);
    SarvoClientFeatureControlConstructDefault(&features);
    SarvoClientSetOptionalFeatures(&features);
    EXPECT_EQ(7u, sizeof(SarvoClientFeatureControl));
    EXPECT_FALSE(SarvoClientSetLogConfidentialityLevel(1)) << "refused while uninitialised";
}

// A stop that fails, and what comes after it: a portal request that hangs
// past the stop's bounded wait makes the stop fail and leaves the API
// stopping; once the request has ended the engine starts (and stops) again,
// whether the host tries a start at once or stops again first.
bool IgnorePortalReply(AppLogic *, uint32_t, const void *, uint32_t) { return true; }

class ApiFailedStopTest : public EngineFolders
{
protected:
    void TearDown() override
    {
        portal_.reset();
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        EngineFolders::TearDown();
    }

    // The test portal, holding every MyAccount request unanswered.
    std::string StartHangingPortal()
    {
        portal_.reset(new zeltlstest::ChildProcess(
            {ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop", "--answer", "MyAccountRequest=silent"}));
        const int port = portal_->WaitForNumberAfter("{\"listening\": ");
        EXPECT_GT(port, 0);
        return "http://127.0.0.1:" + std::to_string(port) + "/services/";
    }

    // A started engine whose stop failed on a hanging portal request.
    void FailAStop()
    {
        ASSERT_TRUE(Start(&out_));
        const std::string address = StartHangingPortal();
        ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
        SarvoClientPrivateSoapRequest request;
        memset(&request, 0, sizeof request);
        request.type = 20;
        request.requestId = 7;
        SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, address.c_str(), "ann", "secret", IgnorePortalReply);
        ASSERT_TRUE(portal_->WaitUntil(
            [](const std::string &out) { return out.find("{\"request\": ") != std::string::npos; },
            std::chrono::seconds(60)));
        ZelBool stopped;
        {
            ClockPump pump;
            stopped = SarvoClientStop();
        }
        ASSERT_FALSE(stopped);
        ASSERT_EQ(SARVO_CLIENT_STATE_STOPPING, SarvoClientGetApiState());
    }

    OutRecorder out_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_;
};

TEST_F(ApiFailedStopTest, AFailedStopIsFinishedOnceThePortalRequestEndsAndTheEngineStartsAgain)
{
    struct Case
    {
        const char *what;
        bool stopAgainFirst;
    };
    const Case cases[] = {
        {"a start once the request ended", false},
        {"a second stop, then a start", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FailAStop();
        // While the request still hangs a start is refused as before.
        {
            LogRecorder log;
            EXPECT_FALSE(Start(&out_));
            EXPECT_EQ(1u, log.Count("SarvoClient cannot be started as it is not in initialized state (4)"));
            EXPECT_EQ(SARVO_CLIENT_STATE_STOPPING, SarvoClientGetApiState());
        }
        // The portal goes; the request fails and its thread ends.
        portal_.reset();
        ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        if (c.stopAgainFirst) {
            LogRecorder log;
            EXPECT_TRUE(SarvoClientStop());
            EXPECT_EQ(SARVO_CLIENT_STATE_INITIALIZED, SarvoClientGetApiState());
            EXPECT_EQ(1u, log.Count("Stopping client - completed"));
        }
        ASSERT_TRUE(Start(&out_));
        EXPECT_EQ(SARVO_CLIENT_STATE_STARTED, SarvoClientGetApiState());
        // The new run answers requests (100100: get the configuration).
        char configuration[SARVO_CLIENT_CONFIGURATION_SIZE] = {};
        EXPECT_EQ(0u, SarvoClientSendRequest(100100, configuration,
                                             sizeof configuration));
        {
            ClockPump pump;
            EXPECT_TRUE(SarvoClientStop());
        }
        EXPECT_EQ(SARVO_CLIENT_STATE_INITIALIZED, SarvoClientGetApiState());
    }
}


// A host that ends its process while the engine runs, without a stop: this
// program again with ENGINE_EXIT_CHILD set starts the engine and ends the
// process as ENGINE_EXIT_MODE says. "request" and "signin": it asks the test
// portal something (a portal request, or the host's log-in), lets the portal
// answer (the gate file) and calls exit on its main thread while the engine
// takes the answer. "callback": the host's event callback calls exit on the
// first event that the engine thread named ENGINE_EXIT_THREAD delivers.
// "stopped" and "restarted": the host stops the engine itself (and starts it
// again) before its exit.
void ExitFromAnEngineThread(ZelUint32 id, void *, ZelUint32, void *)
{
    const ZelThread *current = ZelThreadGetCurrent();
    const char *name = getenv("ENGINE_EXIT_THREAD");
    fprintf(stderr, "event %u on %s\n", id, current ? ZelThreadGetName(current) : "host");
    if (current == nullptr || strncmp(ZelThreadGetName(current), name, strlen(name)) != 0) return;
    fprintf(stderr, "exit on %s\n", ZelThreadGetName(current));
    std::exit(0);
}

class EngineExitChild : public ::testing::Environment
{
public:
    void SetUp() override
    {
        const char *folder = getenv("ENGINE_EXIT_CHILD");
        if (folder == nullptr) return;
        const std::string root = folder;
        const std::string mode = getenv("ENGINE_EXIT_MODE");
        const bool fromCallback = mode == "callback";
        AppCertificateStoreSetSystemStoreForTest("ROOT", (root + "/system-roots").c_str());
        const ZelUint8 companion[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        AppEndpointIdentifierSetForTest("0123456789ABCDEF0123456789ABCDEF", companion);
        const std::string logs = root + "/logs/";
        SarvoClientLogParams log = {};
        log.folder = logs.c_str();
        static OutRecorder out;
        if (!SarvoClientStart(fromCallback ? ExitFromAnEngineThread : &OutRecorder::Callback, &out, &log, nullptr,
                              nullptr, nullptr, nullptr, ZEL_FALSE))
            std::_Exit(3);
        if (mode == "stopped" || mode == "restarted") {
            // The host's own stop leaves nothing for the exit to do; a run
            // started after it is the one the exit stops.
            if (!SarvoClientStop()) std::_Exit(6);
            if (mode == "restarted" && !SarvoClientStart(&OutRecorder::Callback, &out, &log, nullptr, nullptr,
                                                         nullptr, nullptr, ZEL_FALSE))
                std::_Exit(7);
            std::exit(0);
        }
        if (fromCallback) {
            // The credential report's thread tells of the missing sign-in
            // details within seconds; the event thread answers a mute.
            const unsigned char mute = 1;
            SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN, &mute, 1);
            SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT, &mute, 1);
            std::this_thread::sleep_for(std::chrono::seconds(60));
            std::_Exit(5);
        }
        if (mode == "framework") {
            // The host's layout rectangle gives the framework's renderer a
            // scene to draw; each start after the first rebuilds the object.
            ZelUint32 rect[4] = {0, 0, 640, 360};
            if (SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_LAYOUT_RECT, rect, sizeof rect) !=
                SARVO_CLIENT_REQUEST_OK)
                std::_Exit(9);
            const int starts = atoi(getenv("ENGINE_EXIT_STARTS"));
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            const auto await = [&until](const auto &done) {
                while (!done()) {
                    if (std::chrono::steady_clock::now() > until) std::_Exit(11);
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            };
            for (int i = 0; i < starts; ++i) {
                // A start asked for while the last one's thread runs is not
                // made; a rebuild unpublishes the old object before it
                // builds the new one, which takes far longer than a poll.
                await([] { return !AppLogicFrameworkStartRunning(); });
                if (!SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_START_FRAMEWORK, nullptr, 0)) std::_Exit(10);
                if (i > 0) await([] { return AppLogicGetApp(&appLogic) == nullptr; });
                await([] { return AppLogicGetApp(&appLogic) != nullptr; });
            }
            fprintf(stderr, "framework object published\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(atoi(getenv("ENGINE_EXIT_DELAY_MS"))));
            std::exit(0);
        }
        const std::string portal = getenv("ENGINE_EXIT_PORTAL");
        if (mode == "signin") {
            // The host's log-in: the sign-in's first portal request is held.
            unsigned char record[SARVO_CLIENT_LOGIN_RECORD_SIZE] = {};
            memcpy(record, portal.data(), portal.size());
            memcpy(record + 257, "ann", 3);
            memcpy(record + 385, "secret", 6);
            const ZelUint32 kind = 2;
            memcpy(record + 644, &kind, sizeof kind);
            if (!SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LOGIN, record, sizeof record)) std::_Exit(8);
        } else {
            AppConfigurationSetAuthToken(&appConfig, "tok-123");
            SarvoClientPrivateSoapRequest request;
            memset(&request, 0, sizeof request);
            request.type = 20;
            request.requestId = 7;
            SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, portal.c_str(), "ann", "secret",
                                                    IgnorePortalReply);
        }
        // Told when the portal holds the request: open the gate and leave.
        char line[16];
        if (fgets(line, sizeof line, stdin) == nullptr) std::_Exit(4);
        std::ofstream(getenv("ENGINE_EXIT_GATE")) << "open";
        std::this_thread::sleep_for(std::chrono::milliseconds(atoi(getenv("ENGINE_EXIT_DELAY_MS"))));
        std::exit(0);
    }
};
[[maybe_unused]] ::testing::Environment *const kEngineExitChild =
    ::testing::AddGlobalTestEnvironment(new EngineExitChild);

// What a child host left: its status, its standard error and its logs.
struct ExitChild
{
    int status = -1;
    std::string errors;
    std::string logs;

    size_t LogCount(const std::string &line) const
    {
        size_t n = 0;
        for (size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) ++n;
        return n;
    }
};

// Runs this program as the child host of ENGINE_EXIT_CHILD=root with the
// given settings; `between` gets the child's standard input while it runs,
// which is closed after it.
ExitChild RunExitChild(const std::string &root, std::vector<std::string> env,
                       const std::function<void(int in)> &between)
{
    ExitChild child;
    env.push_back("ENGINE_EXIT_CHILD=" + root);
    env.push_back("XDG_CONFIG_HOME=" + root + "/config");
    env.push_back("XDG_DATA_HOME=" + root + "/data");
    const std::string errors = root + "/stderr.txt";
    child.status = RunThisProgram("ApiLifecycle.RequestBeforeStart*", env, errors, between);
    EXPECT_NE(-1, child.status);
    if (child.status == -1) return child;
    const auto read = [](const std::filesystem::path &path) {
        std::ifstream text(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    };
    child.errors = read(errors);
    for (const auto &entry : std::filesystem::directory_iterator(root + "/logs"))
        if (entry.path().extension() == ".log") child.logs += read(entry.path());
    return child;
}

// The child ended with status 0 and no sanitizer spoke.
void ExpectCleanExit(const ExitChild &child) { ExpectCleanChildStatus(child.status, child.errors); }

// Whatever thread ends the process, the engine is stopped before the exit's
// destructors run: the stop's log lines are written, nothing is reported by
// a sanitizer (the thread sanitizer sees the engine's threads racing the
// destructors otherwise) and the process ends with the host's status.
TEST_F(ApiFailedStopTest, AHostEndingItsProcessWithoutAStopWhileARequestRunsEndsCleanly)
{
    struct Case
    {
        const char *mode;
        int delayMs;
        const char *thread;  // callback: the engine thread whose event ends the process
        size_t exitStops;    // stops made by the exit
        size_t stops;        // stops completed in all
    };
    const Case cases[] = {{"request", 0, "", 1, 1},
                          {"request", 1, "", 1, 1},
                          {"request", 2, "", 1, 1},
                          {"request", 3, "", 1, 1},
                          {"request", 5, "", 1, 1},
                          {"request", 8, "", 1, 1},
                          {"request", 12, "", 1, 1},
                          {"request", 20, "", 1, 1},
                          {"callback", 0, "AppLogicEventThread", 1, 1},
                          {"callback", 0, "UserCredentialReport", 1, 1},
                          {"signin", 0, "", 1, 1},
                          {"signin", 5, "", 1, 1},
                          {"signin", 20, "", 1, 1},
                          {"stopped", 0, "", 0, 1},
                          {"restarted", 0, "", 1, 2}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.thread + ": exit " + std::to_string(c.delayMs) +
                     " ms after the portal answers");
        const std::string root = folder_ + "/child" + std::to_string(n++);
        std::filesystem::create_directories(root + "/logs");
        std::filesystem::copy(folder_ + "/system-roots", root + "/system-roots");
        const std::string gate = root + "/gate";
        const bool signIn = strcmp(c.mode, "signin") == 0;
        portal_.reset(new zeltlstest::ChildProcess({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop",
                                                    "--answer",
                                                    signIn ? "GetPortalVersion=gate" : "MyAccountRequest=gate",
                                                    "--gate", gate}));
        const int port = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port, 0);
        const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
        const bool request = strcmp(c.mode, "request") == 0 || signIn;
        const bool fromCallback = strcmp(c.mode, "callback") == 0;

        const ExitChild child = RunExitChild(
            root,
            {"ENGINE_EXIT_MODE=" + std::string(c.mode), "ENGINE_EXIT_PORTAL=" + address, "ENGINE_EXIT_GATE=" + gate,
             "ENGINE_EXIT_DELAY_MS=" + std::to_string(c.delayMs), "ENGINE_EXIT_THREAD=" + std::string(c.thread)},
            [&](int in) {
                if (!request) return;
                EXPECT_TRUE(portal_->WaitUntil(
                    [](const std::string &text) { return text.find("{\"request\": ") != std::string::npos; },
                    std::chrono::seconds(60)));
                if (signIn) {
                    EXPECT_NE(portal_->Output().find("GetPortalVersion"), std::string::npos) << portal_->Output();
                }
                EXPECT_EQ(1, write(in, "\n", 1));
            });
        ExpectCleanExit(child);
        if (fromCallback) {
            EXPECT_NE(child.errors.find("exit on "), std::string::npos) << child.errors.substr(0, 4000);
        }
        EXPECT_EQ(c.exitStops, child.LogCount("Process exit without a stop - stopping client"));
        EXPECT_EQ(c.stops, child.LogCount("Stopping client - completed"));
        portal_.reset();
    }
}

// A host that gave a layout rectangle and started the framework, once or
// twice (the second start rebuilds the object), ends its process while the
// new object's scene thread sets up its programs and draws its first
// frames. The GL driver's libraries free their own state at exit, in
// handlers of their own: the engine's stop at exit must have ended the
// scene thread before them, or the thread links and draws with freed state.
TEST_F(ApiLifecycle, AHostEndingItsProcessWhileTheFrameworksSceneSetsUpEndsCleanly)
{
    struct Case
    {
        int starts;
        int delayMs;  // from the object's publication to the exit
    };
    const Case cases[] = {{1, 0},  {1, 1},  {1, 3},  {1, 8},  {1, 20}, {1, 50}, {1, 120},
                          {2, 0},  {2, 1},  {2, 3},  {2, 8},  {2, 20}, {2, 50}, {2, 120}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.starts) + " framework start(s), exit " + std::to_string(c.delayMs) +
                     " ms after the object is published");
        const std::string root = folder_ + "/child" + std::to_string(n++);
        std::filesystem::create_directories(root + "/logs");
        std::filesystem::copy(folder_ + "/system-roots", root + "/system-roots");
        const ExitChild child =
            RunExitChild(root, {"ENGINE_EXIT_MODE=framework", "ENGINE_EXIT_STARTS=" + std::to_string(c.starts),
                                "ENGINE_EXIT_DELAY_MS=" + std::to_string(c.delayMs)},
                         [](int) {});
        ExpectCleanExit(child);
        EXPECT_NE(child.errors.find("framework object published"), std::string::npos) << child.errors.substr(0, 4000);
        EXPECT_EQ(1u, child.LogCount("Process exit without a stop - stopping client"));
        EXPECT_EQ(1u, child.LogCount("Stopping client - completed"));
    }
}
}  // namespace
