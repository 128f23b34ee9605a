// The guest road through the engine test host: a room link signs in as a
// guest at the test portal, the endpoint registers with the test manager
// named by the portal's answer, and only once the manager has bound the
// user does the sign-in announce stage 3, send the endpoint's details and
// ask to join. Also the refusals of the room link itself and of the portal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "AppCertificateStore.h"
#include "AppConfiguration.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelProtocolConstants.h"
#include "ZelTransportTestSupport.h"
#include "TestFileCache.h"

namespace {

// Builds the packed room link record at fixed byte offsets: portal at 0, key at 257, name at 385,
// PIN at 513. The fields abut (257 + 128 = 385, 385 + 128 = 513), so a changed size shifts all
// that follow. snprintf cuts an overlong value and ends it with a zero byte, and unset bytes stay
// 0.
std::vector<unsigned char> RoomLink(const std::string &portal, const std::string &key, const std::string &name,
                                    const std::string &pin = "")
{
    std::vector<unsigned char> record(SARVO_CLIENT_ROOM_LINK_EX_SIZE, 0);
    snprintf(reinterpret_cast<char *>(&record[0]), 257, "%s", portal.c_str());
    snprintf(reinterpret_cast<char *>(&record[257]), 128, "%s", key.c_str());
    snprintf(reinterpret_cast<char *>(&record[385]), 128, "%s", name.c_str());
    snprintf(reinterpret_cast<char *>(&record[513]), 17, "%s", pin.c_str());
    record[532] = 2;
    record[601] = 1;  // microphone muted
    return record;
}

// Reads a zero-terminated text field out of an event block. The offset must lie inside the block
// and a zero byte must follow it there, as nothing here bounds the read.
std::string Text(const std::vector<unsigned char> &block, size_t offset)
{
    return std::string(reinterpret_cast<const char *>(&block[offset]));
}

// The request a manager would send to bind a user to the endpoint. The user name goes into the XML
// unescaped, so it must not contain markup characters.
std::string BindUser(unsigned id, const std::string &user = "guest5117")
{
    return "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\"><Request><RequestID>" + std::to_string(id) +
           "</RequestID><BindUser><Username>" + user + "</Username><Challenge>abc</Challenge><UserProfile>"
           "<DisplayName>Guest</DisplayName><Language>EN</Language></UserProfile></BindUser></Request></YCAP20:Root>";
}

// Decodes Base64 rather than encoding it. Each character adds six bits and a byte is taken out as
// soon as eight are there. For "YWJj", Y (24) and W (22) give 1558 with 12 bits; shifted right by
// the 4 left over that is 97, "a", and the next two characters yield "b" and "c".
std::string Base64(const std::string &text)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const size_t at = alphabet.find(c);
        // The padding sign is not in the alphabet, so decoding ends at the padding or at whatever
        // other foreign character comes first. Bits left over by then, fewer than eight, are
        // dropped.
        if (at == std::string::npos) break;
        value = value << 6 | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

class PortalSignInGuestRoad : public EngineFolders
{
  protected:
    // The engine starts with out_ as its event sink. The log recorder is made after the start, so
    // the counts in the tests leave out what was logged before it existed.
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
        log_ = std::make_unique<LogRecorder>();
        SoapInterfaceResetWebProxyChoice();
    }
    void TearDown() override
    {
        // The order matters: cancelling first lets a portal thread that still waits come to its
        // end, and guest mode is cleared only after the wait for those threads. The two peers are
        // released last, so the engine still has its counterparts while it shuts down.
        AppLogicCancelSignIn(&appLogic);
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; },
                                                 std::chrono::seconds(60)));
        AppLogicGetManager(&appLogic)->guestMode.store(0);
        {
            // The manager client's stop waits on the engine's clock.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        log_.reset();
        portal_.reset();
        manager_.reset();
    }

    // The peer is asked for port 0 and prints the port it really got, which is then read from its
    // output. Python runs unbuffered (-u) so that this line comes through at once.
    void StartManager()
    {
        manager_.reset(new zeltlstest::ChildProcess({ZEL_PYTHON3, "-u", CONFMANAGER_PEER, "--listen", "0", "--epmp"}));
        managerPort_ = manager_->WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
        ASSERT_GT(managerPort_, 0) << manager_->Output();
    }
    // Call StartManager first when the sign-in is to reach the manager: its port is written into
    // the portal's arguments here, and without it the portal names port 0. Each answer has the
    // form "action=behaviour" and replaces the portal's usual reply to that action.
    void StartPortal(std::vector<std::string> answers, bool both = false, std::vector<std::string> options = {})
    {
        std::vector<std::string> argv = {ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop", "--guest-sm",
                                         "sm1@127.0.0.1:" + std::to_string(managerPort_)};
        argv.insert(argv.end(), options.begin(), options.end());
        for (const std::string &a : answers) argv.insert(argv.end(), {"--answer", a});
        if (both) {
            const std::string certificates = folder_ + "/certs";
            std::filesystem::create_directories(certificates);
            ASSERT_TRUE(quorveltest::filecache::PortalCertificates(ZEL_PYTHON3, PORTAL_CERTIFICATES_SCRIPT, certificates));
            argv.insert(argv.end(),
                        {"--both", "--cert", certificates + "/server.pem", "--key", certificates + "/server.key"});
            // The test CA joins the engine's trusted certificates.
            std::ofstream trusted(AppCertificateStoreFilePath, std::ios::app);
            // The file was opened for appending, so certificates already trusted stay in place.
            // The stream closes at the end of this block, which puts the CA on disk before the
            // portal is even started.
            trusted << Read(certificates + "/ca.pem");
        }
        portal_.reset(new zeltlstest::ChildProcess(argv));
        port_ = portal_->WaitForNumberAfter("{\"listening\": ");
        ASSERT_GT(port_, 0);
        // The address stays plain http even when the portal serves TLS as well; moving to https is
        // left to the engine, which is what the retry test watches.
        address_ = "http://127.0.0.1:" + std::to_string(port_);
    }
    // The portal's requests: SOAP action, whether over TLS, headers.
    struct Seen
    {
        std::string action;
        bool tls;
        std::string line;
    };
    // Parses the portal's output afresh on each call, so the result is a snapshot that can grow
    // between two calls. Lines that do not begin with the request prefix are skipped; a request
    // without a SOAP action is kept with an empty one.
    std::vector<Seen> Requests()
    {
        std::vector<Seen> seen;
        std::istringstream in(portal_->Output());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("{\"request\": ", 0) != 0) continue;
            const size_t at = line.find("\"soapaction\": \"");
            // When the action is missing, at is npos and this sum wraps round to a meaningless
            // value. That does no harm, because the conditional below then takes the empty string
            // and never uses begin.
            const size_t begin = at + strlen("\"soapaction\": \"");
            seen.push_back({at == std::string::npos ? "" : line.substr(begin, line.find('"', begin) - begin),
                            line.find("\"tls\": true") != std::string::npos, line});
        }
        return seen;
    }
    std::vector<std::string> Actions()
    {
        std::vector<std::string> actions;
        for (const Seen &s : Requests()) actions.push_back(s.action);
        return actions;
    }
    // Succeeds as soon as the action appears anywhere in the requests so far, so it cannot tell a
    // second occurrence from the first.
    bool WaitAction(const std::string &action)
    {
        return zeltransporttest::Eventually([&] {
            for (const std::string &a : Actions())
                if (a == action) return true;
            return false;
        });
    }
    // Success here only means that the event was accepted. What becomes of the link arrives later
    // as OUT events, which is why the tests go on to wait for a stage.
    void SendLink(const std::vector<unsigned char> &record)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_ROOM_LINK_EX, record.data(),
                                         static_cast<ZelUint32>(record.size())));
    }
    // Binds the guest once the manager has registered it.
    void BindWhenRegistered(const std::string &user = "guest5117")
    {
        // Event 400 carries the manager status in its first word. A bind handed in before the
        // registered status would come ahead of the registration it belongs to.
        ASSERT_TRUE(zeltransporttest::Eventually([&] {
            for (const OutEvent &e : out_.WithId(400))
                if (Word(e.block, 0) == APP_MANAGER_REGISTERED) return true;
            return false;
        })) << manager_->Output();
        // The bind is fed straight into the engine's receive function from the test's thread
        // instead of coming from the manager process. The test thereby decides when the bind
        // happens; the engine's reply still goes out to the manager.
        const std::string bind = BindUser(61, user);
        ASSERT_TRUE(AppLogicYcapReceive(bind.data(), static_cast<ZelUint32>(bind.size()), &appLogic));
    }
    // Gives pairs of stage and result, the reverse of their order in the block, where the result
    // is at byte 0 and the stage at byte 4. So {6, 0} reads as stage 6 reached with result 0.
    std::vector<std::pair<ZelUint32, ZelUint32>> Stages()
    {
        std::vector<std::pair<ZelUint32, ZelUint32>> stages;
        for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_ROOM_LINK))
            stages.emplace_back(Word(e.block, 4), Word(e.block, 0));
        return stages;
    }
    // Looks at the stage alone and ignores the result: a refused join also satisfies a wait for
    // stage 6. Tests that care about the outcome must check the result themselves.
    bool WaitStage(ZelUint32 stage)
    {
        return zeltransporttest::Eventually([&] {
            for (const auto &s : Stages())
                if (s.first == stage) return true;
            return false;
        });
    }
    // The position of the first OUT event matching id and test.
    template <typename Test> size_t IndexOf(ZelUint32 id, Test test)
    {
        const std::vector<OutEvent> events = out_.Events();
        for (size_t i = 0; i < events.size(); i++)
            if (events[i].id == id && test(events[i].block)) return i;
        // SIZE_MAX stands for "not found" and is larger than every real index. In a check that one
        // event came before another, a missing first event therefore fails, while a missing second
        // one would pass and needs its own check.
        return SIZE_MAX;
    }

    OutRecorder out_;
    std::unique_ptr<LogRecorder> log_;
    std::unique_ptr<zeltlstest::ChildProcess> portal_, manager_;
    // Zero means that no manager has been started; the tests that end before the manager is needed
    // leave it so.
    int port_ = 0, managerPort_ = 0;
    std::string address_;
};

TEST_F(PortalSignInGuestRoad, RoomLinkJoinsAsGuestOnlyAfterTheManagerBoundTheEndpoint)
{
    StartManager();
    StartPortal({});
    SendLink(RoomLink(address_ + "/services/", "room-key-1", "Ann Guest"));
    BindWhenRegistered();
    ASSERT_TRUE(WaitStage(6)) << portal_->Output() << manager_->Output();

    const std::vector<OutEvent> logins = out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN);
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ(0u, Word(logins[0].block, 0));
    EXPECT_EQ(392u, logins[0].block.size());
    EXPECT_EQ("Ann Guest", Text(logins[0].block, 261));
    // The exact count matters as much as the values: a stage reported twice, or one in between,
    // would fail here.
    const auto stages = Stages();
    ASSERT_EQ(3u, stages.size());
    EXPECT_EQ((std::pair<ZelUint32, ZelUint32>{2, 0}), stages[0]);
    EXPECT_EQ((std::pair<ZelUint32, ZelUint32>{3, 0}), stages[1]);
    EXPECT_EQ((std::pair<ZelUint32, ZelUint32>{6, 0}), stages[2]);
    // Stage 3 only after the manager's status became active.
    const size_t active = IndexOf(400, [](const std::vector<unsigned char> &b) { return Word(b, 0) == 2; });
    const size_t stage3 = IndexOf(SARVO_CLIENT_OUT_EVENT_ROOM_LINK, [](const std::vector<unsigned char> &b) {
        return Word(b, 4) == 3;
    });
    ASSERT_NE(SIZE_MAX, active);
    EXPECT_LT(active, stage3);

    // The portal saw version, log-in, link, details and join in this order
    // (its lines reach the test a little after its answers).
    ASSERT_TRUE(WaitAction("joinConferenceGuest")) << portal_->Output();
    // Reduces the requests to the five that make up the road and folds immediate repeats into one.
    // Other requests, such as the one for the portal's features, drop out, while a step that came
    // back after a different one would still show up as an extra entry.
    std::vector<std::string> road;
    for (const std::string &a : Actions())
        if (a == "GetPortalVersionRequest" || a == "logInGuest" || a == "linkEndpointGuest" ||
            a == "SetEndpointDetails" || a == "joinConferenceGuest")
            if (road.empty() || road.back() != a) road.push_back(a);
    EXPECT_EQ((std::vector<std::string>{"GetPortalVersionRequest", "logInGuest", "linkEndpointGuest",
                                        "SetEndpointDetails", "joinConferenceGuest"}),
              road)
        << portal_->Output();
    // The manager saw the registration and the bind's answer before the
    // portal was asked to join (its lines, too, reach the test a little
    // after the answers).
    ASSERT_TRUE(manager_->WaitFor("\"AppEventMsg\": \"")) << manager_->Output();
    const std::string managerSide = manager_->Output();
    const size_t join = managerSide.find("\"kind\": \"Join\"");
    EXPECT_NE(std::string::npos, join) << managerSide;
    const std::string message = "\"AppEventMsg\": \"";
    // The search starts at the Join, so an application message found here must have come after it.
    // If the Join is missing, the check above has already failed and the search falls back to the
    // start of the output.
    const size_t app = managerSide.find(message, join == std::string::npos ? 0 : join);
    ASSERT_NE(std::string::npos, app) << managerSide;
    const size_t begin = app + message.size();
    const std::string answer = Base64(managerSide.substr(begin, managerSide.find('"', begin) - begin));
    EXPECT_NE(std::string::npos, answer.find("<BindUser><ChallengeResponse>")) << answer;

    // LINKED 0 and SIGNED_IN follow; the guest session holds.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_LINKED, 1);
    EXPECT_EQ(0u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED)[0].block, 0));
    // Polled rather than read once, because the events can reach the test before the sign-in has
    // put its state back to idle. Guest mode, by contrast, must still be set after the sign-in is
    // over.
    EXPECT_TRUE(zeltransporttest::Eventually([] { return appLogic.loginState.load() == APP_LOGIN_IDLE; }));
    EXPECT_EQ(1u, AppLogicGetManager(&appLogic)->guestMode.load());
    // The session's record carries the guest identifier the portal's
    // log-in gave.
    SarvoClientPortalSignInRecord session;
    ASSERT_TRUE(AppLogicCopySessionSignIn(&appLogic, &session));
    EXPECT_EQ(5117u, session.guestId);
    EXPECT_EQ(1u, session.guest);
    ZelUint8 flags[3];
    // The single 1 matches the microphone mute that RoomLink sets at byte 601, which shows that
    // the link's choice survives the whole sign-in up to the join.
    AppLogicGetJoinFlags(flags);
    EXPECT_EQ((std::vector<ZelUint8>{0, 1, 0}), std::vector<ZelUint8>(flags, flags + 3));
    for (const std::string &line : log_->Lines()) {
        EXPECT_EQ(std::string::npos, line.find("gpak")) << line;
    }
}

TEST_F(PortalSignInGuestRoad, VersionTimeoutOverHttpIsRetriedOnceOverHttps)
{
    StartManager();
    StartPortal({"GetPortalVersionRequest=408:1"}, true);
    SendLink(RoomLink(address_, "room-key-1", "Ann Guest"));
    BindWhenRegistered();
    ASSERT_TRUE(WaitStage(6)) << portal_->Output();
    const std::vector<Seen> seen = Requests();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ("GetPortalVersionRequest", seen[0].action);
    EXPECT_FALSE(seen[0].tls);
    EXPECT_EQ("GetPortalVersionRequest", seen[1].action);
    EXPECT_TRUE(seen[1].tls);
    // Everything after the switch went over TLS.
    for (const Seen &s : seen) EXPECT_TRUE(&s == &seen[0] || s.tls) << s.line;
    // The 408 of the first attempt is not reported to the host: there is one status event, and it
    // carries 0 for the retry that worked.
    const std::vector<OutEvent> status = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_STATUS);
    ASSERT_EQ(1u, status.size());
    EXPECT_EQ(0u, Word(status[0].block, 0));
}

// A failed version request does not end the sign-in. The engine takes the portal for a very old
// one, leaves out the endpoint details and still goes on to the join, so stage 6 is reached
// although a step is logged as failed.
TEST_F(PortalSignInGuestRoad, PortalWithoutVersionSignsInAsOldPortalWithoutEndpointDetails)
{
    StartManager();
    StartPortal({"GetPortalVersionRequest=500"});
    SendLink(RoomLink(address_, "room-key-1", "Ann Guest"));
    BindWhenRegistered();
    ASSERT_TRUE(WaitStage(6)) << portal_->Output();
    EXPECT_EQ(1u, log_->Count("Portal version is very old"));
    EXPECT_EQ(1u, log_->Count("Endpoint details feature is not supported in this portal"));
    EXPECT_EQ(1u, log_->Count("Guest login - SetEndpoint features failed"));
    for (const std::string &a : Actions()) EXPECT_NE("SetEndpointDetails", a);
}

TEST_F(PortalSignInGuestRoad, RefusedGuestLogInReportsEveryStage)
{
    StartManager();
    StartPortal({"logInGuest=500"});
    SendLink(RoomLink(address_, "room-key-1", "Ann Guest"));
    ASSERT_TRUE(WaitStage(2)) << portal_->Output();
    // The sign-out is awaited before the log-in and linked events are read, so the counts that
    // follow are taken once the refusal has been reported in full.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    const std::vector<OutEvent> login = out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN);
    ASSERT_EQ(1u, login.size());
    EXPECT_EQ(500u, Word(login[0].block, 0));
    const std::vector<OutEvent> linked = out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED);
    ASSERT_EQ(1u, linked.size());
    EXPECT_EQ(500u, Word(linked[0].block, 0));
    const std::vector<OutEvent> signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
    EXPECT_EQ(0u, Word(signedOut[0].block, 0));
    // The portal's 500 appears unchanged in the log-in, linked and signed-out events, whereas the
    // room link event carries the engine's own code, 1001. The two number ranges must not be mixed
    // up when a check is changed.
    EXPECT_EQ(500u, Word(signedOut[0].block, 4));
    EXPECT_EQ(1u, signedOut[0].block[8]);
    const auto stages = Stages();
    ASSERT_EQ(1u, stages.size());
    EXPECT_EQ(2u, stages[0].first);
    EXPECT_EQ(1001u, stages[0].second);  // the portal's general failure
    EXPECT_EQ(0u, AppLogicGetManager(&appLogic)->guestMode.load());
    EXPECT_TRUE(zeltransporttest::Eventually([] { return appLogic.loginState.load() == APP_LOGIN_IDLE; }));
}

// No manager is started, since the road has to end at the version request. The redirect is not
// followed into a log-in: stage 1 reports the status 302 itself and no log-in event is sent.
TEST_F(PortalSignInGuestRoad, VersionRedirectedElsewhereEndsBeforeTheLogIn)
{
    StartPortal({"GetPortalVersionRequest=redirect-other"});
    SendLink(RoomLink(address_, "room-key-1", "Ann Guest"));
    ASSERT_TRUE(WaitStage(1)) << portal_->Output();
    EXPECT_EQ((std::pair<ZelUint32, ZelUint32>{1, 302}), Stages()[0]);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    EXPECT_EQ(302u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT)[0].block, 4));
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN).empty());
    for (const std::string &a : Actions()) EXPECT_NE("logInGuest", a);
}

TEST_F(PortalSignInGuestRoad, RefusedJoinSendsTheGuestJoinFailureRecord)
{
    StartManager();
    StartPortal({"joinConferenceGuest=500"});
    SendLink(RoomLink(address_, "room-key-1", "Ann Guest"));
    BindWhenRegistered();
    ASSERT_TRUE(WaitStage(6)) << portal_->Output();
    const std::vector<OutEvent> results = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT);
    ASSERT_EQ(1u, results.size());
    // The record has a fixed size of 1800 bytes. The request type 57 comes first, the portal's 500
    // stands at bytes 4 and 8, and the general failure code 1001 sits near the end at byte 1792.
    const std::vector<unsigned char> &b = results[0].block;
    ASSERT_EQ(1800u, b.size());
    EXPECT_EQ(57u, Word(b, 0));
    EXPECT_EQ(500u, Word(b, 4));
    EXPECT_EQ(500u, Word(b, 8));
    EXPECT_EQ(1001u, Word(b, 1792));
    const auto stages = Stages();
    EXPECT_EQ((std::pair<ZelUint32, ZelUint32>{6, SARVO_CLIENT_SIGN_IN_JOIN_REFUSED}), stages.back());
    // No linked-state report after a refused join.
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED).empty());
}

// The room link's own refusals and the choice between the user and a guest.
TEST_F(PortalSignInGuestRoad, RoomLinkRefusalsAndTheUsersPortalByHost)
{
    struct Case
    {
        ZelUint32 loginState;
        const char *portal, *key, *name;
        ZelUint32 error;
    };
    // Each row breaks one condition and leaves the rest valid, so the expected error can have only
    // one cause. The first row has a complete link and fails solely because a sign-in is already
    // under way.
    const Case cases[] = {
        {APP_LOGIN_VERSION, "https://portal.test/r/1", "k", "Ann", SARVO_CLIENT_SIGN_IN_BUSY},
        {APP_LOGIN_IDLE, "https://portal.test/r/1", "", "Ann", SARVO_CLIENT_SIGN_IN_NO_ADDRESS},
        {APP_LOGIN_IDLE, "", "k", "Ann", SARVO_CLIENT_SIGN_IN_NO_ADDRESS},
        {APP_LOGIN_IDLE, "https://portal.test/r/1", "k", "", SARVO_CLIENT_SIGN_IN_NO_NAME},
    };
    size_t count = 0;
    for (const Case &c : cases) {
        appLogic.loginState.store(c.loginState);
        SendLink(RoomLink(c.portal, c.key, c.name));
        // Waits for one more room link event per case, which makes the last event the answer to
        // the link just sent. Stage 0 in that event says that the link was refused before any
        // request to a portal.
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_ROOM_LINK, ++count);
        const OutEvent event = out_.WithId(SARVO_CLIENT_OUT_EVENT_ROOM_LINK).back();
        EXPECT_EQ(c.error, Word(event.block, 0)) << c.portal << " " << c.key << " " << c.name;
        EXPECT_EQ(0u, Word(event.block, 4));
        EXPECT_EQ(268u, event.block.size());
    }
    appLogic.loginState.store(APP_LOGIN_IDLE);
    EXPECT_EQ(1u, log_->Count("Attempted to join Conf via Room Link when loginState = 2"));

    struct Host
    {
        const char *configured, *link;
        bool user;
    };
    // Only the host decides: scheme, port, path and letter case are ignored, and the configured
    // address may be a bare host name. The host must match as a whole, so a longer name that
    // begins with it, the same name in a path, or the name before an @ sign does not count. An
    // empty configured address matches nothing.
    const Host hosts[] = {
        {"http://portal.test/services/", "https://portal.test/r/1", true},
        {"http://Portal.Test/services/", "https://portal.test:8443/r/1", true},
        {"portal.test", "https://PORTAL.TEST", true},
        {"http://portal.test/services/", "https://portal.test.evil.net/r/1", false},
        {"http://portal.test/services/", "https://evil.net/portal.test/r/1", false},
        {"http://portal.test/services/", "https://portal.test@evil.net/r/1", false},
        {"", "https://portal.test/r/1", false},
        {"http://[::1]:80/services/", "https://[::1]/r", true},
    };
    for (const Host &h : hosts)
        EXPECT_EQ(h.user, AppLogicIsUsersPortal(h.configured, h.link) != 0) << h.configured << " " << h.link;
}

// With the user active at the test portal, a link to the same host joins
// as the user (a join by room key); the evil host's link would be a guest's.
TEST_F(PortalSignInGuestRoad, ActiveUserJoinsLinksOfTheOwnPortalByRoomKey)
{
    StartPortal({});
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, (address_ + "/services/").c_str()));
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "ann"));
    ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "secret"));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
    // No manager runs in this test, so the active status is set by hand; it is what makes the
    // engine treat the user as signed in. The last line of the test takes it back before the
    // engine is shut down.
    AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_ACTIVE);
    // The link has another scheme than the configured address and no port, yet it still counts as
    // the user's own portal because the hosts are equal.
    SendLink(RoomLink("https://127.0.0.1/r/1", "room-key-1", "Ann"));
    ASSERT_TRUE(WaitStage(6)) << portal_->Output();
    EXPECT_EQ(1u, log_->Count("Request to join to conference using room link with Privacy Off local mic muted and local "
                              "speaker unmuted. Joining as signed-in user"));
    // First waits for at least two requests, then demands exactly two. A guest log-in or an
    // endpoint link slipping in would raise the count.
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return Actions().size() >= 2; })) << portal_->Output();
    const std::vector<std::string> actions = Actions();
    ASSERT_EQ(2u, actions.size()) << portal_->Output();
    EXPECT_EQ("getEntityByRoomKey", actions[0]);
    const OutEvent result = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT)[0];
    EXPECT_EQ(24u, result.block.size());
    EXPECT_EQ(58u, Word(result.block, 0));
    EXPECT_EQ(0u, Word(result.block, 4));
    AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_INACTIVE);
}

// The guest road's link and endpoint details carry the application's
// details only when the portal's features enable CDR2_1 (the newer schema).
class PortalSignInGuestRoadDetails : public PortalSignInGuestRoad, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PortalSignInGuestRoadDetails, ApplicationDetailsOnlyWithTheNewerSchema)
{
    const bool newer = GetParam();
    StartManager();
    std::vector<std::string> answers;
    if (newer) answers.push_back("GetPortalFeaturesRequest=cdr");
    StartPortal(answers);
    SendLink(RoomLink(address_ + "/services/", "room-key-1", "Ann Guest"));
    BindWhenRegistered();
    ASSERT_TRUE(WaitStage(6)) << portal_->Output() << manager_->Output();
    ASSERT_TRUE(WaitAction("joinConferenceGuest")) << portal_->Output();
    size_t checked = 0;
    for (const Seen &seen : Requests()) {
        // Only these two requests carry the application's details. Counting them guards the loop:
        // with none found, the checks inside would never run and the test would pass without
        // having tested anything.
        if (seen.action != "linkEndpointGuest" && seen.action != "SetEndpointDetails") continue;
        ++checked;
        // The names are searched with the closing bracket but without the opening one, so an
        // element is found whatever namespace prefix it has. Comparing with newer tests both
        // directions, presence in one run and absence in the other.
        for (const char *element : {"applicationName>", "applicationVersion>", "applicationOs>", "deviceModel>"})
            EXPECT_EQ(newer, seen.line.find(element) != std::string::npos) << element << "\n" << seen.line;
    }
    EXPECT_EQ(2u, checked) << portal_->Output();
}

INSTANTIATE_TEST_SUITE_P(Schemas, PortalSignInGuestRoadDetails, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Newer" : "Older");
                         });

// The user's whole sign-in: the log-in over TLS names the test manager, the
// engine registers there, and the link is reported only once the manager
// bound the user.
TEST_F(PortalSignInGuestRoad, UserSignInLinksOnceTheManagerBindsTheUser)
{
    StartManager();
    StartPortal({}, true, {"--user-sm", "sm1@127.0.0.1:" + std::to_string(managerPort_)});
    SarvoClientPrivateSoapRequest request;
    memset(&request, 0, sizeof request);
    request.type = 8;
    // The request is filled by byte offset, counted from its very start. The portal address begins
    // at 8, the user name at 8 + 257 = 265 and the password at 265 + 128 = 393. The address is
    // given without a scheme.
    unsigned char *b = reinterpret_cast<unsigned char *>(&request);
    snprintf(reinterpret_cast<char *>(b + 8), 257, "127.0.0.1:%d", port_);
    snprintf(reinterpret_cast<char *>(b + 265), 128, "%s", "ann");
    snprintf(reinterpret_cast<char *>(b + 393), 257, "%s", "s3cret-pw");
    b[652] = 2;
    SarvoClientSoapInterfaceMakeSoapRequest(&appLogic, &request, nullptr, nullptr, nullptr, nullptr);
    // The bind must name the user as typed at sign-in, "ann", and not the longer spelling that the
    // portal returns and the log-in event shows. This call can follow directly because the request
    // above returns before the sign-in is complete.
    BindWhenRegistered("ann");
    ASSERT_TRUE(zeltransporttest::Eventually([&] { return !out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_IN).empty(); }))
        << manager_->Output();
    const std::vector<OutEvent> login = out_.WithId(SARVO_CLIENT_OUT_EVENT_LOGIN);
    ASSERT_FALSE(login.empty());
    EXPECT_EQ(0u, Word(login.back().block, 0));
    // The user name as the portal spells it.
    EXPECT_EQ("ann.example", Text(login.back().block, 261));
    const std::vector<OutEvent> linked = out_.WithId(SARVO_CLIENT_OUT_EVENT_LINKED);
    ASSERT_EQ(1u, linked.size());
    EXPECT_EQ(0u, Word(linked[0].block, 0));
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT).empty());
    // Active came before the sign-in was reported.
    const size_t active = IndexOf(400, [](const std::vector<unsigned char> &e) { return Word(e, 0) == APP_MANAGER_ACTIVE; });
    const size_t signedIn = IndexOf(SARVO_CLIENT_OUT_EVENT_SIGNED_IN, [](const std::vector<unsigned char> &) { return true; });
    EXPECT_LT(active, signedIn);
    // The portal saw the log-in (over TLS: it carries the password) before
    // the link; the account was stored with the manager of the answer.
    std::vector<std::string> actions = Actions();
    // Searching for the link from the log-in onwards proves their order as well as their presence.
    // Both searches must use this one copy, as iterators from two calls of Actions would belong to
    // different vectors.
    const auto logIn = std::find(actions.begin(), actions.end(), "logIn");
    ASSERT_NE(actions.end(), logIn);
    EXPECT_NE(actions.end(), std::find(logIn, actions.end(), "linkEndpoint"));
    // The portal takes plain HTTP on the same port, so a request sent without TLS would be served
    // and noticed only here.
    for (const Seen &seen : Requests())
        if (seen.line.find("\"Authorization\"") != std::string::npos) { EXPECT_TRUE(seen.tls) << seen.line; }
    EXPECT_EQ(appLogic.loginState.load(), APP_LOGIN_IDLE);
    EXPECT_STREQ("ann", AppConfigurationGetUserID(&appConfig));
    // Of the manager's address in the portal's answer, only the host is stored here; the part
    // before the @ sign and the port are not in it.
    EXPECT_STREQ("127.0.0.1", AppConfigurationGetServerAddress(&appConfig));
    EXPECT_EQ(0u, log_->Count("s3cret-pw"));
}

// The page's leave (the host's CANCEL) at each step of the guest road: the
// road stops there, nothing further is asked of the portal, the guest
// session ends and no join starts.
struct LeaveStep
{
    // Becomes part of the test's name, so it must be unique in the table and consist of letters
    // and digits only.
    const char *name;
    const char *gate;  // the portal request held while the leave comes; none: the wait for the manager's bind
    bool bind;         // the manager binds the guest before the leave
};

class PortalSignInGuestRoadLeave : public PortalSignInGuestRoad, public ::testing::WithParamInterface<LeaveStep>
{
};

TEST_P(PortalSignInGuestRoadLeave, LeaveEndsTheRoadWithNothingStartedAfterIt)
{
    const LeaveStep &step = GetParam();
    const std::string gate = folder_ + "/gate";
    StartManager();
    std::vector<std::string> answers;
    // Makes the portal hold its answer to this request until the gate file is written further
    // down. The engine is thus caught in the middle of a known step when the leave arrives.
    if (step.gate[0] != '\0') answers.push_back(std::string(step.gate) + "=gate:1");
    StartPortal(answers, false, {"--gate", gate});
    SendLink(RoomLink(address_ + "/services/", "room-key-1", "Ann Guest"));
    if (step.bind) BindWhenRegistered();
    if (step.gate[0] != '\0') {
        ASSERT_TRUE(WaitAction(step.gate)) << portal_->Output();
    } else {
        // Linked, registered and waiting for the manager to bind the guest.
        ASSERT_TRUE(WaitAction("linkEndpointGuest")) << portal_->Output();
        // The portal has seen the link, but the sign-in thread may be in any of three waiting
        // states by now, so all of them are accepted. The registered status is required too,
        // because it shows that only the bind is still outstanding.
        ASSERT_TRUE(zeltransporttest::Eventually([&] {
            const ZelUint32 state = appLogic.loginState.load();
            bool registered = false;
            for (const OutEvent &e : out_.WithId(400)) registered = registered || Word(e.block, 0) == APP_MANAGER_REGISTERED;
            return registered && (state == APP_LOGIN_WAIT_LINK || state == APP_LOGIN_WAIT_CONFIRM ||
                                  state == APP_LOGIN_WAIT_BIND);
        })) << "sign-in state " << appLogic.loginState.load() << manager_->Output();
    }
    // Counted while the road stands still, as the baseline for the check that the leave let no
    // further request go out.
    const size_t asked = Actions().size();
    ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
    // The gate may open only after the cancel has been logged. Opened earlier, the held answer
    // could let the sign-in move on to its next request before the leave took effect.
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return log_->Count("Cancel in state APP_STATE_IDLE. Guest login cancelled") == 1; }));
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // at once. In the step without a gate no request waits for it.
    std::ofstream(gate).put('1');
    ASSERT_TRUE(zeltransporttest::Eventually(
        [] { return SoapInterfaceActiveThreadCount() == 0 && appLogic.loginState.load() == APP_LOGIN_IDLE; }))
        << portal_->Output();
    out_.Drain();

    EXPECT_EQ(asked, Actions().size()) << portal_->Output();
    for (const auto &s : Stages()) EXPECT_NE(6u, s.first) << "the road went on to the join";
    // The words run together here because the engine logs them that way; the search text has to
    // match the log exactly.
    EXPECT_EQ(1u, log_->Count("Guest login faileddue to user cancel"));
    EXPECT_EQ(0u, AppLogicGetManager(&appLogic)->guestMode.load());
    EXPECT_EQ(APP_STATE_IDLE, appLogic.callState.load());
    for (const OutEvent &e : out_.WithId(SARVO_CLIENT_OUT_EVENT_CALL_STATE)) EXPECT_EQ(0u, Word(e.block, 0));
    EXPECT_TRUE(zeltransporttest::Eventually(
        [] { return AppLogicGetManager(&appLogic)->status.load() == APP_MANAGER_INACTIVE; }));
    // The drain's own cancel found nothing left to cancel.
    EXPECT_EQ(1u, log_->Count("Cancel in state APP_STATE_IDLE and no valid guest login to cancel"));
}

// The rows follow the order of the road. The last two steps need the bind, as the portal is asked
// for them only after the manager has bound the guest; in the rows before them the leave comes
// while the bind is still outstanding.
const LeaveStep kLeaveSteps[] = {
    {"PortalVersion", "GetPortalVersionRequest", false},
    {"LogIn", "logInGuest", false},
    {"Link", "linkEndpointGuest", false},
    {"WaitForTheManager", "", false},
    {"EndpointDetails", "SetEndpointDetails", true},
    {"Join", "joinConferenceGuest", true},
};

INSTANTIATE_TEST_SUITE_P(Steps, PortalSignInGuestRoadLeave, ::testing::ValuesIn(kLeaveSteps),
                         [](const ::testing::TestParamInfo<LeaveStep> &info) { return std::string(info.param.name); });

}  // namespace

// A guest sign-in waiting for a manager it cannot reach holds its portal
// request thread for up to a minute; the engine's stop cancels the sign-in
// first instead of running out its 36-s wait for the portal threads.
TEST_F(PortalSignInGuestRoad, StopCancelsASignInStillWaitingForTheManager)
{
    // A manager port with nothing behind it: the endpoint never registers.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The address still has port 0 here, so the system picks a free one and getsockname reads it
    // back. The socket never listens and is closed again, which leaves a port where a connection
    // finds no one.
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length));
    close(probe);
    managerPort_ = ntohs(address.sin_port);
    StartPortal({});
    SendLink(RoomLink(address_ + "/services/", "room-key-1", "Ann Guest"));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return appLogic.loginState.load() == APP_LOGIN_WAIT_LINK; }))
        << portal_->Output();
    ZelBool stopped = ZEL_FALSE;
    // The stop runs on its own thread because it waits on the engine's clock, which this thread
    // has to move. Until the join below nothing may leave the test early: destroying a thread that
    // was not joined ends the whole process. The result is read only after the join.
    std::thread stopper([&] { stopped = AppLogicStop(&appLogic); });
    // The engine's clock follows real time while the cancelled sign-in's
    // thread ends.
    const auto start = std::chrono::steady_clock::now();
    ZelTime advanced = 0;
    const bool ended = zeltransporttest::Eventually([&] {
        const ZelTime real = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        // Advances the clock just by the real time passed since the last poll: polls at 10 ms and
        // 25 ms move it by 10 and then 15. At this pace the engine's 36-s wait cannot run out
        // ahead of time and make the threads seem to have ended by themselves.
        if (real > advanced) {
            ZelTimeVirtualClockAdvance(real - advanced);
            advanced = real;
        }
        return SoapInterfaceActiveThreadCount() == 0;
    });
    {
        // Now that the wait for the portal threads is decided, the clock may run freely to bring
        // the rest of the stop to its end.
        ClockPump pump;
        stopper.join();
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(stopped);
    // This line would be logged if the stop had given up waiting with the sign-in's thread still
    // running. Its absence shows that the cancel ended the thread.
    EXPECT_EQ(0u, log_->Count("SOAP threads active = 1, shutdown continues"));
}
