// The application-control client: its life cycle and queue, ids and request
// time-outs on the virtual clock, a response racing its time-out, and whole
// exchanges with the server peer (testpeers/ycap), which validates every text
// the client sends against the generated XML Schema.
#include <atomic>

#include "AppYcapTestSupport.h"
#include "ZelProtocolConstants.h"

namespace {

// The virtual time a request waits for its response. It has to match the client's own time-out
// exactly: the tests advance to one nanosecond before it and expect silence, then one more and
// expect the event.
const ZelTime kTimeout = 10000 * ZEL_TIME_NS_PER_MS;

// The RequestID is what ties the answer to a waiting request, so the caller passes the id the
// client gave when it sent. An id that no request is waiting on makes this a stray response, which
// several tests rely on.
std::string PublishResponse(unsigned id)
{
    return YcapDocument("<Response><RequestID>" + std::to_string(id) +
                        "</RequestID><ResponseCode>OK</ResponseCode><EndpointCapabilities/></Response>");
}

// Closes every transaction the client hands over, on the client thread.
void CloseAll(YcapOwner *owner)
{
    // Used where a test does not look into the transactions it gets. A handler has to close or
    // answer what it is handed, because ownership passes to it with the event.
    owner->onEvent = [](ZelUint32, AppYcapTransaction *t) { EXPECT_TRUE(AppYcapTransactionClose(t)); };
}

using YcapClient = YcapTest;

// "ConfInfoUpdate16" has 16 characters, one more than the name keeps, so the final 6 is lost.
// Pushes are tried in each state: before the start, and again after the stop.
TEST_F(YcapClient, NameIsCutTo15AndPushesNeedAStartedClient)
{
    YcapLogRecorder log;
    ASSERT_NE(Make("ConfInfoUpdate16"), nullptr);
    EXPECT_STREQ(client->name, "ConfInfoUpdate1");
    EXPECT_FALSE(Receive("<x/>"));
    ASSERT_TRUE(AppYcapClientStart(client));
    EXPECT_STREQ(client->thread.name, "YCAP");
    // The thread runs at the midpoint of the platform's priority range, computed here rather than
    // written as a number because the range differs between systems.
    EXPECT_EQ(client->thread.priority, (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2);
    CloseAll(&owner);
    EXPECT_TRUE(AppYcapClientStop(client));
    EXPECT_FALSE(Receive("<x/>"));
    AppYcapTransaction *t = AppYcapPublishCapabilitiesTransactionCreate(client, "cam");
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(AppYcapClientSendRequest(t));
    EXPECT_EQ(log.Count("Send of YCAP request failed"), 1u);
    AppYcapTransactionDestroy(t);  // refused: still the caller's
    // One drop for each push made while not started: the text before the start, the text after the
    // stop, and the refused request. The request adds its own failure line on top, counted above.
    EXPECT_EQ(log.Count("YCAP is not started. Dropping event"), 3u);
}

// Receive returning true means only that the text was queued. Parsing and matching happen later on
// the client thread, so bad input shows up in the log and not in the return value.
TEST_F(YcapClient, EmptyAndUnparsableTextsAreDropped)
{
    YcapLogRecorder log;
    MakeStarted();
    EXPECT_TRUE(AppYcapClientReceive(client, nullptr, 0));
    EXPECT_TRUE(Receive(""));
    // The root element is opened and never closed, so this fails in the parser. With the null and
    // the empty text it makes the three parse failures counted below.
    EXPECT_TRUE(Receive("<YCAP20:Root xmlns:YCAP20=\"" ZEL_NAMESPACE_YCAP20 "\">"));
    // A response nobody waits for, and a request the client does not take.
    EXPECT_TRUE(Receive(PublishResponse(77)));
    // This one parses, but BindUserAck is not a request the client accepts. It is sent last, so
    // its log line shows that all the earlier texts have been handled too.
    EXPECT_TRUE(Receive(YcapRequest(5, "<BindUserAck><bindSuccess>true</bindSuccess></BindUserAck>")));
    // Stopping drops what is still queued, so wait for the last one.
    ASSERT_TRUE(log.WaitFor("Failed to handle YCAP Request"));
    AppYcapClientStop(client);
    // A text that does not parse logs one line. The stray response and the unaccepted request
    // parse, and each logs two: the specific cause, then the general failure to handle it.
    EXPECT_EQ(log.Count("YCAP message parse failed"), 3u);
    EXPECT_EQ(log.Count("Could not find transaction for received response"), 1u);
    EXPECT_EQ(log.Count("Failed to handle YCAP Response"), 1u);
    EXPECT_EQ(log.Count("Received unrecognized request"), 1u);
    EXPECT_EQ(log.Count("Failed to handle YCAP Request"), 1u);
    EXPECT_TRUE(owner.Events().empty());
    EXPECT_TRUE(owner.Sent().empty());
}

// Requests and indications draw ids from one counter, so the four sends give 1, 2, none and 3. Of
// the two requests one is answered and the other is left to expire.
TEST_F(YcapClient, IdsCountAcrossKindsAndAWithheldRequestTimesOut)
{
    YcapLogRecorder log;
    MakeStarted();
    std::vector<std::pair<ZelUint32, ZelUint32>> seen;  // event, transaction id
    // The handler leaves the transactions open on purpose: the test reads publish and subscribe
    // through its own pointers after their events, and closes both itself at the end.
    owner.onEvent = [&](ZelUint32 event, AppYcapTransaction *t) { seen.push_back({event, t->id}); };

    AppYcapTransaction *publish = AppYcapPublishCapabilitiesTransactionCreate(client, "cam-1");
    ASSERT_NE(publish, nullptr);
    // Creating a transaction does not number it. The id is given on the way out, so this has to be
    // read before the send.
    EXPECT_EQ(AppYcapTransactionGetId(publish), 0u);
    ASSERT_TRUE(AppYcapClientSendRequest(publish));
    ASSERT_TRUE(AppYcapClientSendIndication(
        AppYcapRemoteControlTransactionCreate(client, "sip:a", "sip:b", APPYCAP_CAMERA_COMMAND_ZOOM_OUT, nullptr, nullptr)));
    ASSERT_TRUE(AppYcapClientSendExtension(AppYcapExtensionMessageTransactionCreate(client, "<a:x xmlns:a=\"u\"/>")));
    AppYcapTransaction *subscribe = AppYcapEventSubscribeTransactionCreate(client, 1, ZEL_TRUE);
    ASSERT_TRUE(AppYcapClientSendRequest(subscribe));
    // All four texts have to be out before their order is checked. The client thread sends them in
    // the order they were queued.
    ASSERT_TRUE(owner.WaitSent(4));
    const std::vector<std::string> sent = owner.Sent();
    EXPECT_NE(sent[0].find("<RequestID>1</RequestID><PublishCapabilities>"), std::string::npos) << sent[0];
    EXPECT_NE(sent[1].find("<IndicationID>2</IndicationID>"), std::string::npos) << sent[1];
    EXPECT_NE(sent[2].find("<Extension><a:x xmlns:a=\"u\"/></Extension>"), std::string::npos) << sent[2];
    EXPECT_NE(sent[3].find("<RequestID>3</RequestID><EventSubscribe>"), std::string::npos) << sent[3];
    // The extension keeps id 0 and does not advance the count.
    EXPECT_EQ(publish->id, 1u);
    EXPECT_EQ(subscribe->id, 3u);

    // Wait until both timers run, then answer the subscription only.
    for (int i = 0; i < 1000000 && ZelTimerManagerGetTimerCount(&timers, 0) < 2; ++i)
        std::this_thread::yield();
    // Two timers for four sends: the indication and the extension wait for no answer, so they
    // start none. The loop above is bounded, so a timer that never starts fails here instead of
    // hanging the test.
    ASSERT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 2u);
    // A refusal from the server is still a response. It arrives as the EventSubscribe response
    // event, and Error with the reason Unauthorized reads back as response code 3.
    ASSERT_TRUE(Receive(YcapDocument("<Response><RequestID>3</RequestID><ResponseCode>Error</ResponseCode>"
                                     "<ReasonCode>Unauthorized</ReasonCode><EventSubscribe/></Response>")));
    ASSERT_TRUE(owner.WaitEvents(1));
    EXPECT_EQ(AppYcapTransactionGetResponseCode(subscribe), 3u);

    // At 10000 ms less 1 ns only the subscription's event exists. The next nanosecond expires the
    // publication, and the answered subscription gives no second event because its wait has ended.
    Advance(kTimeout - 1);
    EXPECT_EQ(owner.Events().size(), 1u);
    Advance(1);
    ASSERT_TRUE(owner.WaitEvents(2));
    const std::vector<YcapOwner::Event> events = owner.Events();
    EXPECT_EQ(events[0].id, (ZelUint32)APPYCAP_EVENT_RESPONSE_EVENTSUBSCRIBE);
    EXPECT_EQ(events[0].transaction, subscribe);
    EXPECT_EQ(events[1].id, (ZelUint32)APPYCAP_EVENT_TRANSACTION_TIMEOUT);
    EXPECT_EQ(events[1].transaction, publish);
    // By the time the owner sees the time-out the timer has been released. The response code stays
    // 0, since no answer was ever recorded.
    EXPECT_EQ(publish->timer, nullptr);
    EXPECT_EQ(AppYcapTransactionGetResponseCode(publish), 0u);

    // Its late answer matches nothing.
    ASSERT_TRUE(Receive(PublishResponse(1)));
    ASSERT_TRUE(log.WaitFor("Could not find transaction for received response"));
    // The late answer has been handled by now, while publish still existed. Neither pointer may be
    // used after these calls.
    ASSERT_TRUE(AppYcapTransactionClose(publish));
    ASSERT_TRUE(AppYcapTransactionClose(subscribe));
    AppYcapClientStop(client);
    // Exact counts are taken after the stop, when the client thread can add nothing more.
    EXPECT_EQ(log.Count("Could not find transaction for received response"), 1u);
    EXPECT_EQ(owner.Events().size(), 2u);
    EXPECT_EQ(log.Count("Received EventSubscribe response on channel EPMP with indication ID 3"), 1u);
}

// A response handled at the moment its timer fires gives exactly one of
// the two events, and a stale expiry touches nothing (run under the
// sanitizers: nothing is used after it was freed).
TEST_F(YcapClient, ResponseRacingItsTimeoutGivesOneEvent)
{
    MakeStarted();
    CloseAll(&owner);
    // One round rarely hits the narrow window between an answer and an expiry, so the race is
    // repeated many times with the starting conditions varied.
    const int kRounds = 1000;
    int responses = 0;
    int timeouts = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        // Each round sends exactly one numbered message, so round 0 has id 1 and round r has id r
        // + 1. Any other numbered send in this test would break the ids that the answers use.
        ASSERT_TRUE(AppYcapClientSendRequest(AppYcapPublishCapabilitiesTransactionCreate(client, "cam")));
        // The clock must not move before the request's timer runs. A timer started after the
        // advance would count from the later time, and a round whose answer lost would never get
        // its event.
        for (int i = 0; i < 1000000 && ZelTimerManagerGetTimerCount(&timers, 0) == 0; ++i)
            std::this_thread::yield();
        ASSERT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 1u) << round;
        // Both sides start together, so either may reach the client first.
        std::atomic<bool> go{false};
        std::thread answer([&] {
            while (!go.load())
                std::this_thread::yield();
            EXPECT_TRUE(Receive(PublishResponse(round + 1)));
        });
        go.store(true);
        // Even rounds give up the processor once, so the answering thread tends to get ahead. Odd
        // rounds go straight to the clock.
        if (round % 2 == 0)
            std::this_thread::yield();
        Advance(kTimeout);
        // The thread uses go and round by reference, so it has to end before this iteration does.
        answer.join();
        ASSERT_TRUE(owner.WaitEvents(round + 1));
        // The wait above is cumulative, one event per round, so the newest event belongs to this
        // round.
        const YcapOwner::Event last = owner.Events().back();
        responses += last.id == APPYCAP_EVENT_RESPONSE_PUBLISHCAPABILITIES;
        timeouts += last.id == APPYCAP_EVENT_TRANSACTION_TIMEOUT;
    }
    AppYcapClientStop(client);
    // Checked after the stop, so a second event from any round, however late, would make the total
    // too large.
    EXPECT_EQ(owner.Events().size(), (size_t)kRounds);
    EXPECT_EQ(responses + timeouts, kRounds);
    // How the rounds split depends on scheduling, so the split is printed and not asserted.
    std::printf("responses first %d, time-outs first %d\n", responses, timeouts);
}

// The client thread is held inside a handler so that nothing drains the queue. It is then filled
// to the last place, one more push is refused, and the client is stopped with everything still
// queued.
TEST_F(YcapClient, FullQueueRefusesAfterThreeTriesAndStopReleasesWhatIsQueued)
{
    MakeStarted();
    std::mutex gate;
    std::unique_lock<std::mutex> hold(gate);
    std::atomic<bool> inside{false};
    owner.onEvent = [&](ZelUint32, AppYcapTransaction *t) {
        inside.store(true);
        std::lock_guard<std::mutex> wait(gate);  // held here until the test lets go
        // The client is stopping by then: the close is refused on the client
        // thread, which closes the transaction itself.
        EXPECT_TRUE(AppYcapTransactionClose(t));
    };
    // This request parks the client thread in the handler. Waiting for inside shows it has left
    // the queue, so it takes none of the places counted next.
    ASSERT_TRUE(Receive(YcapRequest(1, "<UnbindUser/>")));
    while (!inside.load())
        std::this_thread::yield();
    ASSERT_TRUE(AppYcapClientSendRequest(AppYcapPublishCapabilitiesTransactionCreate(client, "cam")));
    ASSERT_TRUE(AppYcapClientSendIndication(
        AppYcapRemoteControlTransactionCreate(client, "sip:a", "sip:b", APPYCAP_CAMERA_COMMAND_PAN_LEFT, "1", "2")));
    // With the request and the indication above, these 13 make 15 queued entries, and the next
    // push finds no room.
    for (int i = 0; i < 13; ++i)
        ASSERT_TRUE(Receive(YcapRequest(10 + i, "<UnbindUser/>"))) << i;
    YcapLogRecorder log;
    {
        // The refused push tries three times before it gives up. The pump keeps the virtual clock
        // moving meanwhile, so that the call can finish.
        YcapClockPump pump;
        EXPECT_FALSE(Receive(YcapRequest(99, "<UnbindUser/>")));
    }
    EXPECT_EQ(log.Count("ZelQueueTryPush() failed, queue probably full!"), 3u);

    // The stop cannot finish while the handler is blocked, so it runs on its own thread and leaves
    // this one free to open the gate.
    std::thread stopper([&] { EXPECT_TRUE(AppYcapClientStop(client)); });
    // The gate may open only once the client is marked as stopping. Earlier, the handler's close
    // would be accepted as usual and the client could go on to the queued entries.
    while (client->started.load())
        std::this_thread::yield();
    hold.unlock();
    stopper.join();
    // Only the parked request reached the owner. The 13 queued behind it gave no events, and the
    // queued request and indication were never sent.
    EXPECT_EQ(owner.Events().size(), 1u);
    EXPECT_TRUE(owner.Sent().empty());
    // Client and timer manager are taken down here so that the allocator's count can be checked at
    // zero. The pointer is cleared and the manager built again to leave the fixture's members
    // valid for its clean-up.
    AppYcapClientDestroy(client);
    client = nullptr;
    ZelTimerManagerDestruct(&timers);
    EXPECT_EQ(alloc.Outstanding(), 0);
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, alloc.Get()), nullptr);
}

// Each request's handling queues its response behind the waiter's event:
// the wait returns only once those are sent too.
TEST_F(YcapClient, WaitIdleReturnsOnceTheQueuedEventsAndWhatTheyQueuedAreHandled)
{
    ASSERT_NE(Make(), nullptr);
    // A client that is not running has no thread to become idle, so the wait reports false at
    // once, here and after the stop.
    EXPECT_FALSE(AppYcapClientWaitIdle(client));
    ASSERT_TRUE(AppYcapClientStart(client));
    EXPECT_TRUE(AppYcapClientWaitIdle(client));
    owner.onEvent = [](ZelUint32 event, AppYcapTransaction *t) {
        // The delay keeps later requests queued while the wait is under way. A wait that returned
        // too soon would then show up as missing events or responses.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(event, (ZelUint32)APPYCAP_EVENT_REQUEST_EVENTNOTIFY);
        EXPECT_TRUE(AppYcapEventNotifyTransactionRespond(t, 5, nullptr));
    };
    for (unsigned id = 1; id <= 3; ++id)
        ASSERT_TRUE(Receive(YcapRequest(id, "<EventNotify><ConferenceInfoUpdate><Recording>true</Recording>"
                                            "</ConferenceInfoUpdate></EventNotify>")));
    EXPECT_TRUE(AppYcapClientWaitIdle(client));
    // Both lists are read without waiting for them, because WaitIdle alone has to guarantee that
    // they are complete.
    EXPECT_EQ(owner.Events().size(), 3u);
    EXPECT_EQ(owner.Sent().size(), 3u);
    EXPECT_TRUE(AppYcapClientStop(client));
    EXPECT_FALSE(AppYcapClientWaitIdle(client));
}

// Both requests are already sent and waiting for answers when the client stops. Stopping has to
// cancel their timers and release them without telling the owner.
TEST_F(YcapClient, StopWithRequestsWaitingGivesNoEvents)
{
    MakeStarted();
    CloseAll(&owner);
    ASSERT_TRUE(AppYcapClientSendRequest(AppYcapPublishCapabilitiesTransactionCreate(client, "cam")));
    ASSERT_TRUE(AppYcapClientSendRequest(AppYcapEventSubscribeTransactionCreate(client, 1, ZEL_FALSE)));
    ASSERT_TRUE(owner.WaitSent(2));
    for (int i = 0; i < 1000000 && ZelTimerManagerGetTimerCount(&timers, 0) < 2; ++i)
        std::this_thread::yield();
    // The map holds one entry for each request still waiting for its response, so it and the timer
    // count agree until the stop empties both.
    ASSERT_EQ(ZelUnorderedMapSize(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap), 2u);
    EXPECT_TRUE(AppYcapClientStop(client));
    EXPECT_EQ(ZelTimerManagerGetTimerCount(&timers, 0), 0u);
    EXPECT_EQ(ZelUnorderedMapSize(ZelUint32, AppYcapTransactionPtr)(&client->transactionMap), 0u);
    // The time-out passes after the stop. A timer that had survived would fire here, on a client
    // that no longer runs.
    Advance(kTimeout);
    EXPECT_TRUE(owner.Events().empty());
    AppYcapClientDestroy(client);
    client = nullptr;
    ZelTimerManagerDestruct(&timers);
    EXPECT_EQ(alloc.Outstanding(), 0);
    ASSERT_NE(ZelTimerManagerConstruct(&timers, 8, 1, alloc.Get()), nullptr);
}

// The challenge and its answer travel unchanged, and only the log hides them: the handler reads c1
// and the peer reads r1, while the logged texts show asterisks.
TEST_F(YcapClient, BindUserChallengeIsAnsweredAndMaskedInTheLog)
{
    YcapLogRecorder log;
    MakeStarted();
    std::string challenge;
    owner.onEvent = [&](ZelUint32 event, AppYcapTransaction *t) {
        ASSERT_EQ(event, (ZelUint32)APPYCAP_EVENT_REQUEST_BINDUSER);
        // Written on the client thread, and read by the test only after the client has stopped.
        challenge = S(AppYcapBindUserTransactionGetChallenge(t));
        EXPECT_TRUE(AppYcapBindUserTransactionRespond(t, APPYCAP_RESULT_OK, nullptr, "r1"));
    };
    {
        YcapPeer peer(client, &owner,
                      R"([{"op": "send", "message": "BindUser", "id": 41, "username": "ann", "challenge": "c1",
                          "profile": {"DisplayName": "Ann", "limits": [{"type": "Video", "source": "Local",
                          "bitrate": 512}], "dscp": [26, 34, 46, 18, 16]}},
                         {"op": "recv"}])");
        EXPECT_EQ(peer.Finish(), 0) << ::testing::PrintToString(peer.Lines());
        EXPECT_EQ(peer.Matching({"\"dir\": \"in\"", "\"root\": \"Response\"", "\"id\": 41", "\"code\": \"OK\"",
                                 "\"reasonCode\": \"\"", "\"challengeResponse\": \"r1\"", "\"valid\": true"})
                      .size(),
                  1u)
            << ::testing::PrintToString(peer.Lines());
    }
    AppYcapClientStop(client);
    EXPECT_EQ(challenge, "c1");
    size_t masked = 0;
    for (const YcapLogLine &line : log.Lines())
    {
        // The values are searched for as element content, with the angle brackets, at every log
        // level. A bare c1 inside some other word does not count.
        EXPECT_EQ(line.text.find(">c1<"), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(">r1<"), std::string::npos) << line.text;
        if (line.level == ZEL_LOG_LEVEL_RECEIVED || line.level == ZEL_LOG_LEVEL_SENT)
            masked += line.text.find(">***<") != std::string::npos;
    }
    // One masked line for the BindUser text received and one for the response sent.
    EXPECT_EQ(masked, 2u);
    EXPECT_EQ(log.Count("Received BindUser request on channel EPMP with request ID 41"), 1u);
}

// The peer's script and the handler mirror each other: each request the handler answers has a recv
// right after it in the script. Adding or dropping an answer here means changing the script, the
// counts and the event list below.
TEST_F(YcapClient, ServerExchangeValidatesEveryTextTheClientSends)
{
    YcapLogRecorder log;
    MakeStarted();
    std::atomic<int> lecture{0};
    owner.onEvent = [&](ZelUint32 event, AppYcapTransaction *t) {
        switch (event)
        {
        case APPYCAP_EVENT_REQUEST_UNBINDUSER:
            // The result and the text travel separately: the peer reads code Error, reason
            // "Invalid state" and text "busy".
            EXPECT_TRUE(AppYcapUnbindUserTransactionRespond(t, APPYCAP_RESULT_INVALID_STATE, "busy"));
            break;
        case APPYCAP_EVENT_REQUEST_MEDIACONTROL:
            EXPECT_EQ(AppYcapMediaControlTransactionGetCommand(t), APPYCAP_MEDIA_CONTROL_SILENCE);
            EXPECT_TRUE(AppYcapMediaControlTransactionRespond(t, APPYCAP_RESULT_OK, nullptr));
            break;
        case APPYCAP_EVENT_REQUEST_KEYPRESS:
            EXPECT_TRUE(AppYcapKeypressTransactionRespond(t, APPYCAP_RESULT_ERROR, nullptr));
            break;
        case APPYCAP_EVENT_REQUEST_EVENTNOTIFY:
            EXPECT_TRUE(AppYcapEventNotifyTransactionRespond(t, 5, nullptr));
            break;
        case APPYCAP_EVENT_REQUEST_LECTUREMODE:
            lecture.fetch_add(1);
            EXPECT_EQ(AppYcapTransactionGetType(t), (ZelUint32)APPYCAP_TRANSACTION_LECTURE_OR_LEGACY);
            EXPECT_TRUE(AppYcapLectureModeTransactionRespond(t, APPYCAP_RESULT_UNAUTHORIZED, nullptr));
            break;
        case APPYCAP_EVENT_REQUEST_JOINTOLEGACY:
            EXPECT_EQ(S(AppYcapJoinToLegacyTransactionGetToken(t)), "token");
            // Closed without an answer, so the script has no recv after JoinToLegacy, and its last
            // step checks that nothing arrives.
            EXPECT_TRUE(AppYcapClientTransactionClose(t));
            break;
        case APPYCAP_EVENT_INDICATION_REMOTECONTROL:
            EXPECT_EQ(AppYcapRemoteControlTransactionGetCommand(t), APPYCAP_CAMERA_COMMAND_PAN_LEFT);
            // An indication gets no response. The handler closes it and sends a command of its
            // own, which is numbered 3 because the publication and the subscription took 1 and 2.
            EXPECT_TRUE(AppYcapRemoteControlTransactionClose(t));
            // Answer the far end's command with one of ours.
            EXPECT_TRUE(AppYcapClientSendIndication(AppYcapRemoteControlTransactionCreate(
                client, "sip:near@example.com", AppYcapRemoteControlTransactionGetSourceUri(t) != nullptr
                                                    ? "sip:far@example.com"
                                                    : "",
                APPYCAP_CAMERA_COMMAND_TILT_UP, "7", "8")));
            break;
        default:
            EXPECT_TRUE(AppYcapTransactionClose(t));
            break;
        }
    };
    YcapPeer peer(client, &owner, R"([
        {"op": "recv"}, {"op": "recv"}, {"op": "recv"},
        {"op": "send", "message": "UnbindUser", "id": 10, "reason": "bye"},
        {"op": "recv"},
        {"op": "send", "message": "MediaControl", "id": 11, "command": "Silence",
         "channels": [["Audio", "Local"], ["Video", "Remote"]]},
        {"op": "recv"},
        {"op": "send", "message": "Keypress", "id": 12, "extension": "Remote", "code": 4},
        {"op": "recv"},
        {"op": "send", "message": "EventNotify", "id": 13, "fecc": ["sip:1@example.com"]},
        {"op": "recv"},
        {"op": "send", "message": "EventNotify", "id": 14, "recording": true, "webcasting": false},
        {"op": "recv"},
        {"op": "send", "message": "LectureMode", "id": 15, "presenter": "p1"},
        {"op": "recv"},
        {"op": "send", "message": "RemoteControl", "id": 16, "command": "PanLeft"},
        {"op": "recv"},
        {"op": "send", "message": "JoinToLegacy", "id": 17, "Token": "token"},
        {"op": "send", "message": "Extension"},
        {"op": "expect_silence", "seconds": 0.3}
    ])");
    // A publication and a subscription of ours, which the peer answers.
    ASSERT_TRUE(AppYcapClientSendRequest(AppYcapPublishCapabilitiesTransactionCreate(client, "cam-1")));
    // Event type 0 goes out as FeccEndpointUpdate, as the peer's record shows below.
    ASSERT_TRUE(AppYcapClientSendRequest(AppYcapEventSubscribeTransactionCreate(client, 0, ZEL_TRUE)));
    ASSERT_TRUE(AppYcapClientSendExtension(
        AppYcapExtensionMessageTransactionCreate(client, "<n:Note xmlns:n=\"urn:example:note\">hi</n:Note>")));
    EXPECT_EQ(peer.Finish(), 0) << ::testing::PrintToString(peer.Lines());
    // The peer finishing means only that it has sent its extension. The stop would drop the text
    // if it were still queued, so the log line is awaited first.
    EXPECT_TRUE(log.WaitFor("Received an extension message on channel EPMP"));
    AppYcapClientStop(client);
    const auto &lines = peer.Lines();
    // Ten texts: the publication, the subscription and the extension, six responses to ids 10 to
    // 15, and the TiltUp indication.
    EXPECT_EQ(peer.Matching({"\"dir\": \"in\"", "\"valid\": true"}).size(), 10u) << ::testing::PrintToString(lines);
    EXPECT_EQ(peer.Matching({"\"kind\": \"PublishCapabilities\"", "\"camera\": \"cam-1\""}).size(), 1u);
    EXPECT_EQ(peer.Matching({"\"kind\": \"EventSubscribe\"", "\"eventType\": \"FeccEndpointUpdate\""}).size(), 1u);
    EXPECT_EQ(peer.Matching({"\"id\": 10", "\"code\": \"Error\"", "\"reasonCode\": \"Invalid state\"",
                             "\"reasonText\": \"busy\""})
                  .size(),
              1u);
    EXPECT_EQ(peer.Matching({"\"id\": 11", "\"code\": \"OK\""}).size(), 1u);
    EXPECT_EQ(peer.Matching({"\"id\": 12", "\"reasonCode\": \"None\""}).size(), 1u);
    EXPECT_EQ(peer.Matching({"\"id\": 14", "\"code\": \"Error\"", "\"reasonCode\": \"\""}).size(), 1u);
    EXPECT_EQ(peer.Matching({"\"id\": 15", "\"reasonCode\": \"Unauthorized\""}).size(), 1u);
    EXPECT_EQ(peer.Matching({"\"root\": \"Indication\"", "\"command\": \"TiltUp\"", "\"id\": 3"}).size(), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(lecture.load(), 1);
    EXPECT_EQ(log.Count("Received  request on channel EPMP with request ID 15"), 1u);
    EXPECT_EQ(log.Count("Received MediaCntrol request on channel EPMP with request ID 11"), 1u);
    EXPECT_EQ(log.Count("Received an extension message on channel EPMP"), 1u);
    std::vector<ZelUint32> ids;
    for (const YcapOwner::Event &e : owner.Events())
        ids.push_back(e.id);
    // The order follows the script: two responses to our requests (12, 11), then UnbindUser,
    // MediaControl, Keypress, EventNotify twice, LectureMode, RemoteControl, JoinToLegacy and the
    // peer's extension. The extension we sent gives no event.
    EXPECT_EQ(ids, (std::vector<ZelUint32>{12, 11, 5, 6, 7, 8, 8, 9, 13, 10, 3})) << ::testing::PrintToString(ids);
}

// Six request kinds are logged and dropped with no reply to the server, and the client carries on:
// the three Keypress requests after them are answered normally.
TEST_F(YcapClient, RequestsAClientDoesNotTakeGetNoAnswer)
{
    YcapLogRecorder log;
    MakeStarted();
    owner.onEvent = [](ZelUint32, AppYcapTransaction *t) {
        EXPECT_TRUE(AppYcapKeypressTransactionRespond(t, APPYCAP_RESULT_OK, nullptr));
    };
    YcapPeer peer(client, &owner, R"([
        {"op": "send", "message": "Refused", "kind": "BindUserAck", "id": 1},
        {"op": "send", "message": "Refused", "kind": "EventSubscribe", "id": 2},
        {"op": "send", "message": "Refused", "kind": "PublishCapabilities", "id": 3},
        {"op": "send", "message": "Refused", "kind": "ServerEventNotify", "id": 4},
        {"op": "send", "message": "Refused", "kind": "TransferParticipant", "id": 5},
        {"op": "send", "message": "Refused", "kind": "SetLayout", "id": 6},
        {"op": "burst", "message": "Keypress", "id": 20, "count": 3},
        {"op": "recv"}, {"op": "recv"}, {"op": "recv"},
        {"op": "expect_silence", "seconds": 0.3}
    ])");
    EXPECT_EQ(peer.Finish(), 0) << ::testing::PrintToString(peer.Lines());
    // Texts are handled in order, so the three answers the peer has received show that the six
    // requests before them are done, and stopping loses nothing.
    AppYcapClientStop(client);
    EXPECT_EQ(log.Count("Received unrecognized request"), 6u);
    EXPECT_EQ(owner.Events().size(), 3u);
    // Three responses in all, the same as the number of Keypress requests, so none of the six
    // others was answered.
    EXPECT_EQ(peer.Matching({"\"dir\": \"in\"", "\"root\": \"Response\""}).size(), 3u);
}

// The peer reads the publication but holds its answer back until the client has given up. The
// script steps on when a second text arrives.
TEST_F(YcapClient, WithheldAnswerTimesOutAndItsLateAnswerIsNotMatched)
{
    YcapLogRecorder log;
    MakeStarted();
    CloseAll(&owner);
    YcapPeer peer(client, &owner, R"([
        {"op": "recv", "answer": false},
        {"op": "recv"},
        {"op": "answer_withheld"},
        {"op": "expect_silence", "seconds": 0.3}
    ])");
    // The first numbered send of this client, so the withheld answer carries id 1, which is no
    // longer waiting when it comes.
    ASSERT_TRUE(AppYcapClientSendRequest(AppYcapPublishCapabilitiesTransactionCreate(client, "cam-9")));
    ASSERT_TRUE(owner.WaitSent(1));
    for (int i = 0; i < 1000000 && ZelTimerManagerGetTimerCount(&timers, 0) == 0; ++i)
        std::this_thread::yield();
    Advance(kTimeout);
    ASSERT_TRUE(owner.WaitEvents(1));
    EXPECT_EQ(owner.Events()[0].id, (ZelUint32)APPYCAP_EVENT_TRANSACTION_TIMEOUT);
    // Tell the peer to answer late.
    ASSERT_TRUE(AppYcapClientSendExtension(AppYcapExtensionMessageTransactionCreate(client, "<g:Go xmlns:g=\"urn:g\"/>")));
    EXPECT_EQ(peer.Finish(), 0) << ::testing::PrintToString(peer.Lines());
    EXPECT_TRUE(log.WaitFor("Could not find transaction for received response"));
    AppYcapClientStop(client);
    // The late answer was logged and dropped, so the time-out remains the one event for this
    // request.
    EXPECT_EQ(owner.Events().size(), 1u);
}

}  // namespace
