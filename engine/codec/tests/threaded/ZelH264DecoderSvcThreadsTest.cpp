// The slices of each layer of a scalable stream decoded by four threads at
// once through one decoder: every picture of both layers equals a decoding
// on one thread, the top layer libopenh264's too, and a unit answered 51
// (every slice context taken, or the layer below still decoding) decodes
// when sent again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Decoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264Error.h"
#include "ZelH264SvcDecoderBox.h"
#include "ZelH264SvcStreamTestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Both layers' pictures, each access unit's slices of a layer given to
// `threads` threads at once (last slice first). Without skipPool the
// decoder's two threads for skipped slices are taken away before the first
// unit; *pooledHalves (when given) counts the halves of skipped slices
// they decoded.
std::vector<Bytes> DecodeOnThreads(const std::vector<Bytes> &units, int threads, int *busyAnswers,
                                   bool skipPool = true, ZelUint32 *pooledHalves = nullptr)
{
    std::vector<Bytes> pictures;
    zelh264test::SvcDecoderBox box(2, 2, 4);
    EXPECT_TRUE(box.made);
    ZelH264Decoder &decoder = box.decoder;
    EXPECT_TRUE(decoder.skipPoolBuilt);
    if (!skipPool && decoder.skipPoolBuilt)
    {
        ZelThreadPoolDestruct(&decoder.skipPool);
        decoder.skipPoolBuilt = ZEL_FALSE;
    }
    std::atomic<int> busy{0};
    size_t next = 0;
    while (next < units.size())
    {
        // The units before the base layer's slices, then each layer's slices.
        std::vector<const Bytes *> layers[2];
        for (; next < units.size(); next++)
        {
            const int type = units[next][0] & 31;
            const bool base = type == 1 || type == 5;
            if (base || type == 20)
                layers[type == 20].push_back(&units[next]);
            else if (!layers[0].empty() || !layers[1].empty())
                break;
            else
                EXPECT_EQ(box.Decode(units[next]), 0u);
        }
        for (int l = 0; l < 2; l++)
        {
            std::atomic<size_t> taken{0};
            std::atomic<int> completions{0}, failures{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; t++)
                pool.emplace_back([&]() {
                    for (size_t i; (i = taken.fetch_add(1)) < layers[l].size();)
                    {
                        const Bytes &unit = *layers[l][layers[l].size() - 1 - i];
                        for (;;)
                        {
                            ZelUint32 outLayer = 0;
                            const ZelUint32 r = box.Decode(unit, &outLayer);
                            if (r == ZEL_H264_ERR_DECODER_BUSY)
                            {
                                busy++;
                                std::this_thread::yield();
                                continue;
                            }
                            failures += r != 0;
                            completions += outLayer == (ZelUint32)l + 1;
                            break;
                        }
                    }
                });
            for (std::thread &t : pool)
                t.join();
            EXPECT_EQ(failures.load(), 0) << l;
            EXPECT_EQ(completions.load(), 1) << l;
            EXPECT_FALSE(ZelH264DecoderIsBusy(&decoder));
            ZelUint32 r = 0;
            pictures.push_back(zelh264test::SvcLayerBytes(&decoder, (ZelUint32)l, &r));
            EXPECT_EQ(r, 0u) << l;
        }
    }
    if (pooledHalves != nullptr)
        *pooledHalves = decoder.svc.records[1] != nullptr ? decoder.svc.records[1]->skippedHalvesPooled : 0;
    *busyAnswers = busy.load();
    return pictures;
}

// Each access unit of an encoder's two-layer stream as its parameter sets
// and SEI, then its base slices, then its upper slices (the encoder hands
// each layer's units out in turn); of the prefix units only the first one
// is kept, before the parameter sets, where it begins the access unit.
std::vector<Bytes> AccessUnitsInLayerOrder(const Bytes &stream, int frames)
{
    std::vector<Bytes> units;
    std::vector<Bytes> au[3];
    int upperSlices = 0;
    auto flush = [&]() {
        for (std::vector<Bytes> &part : au)
        {
            units.insert(units.end(), part.begin(), part.end());
            part.clear();
        }
    };
    for (const Bytes &unit : zelh264test::SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        if ((type == 1 || type == 5 || type == 14) && !au[2].empty())
            flush();
        if (type == 14 && !au[1].empty())
            continue;
        au[type == 1 || type == 5 ? 1 : type == 20 ? 2 : 0].push_back(unit);
        upperSlices += type == 20;
    }
    flush();
    EXPECT_GE(upperSlices, frames);
    return units;
}

TEST(ZelH264DecoderSvcThreadsTest, SlicesOfEachLayerDecodedAtOnceGiveOneThreadsPictures)
{
    zelh264test::SvcStreamOptions o;
    o.baseWidth = 96;
    o.baseHeight = 64;
    o.slices = 4;
    const Bytes stream = zelh264test::EncodeSvcWithOpenh264(o);
    ASSERT_FALSE(stream.empty());
    const std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
    int busy = 0, unused = 0;
    const std::vector<Bytes> one = DecodeOnThreads(units, 1, &unused);
    const std::vector<Bytes> four = DecodeOnThreads(units, 4, &busy);
    ASSERT_EQ(one.size(), 12u);
    ASSERT_EQ(four.size(), 12u);
    const std::vector<Bytes> theirs = zelh264test::DecodeSvcWithOpenh264(stream);
    ASSERT_EQ(theirs.size(), 6u);
    for (size_t i = 0; i < one.size(); i++)
    {
        EXPECT_TRUE(four[i] == one[i]) << "picture " << i / 2 << " layer " << i % 2;
        if (i % 2 == 1) {
            EXPECT_TRUE(one[i] == theirs[i / 2]) << "picture " << i / 2;
        }
    }
    // Not asserted: whether a thread met a full pool depends on timing.
    (void)busy;
}

// This system's encoder on four codec threads, the upper layer predicting
// from the base (several slices a picture, and paused pictures as one
// skipped slice per thread range): four decoding threads give one thread's
// pictures, which are the encoder's reconstruction.
TEST(ZelH264DecoderSvcThreadsTest, InterLayerSlicesAndSkippedSlicesDecodedAtOnceGiveOneThreadsPictures)
{
    zelh264test::TempDir dir;
    const int frames = 8;
    const Bytes clip = zelh264test::LavfiI420(dir, "threads_il", "testsrc2=size=192x128:rate=30", frames);
    zelh264test::EncoderSettings s;
    s.threads = 4;
    s.cabac = true;
    s.balance = false;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
        {
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
            ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
        }
        ZelH264EncoderSetGdPaused(encoder, n == 3 || n == 4 ? ZEL_TRUE : ZEL_FALSE);
    };
    const zelh264test::LayeredClip e = zelh264test::EncodeLayered(clip, 192, 128, 2, s);
    ASSERT_EQ(e.failure, 0u);
    const std::vector<Bytes> units = AccessUnitsInLayerOrder(e.stream, frames);
    int busy = 0, unused = 0;
    ZelUint32 pooled = 0;
    const std::vector<Bytes> one = DecodeOnThreads(units, 1, &unused);
    const std::vector<Bytes> four = DecodeOnThreads(units, 4, &busy, true, &pooled);
    ASSERT_EQ(one.size(), 2u * frames);
    ASSERT_EQ(four.size(), 2u * frames);
    // Two paused pictures of four skipped slices, each split.
    EXPECT_EQ(pooled, 8u);
    for (size_t i = 0; i < one.size(); i++)
    {
        EXPECT_TRUE(four[i] == one[i]) << "picture " << i / 2 << " layer " << i % 2;
        EXPECT_TRUE(one[i] == e.pictures[i % 2][i / 2]) << "picture " << i / 2 << " layer " << i % 2;
    }
    (void)busy;
}

// Paused pictures of an encoder on one codec thread: the upper layer is one
// skipped slice of the whole picture (and of an odd number of macroblocks),
// whose second half the decoder's pool decodes while the caller decodes the
// first. The pictures equal those of a decoder without the pool, which
// decodes such slices whole, and the encoder's reconstruction.
TEST(ZelH264DecoderSvcThreadsTest, SkippedSlicesSplitOverTheDecodersThreadsGiveOneThreadsPictures)
{
    zelh264test::TempDir dir;
    const int frames = 8;
    const Bytes clip = zelh264test::LavfiI420(dir, "threads_skip", "testsrc2=size=176x144:rate=30", frames);
    zelh264test::EncoderSettings s;
    s.threads = 1;
    s.balance = false;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
        {
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
            ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
        }
        ZelH264EncoderSetGdPaused(encoder, n >= 2 && n <= 4 ? ZEL_TRUE : ZEL_FALSE);
    };
    const zelh264test::LayeredClip e = zelh264test::EncodeLayered(clip, 176, 144, 2, s);
    ASSERT_EQ(e.failure, 0u);
    const std::vector<Bytes> units = AccessUnitsInLayerOrder(e.stream, frames);
    int unused = 0;
    ZelUint32 pooled = 0, withoutPool = 0;
    const std::vector<Bytes> split = DecodeOnThreads(units, 1, &unused, true, &pooled);
    const std::vector<Bytes> whole = DecodeOnThreads(units, 1, &unused, false, &withoutPool);
    EXPECT_EQ(pooled, 3u);
    EXPECT_EQ(withoutPool, 0u);
    ASSERT_EQ(split.size(), 2u * frames);
    ASSERT_EQ(whole.size(), 2u * frames);
    for (size_t i = 0; i < split.size(); i++)
    {
        EXPECT_TRUE(split[i] == whole[i]) << "picture " << i / 2 << " layer " << i % 2;
        EXPECT_TRUE(split[i] == e.pictures[i % 2][i / 2]) << "picture " << i / 2 << " layer " << i % 2;
    }
}

}  // namespace
