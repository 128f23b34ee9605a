// The logic's event queue: the push with its copy and retries, the routing
// of host events by range, and what a stop does to waiting events.
#include <string.h>

#include "ApiTestSupport.h"
#include "SarvoClientInternal.h"

namespace {

using LogicQueue = EngineFolders;

// The held handler makes the count exact. With the event thread stuck in event 300, nothing leaves
// the queue, so the pushes alone decide how full it is.
TEST_F(LogicQueue, FullQueueRetriesThreeTimesThenReportsCode86)
{
    HandlerGate gate;
    gate.Hold();
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    ASSERT_TRUE(SarvoClientSendEvent(300, nullptr, 0));
    gate.WaitFor(1);  // the event thread is now held in the handler
    const char block[602] = "frame";
    // Event 300 has already left the queue for the handler, so exactly twenty blocks fit. Without
    // the wait above it could still hold a slot, and the last of these pushes would find the queue
    // full.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(SarvoClientSendEvent(602, block, sizeof(block))) << i;

    LogRecorder log;
    {
        // The waits between tries run on the test clock, so the clock must move for the refused
        // push to get through them and return.
        ClockPump pump;
        EXPECT_FALSE(SarvoClientSendEvent(602, block, sizeof(block)));
    }
    // While the clock is pumped an engine timer may post into the full queue
    // too and fail the same way: each failed push leaves the whole set of
    // lines once, the host's among them.
    const size_t failed = log.Count("ZelQueueTryPush() failed too many times!");
    ASSERT_GE(failed, 1u) << ::testing::PrintToString(log.Lines());
    // Three retry lines go with each give-up line. If the host's push and one timer's push fail,
    // failed is 2 and this expects 6, while the once-per-push lines below expect 2.
    EXPECT_EQ(3u * failed, log.Count("ZelQueueTryPush() failed, queue probably full, will wait and retry"));
    EXPECT_EQ(failed, log.Count("queue had 20 items in it, capacity of 20 items"));
    // The 5 is the numeric source of the held event, the value AppLogicEventSourceName turns into
    // EVENT_SOURCE_GUI.
    EXPECT_EQ(failed, log.Count("Currently processing  5, event of 300"));
    EXPECT_EQ(failed, log.Count("topmost queued event had source of EVENT_SOURCE_GUI, event of 602"));
    // This stays at one whatever failed is, since only the host's push goes through the GUI entry;
    // an engine timer's push does not.
    EXPECT_EQ(1u, log.Count("AppLogicOnGuiEvent: OnEvent() returned error!"));
    const auto errors = out.WithId(100);
    ASSERT_EQ(failed, errors.size());
    for (const auto &error : errors) {
        ASSERT_EQ(276u, error.block.size());
        EXPECT_EQ(86u, Word(error.block, 0));
    }

    gate.Release();
    // 21 is event 300 plus the twenty queued blocks; the refused push adds nothing.
    gate.WaitFor(21);
    const auto blocks = gate.Blocks();
    EXPECT_EQ(0u, blocks[0].size()) << "no block queues a null pointer";
    // All 602 bytes count, including the zeros after the text, so a copy that stopped at the end
    // of the string would fail here.
    EXPECT_EQ(sizeof(block), blocks[1].size()) << "the copy keeps its size";
    EXPECT_EQ(0, memcmp(blocks[1].data(), block, sizeof(block)));
}

TEST_F(LogicQueue, NearlyFullQueueWarnsAndDumpsButQueues)
{
    HandlerGate gate;
    gate.Hold();
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    ASSERT_TRUE(SarvoClientSendEvent(300, nullptr, 0));
    gate.WaitFor(1);
    for (int i = 0; i < 18; ++i) ASSERT_TRUE(SarvoClientSendEvent(400, nullptr, 0));
    // Made after the first 18 pushes, so that the two warnings counted below belong to the 19th
    // and 20th alone.
    LogRecorder log;
    EXPECT_TRUE(SarvoClientSendEvent(400, nullptr, 0));  // 19 of 20
    // Taking the last slot is still a success without a retry, which is why this test needs no
    // clock pump.
    EXPECT_TRUE(SarvoClientSendEvent(400, nullptr, 0));  // 20 of 20
    EXPECT_EQ(2u, log.Count("queue at or near capacity"));
    EXPECT_EQ(0u, log.Count("ZelQueueTryPush() failed too many times!"));
    EXPECT_EQ(0u, out.Count(100));
}

TEST_F(LogicQueue, HostEventsAreRoutedByRange)
{
    HandlerGate gate;
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    LogRecorder log;
    // The values sit on both sides of each limit: 99 to 99999 and 200100 to 299999 are routed, and
    // their outer neighbours are not.
    const ZelUint32 refused[] = {98, 100000, 200099, 300000};
    const ZelUint32 routed[] = {99, 99999, 200100, 299999};
    // A refused id still returns true to the host; only the log line tells of it. These go first,
    // so one that slipped through would be ahead of the routed ids in what the gate saw.
    for (ZelUint32 id : refused) ASSERT_TRUE(SarvoClientSendEvent(id, nullptr, 0)) << id;
    for (ZelUint32 id : routed) ASSERT_TRUE(SarvoClientSendEvent(id, nullptr, 0)) << id;
    gate.WaitFor(4);
    std::vector<ZelUint32> seen;
    for (const AppLogicEvent &event : gate.Seen()) {
        EXPECT_EQ(EVENT_SOURCE_GUI, event.source);
        seen.push_back(event.id);
    }
    EXPECT_EQ(std::vector<ZelUint32>(std::begin(routed), std::end(routed)), seen);
    EXPECT_EQ(4u, log.Count("Received unknown event from GUI!"));
}

TEST_F(LogicQueue, StopFreesQueuedEventsUnhandled)
{
    HandlerGate gate;
    gate.Hold();
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    ASSERT_TRUE(SarvoClientSendEvent(300, "first", 5));
    gate.WaitFor(1);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(SarvoClientSendEvent(500, "queued", 6));
    // The stop needs its own thread because the handler is still held, and this thread has to let
    // it go.
    std::thread stopper([] { EXPECT_TRUE(SarvoClientStop()); });
    // Released once the stop has stopped the queue and cleared the flag.
    while (SarvoClientGetApiState() != SARVO_CLIENT_STATE_STOPPING || AppLogicIsRunning(&appLogic))
        std::this_thread::yield();
    // Released any earlier, the event thread could go on to the five waiting events before the
    // queue was stopped, and the gate would see more than one.
    gate.Release();
    stopper.join();
    EXPECT_EQ(1u, gate.Seen().size()) << "the waiting events were freed, not handled";
    EXPECT_EQ(0u, out.Count(100)) << "refusals while stopping are silent";
    EXPECT_FALSE(SarvoClientSendEvent(500, nullptr, 0));
}

TEST_F(LogicQueue, PlaySoundIsDroppedWhileToneIsPlaying)
{
    HandlerGate gate;
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    appLogic.tonePlaying.store(1);
    LogRecorder log;
    // Dropping the sound also returns true, so the log line is the only sign of it.
    EXPECT_TRUE(SarvoClientSendEvent(1000, "tone", 4));
    EXPECT_EQ(1u, log.Count("Ignoring request to play tone as another tone is being played."));
    appLogic.tonePlaying.store(0);
    EXPECT_TRUE(SarvoClientSendEvent(1000, "tone", 4));
    gate.WaitFor(1);
    // Both sends carry the same id, so it is the count of one that proves the first was dropped.
    ASSERT_EQ(1u, gate.Seen().size());
    EXPECT_EQ(1000u, gate.Seen()[0].id);
}

TEST_F(LogicQueue, ProducersTagTheirSourceAndUnknownSourceIsDropped)
{
    HandlerGate gate;
    OutRecorder out;
    ASSERT_TRUE(Start(&out));
    LogRecorder log;
    // The push accepts source 6; it is dropped when taken off the queue. Being first in line, it
    // has been dealt with by the time the five later events are seen.
    ASSERT_TRUE(AppLogicOnEvent(6, 1, nullptr, 0, &appLogic));
    ASSERT_TRUE(AppLogicSendInternalEvent(9, nullptr, 0, &appLogic));
    ASSERT_TRUE(AppLogicOnCallbackEvent(0, "\x01\0\0\0", 4, &appLogic));
    ASSERT_TRUE(AppLogicOnEpmpEvent(2, nullptr, 0, &appLogic));
    ASSERT_TRUE(AppLogicOnYcapEvent(7, 0x11223344u, &appLogic));
    ASSERT_TRUE(AppLogicOnHelperEvent(5, nullptr, 0, &appLogic));
    gate.WaitFor(5);
    const auto seen = gate.Seen();
    const ZelUint32 sources[] = {EVENT_SOURCE_INTERNAL, EVENT_SOURCE_CALLBACK, EVENT_SOURCE_EPMP, EVENT_SOURCE_YCAP,
                                 EVENT_SOURCE_HELPER};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(sources[i], seen[i].source) << i;
    // Index 3 is the YCAP event. Its number was passed by value and reaches the handler as a block
    // of four bytes.
    const auto ycap = gate.Blocks()[3];
    ASSERT_EQ(4u, ycap.size());
    EXPECT_EQ(0x11223344u, Word(ycap, 0));
    EXPECT_EQ(1u, log.Count("queued event had unknown source of 6!"));
}

TEST(LogicTables, NamesAndPublicCallStates)
{
    struct Case
    {
        ZelUint32 state;
        const char *name;
        ZelUint32 publicState;
    };
    // Several states share a public one: accepted, joining and both retry states give 3, leaving
    // and cleanup give 5. A state without a name gives 0.
    const Case cases[] = {
        {APP_STATE_IDLE, "APP_STATE_IDLE", 0},         {APP_STATE_ANSWERING, "APP_STATE_ANSWERING", 1},
        {APP_STATE_WAIT_CALLING, "<Unknown>", 0},      {APP_STATE_CALLING, "APP_STATE_CALLING", 2},
        {APP_STATE_ACCEPTED, "APP_STATE_ACCEPTED", 3}, {APP_STATE_JOINING, "APP_STATE_JOINING", 3},
        {APP_STATE_JOINED, "APP_STATE_JOINED", 4},     {APP_STATE_LEAVING, "APP_STATE_LEAVING", 5},
        {APP_STATE_LEAVING_RETRY, "APP_STATE_LEAVING_RETRY", 3}, {APP_STATE_CLEANUP, "APP_STATE_CLEANUP", 5},
        {APP_STATE_CLEANUP_RETRY, "APP_STATE_CLEANUP_RETRY", 3}, {11, "<Unknown>", 0},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.name, AppLogicStateName(c.state)) << c.state;
        EXPECT_EQ(c.publicState, AppLogicPublicCallState(c.state)) << c.state;
    }
    EXPECT_STREQ("APP_INTERNALEVENT_JOINTHREADEND_GOOD", AppInternalEventName(0));
    EXPECT_STREQ("APP_UPDATE_PORTAL_HISTORY", AppInternalEventName(17));
    EXPECT_STREQ("APP_INTERNALEVENT_LEAVE_AND_RETRY", AppInternalEventName(38));
    EXPECT_STREQ("APP_INTERNALEVENT_MANAGER_PATH_RESET", AppInternalEventName(39));
    // 39 is the last named event and 40 the first past the end, so a new name has to move this
    // check.
    EXPECT_STREQ("<Unknown>", AppInternalEventName(40));
    EXPECT_STREQ("EVENT_SOURCE_GUI", AppLogicEventSourceName(5));
    // The fallback here is a plain "unknown", not the "<Unknown>" of the state and internal event
    // tables.
    EXPECT_STREQ("unknown", AppLogicEventSourceName(6));
    EXPECT_STREQ("APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER", AppCallbackEventName(6));
    EXPECT_STREQ("APP_HELPEREVENT_CAMERA_BLON", AppHelperEventName(7));
}

TEST(LogicTables, ShortBlockIsRefused)
{
    // The second number is a minimum, not an exact size: 9 bytes pass for 8, while 7 do not.
    EXPECT_TRUE(AppLogicEventSizeIsValid(8, 8));
    EXPECT_TRUE(AppLogicEventSizeIsValid(9, 8));
    EXPECT_FALSE(AppLogicEventSizeIsValid(7, 8));
    EXPECT_FALSE(AppLogicEventSizeIsValid(0, 4));
}

}  // namespace

namespace {

// Producers that keep pushing while the engine stops must neither reach a
// freed queue nor leave an event behind (AddressSanitizer sees both).
TEST_F(LogicQueue, StopWhileProducersPush)
{
    HandlerGate gate;
    for (int round = 0; round < 3; ++round) {
        OutRecorder out;
        ASSERT_TRUE(Start(&out));
        std::atomic<bool> go{true};
        std::vector<std::thread> producers;
        for (int i = 0; i < 3; ++i)
            producers.emplace_back([&go] {
                while (go.load()) SarvoClientSendEvent(400, "data", 4);
            });
        // The gate outlives the rounds and keeps counting, so the total asked for grows: 10, 20,
        // then 30.
        gate.WaitFor(static_cast<size_t>(round + 1) * 10);
        {
            ClockPump pump;  // a producer may be between its tries
            EXPECT_TRUE(SarvoClientStop());
        }
        // Cleared only after the stop has returned, so that pushes run against the whole of it.
        // The joins must come before go, which the threads hold by reference, leaves scope.
        go.store(false);
        for (std::thread &producer : producers) producer.join();
    }
}

}  // namespace
