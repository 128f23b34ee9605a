// What the encoder codes from: input pictures narrower or lower than whole
// macroblocks (fewer than 8 missing columns or rows repeat the last one,
// more take 128, in all three planes; the stream still decodes to the
// reconstruction), and the luma levels remapped when a gain is set.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::EncodedClip;
using zelh264test::EncodeClip;
using zelh264test::EncoderSettings;
using zelh264test::LavfiI420;
using zelh264test::ReadFile;
using zelh264test::RunCapture;
using zelh264test::TempDir;
using zelh264test::WriteFile;

ZelBool KeepBuffer(ZelUint32, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    auto *store = static_cast<std::vector<Bytes> *>(userData);
    store->emplace_back(1u << 18);
    buffer->data = store->back().data();
    buffer->room = (ZelUint32)store->back().size();
    buffer->length = 0;
    *sizeLimit = 0;
    return ZEL_TRUE;
}

void DropBuffer(ZelUint32, ZelH264EncOutputBuffer *, void *) {}

TEST(ZelH264EncoderPaddingTest, MissingColumnsAndRowsRepeatOrTakeMidGrey)
{
    TempDir dir;
    struct Case
    {
        ZelUint32 width, height;
        bool replicateColumns, replicateRows;
    } cases[] = {
        {168, 136, false, false},  // 8 columns and 8 rows missing
        {174, 142, true, true},    // 2 and 2
        {162, 130, false, false},  // 14 and 14
        {170, 144, true, true},    // 6 columns, none below
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Bytes clip = LavfiI420(dir, "pad" + size, "testsrc2=size=" + size + ":rate=30", 3);
        const ZelUint32 cw = c.width / 2, ch = c.height / 2;
        const ZelUint8 *planes[3] = {clip.data(), clip.data() + c.width * c.height,
                                     clip.data() + c.width * c.height + cw * ch};
        const ZelInt32 pitches[3] = {(ZelInt32)c.width, (ZelInt32)cw, (ZelInt32)cw};

        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(EncoderSettings(), c.width, c.height, &cfg, &layer);
        auto encoder = std::make_unique<ZelH264Encoder>();
        ASSERT_NE(ZelH264EncoderConstruct(encoder.get(), ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
        std::vector<Bytes> store;
        ASSERT_EQ(ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, c.width, c.height, KeepBuffer, DropBuffer,
                                            &store, nullptr),
                  0u);
        const ZelH264Picture *source = encoder->layer.sourcePicture;
        ASSERT_EQ(encoder->layer.width, (c.width + 15) / 16 * 16);
        ASSERT_EQ(encoder->layer.height, (c.height + 15) / 16 * 16);
        struct Plane
        {
            const ZelUint8 *coded;
            ZelInt32 pitch;
            ZelUint32 codedWidth, codedHeight, width, height;
            const ZelUint8 *input;
        } views[] = {
            {source->y, source->lumaPitch, encoder->layer.width, encoder->layer.height, c.width, c.height, planes[0]},
            {source->u, source->chromaPitch, encoder->layer.width / 2, encoder->layer.height / 2, cw, ch, planes[1]},
            {source->v, source->chromaPitch, encoder->layer.width / 2, encoder->layer.height / 2, cw, ch, planes[2]},
        };
        for (const Plane &p : views)
            for (ZelUint32 y = 0; y < p.codedHeight; y++)
                for (ZelUint32 x = 0; x < p.codedWidth; x++)
                {
                    int expected;
                    if (y >= p.height && !c.replicateRows)
                        expected = 128;
                    else
                    {
                        const ZelUint32 row = y < p.height ? y : p.height - 1;
                        if (x >= p.width && !c.replicateColumns)
                            expected = 128;
                        else
                            expected = p.input[row * p.width + (x < p.width ? x : p.width - 1)];
                    }
                    ASSERT_EQ(p.coded[(ZelIntPtr)y * p.pitch + x], expected) << x << "," << y;
                }
        ZelH264EncoderDestruct(encoder.get());

        // ffmpeg decodes the visible area to the reconstruction.
        const EncodedClip out = EncodeClip(clip, c.width, c.height, EncoderSettings());
        ASSERT_EQ(out.failure, 0u);
        const std::string in = dir.File("pad" + size + ".264"), decoded = dir.File("pad" + size + ".dec.yuv");
        WriteFile(in, out.stream);
        std::string warnings;
        EXPECT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -i '" + in +
                                 "' -pix_fmt yuv420p -f rawvideo '" + decoded + "'",
                             &warnings),
                  0)
            << warnings;
        EXPECT_EQ(warnings, "");
        EXPECT_TRUE(ReadFile(decoded) == out.reconstruction);
    }
}

TEST(ZelH264EncoderPaddingTest, LumaLevelsRemappedWhenAGainIsSet)
{
    TempDir dir;
    const ZelUint32 width = 170, height = 144;  // the padding is remapped too
    const Bytes clip = LavfiI420(dir, "remap", "testsrc2=size=170x144:rate=30", 1);
    const ZelUint32 cw = width / 2, ch = height / 2;
    const ZelUint8 *planes[3] = {clip.data(), clip.data() + width * height, clip.data() + width * height + cw * ch};
    const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)cw, (ZelInt32)cw};
    struct Case
    {
        ZelUint8 minimum, maximum, offset, gain;
    } cases[] = {{16, 235, 10, 100}, {0, 255, 0, 200}, {40, 80, 30, 255}, {0, 255, 0, 0}};
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << (int)c.gain);
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(EncoderSettings(), width, height, &cfg, &layer);
        ASSERT_EQ(ZelH264EncCfgSetLumaMap(&cfg, c.minimum, c.maximum, c.offset, c.gain), 0u);
        auto encoder = std::make_unique<ZelH264Encoder>();
        ASSERT_NE(ZelH264EncoderConstruct(encoder.get(), ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
        std::vector<Bytes> store;
        ASSERT_EQ(ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, width, height, KeepBuffer, DropBuffer,
                                            &store, nullptr),
                  0u);
        const ZelH264Picture *source = encoder->layer.sourcePicture;
        for (ZelUint32 y = 0; y < encoder->layer.height; y++)
            for (ZelUint32 x = 0; x < encoder->layer.width; x++)
            {
                const int input = planes[0][y * width + (x < width ? x : width - 1)];
                int expected = input;
                if (c.gain != 0)
                    expected = std::min<int>(c.maximum, std::max<int>(c.minimum, c.offset + input * c.gain / 128));
                ASSERT_EQ(source->y[(ZelIntPtr)y * source->lumaPitch + x], expected) << x << "," << y;
            }
        for (ZelUint32 y = 0; y < ch; y++)
            for (ZelUint32 x = 0; x < cw; x++)
                ASSERT_EQ(source->u[(ZelIntPtr)y * source->chromaPitch + x], planes[1][y * cw + x]);
        ZelH264EncoderDestruct(encoder.get());
    }
}

// Past the first picture the input is compared with the earlier ones and
// blended: an encoder handed a picture short of whole macroblocks codes, picture
// after picture, from the same source as one handed that picture already
// padded to whole macroblocks by the rule above.
TEST(ZelH264EncoderPaddingTest, LaterPicturesCodeFromTheSamePaddedSource)
{
    TempDir dir;
    struct Case
    {
        ZelUint32 width, height;
        bool replicateColumns, replicateRows;
    } cases[] = {{162, 130, false, false}, {174, 142, true, true}, {170, 144, true, true}, {160, 138, true, true}};
    const int frames = 6;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        const Bytes clip = LavfiI420(dir, "later" + size, "testsrc2=size=" + size + ":rate=30", frames);
        const ZelUint32 W = (c.width + 15) / 16 * 16, H = (c.height + 15) / 16 * 16;
        const ZelUint32 cw = c.width / 2, ch = c.height / 2;
        const size_t frameBytes = (size_t)c.width * c.height * 3 / 2, paddedBytes = (size_t)W * H * 3 / 2;
        // The padded clip, built by the rule the first test checks.
        Bytes padded(paddedBytes * frames);
        for (int n = 0; n < frames; n++)
        {
            const ZelUint8 *in = clip.data() + n * frameBytes;
            ZelUint8 *out = padded.data() + n * paddedBytes;
            const ZelUint8 *inPlanes[3] = {in, in + c.width * c.height, in + c.width * c.height + cw * ch};
            ZelUint8 *outPlanes[3] = {out, out + W * H, out + W * H * 5 / 4};
            for (int p = 0; p < 3; p++)
            {
                const ZelUint32 w = p == 0 ? c.width : cw, h = p == 0 ? c.height : ch;
                const ZelUint32 pw = p == 0 ? W : W / 2, ph = p == 0 ? H : H / 2;
                for (ZelUint32 y = 0; y < ph; y++)
                    for (ZelUint32 x = 0; x < pw; x++)
                    {
                        int value;
                        if ((y >= h && !c.replicateRows) || (x >= w && !c.replicateColumns))
                            value = 128;
                        else
                            value = inPlanes[p][(y < h ? y : h - 1) * w + (x < w ? x : w - 1)];
                        outPlanes[p][y * pw + x] = (ZelUint8)value;
                    }
            }
        }
        struct Run
        {
            ZelUint32 width, height;
            const Bytes *clip;
            size_t frameBytes;
            std::unique_ptr<ZelH264Encoder> encoder;
        } runs[2] = {{c.width, c.height, &clip, frameBytes, nullptr}, {W, H, &padded, paddedBytes, nullptr}};
        for (Run &r : runs)
        {
            ZelH264EncCfg cfg;
            ZelH264EncSLyrCfg layer;
            zelh264test::MakeEncoderCfg(EncoderSettings(), r.width, r.height, &cfg, &layer);
            r.encoder = std::make_unique<ZelH264Encoder>();
            ASSERT_NE(ZelH264EncoderConstruct(r.encoder.get(), ZelAllocatorGetDefault(), &cfg, &layer, nullptr),
                      nullptr);
        }
        for (int n = 0; n < frames; n++)
        {
            for (Run &r : runs)
            {
                const ZelUint8 *frame = r.clip->data() + n * r.frameBytes;
                const ZelUint8 *planes[3] = {frame, frame + r.width * r.height,
                                             frame + r.width * r.height * 5 / 4};
                const ZelInt32 pitches[3] = {(ZelInt32)r.width, (ZelInt32)r.width / 2, (ZelInt32)r.width / 2};
                std::vector<Bytes> store;
                ASSERT_EQ(ZelH264EncoderEncodeFrame(r.encoder.get(), planes, pitches, r.width, r.height, KeepBuffer,
                                                    DropBuffer, &store, nullptr),
                          0u);
            }
            const ZelH264Picture *a = runs[0].encoder->layer.sourcePicture, *b = runs[1].encoder->layer.sourcePicture;
            int differ = 0;
            for (ZelUint32 y = 0; y < H; y++)
                for (ZelUint32 x = 0; x < W; x++)
                    differ += a->y[(ZelIntPtr)y * a->lumaPitch + x] != b->y[(ZelIntPtr)y * b->lumaPitch + x];
            for (ZelUint32 y = 0; y < H / 2; y++)
                for (ZelUint32 x = 0; x < W / 2; x++)
                    differ += (a->u[(ZelIntPtr)y * a->chromaPitch + x] != b->u[(ZelIntPtr)y * b->chromaPitch + x]) +
                              (a->v[(ZelIntPtr)y * a->chromaPitch + x] != b->v[(ZelIntPtr)y * b->chromaPitch + x]);
            EXPECT_EQ(differ, 0) << "picture " << n;
        }
        for (Run &r : runs)
            ZelH264EncoderDestruct(r.encoder.get());
    }
}

}  // namespace
