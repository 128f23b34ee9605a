// The camera mode choice, the video frame path and the send bit rates.
#include <gtest/gtest.h>

#include <libyuv.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../video/tests/ZelTemporalFilterReference.h"
#include "ZelAppCapturerTestSupport.h"
#include "media/CameraService.h"

namespace {

struct Mode
{
    const char *format;
    ZelUint32 width, height, fps;
};

// Owns the capability vector, so the pointer from get() is good only as long as the Caps object
// lives. Configure keeps it on the stack for the length of one call.
class Caps
{
public:
    explicit Caps(const std::vector<Mode> &modes)
    {
        ZelVector_ZelVideoCapabilityConstructDefault(&v_, ZelAllocatorGetDefault());
        for (const Mode &m : modes)
        {
            ZelMediaFormat f;
            ZelMediaFormatConstructFromString(&f, m.format);
            ZelVideoCapability cap;
            // The capability takes a frame interval in nanoseconds, not a rate. The division
            // rounds down, so 30 FPS becomes 33333333 and 60 becomes 16666666, and a mode with fps
            // 0 would divide by zero.
            ZelVideoCapabilityConstruct(&cap, &f, m.width, m.height, 1000000000 / m.fps);
            ZelVector_ZelVideoCapabilityPushBack(&v_, &cap);
            ZelMediaFormatDestruct(&f);
        }
    }
    ~Caps() { ZelVector_ZelVideoCapabilityDestruct(&v_); }
    const ZelVector_ZelVideoCapability *get() const { return &v_; }

private:
    ZelVector_ZelVideoCapability v_;
};

// Reads exactly the first four characters, so the text must have at least four.
ZelUint32 Code(const char *text)
{
    return ZEL_FOURCC(text[0], text[1], text[2], text[3]);
}

struct Picture
{
    int w = 0, h = 0;
    std::vector<ZelUint8> y, u, v;
};

// Copies the planes row by row and leaves out the padding between width and pitch, so that two
// pictures can be compared as plain vectors. Chroma is taken as half the width and height, which
// assumes even sizes: 320x180 gives 57600 luma samples and 14400 in each chroma plane.
Picture Read(const ZelYuv420Image *image)
{
    Picture p;
    p.w = (int)ZelYuv420ImageGetWidth(image), p.h = (int)ZelYuv420ImageGetHeight(image);
    for (int r = 0; r < p.h; r++)
        p.y.insert(p.y.end(), ZelYuv420ImageGetY(image) + r * ZelYuv420ImageGetYPitch(image),
                   ZelYuv420ImageGetY(image) + r * ZelYuv420ImageGetYPitch(image) + p.w);
    for (int r = 0; r < p.h / 2; r++)
    {
        p.u.insert(p.u.end(), ZelYuv420ImageGetU(image) + r * ZelYuv420ImageGetUPitch(image),
                   ZelYuv420ImageGetU(image) + r * ZelYuv420ImageGetUPitch(image) + p.w / 2);
        p.v.insert(p.v.end(), ZelYuv420ImageGetV(image) + r * ZelYuv420ImageGetVPitch(image),
                   ZelYuv420ImageGetV(image) + r * ZelYuv420ImageGetVPitch(image) + p.w / 2);
    }
    return p;
}

// Returns the largest difference between samples at the same position. Vectors of different length
// give 256, more than two bytes can ever differ by, so a size mismatch fails every tolerance used
// here.
int Worst(const std::vector<ZelUint8> &a, const std::vector<ZelUint8> &b)
{
    if (a.size() != b.size())
        return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); i++)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

class AppCapturerVideoTest : public AppCapturerTest
{
protected:
    void TearDown() override
    {
        // The record was created over c_, so it goes before the base class destructs the capturer.
        // Tests that never call Configure get here with a null record_.
        ZelAppCapturerCameraFree(record_);
        AppCapturerTest::TearDown();
    }
    // A camera record configured with one mode.
    void Configure(const std::vector<Mode> &modes, ZelBool strict = ZEL_FALSE)
    {
        // Drops the record of an earlier call, so a test can configure many times and each time
        // starts from a new record with no picture and no counted frames.
        ZelAppCapturerCameraFree(record_);
        record_ = ZelAppCapturerCameraCreate(&c_, "Cam");
        ASSERT_NE(nullptr, record_);
        Caps caps(modes);
        // The result is stored, not asserted, because some cases expect the camera to be refused.
        configured_ = ConfigureCamera(record_, caps.get(), &c_, strict);
    }
    // Feeds one frame straight into the capturer's sample handler, with no camera running. A
    // negative height means the rows are stored bottom-up. The frame is destructed before
    // returning, so what a test reads afterwards is the picture the record kept.
    void Send(const char *format, const std::vector<ZelUint8> &data, ZelInt32 width, ZelInt32 height)
    {
        ZelMediaFormat f;
        ZelMediaFormatConstruct(&f, Code(format));
        ZelVideoFrame frame;
        ASSERT_NE(nullptr, ZelVideoFrameConstructFromBuffer(&frame, data.data(), (ZelUint32)data.size(), &f, width,
                                                            height, 1, 1, 0, 0, ZelAllocatorGetDefault()));
        ProcessVideoSample(nullptr, &frame, record_);
        ZelVideoFrameDestruct(&frame);
        ZelMediaFormatDestruct(&f);
    }

    ZelAppCapturerCamera *record_ = nullptr;
    ZelBool configured_ = ZEL_FALSE;
};

}  // namespace

// Each row offers a camera's modes under a budget and checks the chosen capture size, crop and
// rates. One 640x360 picture at 30 FPS costs 6912000 pixels a second, so a budget of 82944000 logs
// as 12.00 and 20000000 as 2.89. At 1280x720 the smaller budget allows 20000000 / 921600 = 21 FPS,
// so a 30 FPS mode is cut to 15, or refused when the rate is strict.
TEST_F(AppCapturerVideoTest, ModeChoice)
{
    const struct
    {
        const char *name;
        std::vector<Mode> modes;
        // A mode below minFrameRate is not removed but scored with class -1, so it can only win
        // when nothing better is offered. That is why 320x180 at 30 beats 1280x720 at 15 when the
        // minimum is 30.
        ZelUint32 budget, minFrameRate;
        ZelBool strict;
        bool chosen;
        ZelUint32 width, height, targetFps, cropWidth, cropHeight, encodeFps;
        // Lines that must be in the log, in whatever order; others are ignored. In the scores, a
        // 30 FPS mode has class 4 with pixels ahead of rate, and a 15 FPS mode has class 3 with
        // rate ahead of pixels. The last figure is the share of the picture left after the crop:
        // 640x360 out of 640x480 is 75.
        std::vector<std::string> lines;
    } cases[] = {
        {"4:3 crops to 16:9",
         {{"YUY2", 640, 480, 30}},
         82944000, 0, ZEL_FALSE, true, 640, 480, 30, 640, 360, 30,
         {"Camera detected: Cam", "CPU encoding limit = 12.00 VGA@30 (82944000 pixels/sec)",
          "Camera option: YUY2, 640x480 at 30 FPS --> Crop to 640x360.", "Score = {1, 4, 230400, 30, 1, 75}",
          "Optimal configuration for Cam: YUY2. Capture 640x480 at 30 FPS. Encode 640x360 at 30 FPS."}},
        {"reduced by the processor",
         {{"YUY2", 1280, 720, 30}},
         20000000, 0, ZEL_FALSE, true, 1280, 720, 15, 1280, 720, 15,
         {"CPU encoding limit = 2.89 VGA@30 (20000000 pixels/sec)",
          "Camera option: YUY2, 1280x720 at 30 FPS --> Crop to 1280x720. Reduce to 15 FPS (due to CPU with max encode "
          "of 21 FPS).",
          "Score = {1, 3, 15, 921600, 1, 100}"}},
        {"strict rate skips it", {{"YUY2", 1280, 720, 30}}, 20000000, 0, ZEL_TRUE, false, 0, 0, 0, 0, 0, 0,
         {"Cam not supported"}},
        {"more pixels first in class 4",
         {{"YUY2", 1280, 720, 30}, {"YUY2", 1920, 1080, 30}, {"MJPG", 1920, 1080, 30}, {"I420", 1280, 720, 30}},
         82944000, 0, ZEL_FALSE, true, 1920, 1080, 30, 1920, 1080, 30,
         {"Camera option: MJPG. Format not supported."}},
        {"30 fps beats 15 fps", {{"I420", 640, 360, 15}, {"I420", 640, 360, 30}}, 82944000, 0, ZEL_FALSE, true, 640,
         360, 30, 640, 360, 30, {"Score = {1, 3, 15, 230400, 2, 100}", "Score = {1, 4, 230400, 30, 2, 100}"}},
        {"minimum rate puts 15 fps last",
         {{"YUY2", 1280, 720, 15}, {"YUY2", 320, 180, 30}},
         82944000, 30, ZEL_FALSE, true, 320, 180, 30, 320, 180, 30, {"Score = {1, -1, 15, 921600, 1, 100}"}},
        {"I420 ranks above other formats", {{"YUY2", 640, 360, 30}, {"I420", 640, 360, 30}}, 82944000, 0, ZEL_FALSE,
         true, 640, 360, 30, 640, 360, 30, {}},
        {"unknown format and zero rate",
         {{"H264", 640, 480, 30}},
         82944000, 0, ZEL_FALSE, false, 0, 0, 0, 0, 0, 0,
         {"Camera option: H264. Format not supported.", "Cam not supported"}},
    };
    for (const auto &t : cases)
    {
        SCOPED_TRACE(t.name);
        // The rows share one camera name and many identical log lines, so without this a line from
        // an earlier row could pass for this one.
        ClearLog();
        // Both limits are read while the mode is chosen, so they have to be set before Configure.
        c_.maxEncodePixelRate = t.budget;
        c_.minFrameRate = t.minFrameRate;
        Configure(t.modes, t.strict);
        EXPECT_EQ(t.chosen, configured_ != ZEL_FALSE);
        // For a refused camera only the result and the log count; the zeros in such a row are
        // never compared.
        if (t.chosen)
        {
            EXPECT_EQ(t.width, record_->captureWidth);
            EXPECT_EQ(t.height, record_->captureHeight);
            EXPECT_EQ(t.targetFps, record_->targetFps);
            EXPECT_EQ(t.cropWidth, record_->cropWidth);
            EXPECT_EQ(t.cropHeight, record_->cropHeight);
            EXPECT_EQ(t.encodeFps, record_->encodeFps);
        }
        for (const std::string &line : t.lines)
            EXPECT_TRUE(Logged(line)) << line;
    }
    // With the decoder set, MJPG is the preferred format and ranks 0.
    ClearLog();
    c_.maxEncodePixelRate = 82944000;
    c_.minFrameRate = 0;
    // This decoder fails on every picture, which is enough here: choosing a mode depends on a
    // decoder being set, and no frame is sent.
    ZelAppCapturerSetMjpegDecoder(&c_, [](ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32, ZelUint8 *, ZelInt32,
                                          const ZelUint8 *, ZelUint32, ZelInt32, ZelInt32) -> ZelBool {
        return ZEL_FALSE;
    });
    Configure({{"MJPG", 1280, 720, 30}});
    EXPECT_TRUE(configured_);
    EXPECT_TRUE(Logged("Score = {1, 4, 921600, 30, 0, 100}"));
}

TEST_F(AppCapturerVideoTest, FrameIntervals)
{
    const struct
    {
        ZelUint32 height, fps;
        // Expected nanoseconds per frame. The rows for 720 at 30 and 480 at 60 are plain
        // 1000000000 / fps rounded down, the others are not: 59 FPS would divide to 16949152 but
        // gives 16683300. For 1080 at 60 the mode needs 124416000 pixels a second, over the
        // 82944000 budget, and the interval is about that of 30 FPS.
        ZelTime interval;
    } cases[] = {{1080, 60, 33366700}, {720, 60, 16666600}, {720, 59, 16683300}, {720, 30, 33333333},
                 {480, 60, 16666666}};
    for (const auto &t : cases)
    {
        // The width follows from 16:9 in whole numbers: 1080 gives 1920 and 720 gives 1280, while
        // 480 gives 853 because the division rounds down.
        Configure({{"YUY2", t.height * 16 / 9, t.height, t.fps}});
        ASSERT_TRUE(configured_);
        EXPECT_EQ(t.interval, ZelAppCapturerGetFrameInterval(record_)) << t.height << "@" << t.fps;
    }
}

TEST_F(AppCapturerVideoTest, FramesEqualLibyuvWithTheSameCrop)
{
    // libyuv names 32-bit pixels by their word: its ARGB is the engine's
    // BGRA and its BGRA the engine's ARGB.
    const struct
    {
        const char *format;
        ZelUint32 libyuvFourcc;
        int bytesPerPixel;  // 0: I420
        // Largest allowed difference per sample. The RGB formats go through a colour conversion
        // and may be one level off; YUY2, UYVY and I420 already hold luma and chroma and must
        // match exactly.
        int tolerance;
    } cases[] = {
        {"YUY2", libyuv::FOURCC_YUY2, 2, 0}, {"UYVY", libyuv::FOURCC_UYVY, 2, 0},
        {"BGRA", libyuv::FOURCC_ARGB, 4, 1}, {"ARGB", libyuv::FOURCC_BGRA, 4, 1},
        {"24BG", libyuv::FOURCC_24BG, 3, 1}, {"I420", libyuv::FOURCC_I420, 0, 0},
    };
    const int W = 640, H = 480, cw = 640, ch = 360;
    // The fixed seed gives the same bytes on every run. Random samples also make a crop that is
    // off by a row or a column show up as large differences, which a flat picture would hide.
    std::mt19937 rng(11);
    for (const auto &t : cases)
        for (int sign : {1, -1})
        {
            SCOPED_TRACE(std::string(t.format) + (sign < 0 ? " bottom-up" : ""));
            Configure({{t.format, (ZelUint32)W, (ZelUint32)H, 30}});
            ASSERT_TRUE(configured_);
            // Packed formats need width times height times bytes per pixel, so YUY2 takes 614400
            // bytes here; I420 takes one and a half bytes per pixel, 460800.
            size_t size = t.bytesPerPixel ? (size_t)W * H * t.bytesPerPixel : (size_t)W * H * 3 / 2;
            std::vector<ZelUint8> data(size);
            for (auto &b : data)
                b = (ZelUint8)rng();
            Send(t.format, data, W, sign * H);
            ASSERT_TRUE(record_->hasPicture);
            Picture ours = Read(&record_->picture);
            Picture theirs;
            theirs.w = cw, theirs.h = ch;
            theirs.y.resize(cw * ch), theirs.u.resize(cw * ch / 4), theirs.v.resize(cw * ch / 4);
            // libyuv converts the same bytes with a centred crop: it skips (480 - 360) / 2 = 60
            // rows at the top and none at the left. The negative source height tells libyuv, as it
            // tells the engine, that the rows are bottom-up.
            ASSERT_EQ(0, libyuv::ConvertToI420(data.data(), data.size(), theirs.y.data(), cw, theirs.u.data(), cw / 2,
                                               theirs.v.data(), cw / 2, 0, (H - ch) / 2, W, sign * H, cw, ch,
                                               libyuv::kRotate0, t.libyuvFourcc));
            EXPECT_EQ(cw, ours.w);
            EXPECT_EQ(ch, ours.h);
            EXPECT_LE(Worst(ours.y, theirs.y), t.tolerance);
            EXPECT_LE(Worst(ours.u, theirs.u), t.tolerance);
            EXPECT_LE(Worst(ours.v, theirs.v), t.tolerance);
        }
}

TEST_F(AppCapturerVideoTest, UserRatioHalvesTheEncodedPicture)
{
    Configure({{"I420", 1280, 720, 30}});
    ASSERT_TRUE(configured_);
    // One to two halves each side, so 1280x720 is kept as 640x360. The ratio is set after
    // Configure, which shows that it also reaches a camera already configured.
    ZelAppCapturerSetUserDownsampling(&c_, 1, 2);
    EXPECT_EQ(ZEL_APP_CAPTURER_PACE_USER_DOWNSAMPLING, ZelAppCapturerGetPaceFlags(&c_));
    std::vector<ZelUint8> data(1280 * 720 * 3 / 2, 90);
    Send("I420", data, 1280, 720);
    ASSERT_TRUE(record_->hasPicture);
    EXPECT_EQ(640u, ZelYuv420ImageGetWidth(&record_->picture));
    EXPECT_EQ(360u, ZelYuv420ImageGetHeight(&record_->picture));
    ZelUint32 w, h;
    // The reported size has to agree with the picture the frame path really kept.
    ZelAppCapturerGetEncodedSize(&c_, record_, &w, &h);
    EXPECT_EQ(640u, w);
    EXPECT_EQ(360u, h);
    ZelAppCapturerSetUserDownsampling(&c_, 1, 1);
    // A ratio of one to one counts as no downsampling and clears the pace flag again.
    EXPECT_EQ(0u, ZelAppCapturerGetPaceFlags(&c_));
    // The first argument is the ratio's lower term, as the log line shows. A zero there cannot
    // divide, so the dimension comes back unchanged and a line is logged.
    EXPECT_EQ(1280u, GetCroppedDimention(0, 1, 1280));
    EXPECT_TRUE(Logged("Invalid paramaters used to crop video: up = 1 & down = 0"));
}

namespace {

// The application's decoder over the camera stand-in's JPEG codec.
ZelBool DecodeWithCameraCodec(ZelUint8 *y, ZelInt32 yStride, ZelUint8 *u, ZelInt32 uStride, ZelUint8 *v,
                              ZelInt32 vStride, const ZelUint8 *data, ZelUint32 size, ZelInt32 width, ZelInt32 height)
{
    std::vector<uint8_t> bgra;
    // A failure here makes the whole decoder return false, and the capturer then drops the frame.
    if (!media::DecodeJpegToBottomUpBgra(data, size, width, height, &bgra))
        return ZEL_FALSE;
    ZelYuv420Image image;
    // The codec delivers the rows bottom-up; the negative height makes the converter turn the
    // picture upright. The test below builds its reference with the same converter, so the two can
    // be compared without tolerance.
    if (ZelYuv420ImageConstructFromBGRA(&image, bgra.data(), 4 * width, width, -height, ZelAllocatorGetDefault(),
                                        ZelAllocatorGetDefault()) == nullptr)
        return ZEL_FALSE;
    // Copied row by row because the caller's strides and the image's pitches may each be larger
    // than the row itself.
    for (int r = 0; r < height; r++)
        memcpy(y + r * yStride, ZelYuv420ImageGetY(&image) + r * ZelYuv420ImageGetYPitch(&image), width);
    for (int r = 0; r < height / 2; r++)
    {
        memcpy(u + r * uStride, ZelYuv420ImageGetU(&image) + r * ZelYuv420ImageGetUPitch(&image), width / 2);
        memcpy(v + r * vStride, ZelYuv420ImageGetV(&image) + r * ZelYuv420ImageGetVPitch(&image), width / 2);
    }
    ZelYuv420ImageDestruct(&image);
    return ZEL_TRUE;
}

// djpeg's picture of a JPEG as packed RGB rows.
std::vector<ZelUint8> Djpeg(const std::vector<uint8_t> &jpeg, int *width, int *height)
{
    // mkstemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/capturerjpegXXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ((ssize_t)jpeg.size(), write(fd, jpeg.data(), jpeg.size()));
    close(fd);
    std::string command = std::string(QUORVEL_DJPEG) + " -pnm " + name;
    FILE *p = popen(command.c_str(), "r");
    std::vector<ZelUint8> rgb;
    int maxValue = 0;
    // A PNM colour picture starts with P6, the width, the height and the largest sample value. If
    // the command or its header fails, the returned vector stays empty.
    if (p != nullptr && fscanf(p, "P6 %d %d %d", width, height, &maxValue) == 3)
    {
        // Exactly one whitespace byte separates the header from the samples. Left unread, it would
        // shift every colour value by one byte.
        fgetc(p);
        rgb.resize((size_t)*width * *height * 3);
        EXPECT_EQ(rgb.size(), fread(rgb.data(), 1, rgb.size(), p));
    }
    if (p != nullptr)
        pclose(p);
    // djpeg opens the file by name, so it is removed only after pclose has waited for the command
    // to end.
    unlink(name);
    return rgb;
}

}  // namespace

TEST_F(AppCapturerVideoTest, MjpegFramesDecodeToDjpegsPicture)
{
    const int W = 640, H = 480;
    std::vector<uint8_t> rgb((size_t)W * H * 3);
    for (int r = 0; r < H; r++)
        for (int x = 0; x < W; x++)
        {
            // Red rises with the column from 0 to 213, green with the row from 0 to 239, and blue
            // runs along the diagonal and wraps at 256. Mirrored, shifted or swapped channels
            // therefore change the picture.
            uint8_t *px = &rgb[((size_t)r * W + x) * 3];
            px[0] = (uint8_t)(x / 3), px[1] = (uint8_t)(r / 2), px[2] = (uint8_t)((x + r) % 256);
        }
    std::vector<uint8_t> jpeg = media::EncodeJpeg(rgb.data(), W, H);
    ASSERT_FALSE(jpeg.empty());
    std::vector<ZelUint8> data(jpeg.begin(), jpeg.end());

    // Without a decoder the frame is dropped and the counter stays.
    Configure({{"MJPG", W, H, 30}, {"YUY2", 320, 240, 30}});
    ASSERT_TRUE(configured_);
    EXPECT_EQ(320u, record_->captureWidth);  // MJPG is not accepted without a decoder
    // Configure has settled on YUY2, so the record is switched to MJPG by hand, with the crop that
    // 640x480 would get. That brings the frame as far as the decoding step with no decoder set.
    record_->format = Code("MJPG");
    record_->cropWidth = 640, record_->cropHeight = 360;
    Send("MJPG", data, W, H);
    EXPECT_FALSE(record_->hasPicture);
    EXPECT_EQ(0u, record_->frameCounter);

    ZelAppCapturerSetMjpegDecoder(&c_, DecodeWithCameraCodec);
    // The same two modes as before; the decoder alone turns the choice from YUY2 to MJPG.
    Configure({{"MJPG", W, H, 30}, {"YUY2", 320, 240, 30}});
    ASSERT_TRUE(configured_);
    EXPECT_EQ(Code("MJPG"), record_->format);
    Send("MJPG", data, W, H);
    ASSERT_TRUE(record_->hasPicture);
    EXPECT_EQ(1u, record_->frameCounter);
    Picture ours = Read(&record_->picture);

    int dw = 0, dh = 0;
    std::vector<ZelUint8> reference = Djpeg(jpeg, &dw, &dh);
    ASSERT_EQ(W, dw);
    ASSERT_EQ(H, dh);
    // djpeg's RGB turned into the BGRA rows the decoder converts.
    std::vector<ZelUint8> bgra((size_t)W * H * 4);
    for (size_t i = 0; i < (size_t)W * H; i++)
    {
        bgra[i * 4 + 0] = reference[i * 3 + 2];
        bgra[i * 4 + 1] = reference[i * 3 + 1];
        bgra[i * 4 + 2] = reference[i * 3 + 0];
        bgra[i * 4 + 3] = 255;
    }
    ZelYuv420Image full;
    ASSERT_NE(nullptr, ZelYuv420ImageConstructFromBGRA(&full, bgra.data(), 4 * W, W, H, ZelAllocatorGetDefault(),
                                                       ZelAllocatorGetDefault()));
    // The offsets of -1 must land on the same centred crop that the frame path makes, 60 rows off
    // the top and 60 off the bottom, or the planes below would not match.
    ASSERT_TRUE(ZelYuv420ImageCrop(&full, 640, 360, -1, -1));
    Picture expected = Read(&full);
    ZelYuv420ImageDestruct(&full);
    // No difference is allowed. Both sides run the same BGRA conversion, so equality holds exactly
    // when the codec and djpeg decode the JPEG to the same colours.
    EXPECT_EQ(0, Worst(ours.y, expected.y));
    EXPECT_EQ(0, Worst(ours.u, expected.u));
    EXPECT_EQ(0, Worst(ours.v, expected.v));

    // A corrupt picture is dropped.
    std::vector<ZelUint8> corrupt(data.size(), 0x5A);
    Send("MJPG", corrupt, W, H);
    EXPECT_EQ(1u, record_->frameCounter);
}

TEST_F(AppCapturerVideoTest, DecimationAndDroppedFrames)
{
    // A 60 fps application source encoded at 30 sends every second frame.
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, Code("I420"), 320, 180, 60));
    ZelAppCapturerSetMaxEncodeRate_(&c_, 30);
    EXPECT_EQ(30u, c_.externalVideo->encodeFps);
    // 60 frames a second in and 30 out means one picture from every 60 / 30 = 2 frames.
    EXPECT_EQ(2u, c_.externalVideo->decimation);
    std::vector<ZelUint8> data(320 * 180 * 3 / 2, 1);
    ZelMediaFormat f;
    ZelMediaFormatConstruct(&f, Code("I420"));
    for (int i = 0; i < 10; i++)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstructFromBuffer(&frame, data.data(), (ZelUint32)data.size(), &f, 320, 180, 1, 1, 0, 0,
                                         ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &frame));
        ZelVideoFrameDestruct(&frame);
    }
    EXPECT_EQ(5u, c_.externalVideo->picturesMade);
    // The counter moves for each accepted frame, also those that decimation skips, so ten frames
    // give a counter of 10 but only 5 pictures.
    EXPECT_EQ(10u, c_.externalVideo->frameCounter);

    // A frozen source keeps its picture.
    ZelAppCapturerSetVideoFreeze(&c_, ZEL_TRUE);
    std::vector<ZelUint8> other(data.size(), 200);
    for (int i = 0; i < 2; i++)
    {
        ZelVideoFrame frame;
        ZelVideoFrameConstructFromBuffer(&frame, other.data(), (ZelUint32)other.size(), &f, 320, 180, 1, 1, 0, 0,
                                         ZelAllocatorGetDefault());
        EXPECT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &frame));
        ZelVideoFrameDestruct(&frame);
    }
    // Freezing does not stop the output: of the two frames one still counts as a picture made, 5
    // going to 6, but its luma is the old 1 and not the 200 just sent.
    EXPECT_EQ(6u, c_.externalVideo->picturesMade);
    EXPECT_EQ(1, ZelYuv420ImageGetY(&c_.externalVideo->picture)[0]);
    ZelAppCapturerSetVideoFreeze(&c_, ZEL_FALSE);

    // A short buffer, an unknown format and a zero-sized frame are dropped
    // without moving the counter.
    const struct
    {
        const char *format;
        // A 320x180 I420 frame needs 86400 bytes, so 57600 covers its luma only. YUY2 needs 115200
        // and gets one byte less; its negative height counts by its size. The unknown format is
        // logged as the hexadecimal code, last character first: 34 36 32 48 spells H264 backwards.
        size_t size;
        ZelInt32 width, height;
        const char *line;
    } drops[] = {
        {"I420", 320 * 180, 320, 180, "Video frame of 320x180 with 57600 bytes is too short and rejected"},
        {"YUY2", 320 * 180 * 2 - 1, 320, -180, "Video frame of 320x-180 with 115199 bytes is too short and rejected"},
        {"H264", 320 * 180 * 2, 320, 180, "Unknown Video frame format = 34363248 rejected"},
        {"I420", 16, 0, 0, "Video frame of 0x0 rejected"},
    };
    for (const auto &d : drops)
    {
        std::vector<ZelUint8> buffer(d.size, 7);
        ZelMediaFormat df;
        ZelMediaFormatConstruct(&df, Code(d.format));
        ZelVideoFrame frame;
        ZelVideoFrameConstructFromBuffer(&frame, buffer.data(), (ZelUint32)buffer.size(), &df, d.width, d.height, 1,
                                         1, 0, 0, ZelAllocatorGetDefault());
        // Set to zero for each row, so the check after the send tells whether this one frame moved
        // it.
        c_.externalVideo->frameCounter = 0;
        // A dropped frame is still reported as sent; the drop shows only in the log and in the
        // unmoved counter.
        EXPECT_TRUE(ZelAppCapturerSendExternalVideoFrame(&c_, &frame));
        EXPECT_EQ(0u, c_.externalVideo->frameCounter) << d.line;
        EXPECT_TRUE(Logged(d.line)) << d.line;
        ZelVideoFrameDestruct(&frame);
        ZelMediaFormatDestruct(&df);
    }
    ZelMediaFormatDestruct(&f);
    ZelAppCapturerStopExternalVideo(&c_);
    EXPECT_EQ(ZEL_APP_CAPTURER_STATE_IDLE, c_.videoState);
}

TEST_F(AppCapturerVideoTest, BitRates)
{
    const struct
    {
        // Expected bits per second for a camera picture of this size with no cap in force. For
        // 640x360 the sum comes to 710800.
        ZelUint32 width, height, rate;
    } camera[] = {{1280, 720, 1507200}, {320, 180, 329600}, {640, 360, 2 * 230400 + 250000}, {1920, 1080, 3036800}};
    for (const auto &t : camera)
        EXPECT_EQ(t.rate, ZelAppCapturerApplySendBitRate(&c_, t.width, t.height, nullptr)) << t.width;
    // The maximum only cuts: 1280x720 falls from 1507200 to 1000000, while 320x180 keeps its
    // 329600 because that is already below.
    c_.maxSendBitRate = 1000000;
    EXPECT_EQ(1000000u, ZelAppCapturerApplySendBitRate(&c_, 1280, 720, nullptr));
    EXPECT_EQ(329600u, ZelAppCapturerApplySendBitRate(&c_, 320, 180, nullptr));

    // Shared windows.
    EXPECT_EQ(560800u, ZelAppCapturerShareBitRate(1280, 720));
    EXPECT_EQ(800000u, ZelAppCapturerShareBitRate(1920, 1080));
    // This size must not bring the warning, and the next one, 4096x4096, must. The count of zero
    // is taken between the two calls so that it covers the first alone.
    ZelAppCapturerShareBitRate(3840, 2160);
    EXPECT_EQ(0u, log_->Find(ZEL_LOG_LEVEL_WARNING, "too big").size());
    ZelAppCapturerShareBitRate(4096, 4096);
    EXPECT_TRUE(Logged("Windows resolution (4096x4096) too big to encode/share"));

    // The application source applies its size at the start, and again when
    // the maximum changes.
    c_.maxSendBitRate = 0xFFFFFFFFu;
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, Code("I420"), 1280, 720, 30));
    EXPECT_EQ(1507200u, c_.externalVideo->sendBitRate);
    ZelAppCapturerSetMaxVideoSendBitRate_(&c_, 900000);
    EXPECT_EQ(900000u, c_.externalVideo->sendBitRate);
    EXPECT_TRUE(Logged("User request to set encode bitrate to 900000 from 4294967295"));
}

// The automatic send rate follows the picture, capped at the maximum; once
// switched off the maximum itself holds, and each switch reaches the running
// source at once. Setting the switch it already has applies nothing.
TEST_F(AppCapturerVideoTest, AFixedSendRateHoldsWhateverThePictureSize)
{
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, Code("I420"), 320, 180, 30));
    EXPECT_EQ(329600u, c_.externalVideo->sendBitRate);
    const struct
    {
        const char *what;
        ZelUint32 maximum;
        ZelBool automatic;
        ZelUint32 rate;
    } steps[] = {
        {"a maximum above the picture's rate", 1000000, ZEL_TRUE, 329600},
        {"switched off", 1000000, ZEL_FALSE, 1000000},
        {"a new maximum while off", 500000, ZEL_FALSE, 500000},
        {"switched on again", 500000, ZEL_TRUE, 329600},
        {"a maximum below the picture's rate", 200000, ZEL_TRUE, 200000},
        {"off without a maximum", 0xFFFFFFFFu, ZEL_FALSE, 0xFFFFFFFFu},
        {"on without a maximum", 0xFFFFFFFFu, ZEL_TRUE, 329600},
    };
    for (const auto &step : steps)
    {
        ZelAppCapturerSetMaxVideoSendBitRate_(&c_, step.maximum);
        ZelAppCapturerSetAutoSendBitRate(&c_, step.automatic);
        EXPECT_EQ(step.rate, c_.externalVideo->sendBitRate) << step.what;
        // Asking for the rate directly must give the same answer as the running source holds.
        EXPECT_EQ(step.rate, ZelAppCapturerApplySendBitRate(&c_, 320, 180, nullptr)) << step.what;
    }
    // None of the rules above would give a rate of 1. The last row left the switch on, so setting
    // it on again must leave this mark in place; a fresh calculation would overwrite it with
    // 329600.
    c_.externalVideo->sendBitRate = 1;
    ZelAppCapturerReapplySendBitRate(&c_, ZEL_TRUE);
    EXPECT_EQ(1u, c_.externalVideo->sendBitRate);
    ZelAppCapturerStopExternalVideo(&c_);

    // Stopped, the switch is only kept: the next start applies it.
    ZelAppCapturerSetMaxVideoSendBitRate_(&c_, 700000);
    ZelAppCapturerReapplySendBitRate(&c_, ZEL_FALSE);
    ASSERT_TRUE(ZelAppCapturerStartExternalVideo(&c_, Code("I420"), 320, 180, 30));
    // With the automatic rate off, the start takes the maximum of 700000 and not the 329600 that
    // fits the picture.
    EXPECT_EQ(700000u, c_.externalVideo->sendBitRate);
    ZelAppCapturerStopExternalVideo(&c_);
}

TEST_F(AppCapturerVideoTest, ShareRatesAcceptOneToThirty)
{
    for (ZelUint32 fps : {0u, 31u})
    {
        ZelAppCapturerSetWindowShareFps(&c_, fps);
        ZelAppCapturerSetDesktopShareFps(&c_, fps);
    }
    // 0 and 31 lie just outside the range and are ignored, so the values set at construction
    // remain. The accepted 30 and 1 below are the two ends of the range.
    EXPECT_EQ(3u, c_.windowShareFps);
    EXPECT_EQ(2u, c_.desktopShareFps);
    ZelAppCapturerSetWindowShareFps(&c_, 30);
    ZelAppCapturerSetDesktopShareFps(&c_, 1);
    EXPECT_EQ(30u, c_.windowShareFps);
    EXPECT_EQ(1u, c_.desktopShareFps);
    EXPECT_TRUE(Logged("Window share FPS is set to 30 bps"));
    EXPECT_TRUE(Logged("Desktop share FPS is set to 1 bps"));
}

TEST_F(AppCapturerVideoTest, ConstructionLogsTheBudget)
{
    // Each figure is the budget divided by the pixel rate of that picture at 30 FPS: 4294967295 /
    // 6912000 = 621.37 for 640x360 and 4294967295 / 62208000 = 69.04 for 1920x1080.
    EXPECT_TRUE(Logged("CPU based maximum video encoding is limited to 621.37 360p@30 = 276.16 540p@30 = 155.34 "
                       "720p@30 = 69.04 1080p@30 (4294967295 pix/sec)"));
    ZelAppCapturer other;
    // Unlike the fixture's call, this one has no event callback and a non-null value in the
    // argument after it. Construction has to refuse and return null, so other is never destructed.
    EXPECT_EQ(nullptr, ZelAppCapturerConstruct(&other, 16, 9, 82944000, nullptr, ZEL_FALSE, nullptr, nullptr,
                                               (void *)&other, nullptr, ZelAllocatorGetDefault()));
}

namespace {

// A 320x180 I420 picture: a texture moved right by shift samples, with
// noise of up to +-3 from seed.
std::vector<ZelUint8> Textured(int shift, uint32_t seed)
{
    std::vector<ZelUint8> data;
    auto noise = [&] {
        // The unsigned arithmetic wraps, and the same seed gives the same noise on each run. The
        // remainder by 7 is 0 to 6, and taking off 3 leaves -3 to 3.
        seed = seed * 1103515245u + 12345u;
        return (int)((seed >> 16) % 7) - 3;
    };
    // The clamp matters at the left edge of a moved picture, where x - shift is negative and so is
    // its remainder: shift 18 at x = 0, y = 0 gives 40 - 126 = -86, stored as 0.
    auto put = [&](int v) { data.push_back((ZelUint8)std::clamp(v, 0, 255)); };
    for (int y = 0; y < 180; y++)
        for (int x = 0; x < 320; x++)
            put(40 + ((x - shift) * 7 + y * 3) % 150 + noise());
    // Chroma has half the resolution, so it moves by half the shift. The test moves by multiples
    // of 6, which halve without a remainder.
    for (int plane = 0; plane < 2; plane++)
        for (int y = 0; y < 90; y++)
            for (int x = 0; x < 160; x++)
                put(90 + 40 * plane + ((x - shift / 2) * 5 + y) % 50 + noise());
    return data;
}

// Splits a packed I420 buffer into its planes, which lie one after the other: for 320x180, 57600
// luma bytes, then 14400 for u and 14400 for v. The buffer must hold at least that much.
temporalref::Planes AsPlanes(const std::vector<ZelUint8> &i420, int w, int h)
{
    temporalref::Planes p;
    p.w = w;
    p.h = h;
    const size_t luma = (size_t)w * h, chroma = luma / 4;
    p.y.assign(i420.begin(), i420.begin() + luma);
    p.u.assign(i420.begin() + luma, i420.begin() + luma + chroma);
    p.v.assign(i420.begin() + luma + chroma, i420.begin() + luma + 2 * chroma);
    return p;
}

}  // namespace

// With the temporal filter on, each picture the frame path keeps is the
// plain filter's blend of the frame with the picture kept before; a moving
// picture keeps its motion. Switched off, frames pass as they are.
TEST_F(AppCapturerVideoTest, TemporalFilterBlendsEachPictureWithTheOneBefore)
{
    Configure({{"I420", 320, 180, 30}});
    ASSERT_TRUE(configured_);
    // 320x180 is already 16:9, so nothing is cropped and the kept picture can be compared with the
    // sent frame sample by sample.
    ASSERT_EQ(320u, record_->cropWidth);
    ASSERT_EQ(180u, record_->cropHeight);
    for (int moving = 0; moving < 2; moving++)
    {
        SCOPED_TRACE(moving ? "moving" : "still");
        ZelAppCapturerSetTemporalFilter(&c_, ZEL_TRUE);
        temporalref::Planes previous;
        size_t blended = 0, kept = 0;
        for (int n = 0; n < 4; n++)
        {
            // Each frame has its own seed, so even the still picture differs from the one before
            // by its noise. The moving one also shifts by 0, 6, 12 and 18 samples.
            const std::vector<ZelUint8> frame = Textured(moving ? 6 * n : 0, 99u + (uint32_t)n);
            temporalref::Planes expected = AsPlanes(frame, 320, 180);
            // The first picture after switching on has nothing to blend with and must pass
            // unchanged.
            if (n > 0)
                temporalref::Filter(previous, expected);
            Send("I420", frame, 320, 180);
            ASSERT_TRUE(record_->hasPicture);
            const Picture got = Read(&record_->picture);
            ASSERT_EQ(expected.y, got.y) << "picture " << n;
            ASSERT_EQ(expected.u, got.u) << "picture " << n;
            ASSERT_EQ(expected.v, got.v) << "picture " << n;
            for (size_t i = 0; n > 0 && i < got.y.size(); i++)
            {
                // A blended sample is one the filter changed. A kept one passed unchanged although
                // it differs from the previous picture, so samples that were equal anyway do not
                // count as motion preserved.
                blended += got.y[i] != frame[i];
                kept += got.y[i] == frame[i] && got.y[i] != previous.y[i];
            }
            // The filtered picture is carried on, not the raw frame, because each blend works on
            // the result of the last.
            previous = expected;
        }
        // A still picture loses its noise; a moving one mostly stays.
        if (moving)
            EXPECT_GT(kept, 3 * blended);
        else
            EXPECT_GT(blended, 3 * kept);
        // Off: the next frame is kept as it is.
        ZelAppCapturerSetTemporalFilter(&c_, ZEL_FALSE);
        const std::vector<ZelUint8> frame = Textured(0, 7u);
        Send("I420", frame, 320, 180);
        const Picture got = Read(&record_->picture);
        EXPECT_EQ(AsPlanes(frame, 320, 180).y, got.y);
        // The filter has let go of its stored picture, so the second round starts with an
        // unblended first picture as the first round did.
        EXPECT_EQ(nullptr, record_->temporalFilter.previous);
    }
}
