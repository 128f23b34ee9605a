// Four threads decode the slices of each picture through one layer and
// deblock the picture's rows as their slices end, each row two macroblocks
// behind the row above. Every picture must equal libavcodec's under every
// kernel form, every macroblock of a whole picture must have been filtered
// on the slice threads, and a picture with a slice missing must leave
// nothing waiting, be filtered only as far as its slices allow and not be
// shown. A slice's reconstruction taken over by another thread changes
// none of that.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264DecoderDeblockRows.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264Error.h"
#include "ZelMutex.h"
#include "ZelVideoKernels.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Pictures
{
    std::vector<Bytes> planes;
};

void Collect(void *opaque, const ZelH264DecodedPicture *picture)
{
    Pictures *p = static_cast<Pictures *>(opaque);
    Bytes yuv;
    for (int plane = 0; plane < 3; plane++)
    {
        const ZelUint32 w = plane ? picture->width / 2 : picture->width;
        const ZelUint32 h = plane ? picture->height / 2 : picture->height;
        for (ZelUint32 y = 0; y < h; y++)
        {
            const ZelUint8 *row = picture->planes[plane] + (ZelInt32)y * picture->pitches[plane];
            yuv.insert(yuv.end(), row, row + w);
        }
    }
    p->planes.push_back(std::move(yuv));
}

struct Decoding
{
    Pictures pictures;
    ZelUint32 deblockedInRows = 0;
    int failures = 0;
};

bool IsSlice(const Bytes &unit)
{
    const int type = unit[0] & 31;
    return type == 1 || type == 5;
}

// What the test does besides decoding: poison (0 to 255), the samples of
// every free picture before each picture begins, as whatever a reused
// buffer may hold; last, the last picture decoded; inspect, what is looked
// at once the layer is flushed.
struct DecodeExtras
{
    int poison = -1;
    int last = -1;
    bool truncate = false;  // the dropped slice comes, cut to half its length
    std::function<void(const ZelH264SqLyrData &, const Pictures &)> inspect;
};

void PoisonFreePictures(ZelH264SqLyrData *layer, ZelUint8 value)
{
    for (ZelUint32 i = 0; i < layer->dpb.count; i++)
    {
        ZelH264Picture *p = layer->dpb.pictures[i];
        if (p->inUse || p->decoding || p->wide || p->y == nullptr)
            continue;
        for (ZelUint32 y = 0; y < p->height; y++)
            memset(p->y + (ZelInt32)y * p->lumaPitch, value, p->width);
        for (ZelUint32 y = 0; y < p->height / 2; y++)
        {
            memset(p->u + (ZelInt32)y * p->chromaPitch, value, p->width / 2);
            memset(p->v + (ZelInt32)y * p->chromaPitch, value, p->width / 2);
        }
    }
}

// threads 0: every unit in order on this thread, without the lock. Else
// each picture's slices shared by that many threads; dropped (a slice
// index of picture droppedIn) is left out. keep: the layer keeps each
// picture's samples before deblocking, as for a layer above.
Decoding Decode(const std::vector<Bytes> &units, unsigned threads, int dropped, int droppedIn = 1,
                bool keep = false, const DecodeExtras &extras = DecodeExtras())
{
    Decoding run;
    ZelH264SqLyrData layer;
    ZelMutex lock;
    EXPECT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &run.pictures), nullptr);
    EXPECT_NE(ZelMutexConstruct(&lock), nullptr);
    if (threads > 0)
    {
        EXPECT_EQ(ZelH264SqLyrDataSetThreading(&layer, &lock, threads), (ZelUint32)ZEL_H264_OK);
    }
    if (keep)
    {
        EXPECT_EQ(ZelH264SqLyrDataKeepForUpper(&layer), (ZelUint32)ZEL_H264_OK);
    }
    std::atomic<int> failures{0};
    auto decode = [&](const Bytes &unit) {
        for (;;)
        {
            if (threads > 0)
                ZelMutexLock(&lock);
            const ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size());
            if (threads > 0)
                ZelMutexUnlock(&lock);
            if (r == ZEL_H264_ERR_DECODER_BUSY)
            {
                std::this_thread::yield();
                continue;
            }
            if (r != ZEL_H264_OK)
                failures++;
            return;
        }
    };
    int picture = -1;
    Bytes cut;
    for (size_t next = 0; next < units.size();)
    {
        if (!IsSlice(units[next]))
        {
            decode(units[next++]);
            continue;
        }
        std::vector<const Bytes *> slices;
        picture++;
        if (extras.last >= 0 && picture > extras.last)
            break;
        if (extras.poison >= 0)
            PoisonFreePictures(&layer, (ZelUint8)extras.poison);
        for (int index = 0; next < units.size() && IsSlice(units[next]); next++, index++)
        {
            if (!slices.empty() && (units[next][1] & 0x80))
                break;  // first_mb_in_slice 0: the next picture
            if (picture == droppedIn && index == dropped)
            {
                if (extras.truncate)
                {
                    cut.assign(units[next].begin(), units[next].begin() + (long)units[next].size() / 2);
                    slices.push_back(&cut);
                }
                continue;
            }
            slices.push_back(&units[next]);
        }
        if (threads == 0)
        {
            for (const Bytes *s : slices)
                decode(*s);
            continue;
        }
        std::atomic<size_t> taken{0};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; t++)
            pool.emplace_back([&]() {
                for (size_t i; (i = taken.fetch_add(1)) < slices.size();)
                    decode(*slices[i]);
            });
        for (std::thread &t : pool)
            t.join();
    }
    EXPECT_EQ(ZelH264SqLyrDataFlush(&layer), (ZelUint32)ZEL_H264_OK);
    if (extras.inspect)
        extras.inspect(layer, run.pictures);
    run.deblockedInRows = layer.mbsDeblockedInRows;
    run.failures = failures.load();
    ZelH264SqLyrDataRelease(&layer);
    ZelMutexDestruct(&lock);
    return run;
}

TEST(ZelH264DecoderDeblockRowsThreadsTest, RowsFilteredOnTheSliceThreadsGiveLibavcodecsPictures)
{
    zelh264test::TempDir dir;
    const int kFrames = 5;
    const ZelUint32 kMbs = 40 * 23;
    const struct
    {
        const char *name, *params;
        int dropped;  // slice of the second picture left out, or -1
    } kCases[] = {
        // Slices ending inside rows; strong edges everywhere.
        {"intra", "bframes=0:cabac=0:keyint=1:slice-max-size=2500:deblock=2,2", -1},
        {"cabac", "bframes=0:8x8dct=1:slices=6:ref=2:weightp=2:deblock=-1,1", -1},
        {"cavlc", "bframes=0:cabac=0:8x8dct=0:slices=4:ref=2", -1},
        {"lost", "bframes=0:cabac=0:slices=4:ref=2:keyint=2:min-keyint=1:scenecut=0", 2},
    };
    const ZelUint32 kMasks[] = {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZEL_VIDEO_CPU_SSE, 0};
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        Bytes stream = zelh264test::X264Clip(dir, c.name, c.params, "yuv420p", kFrames, "640x360");
        std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
        std::string out, yuv = dir.File(std::string(c.name) + ".yuv");
        ASSERT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" +
                                              dir.File(std::string(c.name) + ".264") +
                                              "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'",
                                          &out),
                  0)
            << out;
        const Bytes theirs = zelh264test::ReadFile(yuv);
        const size_t size = 640 * 360 * 3 / 2;
        ASSERT_EQ(theirs.size(), kFrames * size);
        for (ZelUint32 mask : kMasks)
        {
            SCOPED_TRACE("kernel mask " + std::to_string(mask));
            ZelH264CodecKernelsInstallWithFeatures(mask);
            const Decoding one = Decode(units, 0, c.dropped);
            EXPECT_EQ(one.failures, 0);
            // Rows meet in other places from run to run.
            for (int repeat = 0; repeat < 3; repeat++)
            {
                const Decoding four = Decode(units, 4, c.dropped);
                EXPECT_EQ(four.failures, 0);
                EXPECT_TRUE(four.pictures.planes == one.pictures.planes) << "repeat " << repeat;
                // The picture that lost a slice is not shown; an IDR follows it.
                std::vector<int> shown;
                for (int p = 0; p < kFrames; p++)
                    if (c.dropped < 0 || p != 1)
                        shown.push_back(p);
                if (c.dropped < 0)
                    EXPECT_EQ(four.deblockedInRows, kFrames * kMbs);
                else
                    EXPECT_LT(four.deblockedInRows, kFrames * kMbs);
                ASSERT_EQ(four.pictures.planes.size(), shown.size());
                for (size_t k = 0; k < shown.size(); k++)
                {
                    const long p = shown[k];
                    EXPECT_TRUE(four.pictures.planes[k] ==
                                Bytes(theirs.begin() + p * (long)size, theirs.begin() + (p + 1) * (long)size))
                        << "repeat " << repeat << " picture " << p;
                }
            }
        }
        ZelH264CodecKernelsInstall();
    }
}

// A picture that lost a slice is a reference all the same: the macroblocks
// that never came are filtered with cleared records when it ends, and the
// pictures predicted from it are those of a layer that keeps its samples
// for a layer above (whose records are cleared as each picture begins and
// whose rows are filtered when it ends), on one thread and on four.
TEST(ZelH264DecoderDeblockRowsThreadsTest, ALostSliceLeavesClearedRecordsForTheWholePicturePass)
{
    zelh264test::TempDir dir;
    const int kFrames = 8, kDroppedIn = 5;
    Bytes stream = zelh264test::X264Clip(dir, "lostref", "bframes=0:cabac=0:slices=4:ref=1:keyint=50", "yuv420p",
                                         kFrames, "640x360");
    std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
    const Decoding kept = Decode(units, 0, 1, kDroppedIn, true);
    EXPECT_EQ(kept.failures, 0);
    EXPECT_EQ(kept.deblockedInRows, 0u);
    ASSERT_EQ(kept.pictures.planes.size(), (size_t)kFrames - 1);
    const struct
    {
        const char *name;
        unsigned threads;
    } kCases[] = {{"one thread", 0}, {"four threads", 4}};
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        const Decoding plain = Decode(units, c.threads, 1, kDroppedIn);
        EXPECT_EQ(plain.failures, 0);
        EXPECT_GT(plain.deblockedInRows, 0u);
        ASSERT_EQ(plain.pictures.planes.size(), kept.pictures.planes.size());
        for (size_t p = 0; p < plain.pictures.planes.size(); p++)
            EXPECT_TRUE(plain.pictures.planes[p] == kept.pictures.planes[p]) << "picture shown " << p;
    }
}

// The macroblocks of a lost slice, or of a slice that failed, take the
// latest reference picture's samples, or mid-grey when there is none; the pictures predicted from the
// damaged one are then the same whatever the picture buffers held before,
// on one thread and on four, under every kernel form.
TEST(ZelH264DecoderDeblockRowsThreadsTest, ALostSliceIsConcealedTheSameWhateverTheBuffersHeld)
{
    zelh264test::TempDir dir;
    const int kFrames = 7;
    const struct
    {
        const char *name, *params;
        int droppedIn, dropped;
        bool exact;  // no deblocking in the stream: the concealed samples are checked
        bool truncate;
    } kCases[] = {
        {"P picture", "bframes=0:cabac=0:slices=4:ref=1:keyint=50:no-deblock=1", 3, 1, true, false},
        {"I picture", "bframes=0:cabac=0:slices=4:ref=1:keyint=50:no-deblock=1", 0, 2, true, false},
        {"P picture, cabac, deblocked", "bframes=0:slices=4:ref=2:keyint=50", 2, 3, false, false},
        {"P picture, failed slice", "bframes=0:cabac=0:slices=4:ref=1:keyint=50:no-deblock=1", 3, 1, true, true},
    };
    const ZelUint32 kMasks[] = {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZEL_VIDEO_CPU_SSE, 0};
    const int kPoisons[] = {0x00, 0xFF, 0x5A};
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        Bytes stream = zelh264test::X264Clip(dir, "conceal", c.params, "yuv420p", kFrames, "320x192");
        std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
        if (c.exact)
        {
            // Decoded up to the damaged picture, which is not shown but is
            // the latest reference.
            DecodeExtras extras;
            extras.last = c.droppedIn;
            extras.truncate = c.truncate;
            int checked = 0;
            extras.inspect = [&](const ZelH264SqLyrData &layer, const Pictures &shown) {
                ASSERT_EQ(shown.planes.size(), (size_t)c.droppedIn);
                ASSERT_GT(layer.dpb.shortTermCount, 0u);
                const ZelH264Picture *damaged = layer.dpb.shortTerm[layer.dpb.shortTermCount - 1];
                const Bytes *before = shown.planes.empty() ? nullptr : &shown.planes.back();
                const ZelUint32 w = layer.widthInMbs;
                for (ZelUint32 mb = 0; mb < w * layer.heightInMbs; mb++)
                {
                    if (layer.mbs[mb].slice >= layer.firstSliceNumber)
                        continue;
                    checked++;
                    for (int plane = 0; plane < 3; plane++)
                    {
                        const ZelUint32 size = plane ? 8 : 16, width = plane ? 160 : 320;
                        const size_t base = plane == 0 ? 0 : plane == 1 ? 320 * 192 : 320 * 192 * 5 / 4;
                        const ZelUint8 *to = plane == 0 ? damaged->y : plane == 1 ? damaged->u : damaged->v;
                        const ZelInt32 pitch = plane ? damaged->chromaPitch : damaged->lumaPitch;
                        // Where a decoded macroblock meets it, the edge is filtered
                        // as the picture ends (p and q samples of a normal edge).
                        const ZelUint32 edge = plane ? 1 : 3;
                        const ZelInt32 first = layer.firstSliceNumber;
                        const ZelUint32 top = mb >= w && layer.mbs[mb - w].slice >= first ? edge : 0;
                        const ZelUint32 left = mb % w > 0 && layer.mbs[mb - 1].slice >= first ? edge : 0;
                        for (ZelUint32 y = size * (mb / w) + top; y < size * (mb / w + 1); y++)
                            for (ZelUint32 x = size * (mb % w) + left; x < size * (mb % w + 1); x++)
                            {
                                const int want = before ? (*before)[base + y * width + x] : 128;
                                ASSERT_EQ(to[(ZelInt32)y * pitch + (ZelInt32)x], want)
                                    << "plane " << plane << " x " << x << " y " << y;
                            }
                    }
                }
            };
            for (int poison : kPoisons)
            {
                extras.poison = poison;
                checked = 0;
                Decode(units, 0, c.dropped, c.droppedIn, false, extras);
                EXPECT_GT(checked, 0) << "poison " << poison;
                // What the failed slice reconstructed before it stopped
                // stays: only the rest of its 60 macroblocks is concealed.
                if (c.truncate)
                {
                    EXPECT_LT(checked, 240 / 4) << "poison " << poison;
                }
            }
        }
        DecodeExtras plain;
        plain.truncate = c.truncate;
        const Decoding reference = Decode(units, 0, c.dropped, c.droppedIn, false, plain);
        EXPECT_EQ(reference.failures, c.truncate ? 1 : 0);
        ASSERT_EQ(reference.pictures.planes.size(), (size_t)kFrames - 1);
        for (ZelUint32 mask : kMasks)
        {
            SCOPED_TRACE("kernel mask " + std::to_string(mask));
            ZelH264CodecKernelsInstallWithFeatures(mask);
            for (unsigned threads : {0u, 4u})
                for (int poison : kPoisons)
                {
                    DecodeExtras extras = plain;
                    extras.poison = poison;
                    const Decoding run = Decode(units, threads, c.dropped, c.droppedIn, false, extras);
                    EXPECT_EQ(run.failures, reference.failures);
                    EXPECT_TRUE(run.pictures.planes == reference.pictures.planes)
                        << threads << " threads, poison " << poison;
                }
        }
        ZelH264CodecKernelsInstall();
    }
}

// The border of every picture kept as a reference is padded as the rows'
// samples become final: it must be the border a whole-picture pass gives,
// on one thread and on four, with slices ending inside rows or at their
// ends.
TEST(ZelH264DecoderDeblockRowsThreadsTest, BordersPaddedRowByRowEqualAWholePicturePad)
{
    zelh264test::TempDir dir;
    const struct
    {
        const char *name, *params;
    } kCases[] = {
        {"rows", "bframes=0:cabac=0:slices=4:ref=3"},
        {"inside rows", "bframes=0:8x8dct=1:slice-max-size=1500:ref=3:deblock=1,1"},
    };
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        Bytes stream = zelh264test::X264Clip(dir, "borders", c.params, "yuv420p", 6, "320x192");
        std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
        for (unsigned threads : {0u, 4u})
        {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            int compared = 0;
            DecodeExtras extras;
            extras.inspect = [&](const ZelH264SqLyrData &layer, const Pictures &) {
                for (ZelUint32 i = 0; i < layer.dpb.count; i++)
                {
                    const ZelH264Picture *p = layer.dpb.pictures[i];
                    if (!p->inUse || p->wide || p->y == nullptr)
                        continue;
                    ZelH264Picture copy;
                    ASSERT_NE(ZelH264PictureConstruct(&copy, p->width, p->height, ZEL_FALSE, ZEL_TRUE,
                                                      ZelAllocatorGetDefault()),
                              nullptr);
                    const ZelUint8 *from[3] = {p->y, p->u, p->v};
                    ZelUint8 *to[3] = {copy.y, copy.u, copy.v};
                    for (int plane = 0; plane < 3; plane++)
                    {
                        const ZelInt32 border = plane ? ZEL_H264_PICTURE_CHROMA_BORDER : ZEL_H264_PICTURE_LUMA_BORDER;
                        const ZelInt32 pitch = plane ? p->chromaPitch : p->lumaPitch;
                        const ZelInt32 copyPitch = plane ? copy.chromaPitch : copy.lumaPitch;
                        const ZelInt32 w = (ZelInt32)(plane ? p->width / 2 : p->width);
                        const ZelInt32 h = (ZelInt32)(plane ? p->height / 2 : p->height);
                        for (ZelInt32 y = 0; y < h; y++)
                            memcpy(to[plane] + y * copyPitch, from[plane] + y * pitch, (size_t)w);
                        ZelH264PicturePad(&copy);
                        for (ZelInt32 y = -border; y < h + border; y++)
                            for (ZelInt32 x = -border; x < w + border; x++)
                                ASSERT_EQ(from[plane][y * pitch + x], to[plane][y * copyPitch + x])
                                    << "picture " << i << " plane " << plane << " x " << x << " y " << y;
                    }
                    ZelH264PictureDestruct(&copy);
                    compared++;
                }
            };
            const Decoding run = Decode(units, threads, -1, 1, false, extras);
            EXPECT_EQ(run.failures, 0);
            EXPECT_EQ(run.pictures.planes.size(), 6u);
            EXPECT_GT(compared, 1);
        }
    }
}

// Which macroblocks the rows filter, from the reconstruction marks of the
// slices still decoding and the ends of the slices that ended: one is
// filtered once no macroblock of its slice reads its samples unfiltered any
// more (its right, below-left, below and below-right neighbours are
// reconstructed, or its slice ended) and the wavefront has reached it. A
// picture of 4 x 3 macroblocks, filtered on one thread.
TEST(ZelH264DecoderDeblockRowsThreadsTest, AMacroblockIsFilteredOnceNoMacroblockOfItsSliceReadsItUnfiltered)
{
    const ZelUint32 kW = 4, kH = 3;
    const struct
    {
        const char *name;
        ZelUint32 decoded;   // macroblocks 0.. reconstructed, slice still decoding
        ZelUint32 finished;  // macroblocks 0.. of slices that ended
        ZelUint32 filtered;
        bool complete;
    } kCases[] = {
        {"nothing yet", 0, 0, 0, false},
        {"first row and two below", kW + 2, 0, 1, false},
        {"first row and three below", kW + 3, 0, 2, false},
        {"two rows", 2 * kW, 0, kW, false},
        {"all but the last macroblock", kW * kH - 1, 0, kW + 2 + 1, false},
        {"every macroblock", kW * kH, 0, kW * kH, true},
        {"a slice of six ended", 0, 6, 6, false},
        {"a slice of two rows ended, the next decoding", kW * kH - 1, 2 * kW, 2 * kW + 2, false},
    };
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        ZelH264Picture picture;
        ASSERT_NE(ZelH264PictureConstruct(&picture, 16 * kW, 16 * kH, ZEL_FALSE, ZEL_TRUE, ZelAllocatorGetDefault()),
                  nullptr);
        std::vector<ZelH264MbRecord> records(kW * kH);
        ZelH264MbRecordsInit(records.data(), kW * kH);
        std::vector<ZelUint8> availability(kW * kH, 0);
        for (ZelUint32 mb = 0; mb < kW * kH; mb++)
        {
            records[mb].lumaOffset = (ZelInt32)(16 * (mb / kW)) * picture.lumaPitch + (ZelInt32)(16 * (mb % kW));
            records[mb].chromaOffset =
                (ZelInt32)(8 * (mb / kW)) * picture.chromaPitch + (ZelInt32)(8 * (mb % kW));
            records[mb].decoded = 1;
        }
        ZelH264DeblockRows rows;
        ZelH264DeblockRowsConstruct(&rows, ZelAllocatorGetDefault());
        ASSERT_TRUE(ZelH264DeblockRowsSize(&rows, kW, kH));
        ZelH264DeblockRowsStart(&rows, &picture);
        for (ZelUint32 mb = 0; mb < c.decoded; mb++)
            ZelH264DeblockRowsMbDecoded(&rows, mb, mb % kW == kW - 1 ? ZEL_TRUE : ZEL_FALSE);
        ZelH264DeblockRowsFinish(&rows, 0, c.finished);
        EXPECT_EQ(ZelH264DeblockRowsRun(&rows, nullptr, &picture, records.data(), availability.data(), ZEL_FALSE),
                  c.filtered);
        ZelUint32 marked = 0;
        for (const ZelH264MbRecord &r : records)
            marked += r.deblocked ? 1u : 0u;
        EXPECT_EQ(marked, c.filtered);
        ZelBool padded = ZEL_FALSE;
        EXPECT_EQ(ZelH264DeblockRowsComplete(&rows, &picture, &padded), c.complete ? ZEL_TRUE : ZEL_FALSE);
        EXPECT_EQ(padded, c.complete ? ZEL_TRUE : ZEL_FALSE);
        ZelH264DeblockRowsDestruct(&rows);
        ZelH264PictureDestruct(&picture);
    }
}

// Once no slice decodes, a thread that finds every row it could take held
// by another thread waits for that thread's run instead of leaving the rows
// below it to one thread: here the first macroblock of a 4 x 2 picture is
// held as by a thread filtering it, then given back untouched, and the
// waiting thread filters the whole picture.
TEST(ZelH264DecoderDeblockRowsThreadsTest, AThreadWithNothingToTakeWaitsForTheRunsOtherThreadsFilter)
{
    const ZelUint32 kW = 4, kH = 2;
    ZelH264Picture picture;
    ASSERT_NE(ZelH264PictureConstruct(&picture, 16 * kW, 16 * kH, ZEL_FALSE, ZEL_TRUE, ZelAllocatorGetDefault()),
              nullptr);
    std::vector<ZelH264MbRecord> records(kW * kH);
    ZelH264MbRecordsInit(records.data(), kW * kH);
    std::vector<ZelUint8> availability(kW * kH, 0);
    for (ZelUint32 mb = 0; mb < kW * kH; mb++)
    {
        records[mb].lumaOffset = (ZelInt32)(16 * (mb / kW)) * picture.lumaPitch + (ZelInt32)(16 * (mb % kW));
        records[mb].chromaOffset = (ZelInt32)(8 * (mb / kW)) * picture.chromaPitch + (ZelInt32)(8 * (mb % kW));
        records[mb].decoded = 1;
    }
    ZelMutex lock;
    ASSERT_NE(ZelMutexConstruct(&lock), nullptr);
    ZelH264DeblockRows rows;
    ZelH264DeblockRowsConstruct(&rows, ZelAllocatorGetDefault());
    ASSERT_TRUE(ZelH264DeblockRowsSize(&rows, kW, kH));
    ZelH264DeblockRowsStart(&rows, &picture);
    ZelH264DeblockRowsFinish(&rows, 0, kW * kH);
    // Row 0 as taken for its first macroblock: row 1 may not pass it.
    rows.rows[0].owned = 1;
    rows.rows[0].limit = 1;
    rows.filtering = 1;
    std::atomic<bool> returned{false};
    ZelUint32 filtered = 0;
    std::thread waiting([&]() {
        ZelMutexLock(&lock);
        filtered = ZelH264DeblockRowsRun(&rows, &lock, &picture, records.data(), availability.data(), ZEL_FALSE);
        ZelMutexUnlock(&lock);
        returned = true;
    });
    // Until it returns or sleeps.
    while (!returned && std::atomic_ref<ZelUint32>(rows.waiters).load() == 0)
        std::this_thread::yield();
    ZelMutexLock(&lock);
    rows.rows[0].owned = 0;
    rows.filtering = 0;
    // The run given back wakes it, as a slice's end would.
    ZelH264DeblockRowsDecodingBegins(&rows);
    ZelH264DeblockRowsDecodingEnds(&rows);
    ZelMutexUnlock(&lock);
    waiting.join();
    EXPECT_EQ(filtered, kW * kH);
    ZelBool padded = ZEL_FALSE;
    EXPECT_EQ(ZelH264DeblockRowsComplete(&rows, &picture, &padded), ZEL_TRUE);
    EXPECT_EQ(padded, ZEL_TRUE);
    ZelH264DeblockRowsDestruct(&rows);
    ZelMutexDestruct(&lock);
    ZelH264PictureDestruct(&picture);
}

// A thread whose slice has ended takes over the reconstruction of a CABAC
// slice another thread is still reading, and filters rows while it waits
// for the reading. The pictures must be those of one thread decoding every
// unit in order, including where the slice taken over fails part-way, and
// the taking over must have happened.
struct TakenOver
{
    Pictures pictures;
    std::vector<ZelUint32> results;  // per unit, in stream order
    ZelUint32 takenOver = 0;
};

// threaded false: every unit in order on this thread, without the lock.
// threaded: each picture's first slice on a thread of its own, and its
// other slices on this thread once the first is decoding, so that this
// thread's slices end while the first is still read.
TakenOver DecodeTakingOver(const std::vector<Bytes> &units, bool threaded)
{
    TakenOver run;
    run.results.assign(units.size(), ZEL_H264_OK);
    ZelH264SqLyrData layer;
    ZelMutex lock;
    EXPECT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &run.pictures), nullptr);
    EXPECT_NE(ZelMutexConstruct(&lock), nullptr);
    if (threaded)
    {
        EXPECT_EQ(ZelH264SqLyrDataSetThreading(&layer, &lock, 4), (ZelUint32)ZEL_H264_OK);
    }
    auto decode = [&](size_t k) {
        for (;;)
        {
            if (threaded)
                ZelMutexLock(&lock);
            const ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, units[k].data(), (ZelUint32)units[k].size());
            if (threaded)
                ZelMutexUnlock(&lock);
            if (r == ZEL_H264_ERR_DECODER_BUSY)
            {
                std::this_thread::yield();
                continue;
            }
            run.results[k] = r;
            return;
        }
    };
    for (size_t next = 0; next < units.size();)
    {
        if (!threaded || !IsSlice(units[next]))
        {
            decode(next++);
            continue;
        }
        const size_t first = next++;
        std::vector<size_t> rest;
        for (; next < units.size() && IsSlice(units[next]) && !(units[next][1] & 0x80); next++)
            rest.push_back(next);
        std::atomic<bool> ended{false};
        std::thread reader([&]() {
            decode(first);
            ended = true;
        });
        // The first slice is in flight once the layer says so; one that
        // ended before this thread looked is taken over by no one.
        for (bool busy = false; !busy && !ended;)
        {
            ZelMutexLock(&lock);
            busy = ZelH264SqLyrDataBusy(&layer) != ZEL_FALSE;
            ZelMutexUnlock(&lock);
        }
        for (size_t k : rest)
            decode(k);
        reader.join();
    }
    EXPECT_EQ(ZelH264SqLyrDataFlush(&layer), (ZelUint32)ZEL_H264_OK);
    run.takenOver = layer.slicesTakenOver;
    ZelH264SqLyrDataRelease(&layer);
    ZelMutexDestruct(&lock);
    return run;
}

TEST(ZelH264DecoderDeblockRowsThreadsTest, ASliceTakenOverGivesThePicturesOfOneThread)
{
    zelh264test::TempDir dir;
    const int kFrames = 4;
    const struct
    {
        const char *name, *params;
        int cut;  // picture whose first slice comes cut to this many hundredths, or 0
    } kCases[] = {
        // 80 x 45 macroblocks: a slice of 3580, then one of 20.
        {"intra", "bframes=0:keyint=1:slice-max-mbs=3580:8x8dct=1", 0},
        {"inter", "bframes=0:slice-max-mbs=3580:ref=2:weightp=2:8x8dct=1", 0},
        {"cut", "bframes=0:slice-max-mbs=3580:ref=2", 60},
    };
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        const Bytes stream = zelh264test::X264Clip(dir, c.name, c.params, "yuv420p", kFrames, "1280x720");
        std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
        if (c.cut > 0)
        {
            // The second picture's first slice.
            int slicesSeen = 0;
            for (Bytes &unit : units)
                if (IsSlice(unit) && (unit[1] & 0x80) && ++slicesSeen == 2)
                {
                    unit.resize(unit.size() * (size_t)c.cut / 100);
                    break;
                }
            ASSERT_EQ(slicesSeen, 2);
        }
        const ZelUint32 kMasks[] = {ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2, ZEL_VIDEO_CPU_SSE, 0};
        TakenOver one;
        ZelUint32 takenOver = 0;
        for (ZelUint32 mask : kMasks)
        {
            SCOPED_TRACE("kernel mask " + std::to_string(mask));
            ZelH264CodecKernelsInstallWithFeatures(mask);
            one = DecodeTakingOver(units, false);
            const TakenOver threaded = DecodeTakingOver(units, true);
            takenOver += threaded.takenOver;
            EXPECT_EQ(threaded.results, one.results);
            // Compared whole: the kernels are put back below whatever fails.
            EXPECT_TRUE(threaded.pictures.planes == one.pictures.planes);
        }
        ZelH264CodecKernelsInstall();
        // A first slice that ended before the others began was not taken
        // over; most are.
        EXPECT_GT(takenOver, (ZelUint32)kFrames);
        if (c.cut > 0)
        {
            // The cut slice fails and its picture is not shown.
            EXPECT_EQ(one.pictures.planes.size(), (size_t)kFrames - 1);
        }
        else
        {
            EXPECT_EQ(one.pictures.planes.size(), (size_t)kFrames);
        }
    }
}

}  // namespace
