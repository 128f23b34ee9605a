// A reset decoder decodes a stream exactly as a new one: after another
// stream under another configuration left it with a picture half decoded,
// delayed-reference rows, SVC layer records, a codec version and a layer
// count of its own, every answer, picture and image field of the second
// stream is what a decoder just constructed gives. Its skipped-slice
// threads are kept, not started again.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ZelH264AnnexB.h"
#include "ZelH264Decoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264SvcDecoderBox.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelThreadIdsTestSupport.h"

using namespace zelh264test;

// Named: the unity build puts this file beside others.
namespace zelh264resettest {

void Put(std::string *trace, ZelUint32 value)
{
    trace->append(std::to_string(value)).push_back(' ');
}

void PutImage(std::string *trace, ZelYuv420Image *image)
{
    Put(trace, ZelYuv420ImageGetWidth(image));
    Put(trace, ZelYuv420ImageGetHeight(image));
    const Bytes bytes = SvcImageBytes(image);
    trace->append(bytes.begin(), bytes.end());
}

// Every image of the layer the decoder hands out now, with every field of
// its information, then the layer's delayed-reference image.
void PutLayer(std::string *trace, ZelH264Decoder *decoder, ZelUint32 layer)
{
    ZelBool more = ZEL_TRUE;
    for (int i = 0; i < 3 && more; i++)
    {
        ZelYuv420Image image;
        ZelH264DecodedImageInfo info;
        ZelH264DecodedImageInfoConstruct(&info, 7, ZEL_TRUE, ZEL_TRUE, ZEL_TRUE);
        const ZelUint32 r = ZelH264DecoderGetYuv420Image(decoder, layer, &image, &info, &more);
        Put(trace, r);
        if (r != 0)
            break;
        PutImage(trace, &image);
        ZelYuv420ImageDestruct(&image);
        Put(trace, info.Timestamp);
        Put(trace, info.Interpolated);
        Put(trace, info.Concealed);
        Put(trace, info.Display);
        for (ZelUint8 qp : info.Qp)
            Put(trace, qp);
        Put(trace, more);
    }
    ZelYuv420Image delayed;
    const ZelUint32 r = ZelH264DecoderGetRYuv420Image(decoder, layer, &delayed);
    Put(trace, r);
    if (r == 0)
    {
        PutImage(trace, &delayed);
        ZelYuv420ImageDestruct(&delayed);
    }
}

// One record per unit of what the decoder answered and handed out; the
// top layer is also asked for after every fourth unit, whether it completed
// or not, and every layer's sizes at the end.
std::vector<std::string> Trace(ZelH264Decoder *decoder, const std::vector<Bytes> &units, size_t count,
                               ZelUint32 layers, ZelUint32 firstTimestamp)
{
    std::vector<std::string> records;
    ZelUint32 timestamp = firstTimestamp, picture = 0;
    ZelBool t0 = ZEL_TRUE;
    for (size_t n = 0; n < count && n < units.size(); n++)
    {
        const Bytes &unit = units[n];
        const int type = unit[0] & 31;
        if ((type == 14 || type == 20) && unit.size() > 3)
            t0 = (unit[3] >> 5) == 0 ? ZEL_TRUE : ZEL_FALSE;
        if (type == 14)
            timestamp = firstTimestamp + 3000 * picture++;
        std::string record;
        ZelUint32 outLayer = 0;
        Put(&record, ZelH264DecoderDecode(decoder, unit.data(), (ZelUint32)unit.size(), t0, timestamp, &outLayer));
        Put(&record, outLayer);
        if (outLayer != 0 && outLayer <= layers)
            PutLayer(&record, decoder, outLayer - 1);
        if (n % 4 == 3)
            PutLayer(&record, decoder, layers - 1);
        records.push_back(std::move(record));
    }
    std::string sizes;
    Put(&sizes, ZelH264DecoderGetCodecVersion(decoder));
    Put(&sizes, ZelH264DecoderGetInterpolationType(decoder));
    Put(&sizes, ZelH264DecoderIsBusy(decoder));
    for (ZelUint32 l = 0; l < layers; l++)
    {
        Put(&sizes, ZelH264DecoderGetSLyrWidth(decoder, l));
        Put(&sizes, ZelH264DecoderGetSLyrHeight(decoder, l));
        ZelUint16 a = 1, b = 1, c = 1, d = 1;
        Put(&sizes, ZelH264DecoderGetSLyrCropOffsets(decoder, l, &a, &b, &c, &d));
        Put(&sizes, a + b + c + d);
        Put(&sizes, ZelH264DecoderVuiGetSampleAspectRatio(decoder, l, &a, &b));
        Put(&sizes, a * 1000u + b);
    }
    records.push_back(sizes);
    return records;
}

void ExpectSameTrace(const std::vector<std::string> &fresh, const std::vector<std::string> &reset)
{
    ASSERT_EQ(fresh.size(), reset.size());
    for (size_t n = 0; n < fresh.size(); n++)
        ASSERT_TRUE(fresh[n] == reset[n]) << "record " << n << " of " << fresh.size() << ": "
                                          << fresh[n].substr(0, 40) << " / " << reset[n].substr(0, 40);
}

ZelH264DecCfg Cfg(ZelUint32 layers, ZelUint32 loopMode, ZelUint32 interpolation, ZelUint32 rows, ZelUint32 threads)
{
    ZelH264DecCfg cfg;
    ZelH264DecCfgConstruct(&cfg);
    cfg.MaxSLyrs = layers;
    cfg.DecLoopMode = loopMode;
    cfg.InterpolationType = interpolation;
    cfg.MaxDRFrames = rows;
    cfg.MaxThreads = threads;
    return cfg;
}

// Three layers whose upper ones predict from the layer below; pictures 4 to
// 6 paused, so that their upper layers come as skipped slices, and temporal
// levels, so that delayed-reference rows open.
const LayeredClip &ThreeLayers()
{
    static const LayeredClip clip = [] {
        TempDir dir;
        const Bytes raw = LavfiI420(dir, "reset", "testsrc2=size=176x144:rate=30", 10);
        EncoderSettings s;
        s.cabac = true;
        s.temporalMode = 2;
        s.balance = false;
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
                ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
            }
            ZelH264EncoderSetGdPaused(encoder, n >= 4 && n <= 6 ? ZEL_TRUE : ZEL_FALSE);
        };
        return EncodeLayered(raw, 176, 144, 3, s);
    }();
    return clip;
}

struct ResetCase
{
    const char *name;
    ZelH264DecCfg first, second;  // the configuration of the first stream and of the one after the reset
    int firstPercent;             // of the first stream's units decoded before the reset
};

TEST(ZelH264DecoderResetTest, ResetDecoderDecodesAsANewOne)
{
    const LayeredClip &clip = ThreeLayers();
    ASSERT_EQ(clip.failure, 0u);
    const std::vector<Bytes> units = SplitAnnexB(clip.stream);
    ASSERT_GT(units.size(), 40u);
    const ResetCase cases[] = {
        {"loop 2 rows 2 to loop 1 rows 1", Cfg(3, 2, 0, 2, 1), Cfg(3, 1, 0, 1, 1), 55},
        {"loop 1 interpolated to loop 2 interpolated rows 3", Cfg(3, 1, 1, 0, 1), Cfg(3, 2, 1, 3, 1), 80},
        {"two threads no rows to the same", Cfg(3, 2, 0, 0, 2), Cfg(3, 2, 0, 0, 2), 37},
        {"one layer to three", Cfg(1, 2, 0, 1, 1), Cfg(3, 2, 1, 2, 1), 60},
        {"three layers to one", Cfg(3, 2, 1, 2, 1), Cfg(1, 2, 0, 1, 1), 60},
    };
    for (const ResetCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        const ZelUint32 layers = c.second.MaxSLyrs;
        std::vector<std::string> fresh;
        {
            ZelH264Decoder decoder;
            ASSERT_NE(ZelH264DecoderConstruct(&decoder, &c.second, ZelAllocatorGetDefault()), nullptr);
            fresh = Trace(&decoder, units, units.size(), layers, 90000);
            ZelH264DecoderDestruct(&decoder);
        }
        ZelH264Decoder decoder;
        ASSERT_NE(ZelH264DecoderConstruct(&decoder, &c.first, ZelAllocatorGetDefault()), nullptr);
        // The first stream starts elsewhere in time and ends within a
        // picture; what a caller may set is set otherwise.
        Trace(&decoder, units, units.size() * (size_t)c.firstPercent / 100, c.first.MaxSLyrs, 4000000);
        EXPECT_TRUE(ZelH264DecoderSetCodecVersion(&decoder, 3));
        ZelH264DecoderSetInterpolationType(&decoder, c.first.InterpolationType ? 0 : 1);
        if (c.first.MaxSLyrs > 1)
        {
            EXPECT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&decoder, c.first.MaxSLyrs - 1, 0), 0u);
        }
        const std::set<std::string> threadsBefore = zeltest::ThreadIds();
        ASSERT_EQ(ZelH264DecoderReset(&decoder, &c.second), &decoder);
        EXPECT_EQ(decoder.skipPoolBuilt, layers > 1 ? ZEL_TRUE : ZEL_FALSE);
        if (c.first.MaxSLyrs > 1 && layers > 1)
        {
            // Kept: no thread ended and none began.
            EXPECT_EQ(threadsBefore, zeltest::ThreadIds());
            EXPECT_EQ(ZelThreadPoolGetThreadCount(&decoder.skipPool), 2u);
        }
        ExpectSameTrace(fresh, Trace(&decoder, units, units.size(), layers, 90000));
        // The kept threads took halves of the paused pictures' skipped
        // slices after the reset.
        ZelUint32 pooled = 0;
        for (ZelUint32 l = 1; l < ZEL_H264_DEC_MAX_DQ_LAYERS; l++)
            pooled += decoder.svc.records[l] != nullptr ? decoder.svc.records[l]->skippedHalvesPooled : 0u;
        EXPECT_EQ(pooled > 0, layers > 1) << pooled;
        ZelH264DecoderDestruct(&decoder);
    }
}

// A reset holds what a new decoder of its configuration holds, no more;
// one refused for its configuration leaves the decoder as it was, and one
// whose allocation fails leaves nothing behind. One layer: a new pool's
// workers free their start-up records when they get to run, so a layered
// decoder's count right after construction depends on the scheduler.
TEST(ZelH264DecoderResetTest, ResetHoldsWhatANewDecoderHolds)
{
    const std::vector<Bytes> units = SplitAnnexB(ThreeLayers().stream);
    const ZelH264DecCfg cfg = Cfg(1, 2, 1, 2, 1);
    long fresh = 0;
    {
        ZelRuntimeTestAllocator allocator;
        ZelH264Decoder decoder;
        ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, allocator.Get()), nullptr);
        fresh = allocator.Outstanding();
        ZelH264DecoderDestruct(&decoder);
    }
    ZelRuntimeTestAllocator allocator;
    ZelH264Decoder decoder;
    ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, allocator.Get()), nullptr);
    Trace(&decoder, units, units.size() / 2, 1, 0);
    EXPECT_GT(allocator.Outstanding(), fresh);
    const ZelH264DecCfg refused[] = {Cfg(0, 2, 0, 1, 1), Cfg(7, 2, 0, 1, 1), Cfg(3, 2, 0, 1, 0), Cfg(3, 2, 0, 1, 33)};
    const long held = allocator.Outstanding();
    for (const ZelH264DecCfg &bad : refused)
    {
        EXPECT_EQ(ZelH264DecoderReset(&decoder, &bad), nullptr);
        EXPECT_EQ(allocator.Outstanding(), held);
    }
    ASSERT_EQ(ZelH264DecoderReset(&decoder, &cfg), &decoder);
    EXPECT_EQ(allocator.Outstanding(), fresh);
    ZelH264DecoderDestruct(&decoder);
    EXPECT_EQ(allocator.Outstanding(), 0);

    // The allocations a reset makes after freeing the stream's: the first
    // refused destructs the decoder and frees everything.
    bool reset = false;
    for (long failAt = 1; failAt < 400 && !reset; ++failAt)
    {
        ZelRuntimeTestAllocator failing;
        ASSERT_NE(ZelH264DecoderConstruct(&decoder, &cfg, failing.Get()), nullptr);
        Trace(&decoder, units, units.size() / 3, 1, 0);
        failing.FailAt(failAt);
        reset = ZelH264DecoderReset(&decoder, &cfg) != nullptr;
        failing.FailAt(0);
        if (reset)
            ZelH264DecoderDestruct(&decoder);
        EXPECT_EQ(failing.Outstanding(), 0) << failAt;
    }
    EXPECT_TRUE(reset);
}

}  // namespace zelh264resettest
