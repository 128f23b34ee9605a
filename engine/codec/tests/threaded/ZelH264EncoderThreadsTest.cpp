// The encoder's codec threads: ranges coded at once on the "Codec thread"
// pool, each cut into size-limited slices handed out concurrently, give the
// same stream every time and decode to the reconstruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncBitRate.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderSetters.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264RateControlModel.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::EncodeClip;
using zelh264test::EncoderSettings;
using zelh264test::ReadFile;
using zelh264test::RunCapture;
using zelh264test::TempDir;
using zelh264test::WriteFile;

TEST(ZelH264EncoderThreadsTest, FourCodecThreadsGiveOneStreamThatDecodesToTheReconstruction)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 10);
    for (bool cabac : {false, true})
    {
        EncoderSettings s;
        s.threads = 4;
        s.cabac = cabac;
        s.temporalMode = 3;
        s.sliceLimit = 600;
        s.balance = false;  // the same ranges in both runs
        const zelh264test::EncodedClip first = EncodeClip(clip, 352, 288, s);
        const zelh264test::EncodedClip second = EncodeClip(clip, 352, 288, s);
        ASSERT_EQ(first.failure, 0u);
        ASSERT_EQ(first.codecThreads, 4u);
        ASSERT_EQ(first.frames.size(), 10u);
        EXPECT_EQ(first.stream, second.stream) << cabac;
        EXPECT_EQ(first.reconstruction, second.reconstruction) << cabac;

        const std::string in = dir.File("threads.264"), out = dir.File("threads.yuv");
        WriteFile(in, first.stream);
        std::string output;
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -i '" + in +
                                 "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + out + "'",
                             &output),
                  0);
        EXPECT_EQ(output, "");
        EXPECT_TRUE(ReadFile(out) == first.reconstruction) << cabac;

        // With load balancing the ranges move between pictures; pictures 5
        // and 6 are coded while graceful degradation pauses.
        s.balance = true;
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
                ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
            ZelH264EncoderSetGdPaused(encoder, n == 5 || n == 6 ? ZEL_TRUE : ZEL_FALSE);
        };
        const zelh264test::EncodedClip balanced = EncodeClip(clip, 352, 288, s);
        ASSERT_EQ(balanced.failure, 0u);
        ASSERT_EQ(balanced.frames.size(), 10u);
        for (size_t n = 0; n < balanced.frames.size(); n++)
        {
            EXPECT_EQ(balanced.frames[n].allSkip != 0, n == 5 || n == 6) << n;
            if (n == 5 || n == 6) {
                EXPECT_EQ(balanced.frames[n].slices, 4u) << n;
            }
        }
        WriteFile(in, balanced.stream);
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -i '" + in +
                                 "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + out + "'",
                             &output),
                  0);
        EXPECT_EQ(output, "");
        EXPECT_TRUE(ReadFile(out) == balanced.reconstruction) << cabac;
    }
}

// The calling thread codes the last range of each picture itself rather
// than waiting idle for the pool: that range's slices come back on it, the
// other ranges' on pool threads.
TEST(ZelH264EncoderThreadsTest, TheCallingThreadCodesTheLastRange)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 3);
    EncoderSettings s;
    s.threads = 4;
    s.sliceLimit = 600;
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(s, 352, 288, &cfg, &layer);
    ZelH264Encoder encoder;
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    ASSERT_EQ(ZelH264EncoderGetNumCodecThreads(&encoder), 4u);
    struct Seen
    {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> onCaller[4] = {}, elsewhere[4] = {};
    } seen;
    auto get = [](ZelUint32, ZelH264EncOutputBuffer *buffer, ZelUint32 *limit, void *) -> ZelBool {
        thread_local Bytes room(1 << 16);
        buffer->data = room.data();
        buffer->room = (ZelUint32)room.size();
        buffer->length = 0;
        *limit = 600;
        return ZEL_TRUE;
    };
    auto put = [](ZelUint32 thread, ZelH264EncOutputBuffer *buffer, void *user) {
        Seen *seen = static_cast<Seen *>(user);
        const int type = buffer->length > 4 ? buffer->data[4] & 31 : 0;
        if ((type == 1 || type == 5) && thread < 4)
            (std::this_thread::get_id() == seen->caller ? seen->onCaller : seen->elsewhere)[thread]++;
    };
    const size_t frameBytes = 352 * 288 * 3 / 2;
    for (size_t n = 0; n < 3; n++)
    {
        const unsigned char *f = clip.data() + n * frameBytes;
        const ZelUint8 *planes[3] = {f, f + 352 * 288, f + 352 * 288 * 5 / 4};
        const ZelInt32 pitches[3] = {352, 176, 176};
        ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 352, 288, get, put, &seen, nullptr), 0u);
    }
    ZelH264EncoderDestruct(&encoder);
    for (ZelUint32 t = 0; t < 4; t++)
    {
        EXPECT_EQ(seen.onCaller[t].load() > 0, t == 3) << t;
        EXPECT_EQ(seen.elsewhere[t].load() > 0, t != 3) << t;
    }
}

// The motion-boundary flags the rate control reads on the next slot-0
// picture: each codec thread marks its range once coded, the encoder the
// ranges' last rows after them; after every picture they equal the flags of
// one pass over the picture's records.
TEST(ZelH264EncoderThreadsTest, MotionBoundariesMarkedByTheRangesEqualOnePass)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "cif", "testsrc2=size=352x288:rate=30", 8);
    EncoderSettings s;
    s.threads = 4;
    s.kbps = 300;
    s.sliceLimit = 500;
    s.balance = true;  // ranges that move between pictures
    size_t pictures = 0, marked = 0;
    s.afterFrame = [&](ZelH264Encoder *encoder, size_t n) {
        ZelH264EncLayer *layer = &encoder->layer;
        ASSERT_NE(layer->boundaryFlags, nullptr);
        const std::vector<ZelUint8> left(layer->boundaryFlags, layer->boundaryFlags + layer->mbCount);
        ZelRcMarkMotionBoundaries(&encoder->rc, layer, 0, layer->mbCount - 1);
        const std::vector<ZelUint8> whole(layer->boundaryFlags, layer->boundaryFlags + layer->mbCount);
        EXPECT_EQ(left, whole) << n;
        marked += (size_t)std::count(whole.begin(), whole.end(), 1);
        pictures++;
    };
    const zelh264test::EncodedClip coded = EncodeClip(clip, 352, 288, s);
    ASSERT_EQ(coded.failure, 0u);
    ASSERT_EQ(coded.codecThreads, 4u);
    EXPECT_EQ(pictures, 8u);
    EXPECT_GT(marked, 0u);  // the clip's moving parts give boundaries
}

// Three spatial layers on four codec threads: each layer's ranges are coded
// at once, the layers one after the other; two runs give one stream, and
// every layer decodes with zel_h264dec to its reconstruction.
TEST(ZelH264EncoderThreadsTest, ThreeLayersOnFourThreadsGiveOneStream)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "cif3", "testsrc2=size=352x288:rate=30", 10);
    EncoderSettings s;
    s.threads = 4;
    s.temporalMode = 3;
    s.sliceLimit = 600;
    s.balance = false;
    const zelh264test::LayeredClip first = zelh264test::EncodeLayered(clip, 352, 288, 3, s);
    const zelh264test::LayeredClip second = zelh264test::EncodeLayered(clip, 352, 288, 3, s);
    ASSERT_EQ(first.failure, 0u);
    ASSERT_EQ(first.frames.size(), 10u);
    EXPECT_TRUE(first.stream == second.stream);
    const std::string in = dir.File("layers.264");
    WriteFile(in, first.stream);
    std::string output;
    ASSERT_EQ(RunCapture(std::string(ZEL_H264DEC_PATH) + " -l 3 '" + in + "'", &output), 0) << output;
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = output.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(output.substr(at, end - at));
    ASSERT_EQ(lines.size(), 30u);
    for (size_t i = 0; i < lines.size(); i++)
    {
        const Bytes &picture = first.pictures[i % 3][i / 3];
        const std::string path = dir.File("picture.yuv");
        WriteFile(path, picture);
        std::string md5;
        ASSERT_EQ(RunCapture("md5sum '" + path + "'", &md5), 0);
        EXPECT_EQ(lines[i].substr(lines[i].size() - 32), md5.substr(0, 32)) << lines[i];
    }
}

// The same with the upper layers predicting from the layer below, size
// limited slices and a paused stretch (skipped slices): each lower layer's
// residual and texture are written by the threads of its ranges and read
// by the layer above only after them; two runs give one stream, which
// zel_h264dec decodes to every layer's reconstruction.
TEST(ZelH264EncoderThreadsTest, ThreeLayersPredictingFromBelowOnFourThreadsGiveOneStream)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "cif3il", "testsrc2=size=352x288:rate=30", 8);
    for (bool cabac : {false, true})
    {
        EncoderSettings s;
        s.threads = 4;
        s.cabac = cabac;
        s.temporalMode = 3;
        s.sliceLimit = 600;
        s.balance = false;
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
                ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
            }
            ZelH264EncoderSetGdPaused(encoder, n == 5 ? ZEL_TRUE : ZEL_FALSE);
        };
        const zelh264test::LayeredClip first = zelh264test::EncodeLayered(clip, 352, 288, 3, s);
        const zelh264test::LayeredClip second = zelh264test::EncodeLayered(clip, 352, 288, 3, s);
        ASSERT_EQ(first.failure, 0u);
        ASSERT_EQ(first.frames.size(), 8u);
        EXPECT_TRUE(first.stream == second.stream) << cabac;
        const auto own = zelh264test::OwnDecoderMd5s(dir, cabac ? "il_cabac" : "il_cavlc", first.stream, 3);
        for (ZelUint32 l = 0; l < 3; l++)
        {
            ASSERT_EQ(own[l].size(), 8u) << l;
            for (size_t n = 0; n < 8; n++)
                EXPECT_EQ(own[l][n], zelh264test::Md5Hex(first.pictures[l][n], dir)) << l << " " << n;
        }
    }
}

// The assisted rate-control methods on two layers: each codec thread costs
// the inherited motion of its range of the upper layer while the others
// code theirs; two runs give the same costs and stream, which zel_h264dec
// decodes to both layers' reconstruction.
TEST(ZelH264EncoderThreadsTest, InheritedCostsOfTheUpperLayerOnFourThreadsGiveOneStream)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "inherited", "testsrc2=size=640x480:rate=30,crop=352:288:t*300:0", 6);
    EncoderSettings s;
    s.threads = 4;
    s.kbps = 800;
    s.rcMethod = 3;
    s.balance = false;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
    };
    std::vector<ZelUint32> costs[2];
    int run = 0;
    s.afterFrame = [&](ZelH264Encoder *encoder, size_t) {
        const ZelH264EncLayer &top = ZelH264EncoderGetLayerEncoder(encoder, 1)->layer;
        for (ZelUint32 i = 0; i < top.mbCount; i++)
            costs[run].push_back(top.analysis[i].inheritedTotal);
    };
    const zelh264test::LayeredClip first = zelh264test::EncodeLayered(clip, 352, 288, 2, s);
    run = 1;
    const zelh264test::LayeredClip second = zelh264test::EncodeLayered(clip, 352, 288, 2, s);
    ASSERT_EQ(first.failure, 0u);
    ASSERT_EQ(first.frames.size(), 6u);
    EXPECT_TRUE(first.stream == second.stream);
    EXPECT_TRUE(costs[0] == costs[1]);
    EXPECT_GT(*std::max_element(costs[0].begin(), costs[0].end()), 0u);
    const auto own = zelh264test::OwnDecoderMd5s(dir, "inherited", first.stream, 2);
    for (ZelUint32 l = 0; l < 2; l++)
    {
        ASSERT_EQ(own[l].size(), 6u) << l;
        for (size_t n = 0; n < 6; n++)
            EXPECT_EQ(own[l][n], zelh264test::Md5Hex(first.pictures[l][n], dir)) << l << " " << n;
    }
}

// A still background under a moving inset, coded by the rate control at a
// starved rate: the background macroblocks take refresh QPs whose cycle
// runs over the picture's macroblocks. Two layers on two codec threads with
// size-limited slices give the same stream on every run, whichever thread
// reaches its macroblocks first.
TEST(ZelH264EncoderThreadsTest, RefreshedBackgroundOnTwoThreadsGivesOneStream)
{
    TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(
        dir, "still",
        "testsrc=size=176x144:rate=30,trim=end_frame=1,loop=loop=-1:size=1[bg];"
        "testsrc2=size=64x48:rate=30[fg];[bg][fg]overlay=x='16+2*n':y=32",
        40);
    EncoderSettings s;
    s.threads = 2;
    s.sliceLimit = 300;
    s.kbps = 100;
    s.balance = false;
    s.configure = [](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) { cfg->gd.enabled = 0; };
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
    };
    const zelh264test::LayeredClip first = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
    ASSERT_EQ(first.failure, 0u);
    ASSERT_EQ(first.frames.size(), 40u);
    for (int run = 1; run < 5; run++)
    {
        const zelh264test::LayeredClip again = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
        ASSERT_EQ(again.failure, 0u);
        EXPECT_TRUE(again.stream == first.stream) << run;
    }
}

// Background flags found in the top layer are carried down: a lower
// macroblock is background exactly when its four upper macroblocks are (and
// then takes the first one's flags), otherwise none of the five is; the
// lowest layer's zero-vector costs are the SADs against the picture it
// predicts from. One layer's maps are the same on one and on four codec
// threads (its costs are not: the reconstruction follows the slices).
TEST(ZelH264EncoderThreadsTest, BackgroundMapsCarryDownWithZeroVectorCosts)
{
    TempDir dir;
    // Detection confirms flags from the 24th picture on.
    const Bytes clip = zelh264test::LavfiI420(dir, "bgmap", "testsrc2=size=176x144:rate=30", 30);
    auto sad = [](const ZelH264Encoder *l, ZelUint32 i) {
        const ZelH264MbRecord &mb = l->layer.macroblocks[i];
        const ZelH264Picture *src = l->layer.sourcePicture, *ref = l->layer.dpb->refList0[0];
        ZelUint32 sum = 0;
        for (ZelUint32 y = 0; y < 16; y++)
            for (ZelUint32 x = 0; x < 16; x++)
                sum += (ZelUint32)abs(src->y[mb.sourceLumaOffset + (ZelIntPtr)y * src->lumaPitch + x] -
                                      ref->y[mb.lumaOffset + (ZelIntPtr)y * ref->lumaPitch + x]);
        return sum;
    };
    struct Maps
    {
        std::vector<std::vector<ZelUint8>> background;
        std::vector<std::vector<ZelUint32>> zeroCost;
    };
    auto run = [&](ZelUint32 layers, ZelUint32 threads, size_t *carried, size_t *cleared) {
        Maps maps;
        EncoderSettings s;
        s.threads = threads;
        s.balance = false;
        s.kbps = 300;
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
                ZelH264EncoderSetBkgDetection(encoder, 1);
            }
        };
        s.afterFrame = [&](ZelH264Encoder *encoder, size_t n) {
            const ZelH264Encoder *low = ZelH264EncoderGetLayerEncoder(encoder, 0);
            const ZelH264Encoder *top = ZelH264EncoderGetLayerEncoder(encoder, layers - 1);
            const ZelUint32 lw = low->layer.widthInMbs, tw = top->layer.widthInMbs;
            std::vector<ZelUint8> background;
            std::vector<ZelUint32> costs;
            for (ZelUint32 i = 0; i < low->layer.mbCount; i++)
            {
                const ZelUint8 b = low->layer.analysis[i].background;
                background.push_back(b & 0x0F);
                costs.push_back(low->layer.analysis[i].zeroCost);
                if (n > 0) {
                    EXPECT_EQ(low->layer.analysis[i].zeroCost, sad(low, i)) << n << " " << i;
                }
                if (layers == 1)
                    continue;
                const ZelUint32 a = i / lw, k = i % lw;
                const ZelUint32 up[4] = {2 * a * tw + 2 * k, 2 * a * tw + 2 * k + 1, (2 * a + 1) * tw + 2 * k,
                                         (2 * a + 1) * tw + 2 * k + 1};
                ZelUint32 all = 0;
                for (ZelUint32 u : up)
                    all += (top->layer.analysis[u].background & 7) == 7;
                if (all == 4)
                {
                    (*carried)++;
                    EXPECT_EQ(b & 0x0F, top->layer.analysis[up[0]].background & 0x0F) << n << " " << i;
                }
                else
                {
                    (*cleared) += n > 0;
                    EXPECT_EQ(all, 0u) << n << " " << i;
                    EXPECT_EQ(b & 7, 0) << n << " " << i;
                }
            }
            maps.background.push_back(background);
            maps.zeroCost.push_back(costs);
        };
        const zelh264test::LayeredClip out = zelh264test::EncodeLayered(clip, 176, 144, layers, s);
        EXPECT_EQ(out.failure, 0u);
        EXPECT_EQ(out.frames.size(), 30u);
        return maps;
    };
    size_t carried = 0, cleared = 0;
    run(2, 4, &carried, &cleared);
    EXPECT_GT(carried, 0u);
    EXPECT_GT(cleared, 0u);
    const Maps one = run(1, 1, &carried, &cleared), four = run(1, 4, &carried, &cleared);
    EXPECT_TRUE(one.background == four.background);
    size_t background = 0;
    for (const auto &picture : one.background)
        for (ZelUint8 b : picture)
            background += (b & 7) == 7;
    EXPECT_GT(background, 0u);
}

// The nominal and largest bit rates are read without the encoder's lock (the
// media session's bandwidth timer asks while the call may change layers):
// every answer is that of one whole configuration, never a mix of one's
// size with the other's layer count.
TEST(ZelH264EncoderThreadsTest, BitRatesReadDuringALayerChangeComeFromOneConfiguration)
{
    zelh264test::EncoderSettings settings;
    ZelH264EncCfg small, large;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(settings, 352, 288, &large, &layer);
    zelh264test::MakeEncoderCfg(settings, 176, 144, &small, &layer);
    const ZelH264EncSLyrCfg *one[2] = {&layer, nullptr};
    const ZelH264EncSLyrCfg *three[4] = {&layer, &layer, &layer, nullptr};
    ZelH264Encoder encoder;
    ZelUint32 status = 0;
    ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &small, one, &status), nullptr);
    const ZelUint32 fps = 30;
    const std::set<std::pair<ZelUint32, ZelUint32>> whole = {
        {ZelH264EncNominalBitRate(176, 144, fps, 1), ZelH264EncMaxBitRate(176, 144, fps, 1)},
        {ZelH264EncNominalBitRate(352, 288, fps, 3), ZelH264EncMaxBitRate(352, 288, fps, 3)}};
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_TRUE(whole.count({ZelH264EncoderGetNominalBitRate(&encoder), ZelH264EncoderGetMaxBitRate(&encoder)}));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, mixed{0};
    std::thread reader([&] {
        while (!done.load())
        {
            // Nominal and largest are asked apart, so each is checked on its own.
            const ZelUint32 nominal = ZelH264EncoderGetNominalBitRate(&encoder);
            const ZelUint32 largest = ZelH264EncoderGetMaxBitRate(&encoder);
            bool nominalKnown = false, largestKnown = false;
            for (const auto &w : whole)
            {
                nominalKnown |= w.first == nominal;
                largestKnown |= w.second == largest;
            }
            if (!nominalKnown || !largestKnown)
                mixed++;
            reads++;
        }
    });
    // The changes start once the reader reads and go on until it has read
    // during them: in an optimised build twenty changes are over before a
    // thread started on a busy processor first runs.
    while (reads.load() == 0)
        std::this_thread::yield();
    const int before = reads.load();
    for (int k = 0; k < 20 || (reads.load() - before < 100 && k < 1000000); k++)
    {
        if (k >= 20)
            std::this_thread::yield();
        const bool toThree = k % 2 == 0;
        EXPECT_EQ(ZelH264EncoderSetEncCfgsLayers(&encoder, toThree ? &large : &small, toThree ? three : one), 0u) << k;
        EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), toThree ? 3u : 1u);
    }
    done = true;
    reader.join();
    EXPECT_GE(reads.load() - before, 100);
    EXPECT_EQ(mixed.load(), 0);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace

