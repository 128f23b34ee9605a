// The account's start and host requests: the automatic login at start, the
// host's cancel of a running sign-in, the self-account, entity and portal
// address requests, the logout of other sessions, and the room-settings and
// conference-control requests that are refused before reaching the portal.
#include <string.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppLogicAutoLogin.h"
#include "AppLogicCall.h"
#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapSignIn.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelTransportTestSupport.h"

namespace {

// The manager client stand-in: counts starts, always succeeds.
struct FakeManager
{
    // The callbacks are static because the client is a table of plain function pointers. The
    // context, set to this in Install, leads back to the object whose starts are counted.
    static ZelBool Start(const AppEpmpClientStartParams *, void *context)
    {
        static_cast<FakeManager *>(context)->starts++;
        return ZEL_TRUE;
    }
    static ZelBool Stop(void *) { return ZEL_TRUE; }
    // Fills both yes-or-no slots of the client table, so the logic gets "no" for either question.
    static ZelBool No(void *) { return ZEL_FALSE; }
    static ZelUint32 Type(void *) { return 0; }
    static ZelBool NoId(char *, ZelUint32, void *) { return ZEL_FALSE; }
    static ZelBool Send(const void *, ZelUint32, void *) { return ZEL_TRUE; }
    // The table carries a pointer to this object, so the object has to stay alive until the client
    // is taken out again, which the fixture's TearDown does.
    void Install()
    {
        const AppLogicManagerClient client = {Start, Stop, No, No, Type, NoId, Send, this};
        AppLogicSetManagerClientForTest(&client);
    }
    // Atomic because the engine's threads may start the client while the test reads the count.
    std::atomic<int> starts{0};
};

// Log lines holding text.
size_t Holding(LogRecorder &log, const std::string &text)
{
    size_t n = 0;
    // A line counts once however often it holds the text, and the text may stand anywhere in it.
    // This suits lines with changing parts, such as a service number.
    for (const std::string &line : log.Lines()) n += line.find(text) != std::string::npos;
    return n;
}

// Writes three 32-bit words, low byte first, whatever the byte order of the machine. The tests use
// it for the head of a request (identifier, then two parameters) and for the expected answer
// (identifier, parameter, result). For example 1025 is 0x0401, so bytes 8 and 9 become 0x01 and
// 0x04.
std::vector<unsigned char> Bytes(ZelUint32 a, ZelUint32 b, ZelUint32 c)
{
    std::vector<unsigned char> block(12);
    for (int i = 0; i < 4; i++) {
        block[i] = static_cast<unsigned char>(a >> (8 * i));
        block[4 + i] = static_cast<unsigned char>(b >> (8 * i));
        block[8 + i] = static_cast<unsigned char>(c >> (8 * i));
    }
    return block;
}

class PortalSignInStart : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        // Installed before any start, so that a connection begun by the automatic login at start
        // would be counted as well.
        manager_.Install();
    }
    void TearDown() override
    {
        // A request thread still running would use the engine and the recorders while they are
        // taken down.
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
        AppLogicGetManager(&appLogic)->status.store(APP_MANAGER_INACTIVE);
        {
            // Forgetting the account and stopping the engine can both wait on the engine's clock,
            // so the pump has to live across the two calls.
            ClockPump pump;
            AppLogicForgetPortalAccount(&appLogic);
            EngineFolders::TearDown();
        }
        // Taken out after the engine has stopped and before manager_ is destroyed; the context of
        // the callbacks points to that member.
        AppLogicSetManagerClientForTest(nullptr);
        // The optional features outlive the engine's stop. One test turns the automatic login off,
        // and without the defaults put back the next test's start would inherit that.
        SarvoClientFeatureControl defaults;
        SarvoClientSetOptionalFeatures(SarvoClientFeatureControlConstructDefault(&defaults));
        log_.reset();
    }
    // Stores a full account, so that a test can clear or change a single value and see its effect.
    // The portal version is a parameter because it decides whether a login without the user is
    // possible. The setters replace what an earlier call stored.
    void StoreAccount(const char *version)
    {
        ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, "https://portal.test/services/"));
        ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "ann"));
        ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "secret-pw"));
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, version));
        ASSERT_TRUE(AppConfigurationSetServerAddress(&appConfig, "127.0.0.1"));
        ASSERT_TRUE(AppConfigurationSetServerPort(&appConfig, "17992"));
        ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, "sm1"));
    }

    OutRecorder out_;
    // A second start's recorder: the engine keeps calling it until the
    // tear-down stops it, so it lives as long as the fixture.
    OutRecorder second_;
    std::unique_ptr<LogRecorder> log_;
    FakeManager manager_;
};

TEST_F(PortalSignInStart, StartWithoutAccountReportsNothingAndSuppressionReportsCauseTwo)
{
    ASSERT_TRUE(Start(&out_));
    out_.Drain();
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED).empty());
    EXPECT_TRUE(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).empty());
    // With no account stored, the start must not touch the manager connection.
    EXPECT_EQ(0, manager_.starts.load());
    SarvoClientStop();

    // The host suppresses the automatic login at start: cause 2 before the
    // logic's start event.
    SarvoClientFeatureControl features;
    // The defaults are filled in first, so that the start differs from a normal one in a single
    // field.
    SarvoClientFeatureControlConstructDefault(&features);
    features.autoLoginOff = 1;
    SarvoClientSetOptionalFeatures(&features);
    // A recorder of its own keeps the first start's events out of the search below.
    ASSERT_TRUE(Start(&second_));
    const std::vector<OutEvent> events = second_.Events();
    // The size of the list means "not found". It also lets the loop keep the first match, since an
    // index is set just while it still has this value, and it makes the ASSERT_LT fail when no
    // cause was sent.
    size_t cause = events.size(), started = events.size();
    for (size_t i = 0; i < events.size(); i++) {
        if (events[i].id == SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL && cause == events.size()) cause = i;
        if (events[i].id == 200 && started == events.size()) started = i;
    }
    ASSERT_LT(cause, events.size());
    EXPECT_LT(cause, started);
    // The first word of the event's block is the cause.
    EXPECT_EQ(2u, Word(events[cause].block, 0));
    EXPECT_EQ(0, manager_.starts.load());
}

TEST_F(PortalSignInStart, AutomaticLoginTable)
{
    // Started before an account is stored, so the start itself logs nobody in and the rows below
    // have the field to themselves.
    ASSERT_TRUE(Start(&out_));
    log_ = std::make_unique<LogRecorder>();
    struct Case
    {
        const char *version;
        bool autoLogIn, password;
        int loginStarted, noCredential;  // events expected
    };
    // A login is reported when it is switched on, the portal version is new enough and a password
    // is stored. An old or empty version or a missing password gives neither event, while a login
    // that is switched off gives the no-credential event.
    const Case cases[] = {
        {"3.4.0", true, true, 1, 0},
        {"2.3.4", true, true, 1, 0},
        {"2.2.1", true, true, 0, 0},  // the old portal cannot sign in by itself
        {"", true, true, 0, 0},
        {"3.4.0", true, false, 0, 0},
        {"3.4.0", false, true, 0, 1},
    };
    for (const Case &c : cases) {
        StoreAccount(c.version);
        // StoreAccount wrote the password again for this row, so clearing it here doesn't carry
        // over to the next one.
        if (!c.password) { ASSERT_TRUE(AppConfigurationSetPassword(&appConfig, "")); }
        ASSERT_TRUE(c.autoLogIn ? AppConfigurationEnableAutoLogIn(&appConfig) : AppConfigurationDisableAutoLogIn(&appConfig));
        // The recorder and the manager count run on over the rows, so each row is judged by the
        // difference from these values.
        const size_t started = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED).size();
        const size_t refused = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).size();
        const int starts = manager_.starts.load();
        // True doesn't mean that a login began: it also comes back for the rows that log nobody
        // in. False is for a logic that is stopped or null, as the end of the test shows.
        EXPECT_TRUE(AppLogicInitiateAutoLogin(&appLogic));
        // The manager connection is started whenever the login is switched on, even for 2.2.1 or
        // without a password, where no portal login is reported.
        EXPECT_EQ(c.autoLogIn ? 1 : 0, manager_.starts.load() - starts) << c.version;
        // Read without a drain, so the event has to reach the recorder before the call above
        // returns.
        EXPECT_EQ(started + c.loginStarted, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED).size()) << c.version;
        EXPECT_EQ(refused + c.noCredential, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).size())
            << c.version;
    }
    // The record: kind 1, portal, user, guest flag; the password is in no
    // log line.
    const OutEvent event = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED).front();
    // The block is packed: the kind at 0, the portal in 257 bytes from 4, the user in 128 bytes
    // from 261, and the guest flag at 389 (4 + 257 + 128).
    ASSERT_EQ(SARVO_CLIENT_LOGIN_STARTED_SIZE, event.block.size());
    EXPECT_EQ(1u, Word(event.block, 0));
    EXPECT_STREQ("https://portal.test/services/", reinterpret_cast<const char *>(&event.block[4]));
    EXPECT_STREQ("ann", reinterpret_cast<const char *>(&event.block[261]));
    EXPECT_EQ(0u, event.block[389]);
    // A login switched off in the configuration carries the same cause, 2, as one suppressed by
    // the host at start.
    EXPECT_EQ(2u, Word(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).back().block, 0));
    // Two lines, for the rows with 3.4.0 and 2.3.4 that had both the login and the password.
    EXPECT_EQ(2u, Holding(*log_, "Sending Automatic login started event"));
    EXPECT_EQ(0u, Holding(*log_, "secret-pw"));
    // Without a manager identity the connection is not touched.
    StoreAccount("3.4.0");
    // StoreAccount has just set an identity, so it has to be cleared afterwards. The automatic
    // login is still off from the table's last row.
    ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, ""));
    const int starts = manager_.starts.load();
    const size_t subscribing = out_.WithId(400).size(),
                 reports = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED).size();
    EXPECT_TRUE(AppLogicInitiateAutoLogin(&appLogic));
    EXPECT_EQ(starts, manager_.starts.load());
    EXPECT_EQ(subscribing, out_.WithId(400).size());
    EXPECT_EQ(reports, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED).size());
    // A stopped logic does not log in.
    AppLogic stopped;
    stopped.started.store(0);
    EXPECT_FALSE(AppLogicInitiateAutoLogin(&stopped));
    EXPECT_FALSE(AppLogicInitiateAutoLogin(nullptr));
}

// Adds a started engine and a log recorder for tests that act as the host. No account is stored at
// the start, so each test begins signed out and stores what it needs.
class PortalSignInHost : public PortalSignInStart
{
  protected:
    void SetUp() override
    {
        PortalSignInStart::SetUp();
        ASSERT_TRUE(Start(&out_));
        // Made after the start, so that exact line counts aren't disturbed by what the start
        // writes.
        log_ = std::make_unique<LogRecorder>();
    }
    // A private request answers only through its block.
    void Request(ZelUint32 id, std::vector<unsigned char> &block)
    {
        // The request carries a pointer to the caller's block, and the logic writes its answer
        // into that same memory.
        SarvoClientPrivateRequest request{id, block.data(), static_cast<ZelUint32>(block.size()), 0};
        // The outer call gives 0 even when the inner block has a wrong size. Such a refusal shows
        // in the untouched block and in the log, not here.
        ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
    }
    // Delivers the own account's record the way the portal's answer would, with the entity
    // identifier as its single filled field.
    void StoreSelf(const char *entity)
    {
        SarvoClientPortalEntity self;
        memset(&self, 0, sizeof self);
        snprintf(self.entityID, sizeof self.entityID, "%s", entity);
        // The first record of a sign-in starts the contact cache, which needs the engine's clock,
        // so the pump has to run until the drain is done.
        ClockPump pump;
        ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_SELF_ACCOUNT_DATA, &self, sizeof self, &appLogic));
        out_.Drain();
    }
};

TEST_F(PortalSignInHost, SelfAccountEntityAndPortalAddressRequests)
{
    // The 0xee filling separates bytes that a request wrote from bytes it left alone: a zero must
    // have been written.
    std::vector<unsigned char> wrong(100, 0xee), self(SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE, 0xee), entity(257, 0xee),
        address(128, 0xee);
    Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, wrong);
    EXPECT_EQ(std::vector<unsigned char>(100, 0xee), wrong);
    EXPECT_EQ(1u, log_->Count("Parameter size is invalid!"));
    Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, self);
    // Byte 0 tells whether the own account is known and the entity identifier starts at 4. Before
    // a record arrives both are cleared rather than left as they were.
    EXPECT_EQ(0u, self[0]);
    EXPECT_EQ(0u, self[4]);
    Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, entity);
    EXPECT_EQ(0u, entity[0]);
    EXPECT_EQ(0u, entity[129]);

    StoreSelf("e-7");
    StoreAccount("3.4.0");
    Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, self);
    EXPECT_EQ(1u, self[0]);
    EXPECT_STREQ("e-7", reinterpret_cast<const char *>(&self[4]));
    Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_SERVER_ADDRESS, address);
    EXPECT_STREQ("https://portal.test/services/", reinterpret_cast<const char *>(address.data()));

    // The signed-in user only while the manager connection is Active: the
    // user the manager bound, else the configured one.
    AppLogicManager *m = AppLogicGetManager(&appLogic);
    struct Case
    {
        ZelUint32 status;
        const char *bound, *expected;
    };
    // The first row has an account and a configured user but gets an empty user, because
    // Registered is not yet Active. The last shows that the bound "bob" wins over the configured
    // "ann".
    const Case cases[] = {{APP_MANAGER_REGISTERED, "", ""}, {APP_MANAGER_ACTIVE, "", "ann"}, {APP_MANAGER_ACTIVE, "bob", "bob"}};
    for (const Case &c : cases) {
        m->status.store(c.status);
        snprintf(m->boundUserId, sizeof m->boundUserId, "%s", c.bound);
        // The answer holds the entity identifier in 129 bytes and then the user in 128, which
        // makes the 257 of the block. The entity is filled whatever the connection's status.
        Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_ENTITY_INFO, entity);
        EXPECT_STREQ("e-7", reinterpret_cast<const char *>(&entity[0]));
        EXPECT_STREQ(c.expected, reinterpret_cast<const char *>(&entity[129])) << c.status << c.bound;
    }
    // The manager's state is shared by the tests, so the bound user and the status set by hand are
    // cleared again.
    m->boundUserId[0] = '\0';
    m->status.store(APP_MANAGER_INACTIVE);
}

TEST_F(PortalSignInHost, LoginCancelEventCancelsARunningSignIn)
{
    // A cancel with nothing running has to leave the state idle.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LOGIN_CANCEL, nullptr, 0));
    out_.Drain();
    EXPECT_EQ(APP_LOGIN_IDLE, appLogic.loginState.load());
    // These two stores imitate a sign-in that waits for its manager link, so that the cancel can
    // be tested without a server.
    appLogic.loginState.store(APP_LOGIN_WAIT_LINK);
    appLogic.epmpWaiter.state.store(1);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LOGIN_CANCEL, nullptr, 0));
    out_.Drain();
    EXPECT_EQ(APP_LOGIN_CANCELLED, appLogic.loginState.load());
    EXPECT_EQ(2u, appLogic.epmpWaiter.state.load());
    // Proves that the cancel released the waiter, and takes the signal back so that a later
    // sign-in really waits.
    ZelSemaphoreWait(&appLogic.epmpWaiter.semaphore);
    appLogic.epmpWaiter.state.store(0);
    appLogic.loginState.store(APP_LOGIN_IDLE);
}

TEST_F(PortalSignInHost, LogoutOfOtherSessionsOnlyOnNewerPortals)
{
    struct Case
    {
        const char *version;
        bool older;
    };
    // The rule is not a plain comparison with one version: 3.0.1 counts as older although it is
    // above 2.4.0. By these rows the 2.x portals qualify from 2.4 and the 3.x portals from 3.1.
    const Case cases[] = {{"2.3.4", true}, {"3.0.1", true}, {"2.1.0", true}, {"2.4.0", false}, {"3.1.0", false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, c.version));
        const size_t before = log_->Count("Older portal version and therefore not attempting to invalidate other tokens");
        // On an older portal the call writes its line and makes no logout attempt; on a newer one
        // the line must not appear.
        OnGenerateAllLogout(&appLogic);
        EXPECT_EQ(before + (c.older ? 1 : 0),
                  log_->Count("Older portal version and therefore not attempting to invalidate other tokens"))
            << c.version;
    }
    // The token answer reports the portal's reachability to the logic.
    std::vector<unsigned char> answer(280, 0);
    // The result code is a word at offset 16, low byte first: 0xe8 and 0x03 make 0x03e8.
    answer[16] = 0xe8;  // 1000
    answer[17] = 0x03;
    // An older version is set on purpose, so that handling the report leaves one more "Older
    // portal version" line to count.
    ASSERT_TRUE(AppConfigurationSetPortalVersion(&appConfig, "2.3.4"));
    // At 100 bytes the answer is too short. It returns true like a handled one but reports
    // nothing, so the count stays at the three lines of the loop.
    EXPECT_TRUE(AppLogicGenerateAuthenticationTokenResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT,
                                                            answer.data(), 100));
    EXPECT_EQ(3u, Holding(*log_, "Older portal version"));
    EXPECT_TRUE(AppLogicGenerateAuthenticationTokenResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT,
                                                            answer.data(), 280));
    // The full answer passes its report on as an event of the logic, so the fourth line is there
    // after a drain.
    out_.Drain();
    EXPECT_EQ(4u, Holding(*log_, "Older portal version"));
}

TEST_F(PortalSignInHost, RefusedRoomSettingsAndControlsAnswerAtOnce)
{
    // The request is three words and a 17-byte text field, left empty here. The lock test further
    // down puts its code into that field at offset 12.
    auto roomSettings = [](ZelUint32 id, ZelUint32 kind, ZelUint32 setting) {
        std::vector<unsigned char> block = Bytes(id, kind, setting);
        block.resize(12 + 17, 0);
        return block;
    };
    struct Room
    {
        ZelUint32 kind, setting;
        const char *line;
    };
    // Without an own entity, outside a conference, unknown kinds and
    // settings: nothing is sent and 1025 comes back with the setting.
    const Room rooms[] = {
        {1, 1, "entity ID is unknown"},
        {2, 2, "Ignoring the request to change currect active room setting received in state = 0"},
        {3, 1, "Unsupported room type identification = 3"},
    };
    // Every request gets a new identifier, starting at 41, so that an answer can't be mistaken for
    // that of an earlier row.
    ZelUint32 id = 40;
    for (const Room &r : rooms) {
        std::vector<unsigned char> block = roomSettings(++id, r.kind, r.setting);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, block.data(),
                                         static_cast<ZelUint32>(block.size())));
        out_.Drain();
        // The answer repeats the identifier and the setting, not the room kind: for the row with
        // kind 3 and setting 1 it is 43, 1, 1025.
        EXPECT_EQ(Bytes(id, r.setting, 1025), out_.WithId(SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT).back().block);
        EXPECT_EQ(1u, Holding(*log_, r.line)) << r.line;
    }
    // With the own entity known, kind 1 gets past the first check, so the unknown setting 7 is now
    // what causes the refusal.
    StoreSelf("e-7");
    std::vector<unsigned char> block = roomSettings(++id, 1, 7);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, block.data(),
                                     static_cast<ZelUint32>(block.size())));
    out_.Drain();
    EXPECT_EQ(Bytes(id, 7, 1025), out_.WithId(SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT).back().block);
    EXPECT_EQ(1u, log_->Count("Unsupported room setting identification = 7"));

    // Unknown control commands and the participant commands the portal
    // cannot carry: 1001 with the command.
    std::vector<unsigned char> all = Bytes(60, 10, 0);
    all.resize(SARVO_CLIENT_CONTROL_ALL_SIZE, 0);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, all.data(),
                                     static_cast<ZelUint32>(all.size())));
    for (ZelUint32 command : {1u, 4u, 7u, 12u}) {
        // The identifier is 70 plus the command, so an answer shows which request it belongs to:
        // command 12 is answered under 82.
        std::vector<unsigned char> one = Bytes(70 + command, command, 0);
        one.resize(SARVO_CLIENT_CONTROL_PARTICIPANT_SIZE, 0);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_PARTICIPANT, one.data(),
                                         static_cast<ZelUint32>(one.size())));
    }
    out_.Drain();
    EXPECT_EQ(Bytes(60, 10, 1001), out_.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT).back().block);
    const std::vector<OutEvent> participant = out_.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_PARTICIPANT_RESULT);
    // The four answers come in the order of the requests, so the first and last entries can be
    // checked by index.
    ASSERT_EQ(4u, participant.size());
    EXPECT_EQ(Bytes(71, 1, 1001), participant[0].block);
    EXPECT_EQ(Bytes(82, 12, 1001), participant[3].block);
    EXPECT_EQ(1u, log_->Count("Participant control command SARVO_CLIENT_DROP not implemented yet."));
    EXPECT_EQ(1u, log_->Count("Participant control command SARVO_CLIENT_PRIVACY_ON_CLIENT not implemented yet."));
    EXPECT_EQ(2u, Holding(*log_, "Ignoring unknown control command"));
}

}  // namespace

namespace {

// Checks the mapping in both directions, from a service to its request type and from a request's
// answer back to the service, and the join flags that are kept along the way.
TEST_F(PortalSignInHost, PortalServicesMapKeepJoinFlagsAndAnswerWithTheService)
{
    // The index is the service and the value its portal request type: service 0 gives 18, service
    // 4 gives 5 and service 5 gives 52.
    const ZelUint32 types[] = {18, 12, 23, 33, 5, 52};
    for (ZelUint32 service = 0; service < 6; service++) EXPECT_EQ(types[service], GetPrivateFuncForPortalService(service));
    // A service outside the table gives 88, which stands for no request, and leaves a line in the
    // log.
    EXPECT_EQ(88u, GetPrivateFuncForPortalService(6));
    EXPECT_EQ(1u, Holding(*log_, "Unknown Portal service request of type :  (6)"));
    EXPECT_EQ(1u, Holding(*log_, "Received SARVO_CLIENT_IN_EVENT_PORTAL_SERVICE  / SARVO_CLIENT_SERVICE_TYPE_DIRECT_CALL"));

    // The join flags of each joining request at its own offsets.
    struct Flags
    {
        ZelUint32 type, offset;
    };
    // The three flags are adjacent bytes, but where they begin depends on the request's layout.
    // For type 58 they are bytes 478, 479 and 480.
    const Flags flags[] = {{5, 282}, {6, 217}, {7, 72}, {18, 270}, {19, 136}, {56, 609}, {57, 606}, {58, 478}};
    for (const Flags &f : flags) {
        SarvoClientPrivateSoapRequest request;
        memset(&request, 0, sizeof request);
        request.type = f.type;
        unsigned char *b = reinterpret_cast<unsigned char *>(&request);
        // The first and third flags are set and the middle one is left zero, so an offset that is
        // off by one would show up as a different pattern.
        b[f.offset] = 1;
        b[f.offset + 2] = 1;
        EXPECT_TRUE(LogicHandleSoapRequestForConference(&appLogic, &request));
        ZelUint8 kept[3];
        AppLogicGetJoinFlags(kept);
        EXPECT_EQ(1u, kept[0]) << f.type;
        EXPECT_EQ(0u, kept[1]) << f.type;
        EXPECT_EQ(1u, kept[2]) << f.type;
    }
    // A null request is accepted without a crash and gives true as well.
    EXPECT_TRUE(LogicHandleSoapRequestForConference(&appLogic, nullptr));
    // The wording follows the pattern 1, 0, 1: privacy on, microphone not muted, speaker muted.
    EXPECT_EQ(1u, log_->Count("Request to join to guest link with Privacy On local mic unmuted and local speaker muted"));

    // An unknown service makes no request.
    std::vector<unsigned char> unknown(64, 0);
    unknown[0] = 9;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PORTAL_SERVICE, unknown.data(),
                                     static_cast<ZelUint32>(unknown.size())));
    out_.Drain();
    // The drain has let the event through, so a count of zero means that no request was begun for
    // it.
    EXPECT_EQ(0u, SoapInterfaceActiveThreadCount());
    EXPECT_EQ(1u, Holding(*log_, "Unknown Portal service request of type :  (9)"));

    // The answer of a conference-identifier request: service 5, then the
    // response's fields after its header.
    std::vector<unsigned char> answer(152, 0);
    // Type 52 is the one that service 5 maps to. The result code is at 16 and the conference
    // identifier begins at 20.
    answer[0] = 52;
    answer[12] = 9;
    answer[16] = 0xe8;
    answer[17] = 0x03;
    snprintf(reinterpret_cast<char *>(&answer[20]), 129, "%s", "conf-3");
    EXPECT_TRUE(AppLogicPortalServiceResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, answer.data(),
                                              static_cast<ZelUint32>(answer.size())));
    // The same block under a type that belongs to no service: it is logged, returns true and sends
    // the host nothing, which is why one record is expected below.
    answer[0] = 53;
    EXPECT_TRUE(AppLogicPortalServiceResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, answer.data(),
                                              static_cast<ZelUint32>(answer.size())));
    EXPECT_EQ(1u, Holding(*log_, "Unknown Portal service response of type :  (53)"));
    const std::vector<OutEvent> sent = out_.WithId(SARVO_CLIENT_OUT_EVENT_PORTAL_SERVICE);
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ(SARVO_CLIENT_PORTAL_SERVICE_RECORD_SIZE, sent[0].block.size());
    // The service number takes the place of the request header, so the fields move forward by 12
    // bytes: the result from 16 to 4 and the identifier from 20 to 8.
    EXPECT_EQ(5u, Word(sent[0].block, 0));
    EXPECT_EQ(1000u, Word(sent[0].block, 4));
    EXPECT_STREQ("conf-3", reinterpret_cast<const char *>(&sent[0].block[8]));
}


// A direct call or a join through a portal service waits for the manager's
// calling command; a search does not.
TEST_F(PortalSignInHost, CallingServicesEnterTheWaitForTheCall)
{
    // The direct call's and the join's answers wait for the gate: the
    // portal's reply ends the wait for the call at once (it names no call),
    // so without the gate the test could miss the state in between.
    const std::string gate = folder_ + "/answer";
    // Both calling requests are held by the test portal until the gate file exists. The search is
    // not, so its case can finish without the file.
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop", "--gate", gate,
                                     "--answer", "DirectCallRequest=gate", "--answer", "joinConferenceInput=gate"});
    // The portal reports its port once it is listening. Going on without one would send the
    // requests nowhere.
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    StoreAccount("3.4.0");
    // Must come after StoreAccount, which stores the address of a portal that doesn't exist.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig,
                                                 ("http://127.0.0.1:" + std::to_string(port) + "/services/").c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
    // Service 1 is the search and leaves the state idle. Service 0 is the direct call and 4 the
    // join, and both enter the wait.
    const struct
    {
        ZelUint32 service;
        ZelUint32 state;
    } cases[] = {{1, APP_STATE_IDLE}, {0, APP_STATE_WAIT_CALLING}, {4, APP_STATE_WAIT_CALLING}};
    size_t ended = 0;
    for (const auto &c : cases) {
        std::vector<unsigned char> service(600, 0);
        service[0] = static_cast<unsigned char>(c.service);
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PORTAL_SERVICE, service.data(),
                                         static_cast<ZelUint32>(service.size())));
        // (A drain would cancel the wait: wait for the state instead.)
        if (c.state == APP_STATE_IDLE)
            out_.Drain();
        else
            ASSERT_TRUE(zeltransporttest::Eventually([] { return appLogic.callState.load() == APP_STATE_WAIT_CALLING; }))
                << "service " << c.service << ", state " << appLogic.callState.load() << "\n" << [&] {
                       // Evaluated just when the assertion fails; it then adds the whole log to
                       // the message, which shows how far the request got.
                       std::string text;
                       for (const std::string &line : log_->Lines()) text += line + "\n";
                       return text;
                   }();
        ASSERT_EQ(c.state, appLogic.callState.load()) << c.service;
        // Creating the empty file lets the portal answer. This comes after the state was checked,
        // because the answer ends the wait.
        if (c.state == APP_STATE_WAIT_CALLING) std::ofstream(gate).close();
        // The request has to be finished before the gate file is removed, or the portal might
        // never see the file and hold its answer.
        ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
        // Closes the gate again, so that the next calling service is held as well.
        std::filesystem::remove(gate);
        if (c.state == APP_STATE_WAIT_CALLING) {
            // No call came: the wait ends.
            ClockPump pump;
            // The recorder keeps the earlier case's event, so the number waited for grows by one
            // with each calling service.
            ++ended;
            ASSERT_TRUE(zeltransporttest::Eventually(
                [&] { return out_.WithId(SARVO_CLIENT_OUT_EVENT_CALLING_ENDED).size() >= ended; }));
            // Waited for on its own, since the event can be recorded before the state is back to
            // idle.
            EXPECT_TRUE(zeltransporttest::Eventually([] { return appLogic.callState.load() == APP_STATE_IDLE; }));
        }
    }
    EXPECT_EQ(2u, ended);
    // The portal's output arrives through a pipe, a little after its answers. The join is the last
    // request, so once its line is there the lines of the two earlier requests are too.
    EXPECT_TRUE(zeltransporttest::Eventually([&] {
        return portal.Output().find("joinConferenceInput") != std::string::npos;
    })) << portal.Output();
    EXPECT_NE(std::string::npos, portal.Output().find("DirectCallRequest")) << portal.Output();
    EXPECT_NE(std::string::npos, portal.Output().find("SearchRequest")) << portal.Output();
}

// A sign-in that came with the portal's cookie waits for the browser's
// endpoint link: the link's answer signs in with the kept record, once.
TEST_F(PortalSignInHost, BrowserLinkAnswerSignsInWithTheKeptRecord)
{
    StoreAccount("3.4.0");
    SarvoClientPortalSignInRecord record;
    memset(&record, 0, sizeof record);
    snprintf(record.managerAddress, sizeof record.managerAddress, "%s", "127.0.0.9");
    snprintf(record.managerPort, sizeof record.managerPort, "%s", "17993");
    snprintf(record.userName, sizeof record.userName, "%s", "bob");
    snprintf(record.managerIdentity, sizeof record.managerIdentity, "%s", "sm9");
    snprintf(record.portalAddress, sizeof record.portalAddress, "%s", "https://portal.test/services/");
    // This flag makes the logic keep the record and ask for the browser's link instead of signing
    // in directly.
    record.cookieSignIn = 1;
    const int starts = manager_.starts.load();
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_USER_SIGNED_IN, &record, sizeof record, &appLogic));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return !AppLogicHasSavedSignIn(); }));
    // The kept record comes back as a sign-in of its own.
    EXPECT_TRUE(zeltransporttest::Eventually([&] {
        // Waits for both the manager's start and the new user, since either may come first. The
        // null check is needed because a std::string can't be built from a null pointer.
        const char *user = AppConfigurationGetUserID(&appConfig);
        return manager_.starts.load() > starts && user != nullptr && std::string(user) == "bob";
    }));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
    out_.Drain();
    // One line for two sign-ins: the record that comes back is not treated as a cookie sign-in
    // again, which would ask for another link without end.
    EXPECT_EQ(1u, Holding(*log_, "Sign in has cookie set!"));
    EXPECT_STREQ("127.0.0.9", AppConfigurationGetServerAddress(&appConfig));
    EXPECT_STREQ("bob", AppConfigurationGetUserID(&appConfig));
    EXPECT_GT(manager_.starts.load(), starts);

    // Nothing kept, or not a request's end: nothing more happens.
    std::vector<unsigned char> answer(557, 0);
    // The kept record was used up above, so this answer finds none. It is still reported as
    // handled and leaves a line in the log.
    EXPECT_TRUE(AppLogicBrowserBasedLinkEndpointResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT,
                                                         answer.data(), static_cast<ZelUint32>(answer.size())));
    EXPECT_EQ(1u, Holding(*log_, "No saved state for BrowserBasedLinkEndpointResponse"));
    // Keeps the record by hand, to show that the next two calls don't use it up. One has another
    // event's number and the other has no block.
    AppLogicSaveSignInForBrowserLink(&appLogic, &record);
    EXPECT_TRUE(AppLogicBrowserBasedLinkEndpointResponse(&appLogic, 1, answer.data(),
                                                         static_cast<ZelUint32>(answer.size())));
    EXPECT_TRUE(AppLogicBrowserBasedLinkEndpointResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT,
                                                         nullptr, 0));
    EXPECT_EQ(2u, Holding(*log_, "Invalid state to handle"));
    EXPECT_TRUE(AppLogicHasSavedSignIn());
    // Passing null clears the kept record, so it doesn't remain for the next test.
    AppLogicSaveSignInForBrowserLink(&appLogic, nullptr);
    EXPECT_FALSE(AppLogicHasSavedSignIn());
}

// The host's sign-off forgets the account: the own record, both feature
// lists, the portal prefix, the web-proxy choice and the secure manager
// connection.
TEST_F(PortalSignInHost, SignOffForgetsTheAccount)
{
    // Everything the sign-off should clear is filled first; without that, the empty values at the
    // end would prove nothing.
    StoreAccount("3.4.0");
    StoreSelf("e-7");
    SarvoClientPortalFeatures list;
    memset(&list, 0, sizeof list);
    list.count = 1;
    list.features[0].feature = SARVO_CLIENT_FEATURE_SCHEDULED_ROOM;
    list.features[0].enabled = 1;
    // The user's and the guest's lists are stored separately, so both have to be filled and later
    // both found empty.
    AppLogicStoreUserPortalFeatures(&appLogic, &list);
    AppLogicStoreGuestPortalFeatures(&appLogic, &list);
    SoapInterfaceSetWebProxyChoice(2);
    ASSERT_TRUE(AppConfigurationSetEpmpSecured(&appConfig, 1));
    std::vector<unsigned char> prefix(40, 0);
    // The result code 1000 at offset 16 marks the answer as successful, and the prefix follows at
    // 20. The zeros after "0042" end the text.
    prefix[16] = 0xe8;  // 1000
    prefix[17] = 0x03;
    memcpy(&prefix[20], "0042", 4);
    AppLogicGetPortalPrefixResponse(&appLogic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_REQUEST_RESULT, prefix.data(),
                                    static_cast<ZelUint32>(prefix.size()));
    char kept[17] = {};
    SoapInterfaceGetPortalPrefix(kept, sizeof kept);
    EXPECT_STREQ("0042", kept);
    // 0 means that the scheduled room is available. After the sign-off the same call gives 2,
    // because no list names the feature any more.
    EXPECT_EQ(0u, AppLogicIsScheduledRoomDisabled(&appLogic));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    out_.Drain();
    // Filled with 0xee, so the zero flag checked below must come from the request.
    std::vector<unsigned char> self(SARVO_CLIENT_SELF_ACCOUNT_DATA_SIZE, 0xee);
    Request(SARVO_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, self);
    EXPECT_EQ(0u, self[0]);
    for (ZelBool guest : {ZEL_FALSE, ZEL_TRUE}) {
        SarvoClientPortalFeatures kept;
        SoapInterfaceGetPortalFeatures(guest, &kept);
        EXPECT_EQ(0u, kept.count) << guest;
    }
    EXPECT_EQ(2u, AppLogicIsScheduledRoomDisabled(&appLogic));
    EXPECT_EQ(0u, SoapInterfaceGetWebProxyChoice());
    EXPECT_EQ(0u, AppConfigurationGetEpmpSecured(&appConfig));
    // The buffer still holds "0042" from the read above, so the empty text has to be written by
    // this call.
    SoapInterfaceGetPortalPrefix(kept, sizeof kept);
    EXPECT_STREQ("", kept);
    EXPECT_STREQ("", AppConfigurationGetUserID(&appConfig));
}

// The own account's first record starts the contact cache, which searches
// the portal of the current sign-in; a later record does not start it
// again, a sign-off makes the next record the first again.
TEST_F(PortalSignInHost, AccountRecordStartsTheContactCacheOncePerSignIn)
{
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
    StoreAccount("3.4.0");
    // The address and the token have to be in place before the record arrives, because the record
    // starts the search straight away and the search goes to the configured portal.
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address.c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
    StoreSelf("e-7");
    EXPECT_EQ(1u, Holding(*log_, "Starting to cache my contacts"));
    ASSERT_TRUE(zeltransporttest::Eventually(
        [&] { return portal.Output().find("SearchMyContacts") != std::string::npos; }))
        << portal.Output();
    // The same record again: the line count below has to stay at one.
    StoreSelf("e-7");
    EXPECT_EQ(1u, Holding(*log_, "Starting to cache my contacts"));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    out_.Drain();
    // The sign-off has cleared the stored user, so the account, the portal address and the token
    // are all set again before the next record.
    StoreAccount("3.4.0");
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address.c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
    StoreSelf("e-8");
    // A running total: one start before the sign-off and one after it.
    EXPECT_EQ(2u, Holding(*log_, "Starting to cache my contacts"));
    // The portal's process ends with this scope, so open requests are allowed to finish while it
    // can still answer them.
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
}

// The host's own portal requests keep a join's flags as the services do.
TEST_F(PortalSignInHost, HostPortalRequestKeepsTheJoinFlags)
{
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    StoreAccount("3.4.0");
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig,
                                                 ("http://127.0.0.1:" + std::to_string(port) + "/services/").c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
    // Just long enough for a type 58 request: its last flag is byte 480, so 481 bytes are needed.
    std::vector<unsigned char> request(481, 0);
    request[0] = 58;
    snprintf(reinterpret_cast<char *>(&request[12]), 128, "%s", "key-1");
    // The first and third flags are set and byte 479 stays zero, the same 1, 0, 1 pattern as in
    // the services test.
    request[478] = 1;
    request[480] = 1;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_PRIVATE_IN_EVENT_YCSOAP, request.data(),
                                     static_cast<ZelUint32>(request.size())));
    out_.Drain();
    ZelUint8 kept[3];
    AppLogicGetJoinFlags(kept);
    EXPECT_EQ(1u, kept[0]);
    EXPECT_EQ(0u, kept[1]);
    EXPECT_EQ(1u, kept[2]);
    EXPECT_EQ(1u, Holding(*log_, "Request to join with room key with Privacy On local mic unmuted and local speaker muted"));
    // Keeps the test portal alive until the join request has ended.
    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
}
}  // namespace

namespace {

// Room lock and speaker control through the test portal: the answer reaches
// the host with the request's identifier.
TEST_F(PortalSignInHost, RoomLockAndSpeakerControlReachThePortalAndAnswer)
{
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    StoreAccount("3.4.0");
    ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig,
                                                 ("http://127.0.0.1:" + std::to_string(port) + "/services/").c_str()));
    ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, "tok-123"));
    // The lock needs the own entity; without it the request would be refused at once with 1025 and
    // never reach the portal.
    StoreSelf("e-7");

    // Identifier 91, room kind 1 and setting 1, followed by the code in the 17-byte field at
    // offset 12. The zeros from the resize end the text.
    std::vector<unsigned char> lock = Bytes(91, 1, 1);
    lock.resize(12 + 17, 0);
    memcpy(&lock[12], "4321", 4);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONTROL_CONFERENCE_ROOM_SETTINGS, lock.data(),
                                     static_cast<ZelUint32>(lock.size())));
    // The answer depends on the portal's reply to a request thread, so the test waits for the
    // event itself instead of draining.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT, 1);
    // A lock answers the combined error: 0 when nothing failed.
    EXPECT_EQ(Bytes(91, 1, 0), out_.WithId(SARVO_CLIENT_OUT_EVENT_ROOM_SETTINGS_RESULT).back().block);

    // Identifier 92 with command 8, the speaker control for everybody. The conference identifier
    // stands at offset 25 of the block.
    std::vector<unsigned char> mute = Bytes(92, 8, 0);
    mute.resize(SARVO_CLIENT_CONTROL_ALL_SIZE, 0);
    memcpy(&mute[25], "conf-3", 6);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, mute.data(),
                                     static_cast<ZelUint32>(mute.size())));
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT, 1);
    // Unlike the lock, where 0 is success, a control command passes on the code 1000.
    EXPECT_EQ(Bytes(92, 8, 1000), out_.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT).back().block);

    // Dropping everybody needs a conference: refused at once.
    std::vector<unsigned char> drop = Bytes(93, 1, 0);
    drop.resize(SARVO_CLIENT_CONTROL_ALL_SIZE, 0);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_CONFERENCE_CONTROL_ALL_PARTICIPANTS, drop.data(),
                                     static_cast<ZelUint32>(drop.size())));
    // The total is 2 because the mute's answer is already recorded; waiting for 1 would return at
    // once with the old one.
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT, 2);
    EXPECT_EQ(Bytes(93, 1, 1001), out_.WithId(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CONTROL_ALL_RESULT).back().block);

    ASSERT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
    // The portal's lines reach the test a little after its answers.
    EXPECT_TRUE(zeltransporttest::Eventually([&] {
        // This is the last request sent, so once its line has arrived the line of the earlier lock
        // is there as well.
        return portal.Output().find("\"soapaction\": \"SilenceSpeakerServerAllRequest\"") != std::string::npos;
    }));
    // One copy of the output, so that the checks and their failure messages refer to the same
    // text.
    const std::string seen = portal.Output();
    EXPECT_NE(std::string::npos, seen.find("\"soapaction\": \"LockRoomRequest\"")) << seen;
    EXPECT_NE(std::string::npos, seen.find("e-7")) << seen;
    EXPECT_NE(std::string::npos, seen.find("4321")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\"soapaction\": \"SilenceSpeakerServerAllRequest\"")) << seen;
    // The refused drop must not show up at the portal at all, whatever the host was told.
    EXPECT_EQ(std::string::npos, seen.find("DropAll")) << seen;
}

}  // namespace

namespace {

// Builds a feature list from pairs of type and enabled flag. The count doubles as the next free
// index, so the order of the pairs is kept.
SarvoClientPortalFeatures Features(std::initializer_list<std::pair<ZelUint32, ZelUint8>> entries)
{
    SarvoClientPortalFeatures list;
    memset(&list, 0, sizeof list);
    for (const auto &e : entries) {
        list.features[list.count].feature = e.first;
        list.features[list.count].enabled = e.second;
        list.count++;
    }
    return list;
}

TEST_F(PortalSignInHost, FeatureRulesForUnknownListedAndUnlistedTypes)
{
    AppLogicManager *m = AppLogicGetManager(&appLogic);
    // Begins with the user's list unknown, which is a different case from an empty list, as the
    // steps below show.
    AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);

    // Unknown lists: the configured proxy TLS for the user, 0 for a guest.
    ASSERT_TRUE(AppConfigurationEnableSarvoProxyTls(&appConfig));
    // The 7 is the caller's default. TLS tunnelling doesn't use it here and follows the configured
    // setting, while type 2 on the next line has no rule of its own and returns it.
    EXPECT_EQ(1u, AppLogicGetPortalFeature(&appLogic, SARVO_CLIENT_FEATURE_TLS_TUNNELING, 7));
    EXPECT_EQ(7u, AppLogicGetPortalFeature(&appLogic, 2, 7));
    // 2 means that no list decides the question; an empty but known list gives the same result
    // further down.
    EXPECT_EQ(2u, AppLogicIsScheduledRoomDisabled(&appLogic));
    // The guest flag switches the same calls over to the guest's rules, so it has to be cleared
    // again before the user's are tested.
    m->guestMode.store(1);
    EXPECT_EQ(0u, AppLogicGetPortalFeature(&appLogic, SARVO_CLIENT_FEATURE_TLS_TUNNELING, 7));
    EXPECT_EQ(0u, AppLogicGetPortalFeature(&appLogic, SARVO_CLIENT_FEATURE_CDR_VERSION_2_1, 7));
    EXPECT_EQ(7u, AppLogicGetPortalFeature(&appLogic, 2, 7));
    m->guestMode.store(0);
    // An answered list is known even when empty: without the feature there
    // is no TLS tunnelling, whatever the setting, and the setting's mark
    // follows the portal.
    const SarvoClientPortalFeatures empty = Features({});
    AppLogicStoreUserPortalFeatures(&appLogic, &empty);
    EXPECT_TRUE(AppLogicArePortalFeaturesKnown(&appLogic, ZEL_FALSE));
    // The result is 0 although the setting was enabled above, because a known list counts for more
    // than the configuration. The next check shows that storing the list has switched the setting
    // off too.
    EXPECT_EQ(0u, AppLogicGetPortalFeature(&appLogic, SARVO_CLIENT_FEATURE_TLS_TUNNELING, 7));
    EXPECT_EQ(0u, AppConfigurationGetSarvoProxyTls(&appConfig));
    EXPECT_EQ(2u, AppLogicIsScheduledRoomDisabled(&appLogic));
    AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
    ASSERT_TRUE(AppConfigurationDisableSarvoProxyTls(&appConfig));

    // The lists share type 12 with opposite flags, so a result shows which list was read. Type 40
    // is there for the host's copy at the end.
    const SarvoClientPortalFeatures user = Features({{1, 0}, {11, 1}, {12, 0}, {40, 1}});
    const SarvoClientPortalFeatures guest = Features({{12, 1}, {2, 1}});
    AppLogicStoreUserPortalFeatures(&appLogic, &user);
    AppLogicStoreGuestPortalFeatures(&appLogic, &guest);
    EXPECT_EQ(1u, AppLogicIsScheduledRoomDisabled(&appLogic));
    EXPECT_EQ(0u, AppLogicGetPortalFeature(&appLogic, SARVO_CLIENT_FEATURE_TLS_TUNNELING, 7));  // unlisted
    // Type 3 is in neither list and has no rule of its own, so the default 7 comes back; a listed
    // type gives its flag instead.
    EXPECT_EQ(7u, AppLogicGetPortalFeature(&appLogic, 3, 7));
    EXPECT_EQ(1u, AppLogicGetPortalFeature(&appLogic, 11, 7));
    EXPECT_EQ(2u, AppLogicGetCdrVersion(&appLogic, 1));
    EXPECT_EQ(1u, AppLogicGetCdrVersion(&appLogic, 2));
    // With 1 the result follows the user's list, where type 12 is off, and with 2 the guest's,
    // where it is on.
    EXPECT_FALSE(AppLogicIsEndpointDetailsEnabled(&appLogic, 1));
    EXPECT_TRUE(AppLogicIsEndpointDetailsEnabled(&appLogic, 2));
    m->guestMode.store(1);
    // With 0 the answer goes by the session, here the guest's. With 1 it still follows the user's
    // list, even during the guest session.
    EXPECT_TRUE(AppLogicIsEndpointDetailsEnabled(&appLogic, 0));
    EXPECT_FALSE(AppLogicIsEndpointDetailsEnabled(&appLogic, 1));
    EXPECT_EQ(1u, AppLogicGetPortalFeature(&appLogic, 2, 0));
    m->guestMode.store(0);

    // The host's copy of the user list: a type the host does not know is 17.
    std::vector<unsigned char> record(140, 0xee), shorter(100, 0);
    EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_PORTAL_FEATURES, shorter.data(), 100));
    EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_PORTAL_FEATURES, record.data(), 140));
    EXPECT_EQ(4u, Word(record, 0));
    EXPECT_EQ(1u, Word(record, 4));
    EXPECT_EQ(0u, record[8]);
    // Entry 3 begins at 4 + 3 * 8 = 28 and is the user's type 40, which is replaced by 17 while
    // its flag at 32 stays 1.
    EXPECT_EQ(17u, Word(record, 28));
    EXPECT_EQ(1u, record[32]);
    // The entry after the last used one is zero and not 0xee, so the unused part of the record is
    // cleared as well.
    EXPECT_EQ(0u, Word(record, 36));

    AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
}

}  // namespace

namespace {

// The credential report 6 s after the start (engine's clock): what it
// reports, when it stays silent, and a stop that ends its wait.
TEST_F(PortalSignInStart, CredentialReportAfterSixSeconds)
{
    ASSERT_TRUE(Start(&out_));
    log_ = std::make_unique<LogRecorder>();
    {
        // The six seconds pass on the engine's clock, so the pump has to run for the report to
        // come.
        ClockPump pump;
        out_.WaitFor(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL, 1);
    }
    // Cause 0: no account has been stored at all.
    EXPECT_EQ(0u, Word(out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).back().block, 0));
    EXPECT_EQ(1u, log_->Count("Sending no login credential event with cause 0"));

    struct Case
    {
        const char *version;
        bool guest, signingIn;
        const char *line;
    };
    // The first two rows have a full account whose portal version can't sign in by itself, which
    // gives cause 1. The other two could sign in but are silenced by the guest session or the
    // running sign-in.
    const Case cases[] = {
        {"2.2.1", false, false, "Sending no login credential event with cause 1"},
        {"", false, false, "Sending no login credential event with cause 1"},
        {"3.4.0", true, false, "Guest is logged in - not sending user credential report"},
        {"3.4.0", false, true, "Another signin is in progress - not sending user credential report"},
    };
    for (const Case &c : cases) {
        StoreAccount(c.version);
        // The guest flag and the sign-in state are set before the report is started, so they hold
        // whenever its thread looks at them.
        AppLogicGetManager(&appLogic)->guestMode.store(c.guest ? 1 : 0);
        appLogic.loginState.store(c.signingIn ? APP_LOGIN_WAIT_LINK : APP_LOGIN_IDLE);
        // The first two rows wait for the same line, so the count has to rise by one from here;
        // its mere presence would let the second row pass on the first one's line.
        const size_t before = log_->Count(c.line);
        ReportUserCredentialToConnectToPortal(&appLogic);
        {
            ClockPump pump;
            EXPECT_TRUE(zeltransporttest::Eventually([&] { return log_->Count(c.line) == before + 1; }))
                << c.line;
        }
    }
    // Both states are shared and would silence the next report for the wrong reason.
    AppLogicGetManager(&appLogic)->guestMode.store(0);
    appLogic.loginState.store(APP_LOGIN_IDLE);
    const std::vector<OutEvent> reports = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL);
    // One report from the start and one from each row with cause 1; the silent rows add none.
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(1u, Word(reports[2].block, 0));

    // Stopped during its wait: it ends without a report.
    ReportUserCredentialToConnectToPortal(&appLogic);
    ASSERT_TRUE(SarvoClientStop());
    EXPECT_EQ(1u, log_->Count("User credential report thread is existing as SarvoClient is stopped"));
    EXPECT_EQ(3u, out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL).size());
}

}  // namespace
