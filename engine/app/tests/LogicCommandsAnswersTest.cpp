// Host commands answered from the settings and the sign-in's state, the
// manager-connection restarts of the private IN events and the portal's
// chat switches, through the engine's exports.
#include <stdint.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "AppLogicPortalAccount.h"
#include "AppConfiguration.h"
#include "AppLogicAlarms.h"
#include "AppLogicCommandAnswers.h"
#include "AppLogicCommands.h"
#include "AppLogicJoin.h"
#include "AppLogicLecture.h"
#include "AppLogicSignIn.h"
#include "SarvoClientSoapInterface.h"

namespace {

// Stands in for the manager client: counts stops and keeps the address of
// each start.
struct ManagerStarts
{
    // These callbacks are plain functions without an object, so the record lives in static
    // members. The lock is taken because the engine may call from a thread other than the test's.
    static ZelBool Start(const AppEpmpClientStartParams *params, void *)
    {
        std::lock_guard<std::mutex> hold(lock);
        addresses.push_back(params->smAddress);
        return ZEL_TRUE;
    }
    static ZelBool Stop(void *)
    {
        std::lock_guard<std::mutex> hold(lock);
        ++stops;
        return ZEL_TRUE;
    }
    static ZelBool No(void *) { return ZEL_FALSE; }
    static ZelUint32 Type(void *) { return APP_EPMP_CONNECTION_DIRECT; }
    static ZelBool Participant(char *, ZelUint32, void *) { return ZEL_FALSE; }
    static ZelBool Send(const void *, ZelUint32, void *) { return ZEL_TRUE; }
    // Returns a copy made under the lock, so the caller compares a list that a later start can no
    // longer change.
    static std::vector<std::string> Addresses()
    {
        std::lock_guard<std::mutex> hold(lock);
        return addresses;
    }
    // The record is static and outlives a single test, so SetUp() clears it; otherwise the starts
    // of an earlier test in the same process would be counted again.
    static void Reset()
    {
        std::lock_guard<std::mutex> hold(lock);
        addresses.clear();
        stops = 0;
    }
    static inline std::mutex lock;
    static inline std::vector<std::string> addresses;
    static inline int stops = 0;
};

// Counts the sends of a chat operation.
struct ChatProbe
{
    static ZelBool Send(AppLogic *, const void *, ZelUint32)
    {
        sends.fetch_add(1);
        return ZEL_TRUE;
    }
    // Atomic because the operation can run on the event thread while the test reads the count.
    // Nothing resets it, which works as long as the tests that use it expect no send at all.
    static inline std::atomic<int> sends{0};
};

// Runs a whole engine on the ManagerStarts client. Requests are answered before the call returns,
// so their result can be checked at once, whereas events are only queued: a test has to call
// Drain() before it looks at what an event did.
class LogicCommandsAnswers : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        // The initialiser is positional, so the entries must follow the member order of
        // AppLogicManagerClient. No() fills two neighbouring slots, and both then answer false.
        const AppLogicManagerClient client = {&ManagerStarts::Start, &ManagerStarts::Stop, &ManagerStarts::No,
                                              &ManagerStarts::No,    &ManagerStarts::Type, &ManagerStarts::Participant,
                                              &ManagerStarts::Send,  nullptr};
        AppLogicSetManagerClientForTest(&client);
        ManagerStarts::Reset();
        ASSERT_TRUE(Start(&out_));
    }
    void TearDown() override
    {
        // The portal lists are stored in the global appLogic, so they are dropped here and cannot
        // decide whether chat is allowed in a later test.
        AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
        EngineFolders::TearDown();
        AppLogicSetManagerClientForTest(nullptr);
    }
    // Sends event 200 and waits for the 1100 that answers it; events queued earlier have been
    // handled by then. The assertion in here leaves only this helper when it fails, not the
    // calling test.
    void Drain()
    {
        // Counted before the send: an acknowledgement that arrived between the send and the count
        // would otherwise be taken for an old one, and the wait would look for one more that never
        // comes.
        const size_t acknowledged = out_.Count(1100);
        ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        out_.WaitFor(1100, acknowledged + 1);
    }
    // The block's address and size travel inside the request record, while the outer size is that
    // of the record itself. The result says little about the block: the tests get 0 even where a
    // block is too short and stays untouched.
    static ZelUint32 Private(ZelUint32 type, void *data, ZelUint32 size)
    {
        SarvoClientPrivateRequest request{type, data, size, 0};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    }
    OutRecorder out_;
};

// The two request families treat a wrong size differently. A direct request returns 2, a private
// one returns 0, and in both cases the block must keep its old bytes. Text answers are cut to the
// block instead of being refused.
TEST_F(LogicCommandsAnswers, SettingsAnswersCheckTheirSizesAndStayInTheirBlocks)
{
    // The dial pad is on and start-meeting off, so the two signed-in switches must come back as 1,
    // 0; equal values would not show a swapped order.
    ASSERT_TRUE(AppConfigurationEnableShowDialpad(&appConfig));
    ASSERT_TRUE(AppConfigurationDisableShowStartmeeting(&appConfig));
    ASSERT_TRUE(AppConfigurationSetCurrentLanguage(&appConfig, 7));
    // These two settings are read, not set, so the expected answers follow whatever the
    // configuration holds at this point.
    const ZelUint32 pip = AppConfigurationGetSelfViewPIPStatus(&appConfig);
    const ZelUint8 rc = AppConfigurationGetRemoteControlInterface(&appConfig) ? 1 : 0;
    struct Case
    {
        const char *what;
        bool isPrivate;
        ZelUint32 id, size, result;
        std::vector<unsigned char> answer;  // the block's first bytes; empty: untouched
    };
    // Lays the value out in the machine's own byte order, the same way the engine's answer is
    // compared byte by byte.
    auto word = [](ZelUint32 value) {
        std::vector<unsigned char> bytes(4);
        memcpy(bytes.data(), &value, 4);
        return bytes;
    };
    // Bandwidth and CPU limits as OUT event 1800 reports them, then the
    // most participants shown.
    ZelUint32 figures[3] = {0, 0, 16};
    AppLogicGetParticipantLimits(&appLogic, &figures[0], &figures[1]);
    // Three 32-bit figures make 12 bytes, and the request takes exactly that size: the cases with
    // 11 and 16 bytes are both refused.
    std::vector<unsigned char> limits(12);
    memcpy(limits.data(), figures, sizeof(figures));
    // With a block of 3 bytes the text "<None>" becomes '<', 'N' and the terminator, so a cut
    // answer is still a terminated string.
    const Case cases[] = {
        {"preview mode", false, 100900, 8, 0, word(pip)},
        {"preview mode, short", false, 100900, 4, 2, {}},
        {"participants limit", false, 101502, 12, 0, limits},
        {"participants limit, short", false, 101502, 11, 2, {}},
        {"participants limit, long", false, 101502, 16, 2, {}},
        {"inviting user while idle", false, 101504, 8, 0, {'<', 'N', 'o', 'n', 'e', '>', 0}},
        {"inviting user cut to its block", false, 101504, 3, 0, {'<', 'N', 0}},
        {"current language", true, 301400, 4, 0, word(7)},
        {"current language, short", true, 301400, 3, 0, {}},
        {"signed-in switches", true, 301900, 2, 0, {1, 0}},
        {"signed-in switches, short", true, 301900, 1, 0, {}},
        {"remote control", true, 302200, 1, 0, {rc}},
        {"remote control, empty", true, 302200, 0, 0, {}},
    };
    for (const Case &c : cases) {
        // One byte more than the engine is told about, filled with 0xA5 as a guard. It also gives
        // the empty block a real address to pass.
        std::vector<unsigned char> block(c.size + 1, 0xA5);
        const ZelUint32 result = c.isPrivate ? Private(c.id, block.data(), c.size)
                                             : SarvoClientSendRequest(c.id, block.data(), c.size);
        EXPECT_EQ(c.result, result) << c.what;
        EXPECT_EQ(0xA5, block[c.size]) << c.what << ": wrote past its block";
        // An untouched block is compared in full. An answered one is compared only over the
        // expected bytes, so the last four of the eight in the preview mode's block are not
        // checked.
        if (c.answer.empty()) {
            EXPECT_EQ(std::vector<unsigned char>(c.size + 1, 0xA5), block) << c.what;
        } else {
            EXPECT_EQ(c.answer, std::vector<unsigned char>(block.begin(), block.begin() + c.answer.size())) << c.what;
        }
    }

    // The language code travels as the record's data field; an unknown code
    // falls back to English.
    struct Language
    {
        uintptr_t code;
        ZelUint32 stored;
    };
    // 16 is still accepted and 17 is not. The last code would become 3 if it were cut to 32 bits,
    // which lies in the accepted range; expecting 0 shows that the range is tested on the full
    // width.
    for (const Language &l : {Language{5, 5}, Language{16, 16}, Language{17, 0}, Language{0x100000003ull, 0}}) {
        // The pointer is only a carrier for the number and points at nothing, so the engine must
        // not read through it; the size is therefore 0.
        EXPECT_EQ(0u, Private(301401, reinterpret_cast<void *>(l.code), 0)) << l.code;
        EXPECT_EQ(l.stored, AppConfigurationGetCurrentLanguage(&appConfig)) << l.code;
    }
}

// The request returns 0 in every case, so only the buffer tells whether an answer was given. The
// guard byte behind it shows a write past the stated size.
TEST_F(LogicCommandsAnswers, PluginListIsCutToTheHostsBuffer)
{
    ASSERT_TRUE(AppConfigurationSetSarvoClientPlugins(&appConfig, "alpha;beta"));
    // An 8-byte pointer and a 32-bit size, padded to the pointer's alignment, give 16 bytes. The
    // host passes this size with the record, so a changed layout would make the engine turn its
    // requests away.
    EXPECT_EQ(16u, sizeof(SarvoClientPrivateRequestPlugins));
    struct Case
    {
        ZelUint32 bufferSize;  // 0 with a null buffer
        ZelUint32 recordSize;
        const char *text;  // null: buffer untouched
    };
    // "alpha;beta" needs 10 characters and a terminator, so 11 bytes just hold it, 6 keep "alpha"
    // and 1 leaves room for the terminator alone. A record of 8 bytes ends before the buffer's
    // size and is not answered.
    const Case cases[] = {
        {32, 16, "alpha;beta"}, {11, 16, "alpha;beta"}, {6, 16, "alpha"},
        {1, 16, ""},            {0, 16, nullptr},       {32, 8, nullptr},
    };
    for (const Case &c : cases) {
        std::vector<char> buffer(c.bufferSize + 1, 'x');
        SarvoClientPrivateRequestPlugins record = {c.bufferSize ? buffer.data() : nullptr, c.bufferSize};
        EXPECT_EQ(0u, Private(SARVO_CLIENT_PRIVATE_REQUEST_GET_PLUGINS, &record, c.recordSize));
        EXPECT_EQ('x', buffer[c.bufferSize]) << "wrote past the buffer";
        if (c.text != nullptr) {
            EXPECT_STREQ(c.text, buffer.data()) << c.bufferSize;
        } else {
            EXPECT_EQ(std::vector<char>(c.bufferSize + 1, 'x'), buffer) << c.bufferSize << " " << c.recordSize;
        }
    }
}

TEST_F(LogicCommandsAnswers, GuestSignInHidesTheSignedInSwitches)
{
    ASSERT_TRUE(AppConfigurationEnableShowDialpad(&appConfig));
    ASSERT_TRUE(AppConfigurationEnableShowStartmeeting(&appConfig));
    // 9 is neither of the possible answers, so a byte that was not written would show.
    ZelUint8 switches[2] = {9, 9};
    EXPECT_EQ(0u, Private(301900, switches, sizeof(switches)));
    EXPECT_EQ(1, switches[0]);
    EXPECT_EQ(1, switches[1]);
    // Guest mode is set directly, without a sign-in. Both settings stay switched on, so the zeros
    // that follow come from the guest check and not from the configuration.
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    EXPECT_EQ(0u, Private(301900, switches, sizeof(switches)));
    EXPECT_EQ(0, switches[0]);
    EXPECT_EQ(0, switches[1]);
}

TEST_F(LogicCommandsAnswers, RestartEventsRestartTheManagerConnection)
{
    // The address is stored without a port; the expected start has :17992 appended.
    ASSERT_TRUE(AppConfigurationSetServerAddress(&appConfig, "manager.user.test"));
    ASSERT_TRUE(AppConfigurationSetSarvoManagerId(&appConfig, "sm1"));
    ASSERT_TRUE(SarvoClientSendEvent(201113, nullptr, 0));
    Drain();
    EXPECT_EQ(std::vector<std::string>{"manager.user.test:17992"}, ManagerStarts::Addresses());

    // A guest sign-in is left first: the restart goes to the user's manager.
    AppLogicGetManager(&appLogic)->guestMode.store(1);
    // The list is not cleared in between, so the second restart shows as a second entry with the
    // same address.
    ASSERT_TRUE(SarvoClientSendEvent(201112, nullptr, 0));
    Drain();
    EXPECT_EQ(0, AppLogicGetManager(&appLogic)->guestMode.load());
    EXPECT_EQ((std::vector<std::string>{"manager.user.test:17992", "manager.user.test:17992"}),
              ManagerStarts::Addresses());
}

TEST_F(LogicCommandsAnswers, PortalFeaturesSwitchChatOff)
{
    // The probes take the place of the real chat operations, so a message that got past both
    // checks would be counted instead of sent.
    AppLogicSetInEventOperation(2000, &ChatProbe::Send);
    AppLogicSetInEventOperation(2001, &ChatProbe::Send);
    struct Case
    {
        const char *what;
        bool guest;           // the sign-in the list belongs to
        ZelUint32 feature;    // switched off in that list; 0: no entry
        ZelUint32 event;
        const char *warning;  // null: allowed, so refused outside a call
    };
    // Feature 10 governs group chat (event 2000) and feature 9 private chat (event 2001).
    // Switching one off must leave the other alone, and a guest's list has no effect while guest
    // mode is off.
    const Case cases[] = {
        {"group chat off", false, 10, 2000, "Sending group chat is disabled - so ignoring the request"},
        {"private chat off", false, 9, 2001, "Sending private chat is disabled - so ignoring the request"},
        {"private chat off, group chat sent", false, 9, 2000, nullptr},
        {"no entry", false, 0, 2001, nullptr},
        {"the guest's list while signed in as a user", true, 10, 2000, nullptr},
    };
    for (const Case &c : cases) {
        SarvoClientPortalFeatures features = {};
        if (c.feature != 0) {
            // The other chat feature comes first and is switched on: for feature 10 the list is
            // {9, on}, {10, off}. The engine has to find the entry by its number and not by its
            // place.
            features.count = 2;
            features.features[0] = {c.feature == 10 ? 9u : 10u, 1, {}};
            features.features[1] = {c.feature, 0, {}};
        }
        // Clears what the previous case stored, since the user's and the guest's list are stored
        // by separate calls and one would not replace the other.
        AppLogicForgetPortalFeatures(&appLogic, ZEL_FALSE);
        if (c.guest)
            AppLogicStoreGuestPortalFeatures(&appLogic, &features);
        else
            AppLogicStoreUserPortalFeatures(&appLogic, &features);
        // Created anew for each case, so its counts cover this one event only.
        LogRecorder log;
        ASSERT_TRUE(SarvoClientSendEvent(c.event, "hello", 6));
        Drain();
        const std::string name = c.event == 2000 ? "GROUP_CHAT" : "PRIVATE_CHAT";
        if (c.warning) { EXPECT_EQ(1u, log.Count(c.warning)) << c.what; }
        // The portal's switch is checked before the call state: a message that is switched off
        // gives the warning alone, and an allowed one gets as far as the "not in call" refusal. No
        // case reaches the probe.
        EXPECT_EQ(c.warning ? 0u : 1u, log.Count("Can't send SARVO_CLIENT_IN_EVENT_" + name + ", not in call."))
            << c.what;
        EXPECT_EQ(0, ChatProbe::sends.load()) << c.what;
    }
    AppLogicSetInEventOperation(2000, nullptr);
    AppLogicSetInEventOperation(2001, nullptr);
}

// An IN event operation that keeps the event thread until released, and
// asks a held answer from the event thread itself first.
struct BusyHandler
{
    static ZelBool Run(AppLogic *, const void *, ZelUint32)
    {
        // The flag while idle is 0, so a 7 left in place would mean that the event thread's own
        // request was not answered.
        ZelUint8 flag = 7;
        SarvoClientPrivateRequest request{SARVO_CLIENT_PRIVATE_REQUEST_GET_ON_CALL_FLAG, &flag, 1, 0};
        SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
        std::unique_lock<std::mutex> hold(lock);
        ownAnswer = flag;
        running = true;
        changed.notify_all();
        // The wait gives up the lock, which lets the test set `released`. The condition is tested
        // first, so a release that came earlier is not missed and a spurious wake-up does not end
        // the wait.
        changed.wait(hold, [] { return released; });
        return ZEL_TRUE;
    }
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    // Both flags are read and written under `lock`. They are static and keep their values, so a
    // test has to reset them before it installs the handler.
    static inline bool running = false, released = false;
    static inline int ownAnswer = -1;
};

// The manager's status and bound name are written straight into its object, so no sign-in is
// needed. All these private requests return 0, also when the block is left alone.
TEST_F(LogicCommandsAnswers, HeldAnswersReadTheEventThreadsStateAndStayInTheirBlocks)
{
    ASSERT_TRUE(AppConfigurationSetUserID(&appConfig, "setting.user"));
    AppLogicManager *manager = AppLogicGetManager(&appLogic);
    struct Case
    {
        const char *what;
        ZelUint32 status;      // the manager connection's
        const char *userName;  // the name the manager bound the user with
        ZelUint32 id, size;
        std::vector<unsigned char> answer;  // empty: untouched
    };
    auto text = [](const char *t) { return std::vector<unsigned char>(t, t + strlen(t) + 1); };
    // The bound name counts only while the connection is active. If it is empty, the configured
    // user ID is given instead; a connection that is merely registered gives an empty string.
    const Case cases[] = {
        {"user, connection active", APP_MANAGER_ACTIVE, "Ann Example", 300300, 32, text("Ann Example")},
        {"user cut to its block", APP_MANAGER_ACTIVE, "Ann Example", 300300, 4, text("Ann")},
        {"user without a bound name", APP_MANAGER_ACTIVE, "", 300300, 32, text("setting.user")},
        {"user, only registered", APP_MANAGER_REGISTERED, "Ann Example", 300300, 32, text("")},
        {"user, empty block", APP_MANAGER_ACTIVE, "Ann Example", 300300, 0, {}},
        {"on-call flag while idle", APP_MANAGER_INACTIVE, "", 301200, 1, {0}},
        {"on-call flag, empty block", APP_MANAGER_INACTIVE, "", 301200, 0, {}},
        {"lecture state while idle", APP_MANAGER_INACTIVE, "", 302450, 3, {0, 0, 0}},
        {"lecture state, short", APP_MANAGER_INACTIVE, "", 302450, 2, {}},
    };
    for (const Case &c : cases) {
        manager->status.store(c.status);
        snprintf(manager->userName, sizeof(manager->userName), "%s", c.userName);
        std::vector<unsigned char> block(c.size + 1, 0xA5);
        EXPECT_EQ(0u, Private(c.id, block.data(), c.size)) << c.what;
        EXPECT_EQ(0xA5, block[c.size]) << c.what << ": wrote past its block";
        if (c.answer.empty()) {
            EXPECT_EQ(std::vector<unsigned char>(c.size + 1, 0xA5), block) << c.what;
        } else {
            EXPECT_EQ(c.answer, std::vector<unsigned char>(block.begin(), block.begin() + c.answer.size())) << c.what;
        }
    }
    // The last case need not leave the manager inactive if the table changes, so the made-up state
    // is taken back before teardown.
    manager->status.store(APP_MANAGER_INACTIVE);
}

// The event thread keeps its hold while it handles an event: a request from
// the host's thread then waits, and leaves its block as it was when the
// handler outlasts the wait; the event thread's own request is answered.
TEST_F(LogicCommandsAnswers, HeldAnswerWaitsForTheEventInHand)
{
    BusyHandler::running = BusyHandler::released = false;
    BusyHandler::ownAnswer = -1;
    AppLogicSetInEventOperation(1500, &BusyHandler::Run);
    ASSERT_TRUE(SarvoClientSendEvent(1500, nullptr, 0));
    {
        std::unique_lock<std::mutex> hold(BusyHandler::lock);
        // Waits until the handler really occupies the event thread. Without this the request below
        // could be answered before event 1500 was picked up.
        BusyHandler::changed.wait(hold, [] { return BusyHandler::running; });
    }
    EXPECT_EQ(0, BusyHandler::ownAnswer);
    LogRecorder log;
    ZelUint8 lecture[3] = {9, 9, 9};
    // The result is 0 although nothing was answered, so a caller can tell only from its unchanged
    // block.
    EXPECT_EQ(0u, Private(SARVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, lecture, sizeof(lecture)));
    EXPECT_EQ((std::vector<ZelUint8>{9, 9, 9}), std::vector<ZelUint8>(lecture, lecture + 3));
    EXPECT_EQ(1u, log.Count("The event thread is busy with event 1500 of source EVENT_SOURCE_GUI; not answered"));
    {
        std::lock_guard<std::mutex> hold(BusyHandler::lock);
        // Set under the lock, so the change cannot fall between the handler's test of the
        // condition and its going to sleep, where the notification would be lost.
        BusyHandler::released = true;
    }
    BusyHandler::changed.notify_all();
    // The handler has returned once this is through, so the same request now finds the event
    // thread free and fills the block with zeros.
    Drain();
    EXPECT_EQ(0u, Private(SARVO_CLIENT_PRIVATE_REQUEST_GET_LECTURE_MODE_STATUS, lecture, sizeof(lecture)));
    EXPECT_EQ((std::vector<ZelUint8>{0, 0, 0}), std::vector<ZelUint8>(lecture, lecture + 3));
    AppLogicSetInEventOperation(1500, nullptr);
}

TEST_F(LogicCommandsAnswers, AuthenticationCertificateIsKeptWithItsNumber)
{
    const ZelInt32 number = -3;
    struct Case
    {
        std::string text;  // written at 0, not terminated when 512 long
        ZelUint32 size;
        std::string kept;
    };
    // Fills the text field to its last byte. The number follows directly at offset 512, so reading
    // the text as a terminated string would run into it.
    const std::string full(512, 'c');
    // 512 bytes of text and 4 of number make 516, the least size accepted; a longer block is taken
    // as well. At 515 the number is incomplete, and the certificate kept by the case before must
    // survive.
    const Case cases[] = {
        {"CN=host.example", 516, "CN=host.example;-3"},
        {full, 516, full + ";-3"},
        {"CN=other", 520, "CN=other;-3"},
        {"CN=short block", 515, "CN=other;-3"},  // refused: the last kept stays
    };
    for (const Case &c : cases) {
        std::vector<char> data(520, 0);  // the record's full size; c.size of it is sent
        memcpy(data.data(), c.text.data(), c.text.size());
        memcpy(data.data() + 512, &number, sizeof(number));
        EXPECT_EQ(0u, Private(SARVO_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, data.data(), c.size));
        char kept[APP_LOGIC_CERTIFICATE_SIZE] = {};
        AppLogicGetAuthenticationCertificate(&appLogic, kept, sizeof(kept));
        EXPECT_EQ(c.kept, std::string(kept)) << c.size;
    }
}

}  // namespace
