// The sign-in against the test manager over the real manager connection:
// the manager's YCAP layer binds the user (its own function judges the
// challenge answer), sends LectureMode and MediaControl requests and
// validates every answer against the YCAP20 schema; the host's two
// requests describe the connection the engine really has.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicEvents.h"
#include "AppLogicLecture.h"
#include "AppLogicSignIn.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"

namespace {

const char kProfile[] =
    "\"username\": \"alice@example.test\", \"profile\": {\"DisplayName\": \"Alice\", \"Language\": \"FR\", "
    "\"limits\": [{\"type\": \"None\", \"source\": \"Local\", \"bitrate\": 768}, "
    "{\"type\": \"None\", \"source\": \"Remote\", \"bitrate\": 1024}], \"dscp\": [10, 64, 46, 18, 8]}";

class LogicSignInManager : public EngineFolders
{
  protected:
    void TearDown() override
    {
        {
            // The stop waits on the engine's clock for a released bind
            // monitor.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        peer_.reset();
        recorder_.reset();
    }
    // Starts the engine and the test manager.
    void Begin(bool roomSystem)
    {
        AppLogicSetManagerClientForTest(nullptr);
        ASSERT_TRUE(SarvoClientStart(&OutRecorder::Callback, &out_, &logParams_, nullptr, nullptr, nullptr, nullptr,
                                     roomSystem ? ZEL_TRUE : ZEL_FALSE));
        recorder_ = std::make_unique<LogRecorder>();
        peer_ = std::make_unique<zeltlstest::ChildProcess>(std::vector<std::string>{
            ZEL_PYTHON3, "-u", CONFMANAGER_PEER, "--listen", "0", "--epmp", "--ycap-xsd", YCAP20_TEST_XSD});
        port_ = peer_->WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
        ASSERT_GT(port_, 0) << peer_->Output();
    }
    // The host's SIGN_IN naming the test manager.
    void SendSignIn(const char *password, const char *identity)
    {
        SarvoClientPortalSignInRecord record;
        memset(&record, 0, sizeof(record));
        snprintf(record.managerAddress, sizeof(record.managerAddress), "%s", "127.0.0.1");
        snprintf(record.managerPort, sizeof(record.managerPort), "%d", port_);
        snprintf(record.userName, sizeof(record.userName), "%s", "alice");
        snprintf(record.password, sizeof(record.password), "%s", password);
        snprintf(record.managerIdentity, sizeof(record.managerIdentity), "%s", identity);
        snprintf(record.portalAddress, sizeof(record.portalAddress), "%s", "http://portal.test/services/");
        snprintf(record.locationTag, sizeof(record.locationTag), "%s", "lab");
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
    }
    // Starts both and signs in; returns once the host has seen the
    // registration (OUT 400 with 1).
    void SignIn(const char *password, bool roomSystem, const char *identity)
    {
        ASSERT_NO_FATAL_FAILURE(Begin(roomSystem));
        ASSERT_NO_FATAL_FAILURE(SendSignIn(password, identity));
        ASSERT_TRUE(WaitManagerRegistered(out_)) << peer_->Output();
        Drain();
    }
    void Drain()
    {
        const size_t acknowledged = out_.Count(1100);
        ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        out_.WaitFor(1100, acknowledged + 1);
    }
    // Has the test manager send one YCAP request; fields follow "message".
    void Send(const std::string &message, unsigned id, const std::string &fields)
    {
        ASSERT_TRUE(peer_->Write("{\"cmd\": \"ycap\", \"conn\": 1, \"message\": \"" + message +
                                 "\", \"id\": " + std::to_string(id) + (fields.empty() ? "" : ", " + fields) +
                                 "}\n"));
    }
    // The test manager's line about the answer to request id (sorted JSON
    // keys: "id" is followed by a later key), once it came.
    std::string Answer(unsigned id)
    {
        const std::string key = "\"id\": " + std::to_string(id) + ",";
        std::string found;
        EXPECT_TRUE(zeltransporttest::Eventually([&] {
            found = LineWith(peer_->Output(), "\"dir\": \"in\"", key);
            return !found.empty();
        })) << peer_->Output();
        return found;
    }
    static std::string LineWith(const std::string &text, const std::string &a, const std::string &b)
    {
        size_t begin = 0;
        while (begin < text.size()) {
            size_t end = text.find('\n', begin);
            if (end == std::string::npos) break;  // a line still being written
            const std::string line = text.substr(begin, end - begin);
            if (line.find("\"event\": \"ycap\"") != std::string::npos && line.find(a) != std::string::npos &&
                line.find(b) != std::string::npos)
                return line;
            begin = end + 1;
        }
        return "";
    }
    static bool Has(const std::string &line, const std::string &part) { return line.find(part) != std::string::npos; }
    LogRecorder &Log() { return *recorder_; }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> recorder_;
    std::unique_ptr<zeltlstest::ChildProcess> peer_;
    int port_ = 0;
};

struct BindCase
{
    const char *name;
    const char *password;
    bool roomSystem;
    bool noIdentity;        // the "SM Identity" setting empty when BindUser comes
    const char *challenge;  // null: none sent, the default is answered
    bool reverse;           // the manager expects the reversed challenge
    const char *managerKey; // what the manager believes the password is (null: the password)
    unsigned pairs;
    bool accepted;
};

void PrintTo(const BindCase &c, std::ostream *out) { *out << c.name; }

class LogicSignInManagerBind : public LogicSignInManager, public ::testing::WithParamInterface<BindCase>
{
};

// The manager binds the user over the real connection: the answer has the
// expected number of digit pairs and the manager's own function accepts it;
// the profile is adopted (DSCP 64 for video ignored), the host sees Active
// and signed in, and no log line holds the password, challenge or answer.
TEST_P(LogicSignInManagerBind, ManagersBindUserIsAnsweredAndAcceptedByItsOwnFunction)
{
    const BindCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(SignIn(c.password, c.roomSystem, "sm1"));
    // The connection needs the identity; the answer reads it only now.
    if (c.noIdentity) { ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, "")); }
    std::string fields = kProfile;
    if (c.challenge != nullptr) fields += std::string(", \"challenge\": \"") + c.challenge + "\"";
    fields += std::string(", \"key\": \"") + (c.managerKey != nullptr ? c.managerKey : c.password) + "\"";
    if (c.reverse) fields += ", \"reverse\": true";
    Send("BindUser", 41, fields);
    const std::string answer = Answer(41);
    ASSERT_FALSE(answer.empty());
    EXPECT_TRUE(Has(answer, "\"code\": \"OK\"")) << answer;
    EXPECT_TRUE(Has(answer, "\"valid\": true")) << answer;
    EXPECT_TRUE(Has(answer, "\"pairs\": " + std::to_string(c.pairs) + ",")) << answer;
    EXPECT_TRUE(Has(answer, c.accepted ? "\"accepted\": true" : "\"accepted\": false")) << answer;

    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_IN, 1);
    Drain();
    EXPECT_EQ(APP_MANAGER_ACTIVE, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING).back().block, 0));
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_IN));
    EXPECT_EQ(1u, Log().Count("Invalid DSCP value (64) for video is ignored"));
    EXPECT_EQ(46u, AppConfigurationGetAudioIpPrecedence(&appConfig));
    EXPECT_EQ(18u, AppConfigurationGetApplicationIpPrecedence(&appConfig));
    EXPECT_EQ(8u, AppConfigurationGetOamIpPrecedence(&appConfig));
    EXPECT_EQ(10u, AppConfigurationGetSignalingIpPrecedence(&appConfig));
    EXPECT_EQ(0u, AppConfigurationGetVideoIpPrecedence(&appConfig));
    EXPECT_STREQ("alice@example.test", AppConfigurationGetUserID(&appConfig));
    const AppLogicManager *m = AppLogicGetManager(&appLogic);
    EXPECT_STREQ("Alice", m->userName);
    EXPECT_EQ(1u, m->languageIndex);
    EXPECT_EQ(768, m->maxSendBandwidth);
    EXPECT_EQ(1024, m->maxReceiveBandwidth);

    const std::string response = m->bindChallengeResponse;
    EXPECT_EQ(2u * c.pairs, response.size());
    EXPECT_EQ(1u, Log().Count("Challenged with <***>"));
    const std::string asked = c.challenge != nullptr ? c.challenge : AppLogicGetDefaultChallenge();
    for (const std::string &line : Log().Lines()) {
        EXPECT_FALSE(Has(line, c.password)) << line;
        EXPECT_FALSE(Has(line, response)) << line;
        EXPECT_FALSE(Has(line, "<" + asked + ">")) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogicSignInManagerBind,
    ::testing::Values(
        BindCase{"Key16", "0123456789abcdef", false, false, "abc", false, nullptr, 16, true},
        BindCase{"Key17", "0123456789abcdefg", false, false, "abc", false, nullptr, 64, true},
        BindCase{"DefaultChallenge", "0123456789abcdef", false, false, nullptr, false, nullptr, 16, true},
        BindCase{"RoomSystemReversesTheChallenge", "0123456789abcdef", true, false, "abc", true, nullptr, 16, true},
        BindCase{"RoomSystemWithoutIdentityDoesNot", "0123456789abcdef", true, true, "abc", false, nullptr, 16, true},
        // The manager's check is no formality: another key is refused.
        BindCase{"ManagerWithAnotherKeyRefuses", "0123456789abcdef", false, false, "abc", false, "0123456789abcdeF",
                 16, false}),
    [](const ::testing::TestParamInfo<BindCase> &info) { return std::string(info.param.name); });

// LectureMode and MediaControl from the test manager: each is answered over
// the manager connection with a text valid against the schema, and each
// does what it asks.
TEST_F(LogicSignInManager, LectureModeAndMediaControlFromTheTestManager)
{
    ASSERT_NO_FATAL_FAILURE(SignIn("0123456789abcdef", false, "sm1"));
    const std::string self = appLogic.participantId;
    ASSERT_FALSE(self.empty());
    auto stages = [&] {
        std::vector<ZelUint32> all;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE)) all.push_back(Word(e.block, 0));
        return all;
    };
    struct Step
    {
        const char *message;
        std::string fields;
        std::vector<ZelUint32> stages;  // OUT 2800 so far
        const char *line;               // logged once by then, or null
    };
    const Step steps[] = {
        // Without the Lecture flag nothing changes.
        {"LectureMode", "\"presenter\": \"ep-9\"", {}, nullptr},
        // A lecture starts: stage 3, the restore values saved.
        {"LectureMode", "\"lecture\": true", {3}, "Lecture Mode : Saving :  (1, 0, 1, 16)"},
        // This endpoint presents: view 2.
        {"LectureMode", "\"lecture\": true, \"presenter\": \"sip:" + self + "\"", {3},
         "Postponing Setting view with value : (2)"},
        {"MediaControl", "\"command\": \"Mute\", \"channels\": [[\"Video\", \"Local\"]]", {3}, nullptr},
    };
    unsigned id = 70;
    for (const Step &s : steps) {
        Send(s.message, ++id, s.fields);
        const std::string answer = Answer(id);
        ASSERT_FALSE(answer.empty());
        EXPECT_TRUE(Has(answer, "\"root\": \"Response\"")) << answer;
        EXPECT_TRUE(Has(answer, "\"code\": \"OK\"")) << answer;
        EXPECT_TRUE(Has(answer, "\"valid\": true")) << answer;
        Drain();
        EXPECT_EQ(s.stages, stages()) << s.fields;
        if (s.line != nullptr) {
            EXPECT_EQ(1u, Log().Count(s.line)) << s.fields;
        }
    }
    const auto presenters = out_.WithId(SARVO_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED);
    ASSERT_EQ(1u, presenters.size());
    EXPECT_EQ("sip:" + self, reinterpret_cast<const char *>(presenters[0].block.data()));
    const auto commands = out_.WithId(SARVO_CLIENT_OUT_EVENT_MEDIA_CONTROL);
    ASSERT_EQ(1u, commands.size());
    EXPECT_EQ(0u, Word(commands[0].block, 0));  // mute
    EXPECT_EQ(0u, Word(commands[0].block, 4));  // video
    EXPECT_EQ(0u, Word(commands[0].block, 8));  // local
    EXPECT_EQ(1u, appLogic.mutedServerVideo.load());
}

// The host's connectivity and communication-status requests while
// registered with the test manager, read back by Python's struct: wrong
// sizes are refused with 2, the right ones describe the current sign-in.
TEST_F(LogicSignInManager, RequestsDescribeTheRealConnectionToPythonStruct)
{
    ASSERT_NO_FATAL_FAILURE(SignIn("0123456789abcdef", false, "sm1"));
    std::vector<unsigned char> info(1204), status(6);
    for (const ZelUint32 size : {0u, 1203u, 1205u})
        EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(), size)) << size;
    for (const ZelUint32 size : {0u, 5u, 7u})
        EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, status.data(), size))
            << size;
    ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(), 1204));
    ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, status.data(), 6));

    const std::string connectivityFile = folder_ + "/connectivity.bin", statusFile = folder_ + "/status.bin";
    std::ofstream(connectivityFile, std::ios::binary).write(reinterpret_cast<const char *>(info.data()), 1204);
    std::ofstream(statusFile, std::ios::binary).write(reinterpret_cast<const char *>(status.data()), 6);
    const std::string expected = "{\"managerAddress\": \"127.0.0.1\", \"managerPort\": \"" + std::to_string(port_) +
                                 "\", \"secure\": 0, \"managerIdentity\": \"sm1\", \"user\": \"alice\", "
                                 "\"portalAddress\": \"http://portal.test/services/\", \"locationTag\": \"lab\", "
                                 "\"guest\": 0, \"proxyKind\": 0, \"mediaProxyHost\": \"\", "
                                 "\"reverseProxyHost\": \"\", \"status\": [1, 0, 0, 0, 0, 0]}";
    auto run = [&](std::string *output) {
        const std::string command = std::string("python3 ") + SIGNIN_RECORDS_SCRIPT + " " + connectivityFile + " " +
                                    statusFile + " '" + expected + "' 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buffer[512];
        while (fgets(buffer, sizeof(buffer), pipe) != nullptr) *output += buffer;
        return pclose(pipe);
    };
    std::string output;
    EXPECT_EQ(0, run(&output)) << output;
    EXPECT_EQ("ok\n", output);
    // The reader is no formality: a byte after the user's name fails it.
    info[265 + 6] = 'x';
    std::ofstream(connectivityFile, std::ios::binary).write(reinterpret_cast<const char *>(info.data()), 1204);
    output.clear();
    EXPECT_NE(0, run(&output));
    EXPECT_EQ("user: bytes after its end\n", output);
}

// The manager unbinds the user it bound: a sign-in through the host ends
// signed out (reason 2); the manager gets the answer to its UnbindUser, then
// the connection's Exit.
TEST_F(LogicSignInManager, UnbindUserFromTheTestManagerSignsTheHostsUserOut)
{
    ASSERT_NO_FATAL_FAILURE(SignIn("0123456789abcdef", false, "sm1"));
    Send("BindUser", 50, std::string(kProfile) + ", \"key\": \"0123456789abcdef\"");
    ASSERT_FALSE(Answer(50).empty());
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_IN, 1);
    Send("UnbindUser", 51, "");
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    Drain();
    EXPECT_EQ(1u, Log().Count("User unbound by server. Signing out"));
    EXPECT_EQ(2u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT)[0].block, 0));
    EXPECT_EQ(APP_MANAGER_INACTIVE, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING).back().block, 0));
    EXPECT_STREQ("", AppConfigurationGetServerAddress(&appConfig));
    const std::string exit = "\"kind\": \"Exit\", \"sender\": \"sm1\", \"type\": \"Acknowledgement\"";
    EXPECT_TRUE(peer_->WaitFor(exit)) << peer_->Output();
    const std::string answer = Answer(51);
    ASSERT_FALSE(answer.empty());
    const std::string output = peer_->Output();
    EXPECT_LT(output.find(answer), output.find(exit)) << output;
}

// The registration with the test manager starts one bind monitor on the
// engine's clock: without a BindUser within "BindUser Wait Timeout" the user
// is signed out (reason 3); a BindUser in time ends the wait.
class LogicSignInManagerBindWait : public LogicSignInManager, public ::testing::WithParamInterface<bool>
{
};

TEST_P(LogicSignInManagerBindWait, RegistrationWaitsForTheManagersBindUser)
{
    const bool bind = GetParam();
    ASSERT_NO_FATAL_FAILURE(Begin(false));
    ASSERT_TRUE(AppConfigurationSetBindUserWaitTimeout(&appConfig, 2));
    ASSERT_NO_FATAL_FAILURE(SendSignIn("0123456789abcdef", "sm1"));
    ASSERT_TRUE(WaitManagerRegistered(out_)) << peer_->Output();
    Drain();
    size_t monitors = 0;
    for (const std::string &line : Log().Lines()) monitors += line.rfind("BindUserMonitoringThread_", 0) == 0;
    EXPECT_EQ(1u, monitors);
    const char *const timedOut = "Failed to receive bindUser or unbindUser from server. User will be logged out";
    if (bind) {
        Send("BindUser", 90, std::string(kProfile) + ", \"key\": \"0123456789abcdef\"");
        ASSERT_FALSE(Answer(90).empty());
        // The monitor saw the release and ended; its time passes unseen.
        ASSERT_TRUE(zeltransporttest::Eventually([] { return appLogic.bindUserWaiter.state.load() == 0; }));
        ZelTimeVirtualClockAdvance(3 * ZEL_TIME_NS_PER_SEC);
        Drain();
        EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT));
        EXPECT_EQ(0u, Log().Count(timedOut));
    } else {
        {
            ClockPump pump;
            out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
        }
        EXPECT_EQ(3u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT)[0].block, 0));
        EXPECT_EQ(1u, Log().Count(timedOut));
        EXPECT_STREQ("", AppConfigurationGetUserID(&appConfig));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LogicSignInManagerBindWait, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "BindUserInTime" : "NoBindUser");
                         });

// A manager that closes every connection at once: each failure restarts
// the real manager client on the next path (the reset chose path 1), and
// the fifth signs the user out with reason 5.
TEST_F(LogicSignInManager, RefusingManagerRestartsOnTheNextPathsAndTheFifthFailureSignsOut)
{
    ASSERT_NO_FATAL_FAILURE(Begin(false));
    ASSERT_TRUE(peer_->Write("{\"cmd\": \"refuse\"}\n"));
    ASSERT_TRUE(peer_->WaitFor("\"cmd\": \"refuse\", \"event\": \"done\"")) << peer_->Output();
    ASSERT_NO_FATAL_FAILURE(SendSignIn("0123456789abcdef", "sm1"));
    {
        // The client's waits between tries run on the engine's clock.
        ClockPump pump;
        ASSERT_TRUE(zeltransporttest::Eventually([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT) != 0; },
                                                 std::chrono::seconds(120)))
            << peer_->Output();
    }
    std::vector<std::string> paths;
    for (const std::string &line : Log().Lines())
        if (line.rfind("In state: ", 0) == 0 || line.rfind("Out state: ", 0) == 0) paths.push_back(line);
    // The reset's path 1, four restarts on 2, 3, 1, 2; the fifth failure
    // moves the path once more and restarts nothing.
    EXPECT_EQ((std::vector<std::string>{"In state: 0", "Out state: 1", "In state: 1", "Out state: 2", "In state: 2",
                                        "Out state: 3", "In state: 3", "Out state: 1", "In state: 1", "Out state: 2",
                                        "In state: 2", "Out state: 3"}),
              paths);
    EXPECT_EQ(1u, Log().Count("Epmp retries exceeded"));
    const auto signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
    ASSERT_EQ(1u, signedOut.size());
    EXPECT_EQ(5u, Word(signedOut[0].block, 0));
    // Never registered: the reset's status and one for each failure.
    std::vector<ZelUint32> statuses;
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING)) statuses.push_back(Word(e.block, 0));
    EXPECT_EQ(std::vector<ZelUint32>(6, APP_MANAGER_INACTIVE), statuses);
    // Every start reached the manager.
    const std::string output = peer_->Output();
    size_t refused = 0;
    for (size_t at = output.find("\"event\": \"refused\""); at != std::string::npos;
         at = output.find("\"event\": \"refused\"", at + 1))
        ++refused;
    EXPECT_GE(refused, 5u) << output;
}

}  // namespace
