// The sign-in and the manager connection: the host's SIGN_IN record against
// what is stored, the starts of the manager client with their paths and
// arguments, the status the host sees as OUT 400, the retry limit, the
// routing of the manager's, the helper server's and internal events, the
// two requests and the bind challenge's answer.
#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApiTestSupport.h"
#include "AppConfiguration.h"
#include "AppHelperServer.h"
#include "AppLogicCommands.h"
#include "AppLogicConnectivity.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppLogicSignIn.h"
#include "AppSessionId.h"
#include "SarvoClientSoapInterface.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelProtocolConstants.h"

namespace {

// Stands in for the manager client: keeps what each start was given.
struct FakeManager
{
    // Holds copies of the strings, so a test can look at a start long after the parameters it came
    // from are gone.
    struct Start
    {
        std::string address, identity, locationTag, caList;
        int path = 0;
        int skipCheck = 0;
    };
    // Guards starts, stops and messages, which the engine's threads write while the test thread
    // reads. The two flags below are atomics and are read without it.
    std::mutex lock;
    std::vector<Start> starts;
    int stops = 0;
    // Set by hand in a test. The events sent with Manager() don't touch it, so after
    // APP_EPMP_EVENT_REGISTERED the fake still answers that it isn't registered.
    std::atomic<bool> registered{false};
    std::atomic<bool> connecting{false};
    std::string participant = "ep-participant-1";

    // The context is the &manager_ that SetUp puts last in the client table, so the static
    // callbacks below all work on the fixture's one fake.
    static FakeManager *Of(void *context) { return static_cast<FakeManager *>(context); }
    // Always reports success. How the connection then fares is decided by the test, which sends
    // the client's events itself through Manager().
    static ZelBool OnStart(const AppEpmpClientStartParams *params, void *context)
    {
        FakeManager *self = Of(context);
        std::lock_guard<std::mutex> hold(self->lock);
        // The values follow the member order of Start. A null identity, location tag or CA list is
        // kept as "", so a test can't tell null from empty; the address is taken as it is and must
        // not be null.
        self->starts.push_back({params->smAddress, params->smId ? params->smId : "",
                                params->locationTag ? params->locationTag : "", params->caList ? params->caList : "",
                                params->preferredPath, params->skipSmCertificateCheck});
        return ZEL_TRUE;
    }
    static ZelBool OnStop(void *context)
    {
        std::lock_guard<std::mutex> hold(Of(context)->lock);
        ++Of(context)->stops;
        return ZEL_TRUE;
    }
    static ZelBool IsRegistered(void *context) { return Of(context)->registered.load(); }
    static ZelBool IsConnecting(void *context) { return Of(context)->connecting.load(); }
    static ZelUint32 Type(void *) { return APP_EPMP_CONNECTION_PROXY; }
    static ZelBool Participant(char *out, ZelUint32 size, void *context)
    {
        snprintf(out, size, "%s", Of(context)->participant.c_str());
        return ZEL_TRUE;
    }
    // Keeps the bytes by their given size, without relying on a terminator, and wakes a test that
    // is blocked in WaitForMessage.
    static ZelBool Send(const void *data, ZelUint32 size, void *context)
    {
        FakeManager *self = Of(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->messages.emplace_back(static_cast<const char *>(data), size);
        self->sent.notify_all();
        return ZEL_TRUE;
    }
    std::vector<Start> Starts()
    {
        std::lock_guard<std::mutex> hold(lock);
        return starts;
    }
    // Read this before a request goes out: its answer is then the message WaitForMessage(count +
    // 1) returns, however fast it arrives.
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(lock);
        return messages.size();
    }
    // Counts from 1, so WaitForMessage(1) is the first message since the fixture was built, and 0
    // is not a valid argument. It has no time-out: if the engine sends too few messages, the test
    // hangs here instead of failing. The message is returned as a copy, because the vector may
    // grow once the lock is released.
    std::string WaitForMessage(size_t count)
    {
        std::unique_lock<std::mutex> hold(lock);
        sent.wait(hold, [&] { return messages.size() >= count; });
        return messages[count - 1];
    }
    std::condition_variable sent;
    std::vector<std::string> messages;
};

// A complete record for a plain, unsecured host sign-in that a test then changes where it needs
// to. The default password is 16 characters long, which decides the length of the challenge answer
// in the bind tests.
SarvoClientPortalSignInRecord Record(const char *address = "127.0.0.1", const char *user = "alice",
                         const char *password = "0123456789abcdef")
{
    SarvoClientPortalSignInRecord record;
    // Leaves the fields not set below at zero, among them secured, guest and externalAddress;
    // tests that need these set them afterwards.
    memset(&record, 0, sizeof(record));
    snprintf(record.managerAddress, sizeof(record.managerAddress), "%s", address);
    snprintf(record.managerPort, sizeof(record.managerPort), "%s", "17993");
    snprintf(record.userName, sizeof(record.userName), "%s", user);
    snprintf(record.password, sizeof(record.password), "%s", password);
    snprintf(record.portalAddress, sizeof(record.portalAddress), "%s", "http://portal.test/services/");
    snprintf(record.managerIdentity, sizeof(record.managerIdentity), "%s", "sm1");
    snprintf(record.locationTag, sizeof(record.locationTag), "%s", "lab");
    // This and the passphrase share the ending "s3cret", so one search of the log finds a leak of
    // either.
    snprintf(record.externalAccessToken, sizeof(record.externalAccessToken), "%s", "token-s3cret");
    snprintf(record.passphrase, sizeof(record.passphrase), "%s", "phrase-s3cret");
    record.showDialPad = 1;
    return record;
}

// Runs the engine with the fake in place of the manager client. A test acts as the host with
// SignIn() and as the manager client with Manager(), then checks what the fake was asked to do,
// what out_ received and what was logged.
class LogicSignIn : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        const AppLogicManagerClient client = {&FakeManager::OnStart,      &FakeManager::OnStop,
                                              &FakeManager::IsRegistered, &FakeManager::IsConnecting,
                                              &FakeManager::Type,         &FakeManager::Participant,
                                              &FakeManager::Send,         &manager_};
        // Comes before the start, so the engine has the fake from its first use of the client on.
        AppLogicSetManagerClientForTest(&client);
        // If the start fails, the test body is skipped but TearDown still runs; recorder_ is then
        // null, which its reset accepts.
        ASSERT_TRUE(Start(&out_));
        // The start sets the log up: listen from here on.
        recorder_ = std::make_unique<LogRecorder>();
    }
    void TearDown() override
    {
        {
            // The stop waits on the engine's clock for the released bind
            // monitor.
            ClockPump pump;
            EngineFolders::TearDown();
        }
        recorder_.reset();
        // Comes after the stop, since until then the engine may still call the fake through the
        // table given in SetUp.
        AppLogicSetManagerClientForTest(nullptr);
    }
    // Returns once the record has been handled, so starts, settings and OUT events can be checked
    // right away. The assertion leaves this helper only: a caller goes on even when the event was
    // not taken.
    void SignIn(const SarvoClientPortalSignInRecord &record)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record)));
        out_.Drain();
    }
    // Hands the logic an event as the manager client would, without data. It does not drain, so
    // several can be queued in a row; call out_.Drain() before checking their effects.
    void Manager(ZelUint32 id)
    {
        ASSERT_TRUE(AppLogicOnEpmpEvent(id, nullptr, 0, &appLogic));
    }
    // The first word of each OUT 400 since the start of the test. A first sign-in contributes a 0,
    // as its record resets the connection; registration adds 1 and a completed bind 2.
    std::vector<ZelUint32> Statuses()
    {
        std::vector<ZelUint32> statuses;
        for (const OutEvent &event : out_.WithId(400)) statuses.push_back(Word(event.block, 0));
        return statuses;
    }
    LogRecorder &Log() { return *recorder_; }
    // Finds the text anywhere in a line and counts a line once, however often the text occurs in
    // it.
    size_t LinesWith(const std::string &text)
    {
        size_t count = 0;
        for (const std::string &line : Log().Lines()) count += line.find(text) != std::string::npos;
        return count;
    }

    // A pointer, because the recorder can be created only after the engine's start has set up the
    // log.
    std::unique_ptr<LogRecorder> recorder_;
    FakeManager manager_;
    OutRecorder out_;
};

TEST_F(LogicSignIn, HostRecordStartsTheManagerAndRegistrationReportsRegistered)
{
    SignIn(Record());
    const auto starts = manager_.Starts();
    ASSERT_EQ(1u, starts.size());
    // The record's separate address and port reach the client joined by a colon.
    EXPECT_EQ("127.0.0.1:17993", starts[0].address);
    EXPECT_EQ("sm1", starts[0].identity);
    EXPECT_EQ("lab", starts[0].locationTag);
    // A fresh sign-in begins on path 1; failures move it on from there.
    EXPECT_EQ(1, starts[0].path);
    EXPECT_EQ("", starts[0].caList);  // not secured
    EXPECT_EQ(0, starts[0].skipCheck);
    EXPECT_STREQ("alice", AppConfigurationGetUserID(&appConfig));
    EXPECT_STREQ("0123456789abcdef", AppConfigurationGetPassword(&appConfig));
    EXPECT_STREQ("127.0.0.1", AppConfigurationGetServerAddress(&appConfig));

    const auto signIn = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGN_IN);
    ASSERT_EQ(1u, signIn.size());
    // Four little-endian words. The one at byte 8 tells where the sign-in came from: 3 here for
    // the host's record, while a browser hand-off gives APP_SIGN_IN_BROWSER in the same place.
    const std::vector<unsigned char> block = {1, 0, 0, 0, 0, 1, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(block, signIn[0].block);

    Manager(APP_EPMP_EVENT_REGISTERED);
    out_.Drain();
    // The 0 is the reset made when the record was taken, the 1 the registration.
    EXPECT_EQ((std::vector<ZelUint32>{0, 1}), Statuses());
    EXPECT_EQ(1u, Log().Count("Registered using participant ID ep-participant-1"));
    char pid[129] = {};
    // The answer is the fake's participant ID, so it shows that the request reaches the manager
    // client.
    ASSERT_EQ(0u, SarvoClientSendRequest(100202, pid, sizeof(pid)));
    EXPECT_STREQ("ep-participant-1", pid);

    // Secrets never reach the log.
    for (const std::string &line : Log().Lines()) {
        EXPECT_EQ(std::string::npos, line.find("0123456789abcdef")) << line;
        EXPECT_EQ(std::string::npos, line.find("s3cret")) << line;
    }
    EXPECT_EQ(1u, Log().Count("External access token received is ***"));
}

// The host asks whether the connection is secure on its own thread while
// the sign-ins it sent are handled on the event thread.
TEST_F(LogicSignIn, SecureConnectionAnswersWhileSignInsArrive)
{
    // Makes the request answerable. The last line of the test takes the operation out again, so it
    // doesn't stay registered for the tests that follow.
    AppLogicConnectivityRegister();
    std::atomic<bool> stop{false};
    std::thread host([&] {
        SarvoClientRequestSecureConnection block;
        while (!stop.load())
            EXPECT_EQ(SARVO_CLIENT_REQUEST_OK, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION,
                                                                      &block, sizeof block));
    });
    // The flag turns both ways while the host thread keeps asking, and ends on 1. The loop in that
    // thread checks only that it gets an answer, as either value can be right at that moment; the
    // value itself is checked after the join.
    for (ZelUint32 secured : {1u, 0u, 1u}) {
        SarvoClientPortalSignInRecord record = Record();
        record.secured = secured;
        SignIn(record);
    }
    stop.store(true);
    // Must be reached on every way through the test, since destroying a std::thread that was not
    // joined ends the process. A failed assertion inside SignIn returns from SignIn only and so
    // doesn't skip it.
    host.join();
    SarvoClientRequestSecureConnection block;
    ASSERT_EQ(SARVO_CLIENT_REQUEST_OK,
              SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, &block, sizeof block));
    EXPECT_EQ(1u, block.secure);
    AppLogicSetRequestOperation(SARVO_CLIENT_REQUEST_GET_SECURE_CONNECTION, nullptr);
}

TEST_F(LogicSignIn, FourFailuresRotateThePathAndTheFifthSignsOut)
{
    SignIn(Record());
    for (int i = 0; i < 4; ++i) Manager(APP_EPMP_EVENT_FAILED);
    out_.Drain();
    std::vector<int> paths;
    for (const auto &start : manager_.Starts()) paths.push_back(start.path);
    // The first start plus one for each failure: 1, then 1 to 2, 2 to 3, 3 back to 1 and 1 to 2.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 1, 2}), paths);
    // Of those four moves one leaves path 3, and two arrive at path 2 (the first and the fourth),
    // which gives the counts of these two lines.
    EXPECT_EQ(1u, Log().Count("In state: 3"));
    EXPECT_EQ(2u, Log().Count("Out state: 2"));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT));

    Manager(APP_EPMP_EVENT_FAILED);
    out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    EXPECT_EQ(5u, manager_.Starts().size());  // the fifth restarts nothing
    EXPECT_EQ(1u, Log().Count("Epmp retries exceeded"));
    const auto signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
    ASSERT_EQ(12u, signedOut[0].block.size());
    // The first word is the reason for the sign-out: 5 for too many failures. Other tests here see
    // 1 for the host's sign-off, 2 for an unbind by the server and 3 for a BindUser that didn't
    // come.
    EXPECT_EQ(5u, Word(signedOut[0].block, 0));
    EXPECT_EQ(0u, Word(signedOut[0].block, 4));
    // The sign-out also clears the stored sign-in, address and password included.
    EXPECT_STREQ("", AppConfigurationGetServerAddress(&appConfig));
    EXPECT_STREQ("", AppConfigurationGetPassword(&appConfig));
}

TEST_F(LogicSignIn, OnlyConsecutiveFailuresCountTowardTheLimit)
{
    SignIn(Record());
    Manager(APP_EPMP_EVENT_FAILED);
    Manager(APP_EPMP_EVENT_REGISTERED);
    // Five failures in total, as many as sign out in the test before, but the registration after
    // the first starts the count again, so this run of four stays within the limit.
    for (int i = 0; i < 4; ++i) Manager(APP_EPMP_EVENT_FAILED);
    out_.Drain();
    EXPECT_EQ(0u, Log().Count("Epmp retries exceeded"));
    EXPECT_EQ(0u, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT));
    // One start for the sign-in, one for the failure before the registration and four for those
    // after it.
    EXPECT_EQ(6u, manager_.Starts().size());
}

TEST_F(LogicSignIn, ManagerStatusFollowsTheClientsEvents)
{
    SignIn(Record());
    struct Case
    {
        ZelUint32 event;
        ZelUint32 status;
    };
    // Starting from inactive after the reset.
    const Case cases[] = {
        {APP_EPMP_EVENT_REGISTERED, 1}, {APP_EPMP_EVENT_LOST, 0},        {8, 1},
        {APP_EPMP_EVENT_NO_NETWORK, 0}, {8, 1},                          {APP_EPMP_EVENT_UNREGISTERED, 0},
        {8, 1},                         {7, 0},                          {8, 1},
        {APP_EPMP_EVENT_ERROR, 0},
    };
    // The sign-in's reset comes first. After it the table alternates between 1 and 0, so each
    // event changes the status and has to produce an OUT 400 of its own: eleven values for ten
    // events.
    std::vector<ZelUint32> expected = {0};
    for (const Case &c : cases) {
        Manager(c.event);
        expected.push_back(c.status);
    }
    out_.Drain();
    EXPECT_EQ(expected, Statuses());
    const auto errors = out_.WithId(100);
    // Five of the events bring the status down to 0, yet just one OUT 100 may result, with 33 as
    // its first word.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(33u, Word(errors[0].block, 0));
}

TEST_F(LogicSignIn, AddressWithIdentityIsSplitAndLongUriRefused)
{
    SarvoClientPortalSignInRecord record = Record("sm9@127.0.0.1");
    // With identity and port emptied, the identity can come only from the part of the address
    // before the "@", and the port has to be filled in by the engine: 17992, not the 17993 that
    // Record() gives.
    record.managerIdentity[0] = '\0';
    record.managerPort[0] = '\0';
    SignIn(record);
    auto starts = manager_.Starts();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("127.0.0.1:17992", starts[0].address);
    EXPECT_EQ("sm9", starts[0].identity);
    // The split is also what gets stored: the identity goes to the manager ID, and the server
    // address is kept without it.
    EXPECT_STREQ("sm9", AppConfigurationGetSarvoManagerId(&appConfig));
    EXPECT_STREQ("127.0.0.1", AppConfigurationGetServerAddress(&appConfig));
    EXPECT_EQ(1u, LinesWith("SM Address = 127.0.0.1 and SM ID = sm9"));

    // 131 characters and ":17993": 137.
    SignIn(Record(std::string(131, 'h').c_str()));
    // Still the one start from before: the address that is too long never reaches the manager
    // client.
    EXPECT_EQ(1u, manager_.Starts().size());
    EXPECT_EQ(1u, Log().Count("Hostname too long"));
    // One character less makes 130 and 6, so 136 with the port, the longest that is accepted.
    SignIn(Record(std::string(130, 'h').c_str()));
    EXPECT_EQ(2u, manager_.Starts().size());
}

TEST_F(LogicSignIn, SecondRecordReconnectsOnlyWhenNeeded)
{
    SignIn(Record());
    ASSERT_EQ(1u, manager_.Starts().size());

    // Registered, only the user differs: registered again, no reconnect.
    manager_.registered = true;
    // No client event is sent here. The 1 in the statuses comes from handling the record itself,
    // because the fake says it is still registered.
    SignIn(Record("127.0.0.1", "bob"));
    EXPECT_EQ(1u, manager_.Starts().size());
    EXPECT_EQ((std::vector<ZelUint32>{0, 1}), Statuses());
    EXPECT_STREQ("bob", AppConfigurationGetUserID(&appConfig));

    // The same record while connecting: nothing; while idle: a connection.
    manager_.registered = false;
    manager_.connecting = true;
    // The same record while a connection is under way must not start a second one; the log line
    // shows that this case was taken, as opposed to the record being dropped.
    SignIn(Record("127.0.0.1", "bob"));
    EXPECT_EQ(1u, manager_.Starts().size());
    EXPECT_EQ(1u, Log().Count("Signin received with same information and connection to SM is ongoing."));
    manager_.connecting = false;
    // Now neither registered nor connecting, so even an unchanged record has to start the
    // connection again.
    SignIn(Record("127.0.0.1", "bob"));
    EXPECT_EQ(2u, manager_.Starts().size());

    // Without a manager address: no OUT 300.
    const size_t signIns = out_.Count(SARVO_CLIENT_OUT_EVENT_SIGN_IN);
    // An empty manager address leads to a sign-out in place of a sign-in, so the count of sign-in
    // events taken just before must not move.
    SignIn(Record(""));
    EXPECT_EQ(signIns, out_.Count(SARVO_CLIENT_OUT_EVENT_SIGN_IN));
    EXPECT_EQ(1u, Log().Count("No server address for sign-in. Will sign out"));
}

TEST_F(LogicSignIn, IncompletePortalAddressIsCompletedWithOneWarning)
{
    // All three addresses end up the same in store. Whether the given one ends in a slash makes no
    // difference to the result, and the complete one passes without a warning.
    struct Case
    {
        const char *given;
        const char *stored;
        size_t warnings;
    };
    const Case cases[] = {
        {"https://portal.test", "https://portal.test/services/", 1},
        {"https://portal.test/", "https://portal.test/services/", 1},
        {"https://portal.test/services/", "https://portal.test/services/", 0},
    };
    for (const Case &c : cases) {
        // The log keeps the lines of the cases before, so each case counts its own warnings as a
        // difference.
        const size_t before = LinesWith("Incomplete portal address");
        SarvoClientPortalSignInRecord record = Record();
        snprintf(record.portalAddress, sizeof(record.portalAddress), "%s", c.given);
        SignIn(record);
        EXPECT_STREQ(c.stored, AppConfigurationGetPortalAddress(&appConfig)) << c.given;
        EXPECT_EQ(c.warnings, LinesWith("Incomplete portal address") - before) << c.given;
    }
}

TEST_F(LogicSignIn, ShortRecordIsRefused)
{
    const SarvoClientPortalSignInRecord record = Record();
    // One byte short of a record. Sending still succeeds, as the size is checked later when the
    // event is handled; the refusal shows only in the log and in the start that doesn't happen.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGN_IN, &record, sizeof(record) - 1));
    out_.Drain();
    EXPECT_TRUE(manager_.Starts().empty());
    EXPECT_EQ(1u, Log().Count("Parameter size is invalid!"));
}

TEST_F(LogicSignIn, SignOffForgetsTheSignIn)
{
    SignIn(Record());
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0));
    out_.Drain();
    const auto signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
    ASSERT_EQ(1u, signedOut.size());
    // Reason 1: the host asked for the sign-off.
    EXPECT_EQ(1u, Word(signedOut[0].block, 0));
    EXPECT_STREQ("", AppConfigurationGetUserID(&appConfig));
    EXPECT_STREQ("", AppConfigurationGetSarvoManagerId(&appConfig));
    EXPECT_EQ(1u, Log().Count("Sending request to sign-out"));
    // A lower bound on the stops since the fixture was built, those before the sign-off included.
    EXPECT_GE(manager_.stops, 2);
}

TEST_F(LogicSignIn, OfflineStopsAndOnlineRestartsTheConnection)
{
    SignIn(Record());
    // The event carries one byte: 1 takes the client offline, 0 brings it back.
    const ZelUint8 offline = 1, online = 0;
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_OFFLINE, &offline, 1));
    // Sent without a drain in between, so this also checks that the two are handled in the order
    // they were sent.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SET_OFFLINE, &online, 1));
    out_.Drain();
    const auto starts = manager_.Starts();
    // One start from the sign-in and one from going online; going offline adds none.
    ASSERT_EQ(2u, starts.size());
    EXPECT_EQ(1, starts[1].path);  // the path chosen before is kept
    EXPECT_EQ(1u, Log().Count("Set online - Restart EPMP connection as part of going online"));
}

TEST_F(LogicSignIn, RequestsCheckSizesAndReportTheCurrentSignIn)
{
    SignIn(Record());
    Manager(APP_EPMP_EVENT_REGISTERED);
    out_.Drain();
    // One byte longer than the 1204 the answer takes and filled with a marker, so a write past the
    // end shows in the last byte.
    std::vector<unsigned char> info(1205, 0xA5);
    // A buffer one byte too small is refused with 2; the exact size is answered with 0.
    EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(), 1203));
    EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(), 1204));
    EXPECT_EQ(0xA5, info[1204]);
    // Reads up to the first zero byte, so each text field in the answer has to be terminated
    // within its place.
    auto text = [&](size_t offset) { return std::string(reinterpret_cast<const char *>(&info[offset])); };
    // The offsets are the layout the host reads. The fields follow each other without padding: the
    // port starts at 192, the secure flag is the byte at 200 and the identity begins right after
    // it at 201.
    EXPECT_EQ("127.0.0.1", text(0));
    EXPECT_EQ("17993", text(192));
    EXPECT_EQ("sm1", text(201));
    EXPECT_EQ("alice", text(265));
    EXPECT_EQ("http://portal.test/services/", text(455));
    EXPECT_EQ("lab", text(839));
    EXPECT_EQ(0u, Word(info, 1064));

    std::vector<unsigned char> status(7, 0xA5);
    EXPECT_EQ(2u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, status.data(), 5));
    EXPECT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_COMMUNICATION_STATUS, status.data(), 6));
    // Six bytes of answer, then the marker that must be untouched.
    EXPECT_EQ((std::vector<unsigned char>{1, 1, 0, 0, 0, 0, 0xA5}), status);
}

// The connectivity answer's manager address, port, identity, location tag,
// external address and secure flag: the signed-in user's settings, then,
// once a guest session's sign-in record arrives, that record's.
TEST_F(LogicSignIn, ConnectivityInfoTakesAGuestSessionsManagerCredentials)
{
    SarvoClientPortalSignInRecord user = Record();
    snprintf(user.externalAddress, sizeof(user.externalAddress), "%s", "203.0.113.5");
    SignIn(user);
    // Differs from the user's record in each value compared below, so an answer still built from
    // the user's settings fails on every one of them.
    SarvoClientPortalSignInRecord guest = Record("10.0.0.9", "guest-1");
    snprintf(guest.managerPort, sizeof(guest.managerPort), "%s", "5061");
    snprintf(guest.managerIdentity, sizeof(guest.managerIdentity), "%s", "sm-guest");
    snprintf(guest.locationTag, sizeof(guest.locationTag), "%s", "guest-lab");
    snprintf(guest.externalAddress, sizeof(guest.externalAddress), "%s", "198.51.100.7");
    guest.guest = 1;
    guest.secured = 1;
    struct Case
    {
        const char *name;
        bool guestSession;
        const char *address, *port, *identity, *location, *external;
        unsigned char secured, guestFlag;
    };
    const Case cases[] = {
        {"user", false, "127.0.0.1", "17993", "sm1", "lab", "203.0.113.5", 0, 0},
        {"guest", true, "10.0.0.9", "5061", "sm-guest", "guest-lab", "198.51.100.7", 1, 1},
    };
    // The order of the rows matters: the first looks at the signed-in user, the second turns that
    // same engine into a guest session and is not undone.
    for (const Case &c : cases) {
        if (c.guestSession) {
            // As the guest sign-in's request thread does: the session turns
            // guest, then its record is posted.
            // The record's new manager resets the connection (OUT 400,
            // Inactive) once the sign-in is taken. No drain: its IN event
            // would cancel the guest session.
            AppLogicGetManager(&appLogic)->guestMode.store(1);
            // Counted before the record is posted, since the reset it causes may be reported
            // before this thread gets to the wait.
            const size_t statuses = out_.Count(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING);
            ASSERT_TRUE(AppLogicSendEventSignedInSarvoClientThread(&appLogic, &guest));
            out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SUBSCRIBING, statuses + 1);
        }
        // Filled with a marker, so that a flag expected to be 0 has to be written by the answer
        // and can't pass by being left alone.
        std::vector<unsigned char> info(1204, 0xA5);
        ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, info.data(), 1204)) << c.name;
        auto text = [&](size_t offset) { return std::string(reinterpret_cast<const char *>(&info[offset])); };
        EXPECT_EQ(c.address, text(0)) << c.name;
        EXPECT_EQ(c.port, text(192)) << c.name;
        EXPECT_EQ(c.secured, info[200]) << c.name;
        EXPECT_EQ(c.identity, text(201)) << c.name;
        EXPECT_EQ(c.location, text(839)) << c.name;
        EXPECT_EQ(c.guestFlag, info[1015]) << c.name;
        EXPECT_EQ(c.external, text(1016)) << c.name;
    }
}

TEST_F(LogicSignIn, RoutedEventsOfTheOtherSources)
{
    struct Case
    {
        ZelUint32 source;
        ZelUint32 id;
        const char *line;
    };
    // For each source an id its handler doesn't know. Each has to reach the handler of its own
    // source, which the different log lines show, and none may stop the event thread.
    const Case cases[] = {
        {EVENT_SOURCE_INTERNAL, 40, "Got an unhandled AppInternalEvent!"},
        {EVENT_SOURCE_EPMP, 99, "Unexpected EPMP event"},
        {EVENT_SOURCE_YCAP, 2, "Received unknown YCAP event"},
        {EVENT_SOURCE_HELPER, 8, "Got an unhandled AppHelperEvent!"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(AppLogicOnEvent(c.source, c.id, nullptr, 0, &appLogic));
        out_.Drain();
        EXPECT_EQ(1u, Log().Count(c.line)) << c.line;
    }
    ASSERT_TRUE(AppLogicSendInternalEvent(33, nullptr, 0, &appLogic));
    ASSERT_TRUE(AppLogicOnHelperEvent(APP_HELPEREVENT_QUIT, nullptr, 0, &appLogic));
    ASSERT_TRUE(AppLogicOnHelperEvent(6, nullptr, 0, &appLogic));
    out_.Drain();
    // Still the one line from id 40 above: internal event 33 is known and adds none.
    EXPECT_EQ(1u, Log().Count("Got an unhandled AppInternalEvent!"));
    EXPECT_EQ(1u, out_.Count(SARVO_CLIENT_OUT_EVENT_QUIT));
    const auto requests = out_.WithId(SARVO_CLIENT_PRIVATE_OUT_EVENT_HELPER_REQUEST);
    ASSERT_EQ(1u, requests.size());
    // Together the two helper events give one quit and one private request to the host, whose
    // first word is 2.
    EXPECT_EQ(2u, Word(requests[0].block, 0));

    // A browser sign-in while a login runs is ignored.
    appLogic.loginState.store(APP_LOGIN_RUNNING);
    const SarvoClientPortalSignInRecord record = Record();
    ASSERT_TRUE(AppLogicOnHelperEvent(APP_HELPEREVENT_SIGNIN, &record, sizeof(record), &appLogic));
    out_.Drain();
    EXPECT_EQ(1u, Log().Count("Received browser signin is ignored while user signin (state = 2) is in progress"));
    EXPECT_TRUE(manager_.Starts().empty());
    // The same record is sent again with the login idle and is now taken, so it was the state, not
    // the record, that held it back.
    appLogic.loginState.store(APP_LOGIN_IDLE);
    ASSERT_TRUE(AppLogicOnHelperEvent(APP_HELPEREVENT_SIGNIN, &record, sizeof(record), &appLogic));
    out_.Drain();
    EXPECT_EQ(1u, manager_.Starts().size());
    EXPECT_EQ(APP_LOGIN_IDLE, appLogic.loginState.load());
    // 2 at byte 8 marks a browser sign-in; the host's own record gives 3 there.
    EXPECT_EQ(2u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGN_IN).back().block, 8));
}

// The helper server as the engine builds it (its events to the logic's
// queue, its state reads from the logic), driven by requests without sockets.
class HelperToLogic
{
  public:
    // Its events go to appLogic, so it needs a running engine. A test keeps it as a local, which
    // means it is gone before TearDown stops that engine.
    HelperToLogic()
    {
        AppHelperServerParams params = {};
        snprintf(params.endpointId, sizeof(params.endpointId), "%s", "0123456789ABCDEF0123456789ABCDEF");
        // The same port stands in the Host header that Get() writes; change both together.
        params.port = 18080;
        constructed_ = AppHelperServerConstruct(&server_, &params, AppLogicOnHelperEvent, &appLogic,
                                                ZelAllocatorGetDefault()) != nullptr;
        AppSessionIdSetForTest(kToken);
    }
    ~HelperToLogic()
    {
        AppHelperServerDestruct(&server_);
        AppSessionIdSetForTest("");
    }
    bool Constructed() const { return constructed_; }
    // Runs the request on the calling thread and returns the whole reply, status line and headers
    // included. A sign-in it triggers is still only queued for the logic, so drain before checking
    // its effects.
    std::string Get(const std::string &target)
    {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nSecureID: " + kToken +
                                    "\r\n\r\n";
        AppHelperReply reply;
        // With the length at 0 an unanswered request comes back as an empty string and not as
        // whatever the buffer held.
        reply.length = 0;
        AppHelperServerHandleRequest(&server_, request.data(), static_cast<ZelUint32>(request.size()), &reply);
        return std::string(reply.buffer, reply.length);
    }
    // Gives what follows "sepState=", which is 9 characters long. Without that text the whole
    // reply is returned, so a failed comparison shows what came instead.
    std::string State()
    {
        const std::string reply = Get("/?retrieve=epstatus");
        const size_t at = reply.find("sepState=");
        return at == std::string::npos ? reply : reply.substr(at + 9);
    }

  private:
    static constexpr const char *kToken = "{0123ABCD-4567-4EF0-89AB-CDEF01234567}";
    AppHelperServer server_ = {};
    bool constructed_ = false;
};

TEST_F(LogicSignIn, BrowserHandOffThroughTheHelperServerSignsInAndItsStateFollowsTheManager)
{
    HelperToLogic helper;
    ASSERT_TRUE(helper.Constructed());
    EXPECT_EQ("SE_STATUS_INACTIVE", helper.State());

    const std::string reply = helper.Get(
        "/signin?url=http://portal.test/done&portal=http://portal.test/services/&un=bob&pak=k3y-s3cret&"
        "sm=id@127.0.0.1:18000&loctag=west");
    // Finding the text at position 0 means that the reply starts with it: a hand-off that was
    // taken is answered with a redirect.
    ASSERT_EQ(0u, reply.rfind("HTTP/1.1 302", 0)) << reply;
    out_.Drain();
    EXPECT_EQ(1u, Log().Count("Received browser signin - APP_HELPEREVENT_SIGNIN"));
    const auto starts = manager_.Starts();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("127.0.0.1:18000", starts[0].address);
    EXPECT_EQ("id", starts[0].identity);
    EXPECT_EQ("west", starts[0].locationTag);
    const auto signIn = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGN_IN);
    ASSERT_EQ(1u, signIn.size());
    EXPECT_EQ(APP_SIGN_IN_BROWSER, Word(signIn[0].block, 8));
    EXPECT_EQ(APP_LOGIN_IDLE, appLogic.loginState.load());

    // What "epstatus" answers is the manager connection's state.
    Manager(APP_EPMP_EVENT_REGISTERED);
    out_.Drain();
    EXPECT_EQ("SE_STATUS_REGISTERED", helper.State());
    // Puts the manager connection into the active state directly, without going through a
    // BindUser.
    SubscribeEvent(&appLogic, APP_MANAGER_ACTIVE);
    EXPECT_EQ("SE_STATUS_BOUND", helper.State());
    Manager(APP_EPMP_EVENT_ERROR);
    out_.Drain();
    EXPECT_EQ("SE_STATUS_INACTIVE", helper.State());
    for (const std::string &line : Log().Lines()) EXPECT_EQ(std::string::npos, line.find("k3y-s3cret")) << line;
}

// The real manager client against the test manager: the host's record
// registers it, and the host sees the registration as OUT 400 with 1.
TEST_F(LogicSignIn, RealManagerClientRegistersWithTheTestManager)
{
    // Listening on port 0 lets the system pick a free one, which the peer then prints and the next
    // line reads back.
    zeltlstest::ChildProcess peer({ZEL_PYTHON3, "-u", CONFMANAGER_PEER, "--listen", "0", "--epmp"});
    const int port = peer.WaitForNumberAfter("\"event\": \"listening\", \"port\": ");
    ASSERT_GT(port, 0) << peer.Output();
    // Switches from the fake to the real client. It has to happen before the sign-in, which is
    // what starts the connection; the check on manager_.Starts() below confirms that the fake was
    // left out.
    AppLogicSetManagerClientForTest(nullptr);
    SarvoClientPortalSignInRecord record = Record();
    snprintf(record.managerPort, sizeof(record.managerPort), "%d", port);
    SignIn(record);
    // Waits for the reset's 0 and the registration's 1, as a real connection takes an unknown
    // time. The exact sequence is compared afterwards, so an additional status fails there.
    EXPECT_TRUE(zeltransporttest::Eventually([&] { return out_.Count(400) >= 2; })) << peer.Output();
    out_.Drain();
    EXPECT_EQ((std::vector<ZelUint32>{0, 1}), Statuses());
    EXPECT_EQ(APP_MANAGER_REGISTERED, AppLogicGetEndpointStatus(&appLogic));
    EXPECT_TRUE(manager_.Starts().empty());
    for (const std::string &line : Log().Lines()) EXPECT_EQ(std::string::npos, line.find("0123456789abcdef")) << line;
}

// An empty challenge leaves the Challenge element out altogether. The dscp text goes into the user
// profile as it is, so it has to be complete XML or empty.
std::string BindUser(unsigned id, const std::string &challenge, const std::string &dscp)
{
    std::string body = "<BindUser><Username>alice@example.test</Username>";
    if (!challenge.empty()) body += "<Challenge>" + challenge + "</Challenge>";
    body += "<UserProfile><DisplayName>Alice</DisplayName><Language>FR</Language>" + dscp + "</UserProfile></BindUser>";
    return "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\"><Request><RequestID>" + std::to_string(id) +
           "</RequestID>" + body + "</Request></YCAP20:Root>";
}

// The answer the test manager's own function expects.
std::string ManagerAnswer(const std::string &key, const std::string &challenge, unsigned length)
{
    // The length counts bytes; the script prints each as two hex digits.
    const std::string command =
        "/usr/bin/python3 " CONFMANAGER_CHALLENGE " '" + key + "' '" + challenge + "' " + std::to_string(length);
    FILE *pipe = popen(command.c_str(), "r");
    char buffer[256] = {};
    // Takes the first line only. The longest answer asked for here is 64 bytes, so 128 digits and
    // a line end, which fits the buffer.
    if (pipe == nullptr || fgets(buffer, sizeof(buffer), pipe) == nullptr) return "<none>";
    pclose(pipe);
    std::string answer = buffer;
    while (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
}

std::string ChallengeResponseOf(const std::string &message)
{
    const std::string open = "<ChallengeResponse>";
    const size_t at = message.find(open);
    if (at == std::string::npos) return "<none>";
    const size_t begin = at + open.size();
    // Ends at the next "<". If there is none, the subtraction gives a very large count, and substr
    // then takes the rest of the message.
    return message.substr(begin, message.find('<', begin) - begin);
}

TEST_F(LogicSignIn, BindUserIsAnsweredWithTheChallengeResponseAndActivates)
{
    struct Case
    {
        const char *password;
        unsigned pairs;
    };
    // The two sides of a length boundary: a password of 16 characters is answered with 16 pairs of
    // hex digits, one of 17 with 64.
    const Case cases[] = {{"0123456789abcdef", 16}, {"0123456789abcdefg", 64}};
    unsigned id = 40;
    for (const Case &c : cases) {
        SignIn(Record("127.0.0.1", "alice", c.password));
        Manager(APP_EPMP_EVENT_REGISTERED);
        out_.Drain();
        // The bind monitor waits for the BindUser from its start, whether
        // or not its thread has run yet: a BindUser that comes first still
        // ends it (else it waits out its time-out, and the next
        // registration's join of it holds the event thread as long).
        EXPECT_EQ(1u, appLogic.bindUserWaiter.state.load());
        const size_t signedIn = out_.Count(SARVO_CLIENT_OUT_EVENT_SIGNED_IN);
        // 64 for video is one above 63, the largest value the six bits of a DSCP can hold, so just
        // that one has to be ignored while its neighbours are stored.
        const std::string dscp = "<DSCPValues><Signaling>10</Signaling><MediaVideo>64</MediaVideo>"
                                 "<MediaAudio>46</MediaAudio><MediaData>18</MediaData><OAM>8</OAM></DSCPValues>";
        const std::string request = BindUser(++id, "abc", dscp);
        // Counted before the request goes: its answer may come at once.
        const size_t sent = manager_.Count();
        ASSERT_TRUE(AppLogicYcapReceive(request.data(), static_cast<ZelUint32>(request.size()), &appLogic));
        const std::string answer = ChallengeResponseOf(manager_.WaitForMessage(sent + 1));
        EXPECT_EQ(2u * c.pairs, answer.size()) << answer;
        EXPECT_EQ(ManagerAnswer(c.password, "abc", c.pairs), answer);
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_IN, signedIn + 1);
        // Ended by the BindUser, the clock never moving.
        EXPECT_TRUE(zeltransporttest::Eventually([] { return appLogic.bindUserWaiter.state.load() == 0; }));
        // 2 follows the registration's 1 once the bind is complete.
        EXPECT_EQ(2u, Statuses().back());
        for (const std::string &line : Log().Lines()) {
            EXPECT_EQ(std::string::npos, line.find(answer)) << line;
            EXPECT_EQ(std::string::npos, line.find(c.password)) << line;
            // The challenge has to be masked in the log too; the line counted after the loop shows
            // "<***>" in its place, once for each case.
            EXPECT_EQ(std::string::npos, line.find("<abc>")) << line;
        }
    }
    EXPECT_EQ(2u, Log().Count("Challenged with <***>"));
    EXPECT_EQ(2u, Log().Count("Invalid DSCP value (64) for video is ignored"));
    EXPECT_EQ(46u, AppConfigurationGetAudioIpPrecedence(&appConfig));
    EXPECT_EQ(18u, AppConfigurationGetApplicationIpPrecedence(&appConfig));
    EXPECT_EQ(8u, AppConfigurationGetOamIpPrecedence(&appConfig));
    EXPECT_EQ(10u, AppConfigurationGetSignalingIpPrecedence(&appConfig));
    // The refused 64 leaves the video value at 0.
    EXPECT_EQ(0u, AppConfigurationGetVideoIpPrecedence(&appConfig));
    // The name from the BindUser replaces the "alice" that the record had stored.
    EXPECT_STREQ("alice@example.test", AppConfigurationGetUserID(&appConfig));
    EXPECT_EQ(1u, AppLogicGetManager(&appLogic)->languageIndex);
    EXPECT_STREQ("Alice", AppLogicGetManager(&appLogic)->userName);
}

TEST_F(LogicSignIn, BindUserWithoutChallengeUsesTheDefaultAndSignedOffIsNotAnswered)
{
    // Signed off: no answer at all.
    const std::string early = BindUser(7, "abc", "");
    ASSERT_TRUE(AppLogicYcapReceive(early.data(), static_cast<ZelUint32>(early.size()), &appLogic));
    // Nothing is sent to the host or the manager here, so there is no event to wait for, and the
    // log is polled with a limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Log().Count("BindUser request received in signed off state") == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(1u, Log().Count("BindUser request received in signed off state"));
    // Checked after the log line has appeared, when the request is known to have been handled.
    EXPECT_EQ(0u, manager_.Count());

    SignIn(Record());
    const std::string request = BindUser(8, "", "");
    // No registration event was sent first: being signed in is enough to be answered.
    ASSERT_TRUE(AppLogicYcapReceive(request.data(), static_cast<ZelUint32>(request.size()), &appLogic));
    // The first message of the test, as the request before the sign-in got none.
    const std::string answer = ChallengeResponseOf(manager_.WaitForMessage(1));
    EXPECT_EQ(ManagerAnswer("0123456789abcdef", "", 16), answer);
    EXPECT_EQ(1u, Log().Count("No DSCP values are received from portal"));
}

// After the answer the bound user's portal session goes on: a stored
// authentication token reports the portal reachable at once (which asks the
// portal for its features); without one the portal is asked for a token for
// this endpoint, which is kept. A guest's bind asks the portal nothing.
TEST_F(LogicSignIn, BoundUserAsksThePortalForATokenOnlyWithoutOne)
{
    zeltlstest::ChildProcess portal({ZEL_PYTHON3, PORTAL_TEST_PEER, "--agent", "SarvoDesktop"});
    const int port = portal.WaitForNumberAfter("{\"listening\": ");
    ASSERT_GT(port, 0);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/services/";
    // The portal's requests so far, by SOAP action, with their bodies.
    auto requests = [&portal](const std::string &action) {
        // Goes through the whole output again on each call, so the counts run over all cases; a
        // case that needs its own has to compare with an earlier count.
        std::vector<std::string> found;
        std::istringstream in(portal.Output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("{\"request\": ", 0) == 0 &&
                line.find("\"soapaction\": \"" + action + "\"") != std::string::npos)
                found.push_back(line);
        return found;
    };
    struct Case
    {
        const char *stored;     // the token before the bind
        bool guest;
        size_t tokenRequests;   // the portal's token requests after the bind
        const char *kept;       // the token after it
    };
    const Case cases[] = {
        {"tok-stored-s3cret", false, 0, "tok-stored-s3cret"},
        {"", false, 1, "tok-portal-7c1e"},
        {"", true, 1, ""},  // still the one request of the case before
    };
    unsigned id = 100;
    // The answers to the binds over all cases: each case waits for the one after the last.
    size_t sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored);
        SCOPED_TRACE(c.guest);
        SignIn(Record());
        // After the sign-in, which stores the address from Record(), and before the bind, which
        // uses it.
        ASSERT_TRUE(AppConfigurationSetPortalAddress(&appConfig, address.c_str()));
        ASSERT_TRUE(AppConfigurationSetAuthToken(&appConfig, c.stored));
        Manager(APP_EPMP_EVENT_REGISTERED);
        out_.Drain();
        AppLogicManager *m = AppLogicGetManager(&appLogic);
        if (c.guest) {
            // Fills in the guest's record by hand in place of a guest sign-in. It is done after
            // the drain above, whose IN event would cancel the guest session, and guestMode is set
            // last, when the record is complete.
            memset(&m->secondary, 0, sizeof(m->secondary));
            snprintf(m->secondary.managerAddress, sizeof(m->secondary.managerAddress), "%s", "127.0.0.1");
            snprintf(m->secondary.password, sizeof(m->secondary.password), "%s", "guest-key");
            m->haveSecondary = true;
            m->guestMode.store(1);
        }
        const size_t features = requests("GetPortalFeaturesRequest").size();
        const std::string request = BindUser(++id, "abc", "");
        ASSERT_TRUE(AppLogicYcapReceive(request.data(), static_cast<ZelUint32>(request.size()), &appLogic));
        manager_.WaitForMessage(++sent);
        if (c.guest) {
            // The bind took the guest flag before it answered; its steps
            // are done once the event thread has handled what the host
            // sent after it.
            m->guestMode.store(0);
            m->haveSecondary = false;
            SignIn(Record());
            EXPECT_EQ(features, requests("GetPortalFeaturesRequest").size()) << portal.Output();
        } else {
            // Reported reachable either way: with the stored token at once,
            // else by the token's answer.
            EXPECT_TRUE(zeltransporttest::Eventually(
                [&] { return requests("GetPortalFeaturesRequest").size() > features; }))
                << portal.Output();
        }
        // A token is stored by the thread that gets the portal's answer. Once no such thread is
        // left, both the request count and the stored token are final.
        EXPECT_TRUE(zeltransporttest::Eventually([] { return SoapInterfaceActiveThreadCount() == 0; }));
        const std::vector<std::string> tokens = requests("GenerateAuthTokenRequest");
        EXPECT_EQ(c.tokenRequests, tokens.size()) << portal.Output();
        if (!tokens.empty()) {
            // The request has to name this endpoint. Looking at the first one is enough, as the
            // cases together cause a single request.
            EXPECT_NE(std::string::npos,
                      tokens[0].find(std::string("endpointId>") + AppLogicGetEndpointId(&appLogic) + "</"))
                << tokens[0];
        }
        EXPECT_STREQ(c.kept, AppConfigurationGetAuthToken(&appConfig));
        // Clears the portal account, so that nothing of it carries over into the next case.
        AppLogicForgetPortalAccount(&appLogic);
    }
    // Tokens are secrets.
    for (const std::string &line : Log().Lines()) {
        EXPECT_EQ(std::string::npos, line.find("tok-stored-s3cret")) << line;
        EXPECT_EQ(std::string::npos, line.find("tok-portal-7c1e")) << line;
    }
}

TEST_F(LogicSignIn, UnbindUserSignsOutAHostSignInOnly)
{
    struct Case
    {
        ZelUint32 loginState;
        size_t signedOut;
        const char *line;
    };
    // The order of the rows matters, because the sign-outs are counted over the whole test: none
    // after the first, one after the second.
    const Case cases[] = {
        {APP_LOGIN_RUNNING, 0, "User unbound by server as part of sign-in thru client interface."},
        {APP_LOGIN_IDLE, 1, "User unbound by server. Signing out"},
    };
    unsigned id = 60;
    size_t sent = 0;
    for (const Case &c : cases) {
        SignIn(Record());
        Manager(APP_EPMP_EVENT_REGISTERED);
        out_.Drain();
        // Set after the sign-in has been handled, so it affects just the unbind that follows.
        appLogic.loginState.store(c.loginState);
        const std::string request = "<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\"><Request><RequestID>" +
                                    std::to_string(++id) + "</RequestID><UnbindUser/></Request></YCAP20:Root>";
        ASSERT_TRUE(AppLogicYcapReceive(request.data(), static_cast<ZelUint32>(request.size()), &appLogic));
        manager_.WaitForMessage(++sent);  // the answer
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Log().Count(c.line) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        out_.Drain();
        EXPECT_EQ(1u, Log().Count(c.line)) << c.line;
        // The connection goes back to inactive in both cases; only the sign-out depends on the
        // login state.
        EXPECT_EQ(0u, Statuses().back());
        const auto signedOut = out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT);
        ASSERT_EQ(c.signedOut, signedOut.size()) << c.line;
        // Reason 2: the server unbound the user.
        if (c.signedOut) { EXPECT_EQ(2u, Word(signedOut.back().block, 0)); }
    }
    // appLogic doesn't belong to the fixture, so the state is put back for the tests that follow.
    appLogic.loginState.store(APP_LOGIN_IDLE);
}

TEST_F(LogicSignIn, BindMonitorStartsOnceAndSignsOutWithoutBindUser)
{
    // Set before the registration, whose event starts the monitor that uses it.
    ASSERT_TRUE(AppConfigurationSetBindUserWaitTimeout(&appConfig, 2));
    appLogic.loginState.store(APP_LOGIN_IDLE);
    SignIn(Record());
    Manager(8);
    // The second registration event arrives while the monitor of the first is still waiting and
    // must not start another, which the count of its log line checks.
    Manager(8);
    out_.Drain();
    EXPECT_EQ(1u, LinesWith("BindUserMonitoringThread_"));
    {
        // The engine's clock stands still until here, so the monitor can't time out before the
        // check above. From here on the pump moves it and the wait runs out without a BindUser.
        ClockPump pump;
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT, 1);
    }
    EXPECT_EQ(3u, Word(out_.WithId(SARVO_CLIENT_OUT_EVENT_SIGNED_OUT)[0].block, 0));
    EXPECT_EQ(1u, Log().Count("Failed to receive bindUser or unbindUser from server. User will be logged out"));
    EXPECT_STREQ("", AppConfigurationGetUserID(&appConfig));
}

// The answer XORed with the challenge gives the key stream, which depends
// on the key and the length only.
std::vector<unsigned> KeyStream(const std::string &answer, const std::string &challenge)
{
    // Undoes the XOR pair by pair: an answer beginning "05" to a challenge beginning "a" (0x61)
    // gives 0x64 as the first value. The challenge is repeated as often as needed and must not be
    // empty, as its size is the divisor.
    std::vector<unsigned> stream;
    for (size_t i = 0; i < answer.size() / 2; ++i)
        stream.push_back(std::stoul(answer.substr(2 * i, 2), nullptr, 16) ^
                         static_cast<unsigned char>(challenge[i % challenge.size()]));
    return stream;
}

std::string Answer(const char *key, const char *challenge, ZelUint32 length)
{
    // Room for two digits a byte and the terminator. It is filled with "X", which is no hex digit,
    // so a place the function leaves out shows up in the result.
    std::string answer(2 * length + 1, 'X');
    fnXorChallengeResponse(key, challenge, answer.data(), length);
    // Going through c_str() cuts the text at the first zero byte, so the size a test sees is where
    // the function ended its answer.
    return answer.c_str();
}

TEST(LogicChallenge, AnswerLengthsRepetitionAndEmptyInputs)
{
    struct Case
    {
        const char *key;
        const char *challenge;
        ZelUint32 length;
        size_t size;
    };
    // The size is twice the length, 16 giving 32 and 64 giving 128. An empty key or an empty
    // challenge gives an empty answer whatever length is asked for.
    const Case cases[] = {
        {"0123456789abcdef", "abc", 16, 32}, {"0123456789abcdefg", "abc", 64, 128}, {"k", "abc", 0, 0},
        {"", "abc", 4, 0},                   {"key", "", 4, 0},
    };
    for (const Case &c : cases) {
        const std::string answer = Answer(c.key, c.challenge, c.length);
        EXPECT_EQ(c.size, answer.size()) << c.key << "/" << c.challenge;
        EXPECT_EQ(std::string::npos, answer.find_first_not_of("0123456789abcdef")) << answer;
    }
    // A short challenge is repeated, a long one cut.
    EXPECT_EQ(Answer("secret", "ab", 5), Answer("secret", "ababa", 5));
    // With a length of 3 the letters from "d" on play no part.
    EXPECT_EQ(Answer("secret", "abcdefgh", 3), Answer("secret", "abc", 3));
    EXPECT_EQ(KeyStream(Answer("secret", "abc", 8), "abc"), KeyStream(Answer("secret", "zz", 8), "zz"));
    // Changing the last letter of the key is enough to change the stream, while the line above
    // shows that changing the challenge is not.
    EXPECT_NE(KeyStream(Answer("secret", "abc", 8), "abc"), KeyStream(Answer("secreu", "abc", 8), "abc"));
    EXPECT_EQ(11u, strlen(AppLogicGetDefaultChallenge()));
}

}  // namespace
