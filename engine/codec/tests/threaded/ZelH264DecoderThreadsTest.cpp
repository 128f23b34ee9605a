// Slices of one picture decoded by several threads at once through one
// decoder: every picture must equal libavcodec's, whatever the order in
// which the slices' macroblocks come in, and a unit that finds every slice
// context taken (51) decodes when sent again.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Decoder.h"
#include "ZelH264Error.h"
#include "ZelH264SvcDecoderBox.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Each case encodes a clip of eight slices a picture and has ffmpeg decode it as the reference.
// The test's own thread then feeds the units between pictures, and four threads share out the
// slices; they are joined before the picture is read back and compared.
TEST(ZelH264DecoderThreadsTest, SlicesOfAPictureDecodedAtOnceGiveLibavcodecsPictures)
{
    zelh264test::TempDir dir;
    const struct
    {
        const char *name, *params;
        // With 2 here and four decoding threads, more slices can be in flight than the decoder has
        // contexts, which is what brings out the busy answer.
        ZelUint32 maxThreads;
    } kCases[] = {
        {"cavlc", "bframes=0:cabac=0:slices=8:ref=3", 4},
        {"cabac", "bframes=0:8x8dct=1:slices=8:ref=3:weightp=2", 4},
        {"fewcontexts", "bframes=0:cabac=0:slices=8", 2},
    };
    const int kFrames = 6, kThreads = 4;
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        Bytes stream = zelh264test::X264Clip(dir, c.name, c.params, "yuv420p", kFrames, "352x288");
        std::string out, yuv = dir.File(std::string(c.name) + ".yuv");
        ASSERT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" +
                                              dir.File(std::string(c.name) + ".264") + "' -f rawvideo -pix_fmt yuv420p '" +
                                              yuv + "'",
                                          &out),
                  0)
            << out;
        Bytes theirs = zelh264test::ReadFile(yuv);
        // One 4:2:0 picture is 352 * 288 * 3 / 2 = 152064 bytes. The raw file has no headers, so
        // picture n starts at byte n * 152064.
        const size_t size = 352 * 288 * 3 / 2;
        ASSERT_EQ(theirs.size(), kFrames * size);

        zelh264test::SvcDecoderBox box(1, 1, c.maxThreads);
        ASSERT_TRUE(box.made);
        ZelH264Decoder &decoder = box.decoder;

        // Access units: the units before a picture's slices, then its slices.
        std::vector<Bytes> units = zelh264test::SplitAnnexB(stream);
        size_t next = 0;
        int picture = 0;
        std::atomic<int> busyAnswers{0};
        while (next < units.size())
        {
            std::vector<const Bytes *> slices;
            for (; next < units.size(); next++)
            {
                int type = units[next][0] & 31;
                bool vcl = type == 1 || type == 5;
                // The unit is left unconsumed: next stays on it, and the following round decodes
                // it ahead of its own slices.
                if (!vcl && !slices.empty())
                    break;
                // Two pictures may have no other unit between them. The byte after the one-byte
                // unit header begins with first_mb_in_slice, an Exp-Golomb code in which 0 is a
                // single 1 bit, so the top bit alone tells.
                if (vcl && !slices.empty() && (units[next][1] & 0x80))
                    break;  // first_mb_in_slice 0: the next picture
                if (vcl)
                    slices.push_back(&units[next]);
                else
                {
                    ASSERT_EQ(box.Decode(units[next], nullptr, ZEL_TRUE, 3000u * (ZelUint32)picture),
                              (ZelUint32)ZEL_H264_OK);
                }
            }
            // This also fails if the stream ends in units that are not slices, as the last round
            // then gathers none.
            ASSERT_EQ(slices.size(), 8u);
            std::atomic<size_t> taken{0};
            std::atomic<int> completions{0}, failures{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; t++)
                threads.emplace_back([&]() {
                    // fetch_add gives each index to one thread only. With eight slices, i = 0
                    // takes slice 7, i = 7 takes slice 0, and from 8 on a thread leaves.
                    for (size_t i; (i = taken.fetch_add(1)) < slices.size();)
                    {
                        // Last slice first, so the picture mostly begins
                        // with a slice other than its first.
                        const Bytes &unit = *slices[slices.size() - 1 - i];
                        // The index is already claimed, so a busy answer must retry the same unit
                        // here; no other thread would pick it up.
                        for (;;)
                        {
                            ZelUint32 layer = 0;
                            const ZelUint32 r = box.Decode(unit, &layer, ZEL_TRUE, 3000u * (ZelUint32)picture);
                            if (r == ZEL_H264_ERR_DECODER_BUSY)
                            {
                                busyAnswers++;
                                std::this_thread::yield();
                                continue;
                            }
                            if (r != ZEL_H264_OK)
                                failures++;
                            // The decoder reports a completed layer as its index plus one, and 0
                            // stays for a slice that completed nothing. Exactly one of the eight
                            // calls may report it.
                            if (layer == 1)
                                completions++;
                            break;
                        }
                    }
                });
            for (std::thread &t : threads)
                t.join();
            EXPECT_EQ(failures.load(), 0) << "picture " << picture;
            EXPECT_EQ(completions.load(), 1) << "picture " << picture;
            EXPECT_FALSE(ZelH264DecoderIsBusy(&decoder));
            ZelUint32 r = 0;
            const Bytes ours = zelh264test::SvcLayerBytes(&decoder, 0, &r);
            ASSERT_EQ(r, (ZelUint32)ZEL_H264_OK) << "picture " << picture;
            // Keeps the slice of the reference taken below within its six pictures.
            ASSERT_LT(picture, kFrames);
            EXPECT_TRUE(ours == Bytes(theirs.begin() + (long)(picture * size),
                                      theirs.begin() + (long)((picture + 1) * size)))
                << "picture " << picture;
            picture++;
        }
        EXPECT_EQ(picture, kFrames);
    }
}

}  // namespace
