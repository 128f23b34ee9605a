// Encoder control against the real H.264 SVC encoder plug-in: the thread
// count, operating mode, frame rate and frame-rate preference the capturer
// sets are what the encoder holds; PACE's operating-mode and base-layer
// parts reach it; its per-frame report lands in encoderInfo; and what it
// encodes after the capturer configured it decodes in ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "../../codec/tests/ZelH264BitstreamTestSupport.h"
#include "ZelAppCapturerTestSupport.h"
#include "ZelCodecPlugIn.h"
#include "ZelH264SvcEncoderPace.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelSource.h"
#include "ZelVideoFrame.h"
#include "ZelYuv420Image.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Fixture that puts one real encoder instance, head_, under the capturer c_. Settings go in
// through the capturer, are read back through Cfg and Base from the encoder itself, and coded
// packets come back through Record into stream_.
class AppCapturerSvcEncoderTest : public AppCapturerTest
{
protected:
    void SetUp() override
    {
        // The base fixture is brought up first and taken down last, so the capturer outlives the
        // encoder that the tests attach to it.
        AppCapturerTest::SetUp();
        ASSERT_TRUE(ZelH264SvcPlugInInitialize());
        ZelSourceConstruct(&source_, 0, 5, ZelAllocatorGetDefault());
        ZelMediaConstruct(&media_, 96, "H264", ZelAllocatorGetDefault());
        media_.clockRate = 90000;
        head_ = ZelH264SvcEncoderPlugInGetOps()->create(&source_, &media_, nullptr, 7, ZelAllocatorGetDefault());
        // A failure here ends SetUp with head_ still null. Googletest still runs TearDown, which
        // is why that checks head_ before stopping it.
        ASSERT_NE(nullptr, head_);
        // Cleared first so that every callback other than sendEncodedFrame is null. The table is a
        // member because head_ keeps a pointer to it.
        ownerOps_ = ZelCodecOwnerOps{};
        ownerOps_.sendEncodedFrame = &AppCapturerSvcEncoderTest::Record;
        head_->owner = this;
        head_->ownerOps = &ownerOps_;
        // The decode test reads the encoder's reconstruction as soon as sendFrame returns, so it
        // relies on the frame having been coded within that call.
        ZelH264SvcEncoderPlugInSetDirectMode(plugIn(), ZEL_TRUE);
    }
    void TearDown() override
    {
        if (head_ != nullptr)
        {
            // Stop comes before destroy, and both come before media_ and source_ are destructed,
            // because create was handed the addresses of those two.
            ZelH264SvcEncoderPlugInGetOps()->stop(head_);
            ZelH264SvcEncoderPlugInGetOps()->destroy(head_);
        }
        ZelMediaDestruct(&media_);
        ZelSourceDestruct(&source_);
        ZelH264SvcPlugInUninitialize();
        AppCapturerTest::TearDown();
    }
    ZelH264SvcEncoderPlugIn *plugIn() { return (ZelH264SvcEncoderPlugIn *)head_; }
    // Reads the configuration out of the encoder, so a setting that the capturer stored but the
    // encoder did not take shows up as a mismatch. The call is expected to return 0.
    ZelH264EncCfg Cfg()
    {
        ZelH264EncCfg cfg;
        EXPECT_EQ(0u, ZelH264EncoderGetEncCfg(&plugIn()->encoder, &cfg));
        return cfg;
    }
    // Fetches the first spatial layer's settings, starting from a default-constructed structure.
    // The expected return is 1, matching the one entry asked for, unlike the 0 expected in Cfg.
    ZelH264EncSLyrCfg Base()
    {
        ZelH264EncSLyrCfg layer;
        ZelH264EncSLyrCfgConstructDefault(&layer);
        EXPECT_EQ(1u, ZelH264EncoderGetSLyrCfgs(&plugIn()->encoder, &layer, 1));
        return layer;
    }
    // Application video of width x height at fps, its encoder configured.
    void Start(ZelUint32 width, ZelUint32 height, ZelUint32 fps)
    {
        ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, ZEL_MEDIA_FORMAT_I420, width, height, fps));
        // Thread count, mode and PACE setup are applied in this call, so a test must set the
        // capturer's fields before Start for them to count.
        ConfigureVideoEncoder(&c_, head_, 0, width * height);
    }
    // A textured picture that moves with n, through the plug-in's frame slot.
    bool Encode(ZelUint32 w, ZelUint32 h, int n, Bytes *source = nullptr)
    {
        ZelYuv420Image image;
        ZelYuv420ImageConstruct(&image, w, h, ZelAllocatorGetDefault(), ZelAllocatorGetDefault());
        // The sum peaks at 199 + 15 = 214, so it fits a byte. For x = 10, y = 5, n = 1 it is (39 +
        // 10) % 200 + (135 & 15) = 49 + 7 = 56. The first term shifts three pixels left per frame
        // while the fine texture stays put.
        for (ZelUint32 y = 0; y < h; y++)
            for (ZelUint32 x = 0; x < w; x++)
                ZelYuv420ImageGetY(&image)[y * ZelYuv420ImageGetYPitch(&image) + x] =
                    (ZelUint8)(((x + 3 * n) * 3 + y * 2) % 200 + ((x * 7 + y * 13) & 15));
        // Chroma has half the width and height in 4:2:0. U stays within 100 to 139 and moves one
        // sample per frame; V stays within 111 to 140 and does not move.
        for (ZelUint32 y = 0; y < h / 2; y++)
            for (ZelUint32 x = 0; x < w / 2; x++)
            {
                ZelYuv420ImageGetU(&image)[y * ZelYuv420ImageGetUPitch(&image) + x] = (ZelUint8)(100 + (x + n) % 40);
                ZelYuv420ImageGetV(&image)[y * ZelYuv420ImageGetVPitch(&image) + x] = (ZelUint8)(140 - y % 30);
            }
        // Appends the picture as Y, U, V with the row padding dropped. That is the layout of
        // ffmpeg's raw yuv420p output, so source and decoded bytes line up by index.
        if (source != nullptr)
        {
            for (ZelUint32 y = 0; y < h; y++)
                source->insert(source->end(), ZelYuv420ImageGetY(&image) + y * ZelYuv420ImageGetYPitch(&image),
                               ZelYuv420ImageGetY(&image) + y * ZelYuv420ImageGetYPitch(&image) + w);
            for (ZelUint32 y = 0; y < h / 2; y++)
                source->insert(source->end(), ZelYuv420ImageGetU(&image) + y * ZelYuv420ImageGetUPitch(&image),
                               ZelYuv420ImageGetU(&image) + y * ZelYuv420ImageGetUPitch(&image) + w / 2);
            for (ZelUint32 y = 0; y < h / 2; y++)
                source->insert(source->end(), ZelYuv420ImageGetV(&image) + y * ZelYuv420ImageGetVPitch(&image),
                               ZelYuv420ImageGetV(&image) + y * ZelYuv420ImageGetVPitch(&image) + w / 2);
        }
        ZelVideoFrame frame;
        // Frames are spaced 33,333,333 ns apart, about 30 fps; n = 3 gives 1,099,999,999. Callers
        // pass a rising n so that time moves forward along with the picture.
        ZelTime sample = 1000000000ll + n * 33333333ll;
        ZelVideoFrameConstruct(&frame, &image, 1, 1, sample, 1700000000000000000ll + sample, ZelAllocatorGetDefault());
        bool ok = ZelH264SvcEncoderPlugInGetOps()->sendFrame(head_, &frame.sample);
        // The frame was constructed over image, so it is destructed before the image is.
        ZelVideoFrameDestruct(&frame);
        ZelYuv420ImageDestruct(&image);
        return ok;
    }
    // Swapping under the lock hands over what has been collected and leaves stream_ empty, so a
    // later call returns just the packets sent since.
    Bytes TakeStream()
    {
        std::lock_guard<std::mutex> lock(sentMutex_);
        Bytes out;
        out.swap(stream_);
        return out;
    }

    ZelCodecInstanceHead *head_ = nullptr;

private:
    // The encoder's output callback. It is static to fit the ops table and finds its fixture
    // through the owner pointer set in SetUp.
    static ZelUint32 Record(ZelCodecInstanceHead *h, const ZelMediaPayload *payload, const ZelClientFramePacketInfo *,
                            void *, ZelBool)
    {
        AppCapturerSvcEncoderTest *self = (AppCapturerSvcEncoderTest *)h->owner;
        const ZelMediaPayloadDescription *d = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
        std::lock_guard<std::mutex> lock(self->sentMutex_);
        // Puts an Annex B start code before each payload, treating it as one NAL unit. The joined
        // bytes then form a stream that ffmpeg can open as a plain .264 file.
        self->stream_.insert(self->stream_.end(), {0, 0, 0, 1});
        self->stream_.insert(self->stream_.end(), d->data.data, d->data.data + d->data.length);
        // Reports the payload's own length, without the four start code bytes added above.
        return d->data.length;
    }
    ZelSource source_;
    ZelMedia media_;
    ZelCodecOwnerOps ownerOps_;
    // Guards stream_, which Record appends to and TakeStream empties.
    std::mutex sentMutex_;
    Bytes stream_;
};

}  // namespace

TEST_F(AppCapturerSvcEncoderTest, ThreadCountFollowsTheCropAndTheCap)
{
    const struct
    {
        // The expected count is the smaller of the cap and what the size calls for: 1280x720 gets
        // 3 under a cap of 8 but 2 under a cap of 2, and 320x180 gets 1 even with 8 allowed.
        ZelUint32 maxThreads, width, height, threads;
    } cases[] = {
        {8, 1280, 720, 3}, {8, 640, 360, 2}, {8, 320, 180, 1}, {2, 1280, 720, 2}, {1, 640, 360, 1},
    };
    // All cases reuse the same encoder, so the expected 3, 2, 1, 2, 1 also shows that a new
    // configuration replaces the old count in both directions.
    for (const auto &t : cases)
    {
        SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " cap " +
                     std::to_string(t.maxThreads));
        c_.maxEncodeThreads = t.maxThreads;
        Start(t.width, t.height, 30);
        EXPECT_EQ(t.threads, Cfg().maxNumThreads);
        // These read c_.externalVideo, so they have to run before the video is stopped at the end
        // of the pass.
        EXPECT_EQ(head_, c_.externalVideo->encoder);
        EXPECT_EQ(30u, c_.externalVideo->encoderFps);
        EXPECT_EQ(30u, plugIn()->encoder.frameRate.load());
        ZelAppCapturerStopExternalVideo(&c_);
    }
    // A share's encoder runs on two threads.
    c_.maxEncodeThreads = 8;
    // Start passes 0 and the pixel count in these places. Here the pixel count is 0 and the cap is
    // 8, so the two threads come from neither the picture size nor the cap.
    ConfigureVideoEncoder(&c_, head_, 2, 0);
    EXPECT_EQ(2u, Cfg().maxNumThreads);
}

TEST_F(AppCapturerSvcEncoderTest, OperatingModeAndFrameRatePreference)
{
    // A one-layer mode is taken as configured, with the preference.
    c_.paceOperatingMode = ZelH264OperatingMode{ZEL_H264_LEVEL_HIGH, ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW};
    ZelAppCapturerSetFrameRatePreference(&c_, 1);
    c_.maxEncodeThreads = 8;
    Start(640, 360, 30);
    ZelH264EncCfg cfg = Cfg();
    EXPECT_EQ(ZEL_H264_LEVEL_HIGH, cfg.operatingMode.complexity);
    EXPECT_EQ(ZEL_H264_LEVEL_LOW, cfg.operatingMode.rate);
    EXPECT_EQ(ZEL_H264_LEVEL_LOW, cfg.operatingMode.scalability);
    EXPECT_EQ(1u, cfg.gd.frameRatePreferenceHigh);
    // The three levels are logged in the order complexity, rate, scalability. The 2 threads are
    // what 640x360 gets under a cap of 8.
    EXPECT_TRUE(Logged("Using 2 encode threads for video source. PACE is enabled, PACE operating mode = High, Low, "
                       "Low, Min Pixel Rate Threshold is low, GD frame rate preference is high, Downsampling is "
                       "enabled, Low Rate HD = 0"));
    ZelAppCapturerStopExternalVideo(&c_);

    // The default mode codes two spatial layers, which the encoder takes.
    ZelH264OperatingModeConstructDefault(&c_.paceOperatingMode);
    // Set back to 0 before the restart, so the last check shows the encoder dropping the high
    // preference it held from the first half.
    ZelAppCapturerSetFrameRatePreference(&c_, 0);
    Start(640, 360, 30);
    cfg = Cfg();
    EXPECT_FALSE(Logged("Encoder refused the operating mode Medium, Medium, Medium"));
    EXPECT_EQ(ZEL_H264_LEVEL_MED, cfg.operatingMode.complexity);
    EXPECT_EQ(ZEL_H264_LEVEL_MED, cfg.operatingMode.scalability);
    EXPECT_EQ(0u, cfg.gd.frameRatePreferenceHigh);
}

TEST_F(AppCapturerSvcEncoderTest, PaceOperatingModeAndBaseLayerParts)
{
    // An encoder has to be attached before OnPaceInfo, since the checks below look for PACE's
    // values in that encoder.
    Start(640, 360, 30);
    const struct
    {
        // The expected kbps is the larger of limitSetting and baseRate in thousands: 200000
        // against 150000 gives 200, and 100000 against 349499 gives 349. A baseRate of 0 still
        // leaves 200 in place but switches the limit off.
        ZelUint32 rate, scalability, limitSetting, baseRate, kbps;
        ZelUint8 on;
    } cases[] = {
        {ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW, 200000, 150000, 200, 1},
        {ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_LOW, 100000, 349499, 349, 1},
        {ZEL_H264_LEVEL_HIGH, ZEL_H264_LEVEL_LOW, 200000, 0, 200, 0},
    };
    for (const auto &t : cases)
    {
        // Counted before both calls below, so the later check proves that setting the limit and
        // delivering the PACE report raise exactly one event between them.
        size_t events = Events().size();
        ZelAppCapturerSetEncoderBaseBaseLayerBwLimit(&c_, t.limitSetting);
        ZelAppPaceInfo info = {};
        info.operatingModePresent = 1;
        // Complexity is sent as Low so that the High read back cannot have come from this report.
        info.operatingMode = ZelH264OperatingMode{ZEL_H264_LEVEL_LOW, t.rate, t.scalability};
        info.baseLayerPresent = 1;
        info.baseLayerBitRate = t.baseRate;
        OnPaceInfo(&c_, &info);
        ZelH264EncCfg cfg = Cfg();
        // Complexity is always High, whatever PACE sends.
        EXPECT_EQ(ZEL_H264_LEVEL_HIGH, cfg.operatingMode.complexity);
        EXPECT_EQ(t.rate, cfg.operatingMode.rate);
        EXPECT_EQ(t.scalability, cfg.operatingMode.scalability);
        ZelH264EncSLyrCfg base = Base();
        EXPECT_EQ(t.kbps, base.qLyr[0].rc.bitrateLimit);
        EXPECT_EQ(t.on, base.qLyr[0].rc.bitrateLimitOn);
        ASSERT_EQ(events + 1, Events().size());
        EXPECT_EQ(1u, Events().back().event);
    }
}

// What the capturer configured encodes into a stream ffmpeg decodes to the
// encoder's own pictures; every frame's report reaches encoderInfo until
// the capturer stops watching.
TEST_F(AppCapturerSvcEncoderTest, ConfiguredEncoderEncodesWhatFfmpegDecodes)
{
    // Both sides are multiples of 16, giving 20 by 12 whole macroblocks, so the coded picture
    // needs no cropping.
    const ZelUint32 w = 320, h = 192;
    c_.paceOperatingMode = ZelH264OperatingMode{ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_LOW, ZEL_H264_LEVEL_LOW};
    Start(w, h, 30);
    ASSERT_EQ(1u, Cfg().maxNumThreads);
    // Watching starts before the first frame, because the reports checked after the loop arrive as
    // frames are encoded.
    ZelAppCapturerWatchEncoder(&c_, head_, ZEL_TRUE);
    Bytes recon, source;
    for (int n = 0; n < 6; n++)
    {
        ASSERT_TRUE(Encode(w, h, n, &source));
        // Copied after each frame, since the encoder is asked for its current picture and the next
        // Encode moves on from it. Rows are taken pitch by pitch to leave out padding.
        const ZelH264Picture *picture = ZelH264EncoderGetReconstruction(&plugIn()->encoder);
        ASSERT_NE(nullptr, picture);
        for (ZelUint32 y = 0; y < h; y++)
            recon.insert(recon.end(), picture->y + y * picture->lumaPitch, picture->y + y * picture->lumaPitch + w);
        for (ZelUint8 *plane : {picture->u, picture->v})
            for (ZelUint32 y = 0; y < h / 2; y++)
                recon.insert(recon.end(), plane + y * picture->chromaPitch, plane + y * picture->chromaPitch + w / 2);
    }
    // This getter reads encoderInfo[4], the slot overwritten by hand at the end of the test.
    EXPECT_EQ(1u, ZelAppCapturerGetEncoderLimitValue(&c_));  // one spatial layer
    EXPECT_EQ(ZelH264EncoderGetTemporalMode(&plugIn()->encoder), c_.encoderInfo[3]);

    zelh264test::TempDir dir;
    zelh264test::WriteFile(dir.File("s.264"), TakeStream());
    std::string out;
    ASSERT_EQ(0, zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + dir.File("s.264") +
                                             "' -f rawvideo -pix_fmt yuv420p '" + dir.File("s.yuv") + "'",
                                         &out))
        << out;
    Bytes decoded = zelh264test::ReadFile(dir.File("s.yuv"));
    // Equal sizes mean that all six pictures came out: 6 x 320 x 192 x 3 / 2 = 552,960 bytes. The
    // check is fatal because the loops below index both buffers by that size.
    ASSERT_EQ(recon.size(), decoded.size());
    // Reference pictures are the encoder's own pictures exactly; the
    // encoder leaves its non-reference pictures unfiltered, so every
    // picture is held to the source instead.
    const size_t frameBytes = w * h * 3 / 2;
    for (size_t f = 0; f < 6; f++)
    {
        SCOPED_TRACE("frame " + std::to_string(f));
        double squared = 0;
        for (size_t i = 0; i < frameBytes; i++)
        {
            double d = (double)decoded[f * frameBytes + i] - source[f * frameBytes + i];
            squared += d * d;
        }
        // PSNR over Y, U and V together, with 255 as the peak. The 22 dB floor corresponds to a
        // mean squared error of about 410. The fallback to 1 avoids dividing by zero when the
        // pictures are identical.
        double psnr = 10 * log10(255.0 * 255.0 * frameBytes / (squared > 0 ? squared : 1));
        EXPECT_GT(psnr, 22.0);  // about 25 dB at this rate; a misread picture is far below
        if (f % 2 == 0) {  // temporal mode 2: the even pictures are the references
            EXPECT_TRUE(std::equal(recon.begin() + f * frameBytes, recon.begin() + (f + 1) * frameBytes,
                                   decoded.begin() + f * frameBytes));
        }
    }

    // Stopped watching, a frame leaves encoderInfo alone.
    ZelAppCapturerWatchEncoder(&c_, head_, ZEL_FALSE);
    // A marker that differs from the 1 reported earlier, so a report that still got through would
    // overwrite it and be noticed.
    c_.encoderInfo[4] = 77;
    ASSERT_TRUE(Encode(w, h, 6));
    EXPECT_EQ(77u, ZelAppCapturerGetEncoderLimitValue(&c_));
}

// The camera encoder's PACE: enabled with the capturer's threshold, the
// maximum input the crop at encodeFps, and the capturer as the listener, whose
// recommendation becomes the capturer's downsampling.
TEST_F(AppCapturerSvcEncoderTest, PaceIsSetUpAndItsRecommendationDownsamples)
{
    ZelAppCapturerSetMinPixelRateThreshold(&c_, 2);
    Start(1280, 720, 30);
    ZelPace *pace = &plugIn()->pace;
    EXPECT_TRUE(pace->enabled);
    EXPECT_EQ(2u, pace->requestedThreshLevel);
    EXPECT_EQ(1280u, pace->maxWidth);
    EXPECT_EQ(720u, pace->maxHeight);
    EXPECT_EQ(30u, pace->maxFrameRate);
    ASSERT_NE(nullptr, pace->listener);
    EXPECT_EQ((void *)&c_, pace->listenerData);

    // PACE asks for 540 lines from 720: three quarters per side.
    ZelPaceInfo info = {};
    info.resolutionChange = 1;
    info.width = 960;
    info.height = 540;
    info.previousWidth = 1280;
    info.previousHeight = 720;
    info.operatingMode = ZelH264OperatingMode{ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_MED, ZEL_H264_LEVEL_LOW};
    // Calls the registered listener directly with its registered data, so the test exercises the
    // capturer's handling without waiting for PACE to reach a decision.
    pace->listener(pace->listenerData, &info);
    // 960/1280 and 540/720 both reduce to 3/4, the ratio the capturer is expected to store.
    EXPECT_EQ(3u, c_.bandwidth.numerator);
    EXPECT_EQ(4u, c_.bandwidth.denominator);
    EXPECT_EQ(ZEL_APP_CAPTURER_PACE_UPLINK_BW, ZelAppCapturerGetPaceFlags(&c_));
    EXPECT_TRUE(Logged("Reducing encode resolution to 960x540 due to bandwidth limits. AVG Send BW = 250000 BPS"));

    // A CPU action updates the encoder's maximum input to the applied size.
    ASSERT_TRUE(ZelAppCapturerSetCpuChangeEncodeRecommendation(&c_, 1));
    // The size is still the 3/4 reduction of 1280x720 from the recommendation above, while the CPU
    // action has brought the rate from 30 down to 15.
    EXPECT_EQ(960u, pace->maxWidth);
    EXPECT_EQ(540u, pace->maxHeight);
    EXPECT_EQ(15u, pace->maxFrameRate);

    // Without downsampling or at 15 fps PACE keeps one frame-rate point;
    // stopping the watch ends the reports.
    ZelAppCapturerStopExternalVideo(&c_);
    // Both settings are changed while the video is stopped, so the Start that follows configures
    // the encoder with them.
    ZelAppCapturerSetDownsampling(&c_, ZEL_FALSE);
    c_.paceDisabled = 1;
    Start(1280, 720, 15);
    EXPECT_FALSE(pace->enabled);
    EXPECT_TRUE(pace->singleResolutionMode);
    EXPECT_EQ(1u, pace->numFrameRatePoints);
    ZelAppCapturerWatchEncoder(&c_, head_, ZEL_FALSE);
    EXPECT_EQ(nullptr, pace->listener);
}
