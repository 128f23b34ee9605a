// Two participants with real SCXP stacks on 127.0.0.1 call each other
// directly; each sends one video source with the "TEST" codec. Scripted far
// ends come from the router test peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelClient.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientReceiver.h"
#include "ZelClientSender.h"
#include "RouterPeerProcess.h"
#include "ZelClientStatisticsDialog.h"
#include "ZelCoreTestSupport.h"
#include "ZelUi.h"
#include "ZelLocalParticipant.h"
#include "ZelLoopCall.h"
#include "ZelMediaConnection.h"
#include "ZelScxpSignalingStack.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelTestSessionSupport.h"
#include "ZelTime.h"
#include "ZelTransportManager.h"
#include "ZelUdpTransport.h"
#include "ZelVideoFrame.h"
#include "win/Dialog.h"
#include "win/Text.h"

// The media session reaches receivers weakly; this test uses the real ones.
__attribute__((used)) static void *const g_loopbackUsesReceivers = (void *)&ZelClientReceiverCreate;

namespace {

using zelrouterpeer::WaitUntil;

// Each side is an endpoint of the loopback call's harness (its stack, its
// participant and the events its callbacks reported) with one camera.
struct Side : zelloopcall::Endpoint
{
    ZelLocalSource source{nullptr};
};

class LocalParticipantLoopbackTest : public ::testing::Test
{
protected:
    // The modules start before the fixture's media transport starts its
    // thread, and stop after it is gone.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(ZelOsInitialize());
        ASSERT_TRUE(ZelLogInitialize());
        ASSERT_TRUE(ZelClientInitialize());
        ASSERT_TRUE(ZelScxpSignalingStackInitialize());
    }
    static void TearDownTestSuite()
    {
        ZelScxpSignalingStackUninitialize();
        ZelClientUninitialize();
        ZelLogUninitialize();
        ZelOsUninitialize();
    }
    void SetUp() override
    {
        ASSERT_TRUE(signalling_.ok());
        zeltest::TestCodec().Reset();
        Build(&a_, "scxp:alice@127.0.0.1", "Alice");
        Build(&b_, "scxp:bob@127.0.0.1", "Bob");
    }
    void TearDown() override
    {
        Side *sides[] = {&b_, &a_};
        for (Side *s : sides)
        {
            if (s->source.impl != nullptr)
            {
                ZelLocalParticipantRemoveLocalSource(&s->lp, &s->source);
                ZelLocalSourceDestruct(&s->source);
            }
            zelloopcall::DestroyParticipant(s);
        }
        for (Side *s : sides)
            zelloopcall::DestroyEndpoint(s);
    }
    void Build(Side *s, const char *base, const char *name)
    {
        ASSERT_TRUE(zelloopcall::BuildEndpoint(s, &signalling_, base, name, ZelAllocatorGetDefault()));
        // The "TEST" codec's frames are no pictures for the harness's sink.
        s->lp.callbacks.frameReady = nullptr;
        ZelClientMediaSessionRegisterEncoderPlugIn(&s->lp.mediaSession, "TEST", &zeltest::g_testEncoderOps, 0);
        ZelClientMediaSessionRegisterDecoderPlugIn(&s->lp.mediaSession, "TEST", &zeltest::g_testDecoderOps, 0);
        ASSERT_NE(zeltest::AddTestConnection(&s->lp.mediaSession, &media_, ZEL_SOURCE_TYPE_VIDEO,
                                             zeltest::StandardTestFormats(), ZEL_PROFILE_AVPF),
                  nullptr);
        ZelLocalSourceCreate(&s->source, ZEL_SOURCE_TYPE_VIDEO, "cam", nullptr, &s->lp, ZelAllocatorGetDefault());
        ASSERT_EQ(ZelLocalParticipantAddLocalSource(&s->lp, &s->source), 0);
    }

    zelloopcall::Signalling signalling_;
    zeltest::TestTransport media_;
    Side a_, b_;
};

TEST_F(LocalParticipantLoopbackTest, DirectCallConnectsBothAndEndsOnHangUp)
{
    b_.answerInside = true;
    ZelUri callee;
    ZelUriConstructCStr(&callee, b_.uri.c_str(), ZelAllocatorGetDefault());
    ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &callee), 0);
    ZelUriDestruct(&callee);
    ASSERT_TRUE(WaitUntil([&] {
        return ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_CONNECTED &&
               ZelLocalParticipantGetCallState(&b_.lp) == ZEL_LP_CONNECTED && a_.Has("source+ 1") &&
               b_.Has("source+ 1");
    })) << ::testing::PrintToString(a_.Events()) << " " << ::testing::PrintToString(b_.Events());
    EXPECT_EQ(a_.Events(), (std::vector<std::string>{"connected 0", "participant+ Bob", "source+ 1"}));
    EXPECT_EQ(b_.Events(), (std::vector<std::string>{"incoming", "participant+ Alice", "source+ 1"}));

    ASSERT_TRUE(ZelLocalParticipantDisconnect(&b_.lp));
    ASSERT_TRUE(WaitUntil([&] {
        return ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_IDLE &&
               ZelLocalParticipantGetCallState(&b_.lp) == ZEL_LP_IDLE && a_.Has("ended 5");
    })) << ZelLocalParticipantGetCallState(&a_.lp) << " " << ZelLocalParticipantGetCallState(&b_.lp);
    std::vector<std::string> a = a_.Events();
    EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.end()),
              (std::vector<std::string>{"source- 1", "participant- Bob", "ended 5"}));
    EXPECT_TRUE(b_.Has("ended 0"));
}

// The "Client Statistics" window over a real call: Alice's camera frames go
// through her session to Bob, and each side's window shows its row of the
// call with figures from the engine, not the empty ones of a build without
// it.
TEST_F(LocalParticipantLoopbackTest, StatisticsWindowShowsTheCallsMediaBothWays)
{
    b_.answerInside = true;
    ZelUri callee;
    ZelUriConstructCStr(&callee, b_.uri.c_str(), ZelAllocatorGetDefault());
    ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &callee), 0);
    ZelUriDestruct(&callee);
    ASSERT_TRUE(WaitUntil([&] {
        return ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_CONNECTED &&
               ZelLocalParticipantGetCallState(&b_.lp) == ZEL_LP_CONNECTED && b_.Has("source+ 1");
    }));

    // Bob asks to see Alice's camera, which starts it.
    ZelVector_ZelRemoteParticipant peers;
    ZelVector_ZelRemoteParticipantConstructDefault(&peers, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelLocalParticipantGetRemoteParticipants(&b_.lp, &peers));
    ASSERT_EQ(peers.end - peers.begin, 1);
    ZelVector_ZelRemoteSource cameras;
    ZelVector_ZelRemoteSourceConstructDefault(&cameras, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelRemoteParticipantGetRemoteSources(peers.begin[0].impl, &cameras));
    ASSERT_EQ(cameras.end - cameras.begin, 1);
    EXPECT_TRUE(ZelRemoteSourceShow(&cameras.begin[0], nullptr));
    ZelVector_ZelRemoteSourceDestruct(&cameras);
    ZelVector_ZelRemoteParticipantDestruct(&peers);
    const ZelUint32 id = a_.source.impl->description.id;
    ZelClientSender *camera = a_.source.impl->sender;
    ASSERT_TRUE(WaitUntil([&] {
        ZelMutexLock(&camera->lock);
        bool enabled = camera->enabled != 0;
        ZelMutexUnlock(&camera->lock);
        return enabled;
    }));

    // Frames until Bob's receiver has seen packets.
    std::vector<ZelUint8> bytes(1200, 0x5A);
    ZelVideoFrame frame;
    ZelMediaFormat format = {};
    ASSERT_NE(ZelVideoFrameConstructFromBuffer(&frame, bytes.data(), (ZelUint32)bytes.size(), &format, 320, 180, 1, 1,
                                               0, 0, ZelAllocatorGetDefault()),
              nullptr);
    ZelUint32 lastAnswer = 99;
    size_t framesSent = 0;
    // A new frame once all but two of those sent have arrived, so that the
    // shaper never has a queue to drop from.
    EXPECT_TRUE(WaitUntil([&] {
        const size_t arrived = zeltest::TestCodec().Decodes().size();
        if (arrived + 2 >= framesSent)
        {
            lastAnswer = ZelClientMediaSessionSendFrame(&a_.lp.mediaSession, id, &frame.sample);
            framesSent += lastAnswer == ZEL_CLIENT_SEND_FRAME_OK ? 1 : 0;
        }
        return arrived >= 20;
    })) << "last answer " << lastAnswer << ", sent " << framesSent;
    ZelVideoFrameDestruct(&frame);

    ZelUiGetLogCategory();  // so that the listener hears it
    zeltest::CapturingListener log;
    auto cells = [](win::HWND list) {
        std::vector<std::string> row;
        for (int sub = 0;; ++sub)
        {
            win::LVCOLUMNW column = {};
            column.mask = win::LVCF_WIDTH;
            if (win::SendMessageA(list, win::LVM_GETCOLUMNW, win::WPARAM(sub), reinterpret_cast<win::LPARAM>(&column)) ==
                0)
                break;
            row.push_back(win::Utf16ToUtf8(win::GetListItemTextForTesting(list, 0, sub)));
        }
        return row;
    };
    auto show = [&](Side *side, int group, int list) {
        ZelClientStatisticsDialog dialog;
        EXPECT_NE(ZelClientStatisticsDialogConstruct(&dialog, &side->lp, ZelAllocatorGetDefault()), nullptr);
        ZelClientStatisticsDialogShow(&dialog);
        auto window = static_cast<win::HWND>(ZelClientStatisticsDialogWaitForWindow(&dialog));
        std::vector<std::string> row;
        if (window != nullptr)
        {
            win::SendMessageA(window, win::WM_TIMER, ZEL_CLIENT_STATISTICS_TIMER, 0);
            win::HWND view = win::GetDlgItem(win::GetDlgItem(window, group), list);
            if (win::SendMessageA(view, win::LVM_GETITEMCOUNT, 0, 0) == 1)
                row = cells(view);
        }
        ZelClientStatisticsDialogDestruct(&dialog);
        return row;
    };
    // Sent: name, codec, picture, input/sent frame rates, FIR/NACK, intra
    // frames, round trip, kbit/s.
    std::vector<std::string> sent = show(&a_, ZEL_CLIENT_STATISTICS_ID_TRANSMIT, ZEL_CLIENT_STATISTICS_ID_TRANSMIT_VIDEO);
    ASSERT_EQ(sent.size(), 8u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0], "cam");
    EXPECT_EQ(sent[1], "TEST");
    EXPECT_EQ(sent[2], "320 x 180");
    EXPECT_NE(sent[3].rfind("0/", 0), 0u) << sent[3];  // frames came in
    EXPECT_GT(atoi(sent[7].c_str()), 0) << sent[7];
    // Received: participant, source, codec, ..., kbit/s second to last.
    std::vector<std::string> got = show(&b_, ZEL_CLIENT_STATISTICS_ID_RECEIVE, ZEL_CLIENT_STATISTICS_ID_RECEIVE_VIDEO);
    ASSERT_GE(got.size(), 4u) << ::testing::PrintToString(got);
    EXPECT_EQ(got[0], "Alice");
    EXPECT_EQ(got[2], "TEST");
    EXPECT_GT(atoi(got[got.size() - 2].c_str()), 0) << ::testing::PrintToString(got);
    EXPECT_TRUE(log.Find(ZEL_LOG_LEVEL_WARNING, "no conference media engine").empty());

    // Bob hangs up: with its peer gone, Alice's session stops sending.
    ASSERT_TRUE(ZelLocalParticipantDisconnect(&b_.lp));
    ASSERT_TRUE(WaitUntil([&] { return ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_IDLE; }));
    ZelMutexLock(&camera->lock);
    EXPECT_EQ(camera->enabled, 0);
    ZelMutexUnlock(&camera->lock);
    ZelMutexLock(&a_.lp.mediaSession.state->localLock);
    EXPECT_EQ(a_.lp.mediaSession.state->sendingCount[ZEL_SOURCE_TYPE_VIDEO], 0u);
    ZelMutexUnlock(&a_.lp.mediaSession.state->localLock);
    EXPECT_FALSE(ZelMediaConnectionIsEnabled(ZelClientMediaSessionGetMediaConnection(&a_.lp.mediaSession,
                                                                                     ZEL_SOURCE_TYPE_VIDEO)));
}

using RouterPeer = zelrouterpeer::RouterPeerProcess;

TEST_F(LocalParticipantLoopbackTest, RoutersBusyAndRejectingAnswersEndTheCall)
{
    struct Case
    {
        int reply;
        const char *expected;
    } cases[] = {{520, "ended 3"}, {403, "ended 4"}};
    for (const Case &c : cases)
    {
        // A router of its own per call: a new remote entity numbers its
        // requests from 1 again.
        RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                          "{\"scxp\":{\"auto\":false}}\n"
                          "{\"scxp_reply\":" + std::to_string(c.reply) + "}\n"
                          "{\"scxp_expect\":\"sessionInitiate\"}\n");
        ASSERT_NE(router.udpPort, 0);
        ZelUri uri;
        ZelUriConstructCStr(&uri, ("scxp:127.0.0.1:" + std::to_string(router.udpPort) + ";transport=UDP").c_str(),
                            ZelAllocatorGetDefault());
        ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &uri), 0);
        ZelUriDestruct(&uri);
        ASSERT_TRUE(WaitUntil([&] { return a_.Has(c.expected) && ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_IDLE; }))
            << c.expected << " " << ::testing::PrintToString(a_.Events());
        EXPECT_TRUE(router.Done()) << c.reply;
    }
    EXPECT_EQ(a_.Events(), (std::vector<std::string>{"ended 3", "ended 4"}));
}

// The router answers and then ends the call itself, or completes the end
// that Alice asked for only after a while: either way the call ends once,
// with the peer reported gone.
TEST_F(LocalParticipantLoopbackTest, RoutersHangUpAndLateTerminateCompletionEndTheCallOnce)
{
    struct Case
    {
        const char *ending;  // the scenario's steps once the session is accepted
        bool aliceHangsUp;
        const char *expected;
    } cases[] = {
        {"{\"scxp_send\":\"<sTerm/>\",\"result\":200}\n", false, "ended 5"},
        // The router stays until its late answer has left.
        {"{\"scxp_reply\":200,\"late\":800}\n{\"scxp_expect\":\"sessionTerminate\"}\n{\"wait\":1600}\n", true,
         "ended 0"},
    };
    for (const Case &c : cases)
    {
        RouterPeer router(std::string("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                                      "{\"scxp\":{}}\n"
                                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                                      "{\"scxp_settled\":true}\n") +
                          c.ending);
        ASSERT_NE(router.udpPort, 0);
        ZelUri uri;
        ZelUriConstructCStr(&uri, ("scxp:127.0.0.1:" + std::to_string(router.udpPort) + ";transport=UDP").c_str(),
                            ZelAllocatorGetDefault());
        ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &uri), 0);
        ZelUriDestruct(&uri);
        ASSERT_TRUE(WaitUntil([&] { return a_.Has("connected 0"); })) << ::testing::PrintToString(a_.Events());
        if (c.aliceHangsUp)
        {
            ASSERT_TRUE(WaitUntil([&] {
                return ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_CONNECTED && a_.Has("participant+ router");
            }));
            ASSERT_TRUE(ZelLocalParticipantDisconnect(&a_.lp));
            // The router has not completed the end yet.
            EXPECT_NE(ZelLocalParticipantGetCallState(&a_.lp), ZEL_LP_IDLE);
            EXPECT_FALSE(a_.Has(c.expected));
        }
        bool ended = WaitUntil([&] { return a_.Has(c.expected) && ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_IDLE; });
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
        ASSERT_TRUE(ended) << c.expected << " " << ::testing::PrintToString(a_.Events());
        std::vector<std::string> events = a_.Events();
        EXPECT_EQ(std::vector<std::string>(events.end() - 2, events.end()),
                  (std::vector<std::string>{"participant- router", c.expected}))
            << ::testing::PrintToString(events);
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const std::string &e) { return e.rfind("ended", 0) == 0; }),
                  1)
            << ::testing::PrintToString(events);
        std::lock_guard<std::mutex> g(a_.mutex);
        a_.events.clear();
    }
}

// The router ends the session before it is accepted: after answering the
// initiate only, and after its answer but before its accept. The call ends
// without ever connecting.
TEST_F(LocalParticipantLoopbackTest, RoutersTerminateBeforeTheCallConnects)
{
    const char *const answer =
        "{\"scxp_send\":\"<sAns><dt>router</dt><caps><sup>audio video</sup><bw>2048</bw></caps></sAns>\","
        "\"result\":200}\n";
    const char *const terminate = "{\"scxp_send\":\"<sTerm/>\",\"result\":200}\n";
    struct Case
    {
        bool answered;
        const char *expected;
    } cases[] = {{false, "ended 5"}, {true, "ended 5"}};
    for (const Case &c : cases)
    {
        RouterPeer router(std::string("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                                      "{\"scxp\":{\"auto\":false}}\n"
                                      "{\"scxp_expect\":\"sessionInitiate\"}\n") +
                          (c.answered ? answer : "") + terminate);
        ASSERT_NE(router.udpPort, 0);
        ZelUri uri;
        ZelUriConstructCStr(&uri, ("scxp:127.0.0.1:" + std::to_string(router.udpPort) + ";transport=UDP").c_str(),
                            ZelAllocatorGetDefault());
        ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &uri), 0);
        ZelUriDestruct(&uri);
        bool ended = WaitUntil([&] { return a_.Has(c.expected) && ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_IDLE; });
        EXPECT_TRUE(router.Done()) << c.answered << ::testing::PrintToString(router.lines);
        ASSERT_TRUE(ended) << c.answered << " " << ::testing::PrintToString(a_.Events());
        EXPECT_EQ(a_.Events(), (std::vector<std::string>{c.expected})) << c.answered;
        std::lock_guard<std::mutex> g(a_.mutex);
        a_.events.clear();
    }
}

// The engine's clock is virtual here: a pump thread moves it on while the
// test waits, so that a time-out of half a minute passes in moments.
class LocalParticipantLoopbackVirtualTimeTest : public LocalParticipantLoopbackTest
{
protected:
    void SetUp() override
    {
        ZelTimeVirtualClockInstall(1000 * kSecond);
        LocalParticipantLoopbackTest::SetUp();
    }
    void TearDown() override
    {
        // The stacks' remote entities outlive their last message by their
        // retention times, which the pump lets pass.
        StartPump();
        LocalParticipantLoopbackTest::TearDown();
        StopPump();
        ZelTimeVirtualClockUninstall();
    }
    void StartPump()
    {
        if (pump_.joinable())
            return;
        pumping_ = true;
        pump_ = std::thread([this] {
            while (pumping_.load())
            {
                ZelTimeVirtualClockAdvance(10 * kMillisecond);
                std::this_thread::yield();
            }
        });
    }
    void StopPump()
    {
        pumping_ = false;
        if (pump_.joinable())
            pump_.join();
    }
    static constexpr ZelTime kMillisecond = 1000000;
    static constexpr ZelTime kSecond = 1000 * kMillisecond;
    std::atomic<bool> pumping_{false};
    std::thread pump_;
};

// A router that never answers the call (it leaves once the request has
// arrived): the call ends as unanswered (reason 2) once the stack's
// time-out has passed on the virtual clock.
TEST_F(LocalParticipantLoopbackVirtualTimeTest, UnansweredCallEndsWithReasonTwo)
{
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                      "{\"scxp\":{\"auto\":false}}\n"
                      "{\"scxp_reply\":null}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n");
    ASSERT_NE(router.udpPort, 0);
    ZelUri uri;
    ZelUriConstructCStr(&uri, ("scxp:127.0.0.1:" + std::to_string(router.udpPort) + ";transport=UDP").c_str(),
                        ZelAllocatorGetDefault());
    ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &uri), 0);
    ZelUriDestruct(&uri);
    StartPump();
    bool ended = WaitUntil([&] { return a_.Has("ended 2") && ZelLocalParticipantGetCallState(&a_.lp) == ZEL_LP_IDLE; });
    StopPump();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    ASSERT_TRUE(ended) << ::testing::PrintToString(a_.Events());
    EXPECT_EQ(a_.Events(), (std::vector<std::string>{"ended 2"}));
}

// A conference call: the router answers as a focus, the membership joins
// through the session, the roster arrives, and generic data to one
// participant leaves as a CMCP generic command with both URIs.
TEST_F(LocalParticipantLoopbackTest, ConferenceJoinedThroughTheRouterCarriesGenericData)
{
    const std::string roster = "<content version=\\\"1\\\" status=\\\"full\\\"><p><uri>scxp:bob@example.com</uri>"
                               "<dt>Bob</dt><c>room</c><dur>0</dur><evt>join</evt></p></content>";
    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{udp};transport=UDP\"}\n"
                      "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
                      "{\"cmcp_reply\":200}\n"
                      "{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n"
                      "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"participant\"}}\n"
                      "{\"cmcp_notify\":\"participant\",\"document\":\"" + roster + "\",\"result\":200}\n"
                      "{\"cmcp_reply\":200}\n"
                      "{\"cmcp_expect\":\"subscribe\",\"members\":{\"package\":\"selectedparticipant\"}}\n"
                      "{\"cmcp_reply\":200}\n"
                      "{\"cmcp_expect\":\"genericCommand\"}\n"
                      "{\"cmcp_reply\":200}\n");
    ASSERT_NE(router.udpPort, 0);
    ZelUri uri;
    ZelUriConstructCStr(&uri, ("scxp:room@127.0.0.1:" + std::to_string(router.udpPort) + ";transport=UDP").c_str(),
                        ZelAllocatorGetDefault());
    ASSERT_EQ(ZelLocalParticipantCall(&a_.lp, &uri), 0);
    ZelUriDestruct(&uri);
    ZelRemoteParticipant bob{nullptr};
    ASSERT_TRUE(WaitUntil([&] {
        ZelUri b;
        ZelUriConstructCStr(&b, "scxp:bob@example.com", ZelAllocatorGetDefault());
        bool found = bob.impl != nullptr || ZelLocalParticipantFindRemoteParticipant(&a_.lp, &bob, &b) != nullptr;
        ZelUriDestruct(&b);
        return found && a_.Has("participant+ Bob");
    })) << ::testing::PrintToString(a_.Events());
    EXPECT_EQ(a_.Events(), (std::vector<std::string>{"connected 1", "joined", "participant+ Bob"}));
    EXPECT_EQ(ZelLocalParticipantSendConferenceGenericData(&a_.lp, &bob, "ConfData", "hello"), 0);
    ZelRemoteParticipantDestruct(&bob);
    ASSERT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    bool seen = false;
    for (const std::string &l : router.lines)
        seen = seen || (l.find("\"cmcp\":\"in\"") != std::string::npos && l.find("genc") != std::string::npos &&
                        l.find("ConfData") != std::string::npos && l.find("scxp:bob@example.com") != std::string::npos &&
                        l.find("scxp:alice@127.0.0.1") != std::string::npos);
    EXPECT_TRUE(seen) << ::testing::PrintToString(router.lines);
}

}  // namespace
