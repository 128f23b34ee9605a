// The local share in a call with the router test peer: windows of the
// virtual desktop shared one after the other, and the share's stop; the
// host's own pictures through the application source to its encoder.
#include <libyuv.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "AppLogicAlarms.h"
#include "AppLogicAppObject.h"
#include "AppLogicEndpoint.h"
#include "AppLogicEvents.h"
#include "AppLogicInCall.h"
#include "AppLogicShare.h"
#include "LogicCallSupport.h"
#include "RouterPeerProcess.h"
#include "ZelAppParticipant.h"
#include "ZelClientMediaSession.h"
#include "ZelLocalParticipant.h"
#include "ZelMedia.h"
#include "ZelMediaConnection.h"
#include "ZelTestCodecPlugIn.h"
#include "ZelVideoFrame.h"
#include "win/Window.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

// The "TEST" encoder, keeping a copy of every picture handed to it.
struct EncodedPicture
{
    int width, height;
    std::vector<unsigned char> y, u, v;
};
std::mutex g_picturesLock;
std::vector<EncodedPicture> g_pictures;
extern const ZelEncoderPlugInOps g_recordingOps;
ZelEncoderPlugInOps RecordingEncoder()
{
    ZelEncoderPlugInOps ops = zeltest::g_testEncoderOps;
    ops.create = [](const ZelSource *source, const ZelMedia *format, void *owner, ZelUint32 data,
                    ZelAllocator *allocator) -> ZelCodecInstanceHead * {
        ZelCodecInstanceHead *head = zeltest::g_testEncoderOps.create(source, format, owner, data, allocator);
        if (head != nullptr) head->ops = &g_recordingOps;
        return head;
    };
    ops.sendFrame = [](ZelCodecInstanceHead *encoder, const ZelMediaSample *sample) -> ZelBool {
        const auto *frame = reinterpret_cast<const ZelVideoFrame *>(sample);
        const auto *image = static_cast<const ZelYuv420Image *>(ZelVideoFrameGetImage(frame));
        EncodedPicture picture{frame->width, frame->height, {}, {}, {}};
        if (image != nullptr && frame->width > 0 && frame->height > 0) {
            const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
            for (int row = 0; row < frame->height; ++row) {
                const ZelUint8 *line = ZelYuv420ImageGetY(image) + row * ZelYuv420ImageGetYPitch(image);
                picture.y.insert(picture.y.end(), line, line + frame->width);
            }
            for (int row = 0; row < ch; ++row) {
                const ZelUint8 *u = ZelYuv420ImageGetU(image) + row * ZelYuv420ImageGetUPitch(image);
                const ZelUint8 *v = ZelYuv420ImageGetV(image) + row * ZelYuv420ImageGetVPitch(image);
                picture.u.insert(picture.u.end(), u, u + cw);
                picture.v.insert(picture.v.end(), v, v + cw);
            }
        }
        {
            std::lock_guard<std::mutex> hold(g_picturesLock);
            g_pictures.push_back(picture);
        }
        return zeltest::g_testEncoderOps.sendFrame(encoder, sample);
    };
    return ops;
}
const ZelEncoderPlugInOps g_recordingOps = RecordingEncoder();

size_t PictureCount()
{
    std::lock_guard<std::mutex> hold(g_picturesLock);
    return g_pictures.size();
}

constexpr const char *kClass = "Share call test window";

class LogicShareCall : public LogicCallTest
{
  protected:
    void SetUp() override
    {
        LogicCallTest::SetUp();
        static const bool registered = [] {
            win::WNDCLASSA c{};
            c.lpfnWndProc = win::DefWindowProcA;
            c.lpszClassName = kClass;
            return win::RegisterClassA(&c) != 0;
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override
    {
        for (win::HWND w : windows_) win::DestroyWindow(w);
        LogicCallTest::TearDown();
    }
    ZelUint32 Window(const char *title)
    {
        win::HWND w = win::CreateWindowExA(0, kClass, title, win::WS_POPUP | win::WS_VISIBLE, 0, 0, 320, 240,
                                           nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        windows_.push_back(w);
        return static_cast<ZelUint32>(reinterpret_cast<uintptr_t>(w));
    }
    static void ShareWindow(ZelUint32 window)
    {
        const ZelUint32 block[2] = {1, window};
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SHARE, block, sizeof(block)));
    }
    bool LogCount(const std::string &line, size_t count)
    {
        return zeltransporttest::Eventually([&] { return log_->Count(line) >= count; });
    }
    // Index of the nth (from 0) line equal to text in the log; -1 for none.
    long Position(const std::string &text, size_t nth = 0)
    {
        const std::vector<std::string> lines = log_->Lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text && nth-- == 0) return static_cast<long>(i);
        return -1;
    }

    // Starts the router test peer and joins its conference.
    std::unique_ptr<RouterPeer> Join()
    {
        auto router = std::make_unique<RouterPeer>(
            "{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
            "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
            "{\"scxp_expect\":\"sessionInitiate\"}\n"
            "{\"scxp_settled\":true}\n"
            "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
            "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n");
        EXPECT_GT(router->tcpPort, 0);
        Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                            "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                                std::to_string(router->tcpPort) + ";transport=TCP\"}");
        EXPECT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();
        return router;
    }
    void Leave(RouterPeer &router)
    {
        ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
        ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
            << Trace();
        EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
    }
    // Runs what on the logic's event thread after everything queued so far
    // (the queue keeps order), through an IN event with no operation of its
    // own; not through Drain, whose CANCEL leaves a joined call.
    void InCall(std::function<void()> what)
    {
        static std::function<void()> *s_what = nullptr;
        static std::atomic<bool> s_ran{false};
        s_what = &what;
        s_ran.store(false);
        ASSERT_TRUE(AppLogicSetInEventOperation(201600, [](AppLogic *, const void *, ZelUint32) -> ZelBool {
            (*s_what)();
            s_ran.store(true);
            return ZEL_TRUE;
        }));
        ASSERT_TRUE(SarvoClientSendEvent(201600, nullptr, 0));
        ASSERT_TRUE(zeltransporttest::Eventually([] { return s_ran.load(); }));
        AppLogicSetInEventOperation(201600, nullptr);
        s_what = nullptr;
    }
    // The names of the local participant's sources (read on the event
    // thread, which builds and takes them down).
    std::vector<std::string> LocalSources()
    {
        std::vector<std::string> names;
        InCall([&] {
            ZelApp *app = AppLogicGetApp(&appLogic);
            ZelLocalParticipant *lp = app != nullptr ? ZelAppParticipantGetLocalParticipant(&app->participant) : nullptr;
            if (lp == nullptr) return;
            ZelVector_ZelLocalSource sources;
            ZelVector_ZelLocalSourceConstructDefault(&sources, ZelAllocatorGetDefault());
            ZelLocalParticipantGetLocalSources(lp, &sources);
            for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&sources); i++)
                names.push_back(ZelStringCStr(&ZelVector_ZelLocalSourceAt(&sources, i)->impl->description.name));
            ZelVector_ZelLocalSourceDestruct(&sources);
        });
        return names;
    }

    std::vector<win::HWND> windows_;
};

TEST_F(LogicShareCall, ASecondShareStopsTheRunningWindowShareFirst)
{
    const ZelUint32 first = Window("first"), second = Window("second");
    // Outside a call nothing happens.
    ShareWindow(first);
    SignInToManager();
    EXPECT_EQ(log_->Count("Local share for application window started"), 0u);
    EXPECT_FALSE(AppLogicLocalShareActive(&appLogic));

    RouterPeer router("{\"uri\":\"scxp:127.0.0.1:{tcp};transport=TCP\"}\n"
                      "{\"scxp\":{\"caps\":\"<caps><sup>audio video</sup><bw>2048</bw></caps><ff>true</ff>\"}}\n"
                      "{\"scxp_expect\":\"sessionInitiate\"}\n"
                      "{\"scxp_settled\":true}\n"
                      "{\"cmcp_expect\":\"conferenceJoin\",\"members\":{\"conference\":\"room\"}}\n"
                      "{\"cmcp_reply\":200}\n{\"cmcp_send\":\"<cAcc/>\",\"result\":200}\n");
    ASSERT_GT(router.tcpPort, 0);
    Command("JoinConf", "{\"ConferenceId\": \"room\", \"RouterId\": \"r1\", \"DisplayName\": \"Room\", "
                        "\"Resume\": \"false\", \"RouterAddress\": \"scxp:127.0.0.1:" +
                            std::to_string(router.tcpPort) + ";transport=TCP\"}");
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace();

    ShareWindow(first);
    ASSERT_TRUE(LogCount("Local share for application window started", 1)) << Trace();
    EXPECT_TRUE(AppLogicLocalShareActive(&appLogic));
    ShareWindow(second);
    ASSERT_TRUE(LogCount("Local share for application window started", 2)) << Trace();
    const long stopped = Position("Application window share stopped");
    EXPECT_GT(stopped, Position("Local share for application window started", 0));
    EXPECT_LT(stopped, Position("Local share for application window started", 1));
    EXPECT_EQ(log_->Count("Local share: yes"), 1u);

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    ASSERT_TRUE(LogCount("Share stopped", 2)) << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually([] { return !AppLogicLocalShareActive(&appLogic); }));
    // A window that is not there: the capturer ends the share at once, and
    // the host hears OUT 2850.
    ShareWindow(0x7FFFFFF0u);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_SHARE_ENDED)) << Trace();
    ASSERT_TRUE(zeltransporttest::Eventually([] { return !AppLogicLocalShareActive(&appLogic); }));

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_LEAVE, nullptr, 0));
    ASSERT_TRUE(PumpUntil([&] { return out_.Count(SARVO_CLIENT_OUT_EVENT_CONFERENCE_CLEARED) != 0; }))
        << Trace();
    EXPECT_TRUE(router.Done()) << ::testing::PrintToString(router.lines);
}

// The host's own pictures in a call: a share request with window handle 0
// builds the application source "Application" on the local participant
// once; once the source has its encoder (the router's subscription, done
// here by hand: the router test peer takes no media), SEND_FRAME pictures
// reach that encoder plane for plane and, in a room system, raw RGB frames
// reach it converted and the right way up. The share's stop takes the
// source off the participant and nothing more goes through.
TEST_F(LogicShareCall, TheHostsPicturesReachTheApplicationSourcesEncoder)
{
    SignInToManager();
    std::unique_ptr<RouterPeer> router = Join();
    {
        std::lock_guard<std::mutex> hold(g_picturesLock);
        g_pictures.clear();
    }
    const auto sendFrame = [](int width, int height, ZelUint8 seed) {
        std::vector<unsigned char> block(16 + width * height * 3 / 2);
        const ZelUint32 header[4] = {static_cast<ZelUint32>(width), static_cast<ZelUint32>(height), 0x30323449u, 0};
        memcpy(block.data(), header, sizeof(header));
        for (size_t i = 16; i < block.size(); ++i) block[i] = static_cast<unsigned char>(seed + i * 7);
        EXPECT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_SEND_FRAME, block.data(),
                                         static_cast<ZelUint32>(block.size())));
        return block;
    };
    // Before the share nothing is connected: the frame is dropped.
    sendFrame(16, 8, 1);
    std::vector<std::string> sources = LocalSources();
    EXPECT_EQ(0, std::count(sources.begin(), sources.end(), std::string("Application")));

    ShareWindow(0);
    ASSERT_TRUE(LogCount("Local share for external source started", 1)) << Trace();
    ShareWindow(0);
    ASSERT_TRUE(LogCount("Share started", 2)) << Trace();
    EXPECT_EQ(log_->Count("Local share for external source started"), 1u);
    sources = LocalSources();
    EXPECT_EQ(1, std::count(sources.begin(), sources.end(), std::string("Application")));

    // The source's encoder, as a subscription to it gives one.
    InCall([&] {
        ZelApp *app = AppLogicGetApp(&appLogic);
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(ZelAppParticipantRegisterEncoderPlugIn(&app->participant, "TEST", &g_recordingOps, 5));
        ZelLocalParticipant *lp = ZelAppParticipantGetLocalParticipant(&app->participant);
        ZelVector_ZelLocalSource list;
        ZelVector_ZelLocalSourceConstructDefault(&list, ZelAllocatorGetDefault());
        ZelLocalParticipantGetLocalSources(lp, &list);
        ZelUint32 id = 0;
        for (ZelUint32 i = 0; i < ZelVector_ZelLocalSourceSize(&list); i++) {
            const ZelLocalSource *source = ZelVector_ZelLocalSourceAt(&list, i);
            if (std::string(ZelStringCStr(&source->impl->description.name)) == "Application")
                id = source->impl->description.id;
        }
        ZelVector_ZelLocalSourceDestruct(&list);
        ASSERT_NE(id, 0u);
        ZelMedia format;
        ZelMediaConstruct(&format, 96, "TEST", ZelAllocatorGetDefault());
        format.clockRate = 90000;
        EXPECT_TRUE(ZelClientMediaSessionSelectCodec(&lp->mediaSession, id, &format));
        ZelMediaDestruct(&format);
        ZelMediaConnection *connection =
            ZelClientMediaSessionGetMediaConnection(&lp->mediaSession, ZEL_CLIENT_MEDIA_TYPE_APPLICATION);
        ASSERT_NE(connection, nullptr);
        ZelMediaConnectionSetDestinationsReady(connection, ZEL_TRUE);
        EXPECT_TRUE(ZelClientMediaSessionStartSource(&lp->mediaSession, id));
    });

    const std::vector<unsigned char> sent = sendFrame(16, 8, 3);
    ASSERT_TRUE(zeltransporttest::Eventually([] { return PictureCount() >= 1; })) << Trace();
    {
        std::lock_guard<std::mutex> hold(g_picturesLock);
        const EncodedPicture &p = g_pictures.back();
        ASSERT_EQ(p.width, 16);
        ASSERT_EQ(p.height, 8);
        EXPECT_TRUE(std::equal(p.y.begin(), p.y.end(), sent.begin() + 16));
        EXPECT_TRUE(std::equal(p.u.begin(), p.u.end(), sent.begin() + 16 + 128));
        EXPECT_TRUE(std::equal(p.v.begin(), p.v.end(), sent.begin() + 16 + 128 + 32));
    }

    // A raw frame outside the room system is dropped; in one it goes, the
    // block's last row at the top.
    std::vector<unsigned char> raw(8 + 24);
    const ZelInt32 size[2] = {4, -2};
    memcpy(raw.data(), size, sizeof(size));
    for (size_t i = 0; i < 24; ++i) raw[8 + i] = static_cast<unsigned char>(i < 12 ? 200 - i * 5 : 20 + i * 3);
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_RAW_FRAME, raw.data(), static_cast<ZelUint32>(raw.size())));
    InCall([] {});
    EXPECT_EQ(PictureCount(), 1u);
    InCall([] { appLogic.roomSystem = 1; });
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_RAW_FRAME, raw.data(), static_cast<ZelUint32>(raw.size())));
    ASSERT_TRUE(zeltransporttest::Eventually([] { return PictureCount() >= 2; })) << Trace();
    {
        std::vector<unsigned char> flipped(raw.begin() + 8 + 12, raw.end());
        flipped.insert(flipped.end(), raw.begin() + 8, raw.begin() + 8 + 12);
        unsigned char y[8], u[2], v[2];
        ASSERT_EQ(libyuv::RAWToI420(flipped.data(), 12, y, 4, u, 2, v, 2, 4, 2), 0);
        std::lock_guard<std::mutex> hold(g_picturesLock);
        const EncodedPicture &p = g_pictures.back();
        ASSERT_EQ(p.width, 4);
        ASSERT_EQ(p.height, 2);
        for (int i = 0; i < 8; ++i) EXPECT_NEAR(p.y[i], y[i], 1) << i;
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(p.u[i], u[i], 1) << i;
            EXPECT_NEAR(p.v[i], v[i], 1) << i;
        }
    }
    InCall([] { appLogic.roomSystem = 0; });

    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    ASSERT_TRUE(LogCount("Connected external share stopped", 1)) << Trace();
    sources = LocalSources();
    EXPECT_EQ(0, std::count(sources.begin(), sources.end(), std::string("Application")));
    sendFrame(16, 8, 5);
    InCall([] {});
    EXPECT_EQ(PictureCount(), 2u);

    // Built again, the source goes with the call's end.
    ShareWindow(0);
    ASSERT_TRUE(LogCount("Local share for external source started", 2)) << Trace();
    Leave(*router);
    EXPECT_EQ(AppLogicStopExternalShare(&appLogic, nullptr), ZEL_FALSE);
}

// A share gives the renderer the call's receive maximum again (outside a
// room system) and the decode streams follow the encode pixel rate with the
// share's kind.
TEST_F(LogicShareCall, AShareReappliesTheReceiveMaximumAndTheDecodeStreams)
{
    const ZelUint32 window = Window("shared");
    SignInToManager();
    std::unique_ptr<RouterPeer> router = Join();
    // The renderer's rule: the stream rate of an encode pixel rate, raised
    // by a tenth for a window share.
    const auto streamRate = [](ZelUint32 e, bool appShare) {
        ZelUint32 rate = e >= 62208000 ? 13824000 : e >= 27648000 ? 6912000 : e < 6912000 ? 2764800 : 3456000;
        return appShare ? rate * 11 / 10 : rate;
    };
    ZelUint32 receive = 0, encodeRate = 0;
    InCall([&] {
        ZelApp *app = AppLogicGetApp(&appLogic);
        // The test's call has no camera: the host's own video is what the
        // encoder codes.
        LogicStartExternalVideoSend(&appLogic, 1280, 720, 30);
        receive = app->renderer.userReceiveBandwidth;
        ZelAppCapturerEvent encode;
        ASSERT_TRUE(ZelAppCapturerGetEncodeInfo(&app->capturer, &encode));
        encodeRate = encode.encodeWidth * encode.encodeHeight * encode.encodeFps;
        ZelAppRendererResetReceiveBandwidth(&app->renderer, 123000);
    });
    ASSERT_NE(encodeRate, 0u) << "the call's camera encodes nothing";
    // A new camera encoder (internal event 29) recomputes the streams.
    ASSERT_TRUE(AppLogicSendInternalEvent(APP_INTERNALEVENT_VIDEO_ENCODER_CREATED, nullptr, 0, &appLogic));
    InCall([&] {
        EXPECT_EQ(AppLogicGetApp(&appLogic)->renderer.cpuPixelRatePerStream, streamRate(encodeRate, false));
    });

    ShareWindow(window);
    ASSERT_TRUE(LogCount("Share started", 1)) << Trace();
    EXPECT_EQ(log_->Count("Recalculating number of decode streams based on encode pixel rate: (" +
                          std::to_string(encodeRate) + ") and limited BW = 0"),
              2u)
        << Trace();
    InCall([&] {
        ZelApp *app = AppLogicGetApp(&appLogic);
        EXPECT_EQ(app->renderer.userReceiveBandwidth, receive);
        EXPECT_EQ(app->renderer.cpuPixelRatePerStream, streamRate(encodeRate, true));
    });
    ASSERT_TRUE(SarvoClientSendEvent(SARVO_CLIENT_IN_EVENT_UNSHARE, nullptr, 0));
    ASSERT_TRUE(LogCount("Share stopped", 1)) << Trace();
    InCall([&] {
        ZelApp *app = AppLogicGetApp(&appLogic);
        EXPECT_EQ(app->renderer.cpuPixelRatePerStream, streamRate(encodeRate, false));
        ZelAppRendererResetReceiveBandwidth(&app->renderer, 123000);
    });
    // The host's share choice gives it again too.
    std::vector<unsigned char> shares(SARVO_CLIENT_WINDOW_SHARES_SIZE, 0);
    ASSERT_EQ(SarvoClientSendRequest(SARVO_CLIENT_REQUEST_SET_WINDOW_SHARES, shares.data(),
                                     static_cast<ZelUint32>(shares.size())),
              0u);
    InCall([&] { EXPECT_EQ(AppLogicGetApp(&appLogic)->renderer.userReceiveBandwidth, receive); });

    // A room system keeps the renderer's receive bandwidth as it is.
    InCall([] {
        appLogic.roomSystem = 1;
        ZelAppRendererResetReceiveBandwidth(&AppLogicGetApp(&appLogic)->renderer, 123000);
    });
    ShareWindow(window);
    ASSERT_TRUE(LogCount("Share started", 2)) << Trace();
    InCall([] {
        EXPECT_EQ(AppLogicGetApp(&appLogic)->renderer.userReceiveBandwidth, 123000u);
        appLogic.roomSystem = 0;
    });
    Leave(*router);
}

}  // namespace
