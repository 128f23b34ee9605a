// The host's commands: the request dispatcher's size and state checks, the
// private requests carried in the private request record, and the IN events
// whose handling the dispatcher does itself.
#include <string.h>

#include <array>

#include "ApiTestSupport.h"
#include "AppLogicCommands.h"
#include "AppLogicConfiguration.h"

namespace {

// The tests drive the started engine through SarvoClientSendRequest and SarvoClientSendEvent, and
// read the results from the caller's block, the recorded OUT events or the log. Where a test needs
// another call state it stores appLogic.callState directly, with no real call behind it, and puts
// it back to idle.
class LogicCommands : public EngineFolders
{
  protected:
    void SetUp() override
    {
        EngineFolders::SetUp();
        ASSERT_TRUE(Start(&out_));
    }
    // The operation tables outlive a test's body, so the ids that these tests give a probe are
    // cleared here, even when an ASSERT has left the body early. 1604 needs no entry, because it
    // reaches the operation registered for 1606.
    void TearDown() override
    {
        for (ZelUint32 id : {1502u, 1606u, 2000u, 5000u}) AppLogicSetInEventOperation(id, nullptr);
        EngineFolders::TearDown();
    }
    // Wraps the arguments in the record that the one public private-request id carries. The value
    // returned is the outer request's: it is 0 for a wrong inner size, a wrong state and even an
    // unknown type, so callers have to look at their data or the log to see what happened.
    ZelUint32 Private(ZelUint32 type, void *data, ZelUint32 size, ZelUint32 index = 0)
    {
        SarvoClientPrivateRequest request{type, data, size, index};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    }
    // A member because Start is handed its address in SetUp and the test bodies read it
    // afterwards.
    OutRecorder out_;
};

TEST_F(LogicCommands, RequestsCheckSizeAndStateBeforeAnswering)
{
    struct Case
    {
        ZelUint32 id;
        ZelUint32 size;
        ZelUint32 result;
    };
    // In these rows 2 means a wrong size, 1 a refusal in the present state and 4 an unknown id.
    // The size is tested first: while idle, 101503 answers 1 with 7712 bytes but 2 with 7711.
    const Case cases[] = {
        {100202, 128, 2},      // GET_PID wants 129 bytes
        {100202, 129, 0},
        {100200, 129, 0},      // GET_EID: the endpoint id given at start
        {100201, 4, 4},        // not a request
        {102100, 16, 1},       // GET_DOCK_COUNTS: no dock on this platform
        {102100, 15, 2},
        {100401, 4, 1},        // SET_SEND_MAX_KBPS without a framework object
        {100401, 8, 2},
        {101503, 7712, 1},     // GET_PARTICIPANTS while idle
        {101503, 7711, 2},
        {101508, 4, 0},        // GET_CALL_STATE
        {101000, 1, 0},        // GET_MUTE_AUDIO_IN
        {101000, 4, 2},
        {101700, 8, 2},        // GET_STRING: the record carries a pointer
        {101401, 0, 0},        // IS_WEBPROXY_SKIPPED takes any block
        {101602, 64, 1},       // joined only
        {SARVO_CLIENT_REQUEST_PRIVATE, 20, 2},
        {SARVO_CLIENT_REQUEST_PRIVATE, sizeof(SarvoClientPrivateRequest), 0},
    };
    // Both sizes count on 8-byte pointers. The private record is a 4-byte type, 4 bytes of
    // padding, an 8-byte pointer and two 4-byte words, 24 in all, which is why 20 is refused
    // above.
    EXPECT_EQ(24u, sizeof(SarvoClientPrivateRequest));
    EXPECT_EQ(16u, sizeof(SarvoClientRequestGetString));
    for (const Case &c : cases) {
        // The dispatcher is told c.size while the block is one byte longer, so a write past the
        // end changes the last 0xA5. The extra byte also keeps the block non-empty for the row of
        // size 0.
        std::vector<unsigned char> block(c.size + 1, 0xA5);
        EXPECT_EQ(c.result, SarvoClientSendRequest(c.id, block.data(), c.size)) << c.id << " size " << c.size;
        EXPECT_EQ(0xA5, block[c.size]) << c.id << " wrote past its block";
    }

    // Filled with 0xFF so that a zero at offset 7704 can only come from the request, although it
    // answers 1.
    std::vector<unsigned char> participants(7712, 0xFF);
    EXPECT_EQ(1u, SarvoClientSendRequest(101503, participants.data(), 7712));
    EXPECT_EQ(0u, Word(participants, 7704)) << "the count is cleared before the state is tested";

    char eid[129];
    ASSERT_EQ(0u, SarvoClientSendRequest(100200, eid, sizeof(eid)));
    EXPECT_STREQ("0123456789ABCDEF0123456789ABCDEF", eid);
}

TEST_F(LogicCommands, PrivateRequestsAnswerOnlyThroughTheirBlock)
{
    char pid[129] = {};
    memset(pid, 'p', 128);  // no NUL: 127 characters are kept
    char shortPid[128] = "short";
    EXPECT_EQ(0u, Private(302300, shortPid, sizeof(shortPid)));
    char read[129];
    // Setting the id answers 0 whether or not it was taken, so the stored value is read back
    // through the public request.
    ASSERT_EQ(0u, SarvoClientSendRequest(100202, read, sizeof(read)));
    EXPECT_STREQ("", read) << "a size other than 129 changes nothing";
    EXPECT_EQ(0u, Private(302300, pid, sizeof(pid)));
    ASSERT_EQ(0u, SarvoClientSendRequest(100202, read, sizeof(read)));
    EXPECT_EQ(std::string(127, 'p'), read);

    std::array<char, 16> inviting;
    inviting.fill('x');
    // Four bytes leave room for three characters and the NUL. The array holds only 'x' beforehand,
    // so the comparison also relies on the operation ending the text itself.
    EXPECT_EQ(0u, Private(300800, inviting.data(), 4));
    EXPECT_STREQ("<No", inviting.data()) << "texts are bounded by the record's size";
    EXPECT_EQ(0u, Private(300800, inviting.data(), inviting.size()));
    EXPECT_STREQ("<None>", inviting.data());
    appLogic.callState.store(APP_STATE_ANSWERING);
    EXPECT_EQ(0u, Private(300800, inviting.data(), inviting.size()));
    EXPECT_STREQ("", inviting.data());
    appLogic.callState.store(APP_STATE_IDLE);

    // 7 is a value neither request writes, which tells an untouched word from an answered one:
    // 300200 turns it into 1, while 300201 leaves it at 7 because the call is idle.
    ZelUint32 status = 7;
    EXPECT_EQ(0u, Private(300200, &status, sizeof(status)));
    EXPECT_EQ(1u, status);
    status = 7;
    EXPECT_EQ(0u, Private(300201, &status, sizeof(status)));  // joined only
    EXPECT_EQ(7u, status);

    LogRecorder log;
    // An unknown type still answers 0, so the log line is the only sign of it.
    EXPECT_EQ(0u, Private(399999, &status, sizeof(status)));
    EXPECT_EQ(1u, log.Count("Received SARVO_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = 399999)"));
}

// Counts calls of a registered operation and keeps the last block.
struct OperationProbe
{
    // Static, with static state, because an operation's parameters offer no way to pass a probe
    // object in. The bytes are copied so that a test can compare them after the event has been
    // handled.
    static ZelBool Record(AppLogic *, const void *block, ZelUint32 size)
    {
        std::lock_guard<std::mutex> hold(lock);
        ++calls;
        const auto *bytes = static_cast<const unsigned char *>(block);
        last.assign(bytes, bytes + size);
        return result;
    }
    // The state is shared by every test that uses the probe, so each stage starts here to count
    // from zero. The argument is what the operation will answer; ZEL_FALSE plays a send that
    // fails.
    static void Reset(ZelBool answer)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls = 0;
        last.clear();
        result = answer;
    }
    // Held by Record and Reset around the fields below. The tests read calls and last without it,
    // so they do so only after out_.Drain() has let the queued events be handled.
    static inline std::mutex lock;
    static inline int calls = 0;
    static inline std::vector<unsigned char> last;
    static inline ZelBool result = ZEL_TRUE;
};

TEST_F(LogicCommands, InEventsTheDispatcherHandlesItself)
{
    // CANCEL and DECLINE are acknowledged whatever the state.
    for (ZelUint32 state : {APP_STATE_IDLE, APP_STATE_JOINED}) {
        appLogic.callState.store(state);
        out_.WaitFor(200, 1);
        // On the second pass the recorder already holds the first pass's two acknowledgements, so
        // the new ones are looked up from this count onwards. Each block begins with the id it
        // acknowledges, in the order of sending.
        const size_t before = out_.Count(1100);
        ASSERT_TRUE(SarvoClientSendEvent(301, nullptr, 0));
        ASSERT_TRUE(SarvoClientSendEvent(200, nullptr, 0));
        out_.WaitFor(1100, before + 2);
        const auto acks = out_.WithId(1100);
        EXPECT_EQ(301u, Word(acks[before].block, 0));
        EXPECT_EQ(200u, Word(acks[before + 1].block, 0));
    }
    appLogic.callState.store(APP_STATE_IDLE);

    // The bandwidth's level and kind are checked before the operation.
    OperationProbe::Reset(ZEL_TRUE);
    ASSERT_TRUE(AppLogicSetInEventOperation(1502, &OperationProbe::Record));
    // The first word may be 1 to 7 and the second 1 to 3, so {0, 1} and {8, 1} fail on the first
    // and {1, 0} and {1, 4} on the second. Sending succeeds for all six; the check comes when the
    // event is handled.
    const ZelUint32 bandwidths[][2] = {{0, 1}, {8, 1}, {1, 0}, {1, 4}, {7, 3}, {1, 1}};
    for (const auto &pair : bandwidths) ASSERT_TRUE(SarvoClientSendEvent(1502, pair, sizeof(pair)));
    out_.Drain();
    EXPECT_EQ(2, OperationProbe::calls) << "only (7, 3) and (1, 1) are in range";

    // ROOM_LINK is the extended record's first 604 bytes with no guest data.
    OperationProbe::Reset(ZEL_TRUE);
    ASSERT_TRUE(AppLogicSetInEventOperation(1606, &OperationProbe::Record));
    std::vector<unsigned char> link(SARVO_CLIENT_ROOM_LINK_SIZE, 0);
    // The pattern runs from 1 to 200 and holds no zero, so a copy that stops at a NUL or shifts
    // the bytes would show.
    for (size_t i = 0; i < 600; ++i) link[i] = static_cast<unsigned char>(i % 200 + 1);
    // This last byte must not be carried over: the extended record built below takes only 603
    // bytes of the link and has a zero here.
    link[603] = 'g';
    ASSERT_TRUE(SarvoClientSendEvent(1604, link.data(), link.size()));
    out_.Drain();
    ASSERT_EQ(1, OperationProbe::calls);
    // Kept as a copy because the next event overwrites last.
    const std::vector<unsigned char> fromShort = OperationProbe::last;
    std::vector<unsigned char> extended(link.begin(), link.begin() + 603);
    extended.resize(SARVO_CLIENT_ROOM_LINK_EX_SIZE, 0);
    ASSERT_TRUE(SarvoClientSendEvent(1606, extended.data(), extended.size()));
    out_.Drain();
    EXPECT_EQ(fromShort, OperationProbe::last);
    // The comparison before this one would also pass if both events were altered in the same way;
    // this one ties the result to the bytes that were sent.
    EXPECT_EQ(extended, fromShort);

    LogRecorder log;
    ASSERT_TRUE(SarvoClientSendEvent(1604, link.data(), 603));  // a short copy never reaches the operation
    for (ZelUint32 id : {1804u, 1805u, 1806u}) ASSERT_TRUE(SarvoClientSendEvent(id, nullptr, 0));
    ASSERT_TRUE(SarvoClientSendEvent(2000, "hello", 6));
    ASSERT_TRUE(SarvoClientSendEvent(250002, nullptr, 0));
    out_.Drain();
    // Still the two calls from above, one through 1604 and one through 1606.
    EXPECT_EQ(2, OperationProbe::calls);
    EXPECT_EQ(1u, log.Count("Parameter size is invalid!"));
    EXPECT_EQ(1u, log.Count("Received unknown public in event!")) << "1806 only";
    EXPECT_EQ(1u, log.Count("Can't send SARVO_CLIENT_IN_EVENT_GROUP_CHAT, not in call."));
    EXPECT_EQ(1u, log.Count("Received unknown private in event!"));
    for (const std::string &line : log.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("1804")) << line;
        EXPECT_EQ(std::string::npos, line.find("TOGGLE")) << line;
    }
    // A chat message refused while idle is only logged; the OUT event is kept for a send that was
    // tried and failed, as below.
    EXPECT_EQ(0u, out_.Count(2610));

    // Joined, a failed send is answered with its OUT event.
    appLogic.callState.store(APP_STATE_JOINED);
    OperationProbe::Reset(ZEL_FALSE);
    ASSERT_TRUE(AppLogicSetInEventOperation(2000, &OperationProbe::Record));
    ASSERT_TRUE(AppLogicSetInEventOperation(5000, &OperationProbe::Record));
    ASSERT_TRUE(SarvoClientSendEvent(2000, "hello", 6));
    ASSERT_TRUE(SarvoClientSendEvent(5000, "cmd", 4));
    out_.Drain();
    // Events are handled when the queue reaches them, so the state has to stay joined until Drain
    // returns. Set back earlier, the two sends could be refused as not in call.
    appLogic.callState.store(APP_STATE_IDLE);
    EXPECT_EQ(1u, out_.Count(2610));
    EXPECT_EQ(1u, out_.Count(4010));
    EXPECT_TRUE(out_.WithId(2610)[0].block.empty());
}

// Needs no fixture: names and rows can be looked up without a started engine. An id without a row
// has no name and takes no operation, not even a null one.
TEST(LogicCommandTables, NamesAndRegistration)
{
    EXPECT_STREQ("SARVO_CLIENT_IN_EVENT_LEAVE", AppInEventName(201));
    EXPECT_STREQ("SARVO_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION", AppInEventName(200700));
    EXPECT_STREQ("SARVO_CLIENT_REQUEST_GET_CONFIGURATION", AppRequestName(100100));
    EXPECT_STREQ("SARVO_CLIENT_PRIVATE_REQUEST_SEND_KEYPRESS", AppRequestName(350002));
    EXPECT_EQ(nullptr, AppInEventName(1806));
    EXPECT_EQ(nullptr, AppRequestName(100201));
    EXPECT_FALSE(AppLogicSetInEventOperation(1806, &OperationProbe::Record));
    EXPECT_FALSE(AppLogicSetRequestOperation(199998, nullptr));
}

}  // namespace

#include "SarvoClientInternal.h"
#include "ZelCoreTestSupport.h"

namespace {

using LogicCycles = EngineFolders;

// Everything the engine's objects take from its allocator during a start,
// commands of every kind and a stop is given back, three times over.
TEST_F(LogicCycles, StartStopCyclesGiveBackEverything)
{
    // Installed before the first start so that the engine's blocks are counted from the beginning.
    // It is a local, so it is taken out again before the test returns.
    zeltest::CountingAllocator counting;
    SarvoClientSetAllocatorForTest(counting.get());
    for (int cycle = 0; cycle < 3; ++cycle) {
        OutRecorder out;
        ASSERT_TRUE(Start(&out)) << cycle;
        // The event's block has four bytes ahead of the configuration, hence the larger size here
        // and the offset of 4 in the request below. That request may answer 0 or 1; the mask only
        // rejects 2, a wrong size.
        std::vector<unsigned char> record(SARVO_CLIENT_CONFIGURATION_SIZE + 4, 0);
        ASSERT_TRUE(SarvoClientSendEvent(200700, record.data(), record.size()));
        ASSERT_EQ(0u, SarvoClientSendRequest(100101, record.data() + 4, SARVO_CLIENT_CONFIGURATION_SIZE) & 2u);
        ASSERT_TRUE(SarvoClientSendEvent(1604, record.data(), 604));
        out.WaitFor(200800, 1);
        // Events still queued at the stop are freed unhandled.
        for (int i = 0; i < 5; ++i) SarvoClientSendEvent(1502, record.data(), 8);
        ASSERT_TRUE(SarvoClientStop());
        SarvoClientUninitialize();
        // Read only after both the stop and the uninitialize, and in each cycle, so that a leak
        // shows in the cycle that made it.
        EXPECT_EQ(0, counting.outstandingBlocks()) << cycle;
        EXPECT_EQ(0, counting.outstandingBytes()) << cycle;
    }
    // Without this the zeros above would also hold for an engine that never used the allocator.
    EXPECT_GT(counting.requests(), 0);
    SarvoClientSetAllocatorForTest(nullptr);
}

}  // namespace

namespace {

// Holds a request inside its operation until released.
struct HeldRequest
{
    // Announces itself through inside, then waits. The wait gives up the lock, which lets the test
    // set released, and its predicate covers early wakeups.
    static ZelUint32 Hold(AppLogic *, void *, ZelUint32, ZelUint32)
    {
        std::unique_lock<std::mutex> hold(lock);
        inside = true;
        changed.notify_all();
        changed.wait(hold, [] { return released; });
        return 0;
    }
    static inline std::mutex lock;
    static inline std::condition_variable changed;
    static inline bool inside = false;
    static inline bool released = false;
};

using LogicStopWithRequests = EngineFolders;

// A stop waits for a request under way on another host thread before it
// takes the logic down under it.
TEST_F(LogicStopWithRequests, StopWaitsForARequestUnderWay)
{
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    // Has to follow Start, which registers the engine's own operations.
    ASSERT_TRUE(AppLogicSetRequestOperation(101500, &HeldRequest::Hold));
    ZelUint32 result = 99;
    std::thread request([&] {
        char user[64];
        result = SarvoClientSendRequest(101500, user, sizeof(user));
    });
    {
        std::unique_lock<std::mutex> hold(HeldRequest::lock);
        // Stop may begin only once the request is inside its operation; otherwise the stop could
        // win and the request would answer 1.
        HeldRequest::changed.wait(hold, [] { return HeldRequest::inside; });
    }
    std::atomic<bool> stopped{false};
    std::thread stop([&] {
        SarvoClientStop();
        stopped.store(true);
    });
    // The request cannot finish before released is set, so a true value here would mean that the
    // stop had gone past it.
    EXPECT_FALSE(stopped.load());
    {
        std::lock_guard<std::mutex> hold(HeldRequest::lock);
        HeldRequest::released = true;
        HeldRequest::changed.notify_all();
    }
    request.join();
    stop.join();
    EXPECT_EQ(0u, result);
    EXPECT_TRUE(stopped.load());
    // Once stopped, a request is refused with 1 before its operation is entered.
    EXPECT_EQ(1u, SarvoClientSendRequest(101500, nullptr, 0)) << "after the stop";
    AppLogicSetRequestOperation(101500, nullptr);
}

}  // namespace
