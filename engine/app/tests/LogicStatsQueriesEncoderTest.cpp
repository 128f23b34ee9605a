// The host's question about the video encoder's layers (private request
// 300715): outside a call, and in a call with the far participant while the
// engine's camera is encoded, for one, two and three spatial layers.
#include <vector>

#include "AppLogicAppObject.h"
#include "LogicFarEndCall.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "capturer/ZelAppCapturer.h"

namespace {

using RouterPeer = zelrouterpeer::RouterPeerProcess;

constexpr ZelUint32 kEncoderLayers = 300715;

ZelUint32 PrivateRequest(ZelUint32 type, void *data, ZelUint32 size)
{
    SarvoClientPrivateRequest request{type, data, size, 0};
    return SarvoClientSendRequest(SARVO_CLIENT_REQUEST_PRIVATE, &request, sizeof(request));
}

// The answer's two words, or {0xEEEEEEEE, 0xEEEEEEEE} when nothing was
// written (a private request answers only through its block).
std::vector<ZelUint32> Layers(ZelUint32 size = 8)
{
    std::vector<unsigned char> block(16, 0xEE);
    EXPECT_EQ(0u, PrivateRequest(kEncoderLayers, block.data(), size));
    for (size_t i = 8; i < block.size(); ++i) EXPECT_EQ(0xEE, block[i]) << "written past the words";
    return {Word(block, 0), Word(block, 4)};
}

class LogicStatsQueriesEncoder : public farendcall::FarEndCallTest
{
};

TEST_F(LogicStatsQueriesEncoder, OutsideACallNothingIsWrittenWhateverTheSize)
{
    const std::vector<ZelUint32> untouched{0xEEEEEEEEu, 0xEEEEEEEEu};
    for (ZelUint32 size : {0u, 4u, 7u, 8u, 16u}) EXPECT_EQ(untouched, Layers(size)) << size;
}

// The encoder's layers as the camera encoder itself holds them: its base
// layer's temporal mode and its spatial-layer count.
std::vector<ZelUint32> EncoderHolds(ZelH264SvcEncoderPlugIn *plugIn)
{
    ZelH264EncSLyrCfg layers[3] = {};
    const ZelUint32 count = ZelH264EncoderGetSLyrCfgs(&plugIn->encoder, layers, 3);
    return {count > 0 ? layers[0].temporalMode : 0, count};
}

// In a call the answer follows the camera encoder: operating modes of one,
// two and three spatial layers (temporal modes 2 and 4; 4 reads 3). A block
// shorter than the two words is refused and left as it was. Without the
// encoder (video muted) both read 0.
TEST_F(LogicStatsQueriesEncoder, InACallTheAnswerFollowsTheCameraEncodersLayers)
{
    SignInToManager();
    RouterPeer router(Scenario("", "{\"serve\":true}\n"));
    farendcall::RouterLines lines(&router);
    Join(router);
    ASSERT_TRUE(WaitOut(SARVO_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE)) << Trace() << lines.All();

    // The camera's encoder, once it has encoded.
    ZelApp *app = AppLogicGetApp(&appLogic);
    ASSERT_NE(nullptr, app);
    ZelH264SvcEncoderPlugIn *plugIn = nullptr;
    ASSERT_TRUE(farendcall::WaitFor([&] {
        ZelMutexLock(&app->capturer.stateLock);
        void *encoder = app->capturer.cameraRecord != nullptr ? app->capturer.cameraRecord->encoder : nullptr;
        ZelMutexUnlock(&app->capturer.stateLock);
        plugIn = ZelAppCapturerSvcEncoder(encoder);
        const ZelUint32 spatial = Layers()[1];
        return plugIn != nullptr && spatial >= 1 && spatial <= 3;
    })) << Trace() << lines.All();
    // The call's own settings, as the encoder holds them, from the next
    // picture on.
    std::vector<ZelUint32> holds, answer;
    EXPECT_TRUE(farendcall::WaitFor([&] {
        holds = EncoderHolds(plugIn);
        answer = Layers();
        return answer == std::vector<ZelUint32>{holds[0] == 4 ? 3 : holds[0], holds[1]};
    }, 30)) << holds[0] << " " << holds[1] << ": " << answer[0] << " " << answer[1];

    struct Case
    {
        ZelUint32 rate, scalability;
        std::vector<ZelUint32> holds;   // temporal mode, spatial layers
        std::vector<ZelUint32> answer;
    };
    const Case cases[] = {
        {ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW, {2, 1}, {2, 1}},
        {ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_MED, {4, 2}, {3, 2}},
        {ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_HIGH, {4, 3}, {3, 3}},
        {ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW, {2, 1}, {2, 1}},
    };
    // PACE would choose its own operating modes under load: off. The
    // processor's own adjustments may still change the mode: it is set
    // again until the encoder holds it and the answer follows with the
    // next encoded picture.
    ZelH264SvcEncoderPlugInDisablePace(plugIn);
    for (const Case &c : cases) {
        ZelH264OperatingMode mode;
        ZelH264OperatingModeConstructDefault(&mode);
        mode.rate = c.rate;
        mode.scalability = c.scalability;
        ASSERT_TRUE(ZelH264SvcEncoderPlugInSetOperatingMode(plugIn, &mode));
        EXPECT_TRUE(farendcall::WaitFor([&] {
            holds = EncoderHolds(plugIn);
            if (holds != c.holds) {
                ZelH264SvcEncoderPlugInSetOperatingMode(plugIn, &mode);
                return false;
            }
            answer = Layers();
            return answer == c.answer && EncoderHolds(plugIn) == c.holds;
        }, 60)) << c.scalability << ": " << holds[0] << " " << holds[1] << ": " << answer[0] << " " << answer[1];
    }
    for (ZelUint32 size : {0u, 4u, 7u}) EXPECT_EQ((std::vector<ZelUint32>{0xEEEEEEEEu, 0xEEEEEEEEu}), Layers(size));
    const std::vector<ZelUint32> big = Layers(16);
    EXPECT_TRUE(big[1] >= 1 && big[1] <= 3) << big[1];

    // The host mutes its video: with the camera's encoder gone, the last
    // report no longer counts.
    const ZelUint8 mute = 1;
    ASSERT_TRUE(SarvoClientSendEvent(502, const_cast<ZelUint8 *>(&mute), sizeof(mute)));
    EXPECT_TRUE(farendcall::WaitFor([&] { return Layers() == std::vector<ZelUint32>{0, 0}; }, 30)) << Trace();

    Leave(router, lines);
}

}  // namespace
