// Host commands inside a real call (the router test peer and the test
// manager): the dial tones reach the call's playback and capture, the media
// server is the joined router, low memory ends the call, and a
// configuration set while in the call leaves the manager connection alone
// until the call ends.
#include <arpa/inet.h>
#include <string.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "AppLogicAppObject.h"
#include "AppLogicCommands.h"
#include "AppLogicConfiguration.h"
#include "AppLogicDeviceTests.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelAudioDtmf.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelCom.h"
#include "media/AudioEndpoint.h"

namespace {

namespace ma = media::audio;
using RouterPeer = zelrouterpeer::RouterPeerProcess;

// Capture and render endpoints get the same format, 16-bit mono PCM at 16 kHz.
ma::EndpointSpec AudioEndpoint(ma::EDataFlow flow, const std::u16string &id, const std::u16string &name)
{
    ma::EndpointSpec endpoint;
    endpoint.flow = flow;
    endpoint.id = id;
    endpoint.friendlyName = name;
    endpoint.manufacturer = u"Maker";
    endpoint.mixFormat = ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, 1, 16000, 16);
    endpoint.volume = 1.0f;
    return endpoint;
}

// Accepts the join, then stays until released.
const char *const kRouterScenario =
    "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
    "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
    "{\"scxp_expect\":\"sessionInitiate\"}\n"
    "{\"scxp_settled\":true}\n"
    "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
    "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n{\"count\":100,\"timeout\":300}\n";

// Answers every membership command at once, the leave too.
const char *const kAnsweringRouter =
    "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
    "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
    "{\"cmcp_answer\":{\"conferenceJoin\":200,\"conferenceShowSelected\":200,\"conferenceShow\":200,"
    "\"subscribe\":200,\"unsubscribe\":200,\"conferenceLeave\":200,\"genericCommand\":200},"
    "\"accept\":true}\n"
    "{\"serve\":true}\n";

// Adds one microphone and one speaker to the call fixture, since the dial tones need both a
// playback device and a capturer. A test starts a RouterPeer, passes it to JoinCall() and must end
// the peer itself, through Bye() or ReleaseRouter(), depending on its scenario.
class LogicCommandsCall : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        // The endpoint list is global, so it is emptied before the two devices are added. They
        // must be there before the base SetUp() runs, so that an engine started by it finds them.
        ma::ResetForTesting();
        ASSERT_TRUE(ZelComEnter(ZEL_COM_MODE_MULTI));
        ma::AddEndpointForTesting(AudioEndpoint(ma::eCapture, u"mic", u"Mic"), false);
        ma::AddEndpointForTesting(AudioEndpoint(ma::eRender, u"spk", u"Speakers"), false);
        LogicCallTest::SetUp();
    }
    void TearDown() override
    {
        // The reverse of SetUp(): the call fixture goes first, while COM is still entered and the
        // endpoints it may hold still exist.
        LogicCallTest::TearDown();
        ZelComLeave();
        ma::ResetForTesting();
    }
    static ZelApp *App() { return AppLogicGetApp(&appLogic); }
    // Everything queued before has been handled: the microphone test's
    // unknown action answers at once.
    void Barrier()
    {
        // The count is taken before the send, so that the answer to this very event is the one
        // waited for.
        const size_t before = out_.Count(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS);
        const ZelUint32 action = 99;
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE, const_cast<ZelUint32 *>(&action),
                                         sizeof(action)));
        out_.WaitFor(SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS, before + 1);
    }
    // Signs in, sends the join as the manager would and returns when the conference is active and
    // the events queued up to then are handled. A failed assertion leaves only this helper, which
    // is why the tests check App() before they use the call.
    void JoinCall(RouterPeer *router)
    {
        SignInToManager();
        ASSERT_GT(router->tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router->tcpPort) + ";transport=TCP\"}");
        ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        Barrier();
    }
    // For peers running kRouterScenario, whose last step has a count of 100. Each round opens a
    // connection of its own and writes 100 frames of 9 bytes, 900 bytes in a single write.
    static void ReleaseRouter(const RouterPeer &router)
    {
        for (int round = 0; round < 3; ++round) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(router.tcpPort));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ASSERT_EQ(0, connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof(to)));
            const unsigned char frame[9] = {'Q', 'Z', 0, 0, 0, 0, 0, 1, 'x'};
            std::string frames;
            for (int i = 0; i < 100; ++i) frames.append(reinterpret_cast<const char *>(frame), sizeof(frame));
            EXPECT_EQ(static_cast<ssize_t>(frames.size()), write(s, frames.data(), frames.size()));
            close(s);
        }
    }
    // Whether both dial-tone generators of the call play a tone.
    static bool TonesPlaying()
    {
        // The device can be null, so it is checked before its generator is read; the capturer's
        // generator is part of the application object. A tone counts only if both generators play
        // it.
        ZelAudioPlaybackDevice *speaker = ZelAppRendererGetAudioPlaybackDevice(&App()->renderer);
        return speaker != nullptr && ZelAudioDtmfGeneratorIsActive(&speaker->dtmf) &&
               ZelAudioDtmfGeneratorIsActive(&App()->capturer.dtmf);
    }
    // Needs a running call with a playback device, as the pointer is used unchecked. The tests
    // call it after TonesPlaying().
    static void StopTones()
    {
        ZelAudioDtmfGeneratorClear(&ZelAppRendererGetAudioPlaybackDevice(&App()->renderer)->dtmf);
        ZelAudioDtmfGeneratorClear(&App()->capturer.dtmf);
    }
};

TEST_F(LogicCommandsCall, DialTonesAndTheMediaServerComeFromTheCall)
{
    // Without a call there is nothing to play on.
    unsigned char tone[8] = {'5', 0, 0, 0};
    // A full minute, so the tone is certainly still playing when the barrier has returned and the
    // generators are looked at.
    const ZelUint32 minute = 60000;
    // The digit is at offset 0 and the duration in milliseconds at offset 4, which makes the
    // record 8 bytes long.
    memcpy(tone + 4, &minute, 4);
    ASSERT_TRUE(SarvoClientSendEvent(1300, tone, sizeof(tone)));
    Barrier();
    ASSERT_EQ(nullptr, App());

    char server[16];
    // Filled with 'x', so an empty string proves that the terminator was written.
    memset(server, 'x', sizeof(server));
    SarvoClientPrivateRequest request{301100, server, sizeof(server), 0};
    ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
    EXPECT_STREQ("", server) << "no conference: no router";

    RouterPeer router(kRouterScenario);
    JoinCall(&router);
    ASSERT_NE(nullptr, App());
    // The media server is the router the call joined, cut to the block.
    for (ZelUint32 size : {16u, 4u}) {
        memset(server, 'x', sizeof(server));
        // With 4 bytes the address is cut to "127" and its terminator, and server[4] must keep its
        // 'x'.
        request.size = size;
        ASSERT_EQ(0u, SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request)));
        EXPECT_STREQ(size == 16 ? "127.0.0.1" : "127", server);
        if (size == 4) { EXPECT_EQ('x', server[4]); }
    }
    // The tone sent before the call must have been dropped, not saved up for the next call.
    ASSERT_FALSE(TonesPlaying());
    ASSERT_TRUE(SarvoClientSendEvent(1300, tone, sizeof(tone)));
    Barrier();
    EXPECT_TRUE(TonesPlaying()) << Trace();
    // The minute-long tone would still be running at the next check and hide whether the short
    // block was ignored.
    StopTones();

    // A block too short for the duration is dropped by the dispatcher.
    ASSERT_TRUE(SarvoClientSendEvent(1300, tone, 7));
    Barrier();
    EXPECT_FALSE(TonesPlaying());

    // The continuous tone plays the digit for 120 ms.
    const unsigned char digit = '#';
    ASSERT_TRUE(SarvoClientSendEvent(1301, &digit, 1));
    Barrier();
    EXPECT_TRUE(TonesPlaying()) << Trace();
    StopTones();
    ReleaseRouter(router);
}

// The capture and encode frame rates are the call's capturer's figures;
// outside a call the blocks stay as they were.
TEST_F(LogicCommandsCall, FrameRatesComeFromTheCallsCapturer)
{
    // Refills all 8 bytes before each request, so the same block shows both an answer that was
    // withheld and one that wrote past the given size.
    auto ask = [](ZelUint32 type, ZelUint32 size, unsigned char *block) {
        memset(block, 0xA5, 8);
        SarvoClientPrivateRequest request{type, block, size, 0};
        return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
    };
    const std::vector<unsigned char> untouched(8, 0xA5);
    unsigned char block[8];
    for (ZelUint32 type : {300203u, 300205u}) {
        ASSERT_EQ(0u, ask(type, 4, block));
        EXPECT_EQ(untouched, std::vector<unsigned char>(block, block + 8)) << type << ": no call";
    }

    RouterPeer router(kAnsweringRouter);
    JoinCall(&router);
    ASSERT_NE(nullptr, App());
    struct Case
    {
        ZelUint32 type;
        // Names the capturer figure that belongs to the request type, so one loop can check both.
        ZelUint32 ZelAppCapturerVideoInfo::*figure;
    };
    for (const Case c : {Case{300203, &ZelAppCapturerVideoInfo::captureFps},
                         Case{300205, &ZelAppCapturerVideoInfo::encoderOutputFps}}) {
        // The figures now, before and after the answer (0 without a camera).
        ZelAppCapturerVideoInfo before = {}, after = {};
        // The figure may change while the request is on its way, so the answer has to match the
        // value read either just before or just after it. A failed read counts as 0.
        if (!ZelAppCapturerGetVideoInfo(&App()->capturer, &before)) before = {};
        ASSERT_EQ(0u, ask(c.type, 4, block));
        if (!ZelAppCapturerGetVideoInfo(&App()->capturer, &after)) after = {};
        ZelUint32 answer = 0;
        memcpy(&answer, block, 4);
        EXPECT_TRUE(answer == before.*c.figure || answer == after.*c.figure)
            << c.type << ": " << answer << " against " << before.*c.figure << " and " << after.*c.figure;
        EXPECT_EQ(std::vector<unsigned char>(4, 0xA5), std::vector<unsigned char>(block + 4, block + 8)) << c.type;
        // A block of 3 bytes cannot hold the figure; the request still returns 0 and writes
        // nothing, even in the call.
        ASSERT_EQ(0u, ask(c.type, 3, block));
        EXPECT_EQ(untouched, std::vector<unsigned char>(block, block + 8)) << c.type << ": short block";
    }
    // kAnsweringRouter also answers the leave, so the call can end in order and reach idle before
    // the peer is dismissed.
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    EXPECT_TRUE(PumpUntil([] { return appLogic.callState.load() == APP_STATE_IDLE; })) << Trace();
    ASSERT_TRUE(router.Bye());
}

TEST_F(LogicCommandsCall, AServerChangeInTheCallResetsTheManagerConnectionWhenTheCallEnds)
{
    RouterPeer router(kAnsweringRouter);
    JoinCall(&router);
    // Signing in may already have logged resets, so the test compares with this count and not with
    // zero.
    const size_t resetsBefore = log_->Count("SarvoManager connection path reset");

    std::vector<unsigned char> record(SARVO_CLIENT_CONFIGURATION_SIZE);
    // Reads the present configuration first, so that the record sent back differs in the portal
    // address alone.
    ASSERT_EQ(0u, SarvoClientSendRequest(100100, record.data(), record.size()));
    strcpy(reinterpret_cast<char *>(&record[SARVO_CLIENT_CONFIGURATION_PORTAL_ADDRESS]), "portal.elsewhere.test");
    EXPECT_EQ(0u, SarvoClientSendRequest(100101, record.data(), record.size()));
    EXPECT_EQ(resetsBefore, log_->Count("SarvoManager connection path reset")) << "not while in the call";

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    // Waits for the count to rise, because the reset follows the leave on the engine's side. Idle
    // is awaited separately, so the test does not depend on which of the two comes first.
    EXPECT_TRUE(PumpUntil([&] { return log_->Count("SarvoManager connection path reset") > resetsBefore; }))
        << Trace();
    EXPECT_TRUE(PumpUntil([] { return appLogic.callState.load() == APP_STATE_IDLE; })) << Trace();
    ASSERT_TRUE(router.Bye());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

TEST_F(LogicCommandsCall, LowMemoryEndsTheCallAndTellsTheHost)
{
    // Idle: nothing to end, the host still hears it.
    ASSERT_TRUE(SarvoClientSendEvent(201300, nullptr, 0));
    // The 1 is the total number of error events expected so far; the wait in the call below asks
    // for 2, so this first one cannot satisfy it.
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ERROR, 1)) << Trace();
    EXPECT_EQ((std::vector<CallError>{{52, ""}}), Errors());

    RouterPeer router(kAnsweringRouter);
    JoinCall(&router);
    ASSERT_TRUE(SarvoClientSendEvent(201300, nullptr, 0));
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_ERROR, 2)) << Trace();
    EXPECT_EQ(52u, Errors().back().code);
    // No leave event was sent: the low-memory event alone has to bring the call to idle.
    EXPECT_TRUE(PumpUntil([] { return appLogic.callState.load() == APP_STATE_IDLE; })) << Trace();
    // Handled twice, once idle and once joined, but only the joined one may log that it leaves.
    EXPECT_EQ(2u, log_->Count("HandleLowMemory() called!"));
    EXPECT_EQ(1u, log_->Count("in state APP_STATE_JOINED, will leave"));
    ASSERT_TRUE(router.Bye());
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

}  // namespace
