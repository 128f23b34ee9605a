// The decoder's pictures against two peers': libx264 clips made at test time
// (CAVLC and CABAC; slices, several references, 8x8 transforms, weighted
// prediction, deblocking offsets, constrained intra prediction, intra
// refresh, cropping, extreme QPs) are decoded by the layer's decode process,
// by ffmpeg (libavcodec) and by libopenh264 in this process, and every
// output picture must be the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264DecoderLayer.h"
#include "ZelH264DecoderPictureKey.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelVideoKernels.h"
#include "ZelH264ParameterSets.h"

#include "ZelH264Openh264TestSupport.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::RunCapture;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;
using zelh264test::DecodeWithOpenh264;

// What one run of the decoder gave. Each picture is packed planar data, and the size is that of
// the last picture delivered. A failure keeps both place and reason: unit 3 refused with code 51
// is stored as 351, which holds as long as codes stay below 100.
struct Decoded
{
    std::vector<Bytes> pictures;
    ZelUint32 width = 0, height = 0;
    std::vector<ZelUint32> failures;  // NAL unit index * 100 + code
};

// Output callback given to the layer; opaque is the Decoded that the caller passed at
// construction, so that object has to live until the layer is released. Rows are copied one by one
// to drop the padding between width and pitch, which gives the same layout as ffmpeg's rawvideo
// yuv420p and lets pictures be compared as whole vectors.
void Collect(void *opaque, const ZelH264DecodedPicture *picture)
{
    Decoded *d = static_cast<Decoded *>(opaque);
    d->width = picture->width;
    d->height = picture->height;
    Bytes yuv;
    for (int plane = 0; plane < 3; plane++)
    {
        // Chroma planes of 4:2:0 are halved both ways. A 174x142 picture has 24708 luma bytes and
        // two planes of 87x71, or 6177 bytes each, 37062 bytes in all.
        ZelUint32 w = plane ? picture->width / 2 : picture->width;
        ZelUint32 h = plane ? picture->height / 2 : picture->height;
        for (ZelUint32 y = 0; y < h; y++)
        {
            const ZelUint8 *row = picture->planes[plane] + (ZelInt32)y * picture->pitches[plane];
            yuv.insert(yuv.end(), row, row + w);
        }
    }
    d->pictures.push_back(std::move(yuv));
}

// Decodes a whole Annex B stream on one thread with a fresh layer. A refused unit is noted and
// decoding goes on, so the caller can check both the failures and the pictures that still came
// out.
Decoded DecodeStream(const Bytes &stream)
{
    Decoded d;
    ZelH264SqLyrData layer;
    EXPECT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &d), nullptr);
    ZelUint32 index = 0;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size());
        if (r != ZEL_H264_OK)
            d.failures.push_back(index * 100 + r);
        // Counts each unit, parameter sets and refused ones included, so the number in a failure
        // is the unit's position in the stream.
        index++;
    }
    // The flush comes before the release so that a picture still held by the layer can reach
    // Collect while d is in scope.
    EXPECT_EQ(ZelH264SqLyrDataFlush(&layer), (ZelUint32)ZEL_H264_OK);
    ZelH264SqLyrDataRelease(&layer);
    return d;
}

// Where two pictures first differ, for the failure message.
std::string FirstDifference(const Bytes &ours, const Bytes &theirs, ZelUint32 width, ZelUint32 height)
{
    // Checked first because the loop below indexes both vectors with one counter.
    if (ours.size() != theirs.size())
        return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); i++)
        if (ours[i] != theirs[i])
        {
            // The byte offset is turned back into a plane and a position. For 176x144 luma takes
            // 25344 bytes and each chroma plane 6336, so offset 31700 is 6356 bytes into chroma:
            // past Cb, and 20 bytes into Cr, at (20, 0).
            size_t lumaSize = (size_t)width * height;
            std::string where;
            if (i < lumaSize)
                where = "luma (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
            else
            {
                // The remainder folds Cb and Cr onto one plane's range; the test on i - lumaSize
                // below still tells which of the two it was.
                size_t j = (i - lumaSize) % (lumaSize / 4);
                where = std::string(i - lumaSize < lumaSize / 4 ? "Cb" : "Cr") + " (" +
                        std::to_string(j % (width / 2)) + ", " + std::to_string(j / (width / 2)) + ")";
            }
            return where + ": ours " + std::to_string(ours[i]) + ", theirs " + std::to_string(theirs[i]);
        }
    return "";
}

// One row of the clip table: the lavfi source and its size, the x264 options joined by colons, and
// the number of frames, which is also the number of pictures expected back.
struct Clip
{
    const char *name, *source, *size, *params;
    int frames;
};

// Every row sets bframes=0, so decoding order is output order. Pairs such as deblock=-3,3 use a
// comma because a colon would end the option. Sizes that are not multiples of 16 exercise
// cropping: 174x142 is coded as 176x144, and 100x60 as 112x64.
const Clip kClips[] = {
    {"slices4", "testsrc2", "176x144", "bframes=0:cabac=0:8x8dct=0:slices=4", 10},
    {"refs", "mandelbrot", "352x288", "bframes=0:cabac=0:8x8dct=0:ref=3", 10},
    {"crop", "testsrc2", "174x142", "bframes=0:cabac=0:8x8dct=0:slice-max-size=300", 10},
    {"high8x8", "testsrc2", "176x144", "bframes=0:cabac=0:8x8dct=1:ref=4:weightp=2", 10},
    {"fade", "testsrc2", "176x144", "bframes=0:cabac=0:8x8dct=1:weightp=2:deblock=-3,3", 10},
    {"lowqp", "mandelbrot", "176x144", "bframes=0:cabac=0:qp=2", 6},
    {"highqp", "testsrc2", "176x144", "bframes=0:cabac=0:qp=51:no-deblock=1", 6},
    {"cintra", "testsrc2", "176x144", "bframes=0:cabac=0:constrained-intra=1:keyint=5", 12},
    {"cabac", "testsrc2", "176x144", "bframes=0:8x8dct=0:slices=4", 10},
    {"cabac8x8", "testsrc2", "352x288", "bframes=0:8x8dct=1:ref=4:weightp=2:partitions=all", 10},
    {"cabacfade", "mandelbrot", "174x142", "bframes=0:weightp=2:slice-max-size=300:deblock=2,-2", 10},
    {"cabaclowqp", "mandelbrot", "176x144", "bframes=0:qp=1", 6},
    {"refresh", "testsrc2", "100x60", "bframes=0:intra-refresh=1:keyint=8:ref=16:partitions=all", 20},
    {"gop", "mandelbrot", "320x240", "bframes=0:ref=5:keyint=12:min-keyint=12:subme=9:me=umh", 30},
};

// For each clip: encode, let ffmpeg decode to a file, decode with the SSE2 kernels as the base
// result, then hold that result against the other kernel sets, libopenh264 and ffmpeg's file in
// turn.
TEST(ZelH264DecoderPictureTest, EveryPictureEqualsLibavcodecsAndLibopenh264s)
{
    TempDir dir;
    for (const Clip &c : kClips)
    {
        std::string path = dir.File(std::string(c.name) + ".264");
        std::string yuv = dir.File(std::string(c.name) + ".yuv");
        // The name has a meaning here: a row with "fade" in it gets a fade-in over its first 8
        // frames, brightness changes that weighted prediction is meant for. A renamed row would
        // lose the filter without any failure.
        std::string filter = std::string(c.source) + "=size=" + c.size + ":rate=25";
        if (std::strstr(c.name, "fade") != nullptr)
            filter += ",fade=in:0:8";
        std::string out;
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -f lavfi -i " + filter + " -frames:v " +
                                 std::to_string(c.frames) + " -pix_fmt yuv420p -c:v libx264 -x264-params " +
                                 c.params + " -f h264 '" + path + "'",
                             &out),
                  0)
            << out;
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + path +
                                 "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'",
                             &out),
                  0)
            << out;
        // Every kernel form the processor may take decodes the same pictures.
        ZelH264CodecKernelsInstallWithFeatures(ZEL_VIDEO_CPU_SSE | ZEL_VIDEO_CPU_SSE2);
        Decoded d = DecodeStream(zelh264test::ReadFile(path));
        // Reading failures[0] in the message is fine for an empty list, since gtest evaluates the
        // streamed part just when the check fails.
        EXPECT_TRUE(d.failures.empty()) << c.name << ": first failure " << d.failures[0];
        // An ASSERT and not an EXPECT, because the code below reads pictures[0] and indexes by
        // picture.
        ASSERT_EQ(d.pictures.size(), (size_t)c.frames) << c.name;
        // Mask 0 leaves no processor feature to use and the second mask allows SSE without SSE2.
        // The whole stream is decoded again for each, so an error in one kernel form also shows
        // through later pictures predicted from it.
        for (ZelUint32 mask : {0u, (ZelUint32)ZEL_VIDEO_CPU_SSE})
        {
            ZelH264CodecKernelsInstallWithFeatures(mask);
            Decoded other = DecodeStream(zelh264test::ReadFile(path));
            EXPECT_TRUE(other.pictures == d.pictures) << c.name << ": kernel mask " << mask;
        }
        // The installed kernels outlast a decode, so the last forced mask is replaced here before
        // anything else runs.
        ZelH264CodecKernelsInstall();
        std::vector<Bytes> second = DecodeWithOpenh264(zelh264test::ReadFile(path));
        ASSERT_EQ(second.size(), d.pictures.size()) << c.name;
        for (size_t p = 0; p < d.pictures.size(); p++)
            EXPECT_TRUE(d.pictures[p] == second[p]) << c.name << " picture " << p << " against libopenh264: "
                                                   << FirstDifference(d.pictures[p], second[p], d.width, d.height);
        Bytes theirs = zelh264test::ReadFile(yuv);
        // The reference file is the pictures end to end with no headers, so one picture's size is
        // enough to cut it. At 176x144 that is 38016 bytes, and 10 frames make 380160.
        const size_t pictureSize = d.pictures[0].size();
        ASSERT_EQ(theirs.size(), pictureSize * c.frames) << c.name;
        for (size_t p = 0; p < d.pictures.size(); p++)
        {
            // Picture p covers the bytes from p * pictureSize up to, but not including, (p + 1) *
            // pictureSize; the size check above keeps the last one inside the file.
            Bytes reference(theirs.begin() + (long)(p * pictureSize), theirs.begin() + (long)((p + 1) * pictureSize));
            EXPECT_TRUE(d.pictures[p] == reference)
                << c.name << " picture " << p << ": " << FirstDifference(d.pictures[p], reference, d.width, d.height);
        }
    }
}

// A slice before any parameter set, and a new SPS taken by a non-IDR slice,
// are refused without output; the stream decodes again from its next IDR.
TEST(ZelH264DecoderPictureTest, SlicesWithoutTheirParameterSetsAreRefused)
{
    TempDir dir;
    // An IDR every second picture gives four slices in the order IDR, P, IDR, P, which the test
    // addresses by index.
    Bytes stream = zelh264test::X264Clip(dir, "plain", "bframes=0:keyint=2:min-keyint=2", "yuv420p", 4);
    std::vector<Bytes> units = SplitAnnexB(stream);
    std::vector<Bytes> slices;
    std::vector<Bytes> sets;
    for (const Bytes &u : units)
    {
        // The low five bits of the first byte are the NAL unit type: 7 is an SPS, 8 a PPS, 5 an
        // IDR slice and 1 a non-IDR slice. Other units, such as SEI, are left out.
        ZelUint8 type = u[0] & 31;
        if (type == 7 || type == 8)
            sets.push_back(u);
        else if (type == 1 || type == 5)
            slices.push_back(u);
    }
    // One slice per picture; with more, slices[1] would be part of the IDR picture and not the P
    // slice the test needs.
    ASSERT_EQ(slices.size(), 4u);
    ASSERT_GE(sets.size(), 2u);

    // The layer is driven by hand because the test needs the exact code of each call.
    Decoded d;
    ZelH264SqLyrData layer;
    ASSERT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &d), nullptr);
    // The IDR slice first: no SPS or PPS yet.
    EXPECT_EQ(ZelH264SqLyrDataDecodeNal(&layer, slices[0].data(), (ZelUint32)slices[0].size()),
              (ZelUint32)ZEL_H264_ERR_INVALID_SLICE_HEADER);
    // The refused slice must not stop the layer from taking the parameter sets now.
    for (const Bytes &s : sets)
        EXPECT_EQ(ZelH264SqLyrDataDecodeNal(&layer, s.data(), (ZelUint32)s.size()), (ZelUint32)ZEL_H264_OK);
    // A P slice that would activate the SPS.
    EXPECT_EQ(ZelH264SqLyrDataDecodeNal(&layer, slices[1].data(), (ZelUint32)slices[1].size()),
              (ZelUint32)ZEL_H264_ERR_SPS_CHANGE_NOT_IDR);
    EXPECT_TRUE(d.pictures.empty());
    // Starts at slices[2], the second IDR. It can activate the waiting SPS, and slices[3] then has
    // its reference, so two of the four pictures come out.
    for (size_t i = 2; i < slices.size(); i++)
        EXPECT_EQ(ZelH264SqLyrDataDecodeNal(&layer, slices[i].data(), (ZelUint32)slices[i].size()),
                  (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(ZelH264SqLyrDataFlush(&layer), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(d.pictures.size(), 2u);
    ZelH264SqLyrDataRelease(&layer);
}

// A picture that lost one of its slices is not output; the pictures after
// it still decode (the incomplete one stays their reference).
TEST(ZelH264DecoderPictureTest, APictureMissingASliceIsNotOutput)
{
    TempDir dir;
    // Three slices in each of four pictures make the twelve slices counted below.
    Bytes stream = zelh264test::X264Clip(dir, "sliced", "bframes=0:slices=3", "yuv420p", 4);
    std::vector<Bytes> units = SplitAnnexB(stream);
    Bytes kept;
    int slices = 0;
    for (const Bytes &u : units)
    {
        int type = u[0] & 31;
        // The counter starts at 0 and goes up for the dropped slice too. Index 7 is 2 * 3 + 1,
        // hence the second slice of picture 2. Units that are not slices stop at the type test and
        // leave the counter alone.
        if ((type == 1 || type == 5) && slices++ == 7)  // the second slice of picture 2
            continue;
        // The split units begin at their NAL header, so a start code has to go in front of each
        // one to make a stream again.
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        kept.insert(kept.end(), kStartCode, kStartCode + 4);
        kept.insert(kept.end(), u.begin(), u.end());
    }
    ASSERT_EQ(slices, 12);
    Decoded d = DecodeStream(kept);
    // The gap is no error of any single unit: the layer takes every unit it is given and just
    // withholds the incomplete picture.
    EXPECT_TRUE(d.failures.empty());
    Decoded whole = DecodeStream(stream);
    ASSERT_EQ(whole.pictures.size(), 4u);
    ASSERT_EQ(d.pictures.size(), 3u);
    // Output 2 is the clip's picture 3. It is not compared, since it may be predicted from the
    // picture that lost a slice and so may differ from the full decode.
    EXPECT_TRUE(d.pictures[0] == whole.pictures[0]);
    EXPECT_TRUE(d.pictures[1] == whole.pictures[1]);
}

// A PPS whose Cr QP offset differs from Cb's: the clip's PPS is written
// again with second_chroma_qp_index_offset 6 apart, so Cr is scaled and
// deblocked with its own QP; both peers decode the changed stream.
TEST(ZelH264DecoderPictureTest, CrWithAQpOffsetOfItsOwnEqualsThePeers)
{
    TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "crqp", "bframes=0:8x8dct=1:qp=30", "yuv420p", 4);
    Bytes changed;
    int ppsCount = 0;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        if ((unit[0] & 31) == 8)
        {
            // The payload goes into a buffer of its own, a little larger than the unit. NalParse
            // reads from in and writes to out, and out.length then says how much of the buffer is
            // payload.
            Bytes rbsp(unit.size() + 8);
            ZelH264BitReader in, out;
            ZelH264BitReaderConstruct(&in, const_cast<unsigned char *>(unit.data()), (ZelUint32)unit.size());
            ZelH264BitReaderConstruct(&out, rbsp.data(), (ZelUint32)rbsp.size());
            ZelUint8 nri = 0, type = 0;
            ZelBool more = ZEL_FALSE;
            ASSERT_EQ(ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE), 0u);
            ZelH264BitReader reader;
            // The second reader is bounded by the parsed length, not by the buffer's size, so that
            // the PPS parser sees where the data ends.
            ZelH264BitReaderConstruct(&reader, rbsp.data(), out.length);
            ZelH264Pps pps;
            std::memset(&pps, 0, sizeof pps);
            ZelUint32 bits = 0;
            ASSERT_EQ(ZelH264PpsParse(&reader, &pps, &bits), 0u);
            // second_chroma_qp_index_offset belongs to the optional tail of a PPS, next to the 8x8
            // transform flag. The clip is made with 8x8dct=1 so that this tail is there to be
            // changed.
            ASSERT_TRUE(pps.transform_8x8_mode_flag);
            // An offset of -2 for Cb becomes 4 for Cr. H.264 limits both to the range -12 to 12,
            // so this step needs a Cb offset of at most 6.
            pps.second_chroma_qp_index_offset = (ZelInt8)(pps.chroma_qp_index_offset + 6);
            Bytes written(256);
            ZelH264BitReader writer;
            ZelH264BitReaderConstruct(&writer, written.data(), (ZelUint32)written.size());
            ZelUint32 n = ZelH264PpsWriteNal(&writer, &pps, ZEL_TRUE);
            ASSERT_GT(n, 0u);
            // n counts bits and is rounded up to whole bytes: 83 bits take 11. No start code is
            // added here, unlike for the copied units below, so the writer's output has to bring
            // its own.
            changed.insert(changed.end(), written.begin(), written.begin() + (long)((n + 7) / 8));
            ppsCount++;
            continue;
        }
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        changed.insert(changed.end(), kStartCode, kStartCode + 4);
        changed.insert(changed.end(), unit.begin(), unit.end());
    }
    // Makes sure that the change took place, and once; with no PPS rewritten the comparisons below
    // would pass on the unchanged clip.
    ASSERT_EQ(ppsCount, 1);
    std::string path = dir.File("crqp-changed.264"), yuv = dir.File("crqp.yuv");
    zelh264test::WriteFile(path, changed);
    std::string out;
    ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + path +
                             "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'",
                         &out),
              0)
        << out;
    Decoded d = DecodeStream(changed);
    EXPECT_TRUE(d.failures.empty());
    ASSERT_EQ(d.pictures.size(), 4u);
    Decoded original = DecodeStream(stream);
    ASSERT_EQ(original.pictures.size(), 4u);
    // Shows that the new offset reaches the pixels; if the decoder ignored it, the first picture
    // would equal the unchanged stream's.
    EXPECT_FALSE(d.pictures[0] == original.pictures[0]);
    Bytes theirs = zelh264test::ReadFile(yuv);
    const size_t size = d.pictures[0].size();
    ASSERT_EQ(theirs.size(), 4 * size);
    // libopenh264 gets the stream from memory and ffmpeg through the file, but both see the same
    // changed bytes.
    std::vector<Bytes> second = DecodeWithOpenh264(changed);
    ASSERT_EQ(second.size(), 4u);
    for (size_t p = 0; p < 4; p++)
    {
        Bytes reference(theirs.begin() + (long)(p * size), theirs.begin() + (long)((p + 1) * size));
        EXPECT_TRUE(d.pictures[p] == reference)
            << "picture " << p << ": " << FirstDifference(d.pictures[p], reference, d.width, d.height);
        EXPECT_TRUE(d.pictures[p] == second[p])
            << "picture " << p << " against libopenh264: " << FirstDifference(d.pictures[p], second[p], d.width, d.height);
    }
}

}  // namespace

namespace {

// Sets gaps_in_frame_num_value_allowed_flag in an SPS NAL unit in place;
// false when the SPS is not one this can edit.
bool AllowFrameNumGaps(Bytes &sps)
{
    size_t bit = 8;  // after the NAL header
    // Takes n bits, most significant first, and moves the shared position on. Reading 0 bits gives
    // 0, which ue depends on for the code "1".
    auto read = [&](int n) {
        ZelUint32 v = 0;
        for (int i = 0; i < n; i++, bit++)
            v = (v << 1) | ((sps[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    // Unsigned Exp-Golomb code: count the zeros, with the loop also consuming the 1 that ends
    // them, then read as many bits again. 00101 has two zeros, then 01, so the value is 4 - 1 + 1
    // = 4.
    auto ue = [&]() {
        int zeros = 0;
        while (read(1) == 0)
            zeros++;
        return (1u << zeros) - 1 + read(zeros);
    };
    // The walk below does not skip emulation prevention bytes. A 00 00 03 among the first twelve
    // bytes would shift every later field, so such an SPS is turned down before anything is
    // changed.
    for (size_t i = 2; i < 12 && i < sps.size(); i++)
        if (sps[i - 2] == 0 && sps[i - 1] == 0 && sps[i] == 3)
            return false;  // an escaped byte where this walks
    // profile_idc, then 16 bits of constraint flags and level, then the SPS id. The profile
    // decides whether the chroma fields follow.
    ZelUint32 profile = read(8);
    read(16);
    ue();
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244)
    {
        // chroma_format_idc: the value 3, 4:4:4, is followed by one more flag.
        if (ue() == 3)
            read(1);
        // The two bit depths and the transform bypass flag are read just to move past them.
        ue();
        ue();
        read(1);
        if (read(1) != 0)
            return false;  // scaling lists
    }
    // The frame number length, then the picture order count type. Type 2 has no fields of its own,
    // so the reference frame count comes directly after it.
    ue();
    if (ue() != 2)
        return false;  // the other picture order count types carry more fields
    ue();
    // The position now stands on the flag itself. It is a single bit, so setting it moves nothing
    // else: at bit 43 it is byte 5, mask 0x10.
    sps[bit / 8] |= (unsigned char)(0x80 >> (bit % 8));
    return true;
}

// A test pattern cut to a different scene half-way: libx264 codes the cut
// as a non-IDR I picture, and the two pictures before it are dropped.
TEST(ZelH264DecoderPictureTest, AGapInFrameNumbersBeforeAnIPictureEqualsLibavcodec)
{
    TempDir dir;
    // In the last case the SPS is left as encoded, yet the same pictures and the same references
    // are expected: the missing frames are made up whether or not the stream allows gaps.
    const struct
    {
        const char *name, *params;
        bool allowGaps;
    } kCases[] = {
        {"gapcavlc", "bframes=0:cabac=0:ref=4:keyint=100:min-keyint=100", true},
        {"gapcabac", "bframes=0:8x8dct=1:ref=4:keyint=100:min-keyint=100", true},
        {"gapnotallowed", "bframes=0:cabac=0:ref=4:keyint=100:min-keyint=100", false},
    };
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        std::string path = dir.File(std::string(c.name) + ".264"), yuv = dir.File(std::string(c.name) + ".yuv");
        std::string out;
        // 0.4 s at 25 frames per second is 10 frames, and 10 of the second source follow, so the
        // cut falls on picture 10. With min-keyint=100 the encoder may not place an IDR there, and
        // frame numbers run on across the cut.
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -f lavfi -i 'testsrc2=s=176x144:r=25:d=0.4[a];"
                             "mandelbrot=s=176x144:r=25,trim=end_frame=10[b];[a][b]concat=n=2:v=1:a=0[out0]' "
                             "-frames:v 20 -pix_fmt yuv420p -c:v libx264 -x264-params " +
                                 std::string(c.params) + " -f h264 '" + path + "'",
                             &out),
                  0)
            << out;
        // Pictures in decoding order; the I picture at the cut is found by
        // its slice type (7 after the first macroblock address 0).
        int picture = -1, cut = -1;
        // Each unit with the picture it belongs to, or -1 when it is no slice. One slice per
        // picture is assumed, since every slice raises the counter.
        std::vector<std::pair<int, Bytes>> units;
        for (Bytes &unit : SplitAnnexB(zelh264test::ReadFile(path)))
        {
            int type = unit[0] & 31;
            if (type == 1 || type == 5)
                picture++;
            if (type == 1 && unit[1] == 0x88)
                cut = picture;
            if (type == 7 && c.allowGaps)
            {
                ASSERT_TRUE(AllowFrameNumGaps(unit));
            }
            units.emplace_back(type == 1 || type == 5 ? picture : -1, std::move(unit));
        }
        // Fixes the numbers used from here on: pictures 8 and 9 are dropped, and 18 of the 20
        // remain.
        ASSERT_EQ(cut, 10);
        Bytes gapped;
        for (const auto &u : units)
        {
            // Parameter sets and other units carry -1 and so are always kept.
            if (u.first == cut - 1 || u.first == cut - 2)
                continue;
            static const unsigned char kStartCode[] = {0, 0, 0, 1};
            gapped.insert(gapped.end(), kStartCode, kStartCode + 4);
            gapped.insert(gapped.end(), u.second.begin(), u.second.end());
        }
        zelh264test::WriteFile(path, gapped);
        ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + path +
                                 "' -f rawvideo -pix_fmt yuv420p '" + yuv + "'",
                             &out),
                  0)
            << out;
        Decoded d = DecodeStream(gapped);
        EXPECT_TRUE(d.failures.empty()) << "first failure " << d.failures[0];
        ASSERT_EQ(d.pictures.size(), 18u);
        Bytes theirs = zelh264test::ReadFile(yuv);
        const size_t size = d.pictures[0].size();
        ASSERT_EQ(theirs.size(), 18 * size);
        for (size_t p = 0; p < d.pictures.size(); p++)
        {
            Bytes reference(theirs.begin() + (long)(p * size), theirs.begin() + (long)((p + 1) * size));
            EXPECT_TRUE(d.pictures[p] == reference)
                << "picture " << p << ": " << FirstDifference(d.pictures[p], reference, d.width, d.height);
        }

        // The references kept after the I picture: the two missing frames
        // made up, the oldest real ones pushed out by the sliding window.
        Decoded ignored;
        ZelH264SqLyrData layer;
        ASSERT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &ignored), nullptr);
        int seen = -1;
        for (const Bytes &unit : SplitAnnexB(gapped))
        {
            int type = unit[0] & 31;
            ASSERT_EQ(ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size()), (ZelUint32)ZEL_H264_OK);
            if ((type == 1 || type == 5) && ++seen == cut - 2)
                break;
        }
        ASSERT_EQ(layer.dpb.shortTermCount, 4u);
        const int kFrameNums[] = {7, 8, 9, 10}, kMadeUp[] = {0, 1, 1, 0};
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(layer.dpb.shortTerm[i]->frameNum, kFrameNums[i]) << i;
            EXPECT_EQ(layer.dpb.shortTerm[i]->nonExisting, kMadeUp[i]) << i;
        }
        ZelH264SqLyrDataRelease(&layer);
    }
}

}  // namespace

namespace {

// The units of a stream with the slices of each picture put in the order
// order(count) gives, and for every unit the picture it is a slice of (-1
// for a unit that is no slice).
struct Reordered
{
    // Runs parallel to pictures: entry k of both describes the same unit.
    std::vector<Bytes> units;
    std::vector<int> pictures;
    Bytes Joined() const
    {
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        Bytes all;
        for (const Bytes &u : units)
        {
            all.insert(all.end(), kStartCode, kStartCode + 4);
            all.insert(all.end(), u.begin(), u.end());
        }
        return all;
    }
};

using SliceOrder = std::vector<size_t> (*)(size_t count);

// Collects the slices of one picture and writes them out in the wanted order when the next picture
// or a non-slice unit begins. The input must have each picture's first macroblock in its first
// slice, as that marks the start of a picture.
Reordered ReorderSlices(const Bytes &stream, SliceOrder order)
{
    Reordered out;
    // Pointers into units, which is therefore not changed until the last flush.
    std::vector<const Bytes *> slices;
    std::vector<Bytes> units = SplitAnnexB(stream);
    int picture = -1;
    // Labels the collected slices with the current picture number, so it has to run before that
    // number is raised. With nothing collected it adds nothing.
    auto flush = [&]() {
        for (size_t k : order(slices.size()))
        {
            out.units.push_back(*slices[k]);
            out.pictures.push_back(picture);
        }
        slices.clear();
    };
    for (const Bytes &u : units)
    {
        int type = u[0] & 31;
        bool vcl = type == 1 || type == 5;
        // The bit after the one-byte NAL header is 1 exactly when first_mb_in_slice is 0, since
        // that value is coded as the single bit "1". Flushing at non-slice units as well keeps
        // parameter sets between the same pictures.
        if (!vcl || (u[1] & 0x80))
            flush();
        if (vcl && (u[1] & 0x80))
            picture++;
        if (vcl)
            slices.push_back(&u);
        else
        {
            out.units.push_back(u);
            out.pictures.push_back(-1);
        }
    }
    // No unit follows the last picture, so its slices are written here.
    flush();
    return out;
}

std::vector<size_t> InOrder(size_t count)
{
    std::vector<size_t> order;
    for (size_t k = 0; k < count; k++)
        order.push_back(k);
    return order;
}

std::vector<size_t> Backwards(size_t count)
{
    std::vector<size_t> order;
    // The test looks at k before lowering it, so the unsigned counter ends cleanly at 0: a count
    // of 4 gives 3, 2, 1, 0, and a count of 0 gives an empty list.
    for (size_t k = count; k-- > 0;)
        order.push_back(k);
    return order;
}

// The first macroblock's slice in the middle.
std::vector<size_t> FromTheMiddle(size_t count)
{
    // Rotates by half: four slices come out as 2, 3, 0, 1. A count of 0 never enters the loop, so
    // the remainder by count is not taken.
    std::vector<size_t> order;
    for (size_t k = 0; k < count; k++)
        order.push_back((k + count / 2) % count);
    return order;
}

}  // namespace

namespace {

// The picture keys group the slices of each picture, and only those,
// whatever their order: a group that held the next picture's slices
// beside its own last one would, on several threads, let that slice
// overtake it and end the picture before its last slice (the picture lost,
// the next ones decoded from a wrong reference).
TEST(ZelH264DecoderPictureTest, PictureKeysGroupTheSlicesOfEachPictureInAnyOrder)
{
    TempDir dir;
    const Bytes stream = zelh264test::X264Clip(dir, "groups", "bframes=0:slices=4:ref=2", "yuv420p", 4);
    const struct
    {
        const char *name;
        SliceOrder order;
    } kCases[] = {{"in order", InOrder}, {"backwards", Backwards}, {"from the middle", FromTheMiddle}};
    for (const auto &c : kCases)
    {
        SCOPED_TRACE(c.name);
        const Reordered r = ReorderSlices(stream, c.order);
        Decoded ignored;
        ZelH264SqLyrData layer;
        ASSERT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &ignored), nullptr);
        // Keys of the group being built; a new slice is compared with all of them, not just the
        // last.
        std::vector<ZelH264PictureKey> keys;
        std::vector<std::vector<int>> groups;
        for (size_t u = 0; u < r.units.size(); u++)
        {
            const Bytes &unit = r.units[u];
            // The key is read from the slice's bytes with the help of the layer's parameter sets,
            // which is why those units are decoded below while slices are not.
            const ZelH264PictureKey key = ZelH264PictureKeyRead(&layer, unit.data(), (ZelUint32)unit.size());
            EXPECT_EQ(key.valid != ZEL_FALSE, r.pictures[u] >= 0) << "unit " << u;
            if (r.pictures[u] < 0)
            {
                // Parameter sets reach the layer; no slice is decoded.
                ASSERT_EQ(ZelH264SqLyrDataDecodeNal(&layer, unit.data(), (ZelUint32)unit.size()),
                          (ZelUint32)ZEL_H264_OK);
                // A unit that is no slice ends the group, so the next slice starts a new one.
                keys.clear();
                continue;
            }
            // An empty list has to answer no: the first slice must open a group before
            // groups.back() is used.
            if (!ZelH264PictureKeyJoins(keys.data(), (ZelUint32)keys.size(), &key))
            {
                keys.clear();
                groups.emplace_back();
            }
            keys.push_back(key);
            groups.back().push_back(r.pictures[u]);
        }
        ZelH264SqLyrDataRelease(&layer);
        // Four groups of four slices, each with a single picture number. A merged group would show
        // mixed numbers, and a split one would give more than four groups.
        const std::vector<std::vector<int>> kPictures = {{0, 0, 0, 0}, {1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
        EXPECT_EQ(groups, kPictures);
    }
}

// The slices of each picture in reverse order give the same pictures, on
// one thread through the layer and on four through zel_h264dec -j 4, whose
// output equals libavcodec's.
TEST(ZelH264DecoderPictureTest, SlicesOfAPictureInAnyOrderOrOnSeveralThreadsGiveTheSamePictures)
{
    TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "order", "bframes=0:slices=6:ref=3", "yuv420p", 6, "352x288");
    // Six slices per picture, written last to first, so the slice with macroblock 0 arrives at the
    // end of each picture.
    const Bytes reversed = ReorderSlices(stream, Backwards).Joined();
    Decoded inOrder = DecodeStream(stream), backwards = DecodeStream(reversed);
    EXPECT_TRUE(backwards.failures.empty()) << "first failure " << backwards.failures[0];
    ASSERT_EQ(inOrder.pictures.size(), 6u);
    EXPECT_TRUE(backwards.pictures == inOrder.pictures);

    std::string out, theirs = dir.File("order.yuv"), threaded = dir.File("order-j4.yuv");
    ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" + dir.File("order.264") +
                             "' -f rawvideo -pix_fmt yuv420p '" + theirs + "'",
                         &out),
              0)
        << out;
    std::string path = dir.File("order-reversed.264");
    zelh264test::WriteFile(path, reversed);
    // The driver gets the reversed stream, so any order in which its four threads finish the
    // slices must still lead to the in-order pictures.
    ASSERT_EQ(RunCapture(std::string(ZEL_H264DEC_PATH) + " -j 4 '" + path + "' '" + threaded + "'", &out), 0) << out;
    Bytes all;
    for (const Bytes &p : inOrder.pictures)
        all.insert(all.end(), p.begin(), p.end());
    EXPECT_TRUE(zelh264test::ReadFile(threaded) == all);
    EXPECT_TRUE(zelh264test::ReadFile(theirs) == all);

    // The driver's per-picture MD5s, on four threads, are ffmpeg's framemd5.
    auto hashes = [](const std::string &text) {
        // Takes the text after the last ", " of each line and skips "#" headers and lines without
        // that separator. A framemd5 line such as "0, 0, 0, 1, 152064, hash" gives just the hash;
        // 152064 is the size of a 352x288 picture.
        std::vector<std::string> all;
        size_t at = 0;
        while (at < text.size())
        {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line[0] != '#' && line.find(", ") != std::string::npos)
                all.push_back(line.substr(line.rfind(", ") + 2));
            // For a last line without a newline this steps past the end of the text, which ends
            // the loop.
            at = end + 1;
        }
        return all;
    };
    std::string ours, ffmpegs;
    ASSERT_EQ(RunCapture(std::string(ZEL_H264DEC_PATH) + " -j 4 -m '" + path + "' 2>/dev/null", &ours), 0) << ours;
    // ffmpeg hashes the clip in its encoded slice order, while the driver hashed the reversed one;
    // equal lists mean that the order left no trace.
    ASSERT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -threads 1 -i '" + dir.File("order.264") +
                             "' -f framemd5 -pix_fmt yuv420p -",
                         &ffmpegs),
              0)
        << ffmpegs;
    // Without this count two empty lists would compare as equal.
    EXPECT_EQ(hashes(ours).size(), 6u);
    EXPECT_EQ(hashes(ours), hashes(ffmpegs));
}

}  // namespace

namespace {

// What a unit gets while slices are in flight on other threads (51, and
// nothing changed), set up by hand: a context taken, or a slice counted as
// decoding.
TEST(ZelH264DecoderPictureTest, UnitsThatWouldDisturbASliceInFlightAreRefused)
{
    TempDir dir;
    Bytes stream = zelh264test::X264Clip(dir, "busy", "bframes=0:slices=2", "yuv420p", 2);
    std::vector<Bytes> units = SplitAnnexB(stream);
    // Pointers into units, sorted by type, so that one unit can be offered again after it was
    // refused.
    std::vector<const Bytes *> sps, pps, slices;
    for (const Bytes &u : units)
    {
        int type = u[0] & 31;
        if (type == 7 || type == 8 || type == 1 || type == 5)
            (type == 7 ? sps : type == 8 ? pps : slices).push_back(&u);
    }
    ASSERT_EQ(sps.size(), 1u);
    ASSERT_EQ(pps.size(), 1u);
    // Two pictures of two slices: 0 and 1 are the first picture, 2 and 3 the second.
    ASSERT_EQ(slices.size(), 4u);
    Decoded d;
    ZelH264SqLyrData layer;
    ASSERT_NE(ZelH264SqLyrDataConstruct(&layer, ZelAllocatorGetDefault(), Collect, &d), nullptr);
    ZelMutex lock;
    ASSERT_NE(ZelMutexConstruct(&lock), nullptr);
    // The last argument is the number of slice contexts. 0 and 33 are out of range and are
    // refused; 2 is then accepted, so the two refusals leave the layer usable.
    EXPECT_EQ(ZelH264SqLyrDataSetThreading(&layer, &lock, 0), (ZelUint32)ZEL_H264_ERR_GENERAL);
    EXPECT_EQ(ZelH264SqLyrDataSetThreading(&layer, &lock, 33), (ZelUint32)ZEL_H264_ERR_GENERAL);
    ASSERT_EQ(ZelH264SqLyrDataSetThreading(&layer, &lock, 2), (ZelUint32)ZEL_H264_OK);
    // Holds the lock given to SetThreading around each decode call, as a caller with several
    // threads would.
    auto decode = [&](const Bytes *u) {
        ZelMutexLock(&lock);
        ZelUint32 r = ZelH264SqLyrDataDecodeNal(&layer, u->data(), (ZelUint32)u->size());
        ZelMutexUnlock(&lock);
        return r;
    };
    ASSERT_EQ(decode(sps[0]), (ZelUint32)ZEL_H264_OK);
    ASSERT_EQ(decode(pps[0]), (ZelUint32)ZEL_H264_OK);
    // Opens the first picture, which then stays incomplete through all the refusals below.
    ASSERT_EQ(decode(slices[0]), (ZelUint32)ZEL_H264_OK);

    // Both contexts taken: the picture's second slice waits.
    ZelH264SliceContext *taken[2] = {};
    for (int i = 0; i < 2; i++)
    {
        // A slot may still be empty, so the test fills it to be able to mark it as taken. The
        // memory comes from the allocator the layer was built with, because the context stays in
        // the layer's table afterwards.
        if (layer.slices[i] == nullptr)
        {
            layer.slices[i] = static_cast<ZelH264SliceContext *>(
                ZelAllocatorAllocate(ZelAllocatorGetDefault(), (ZelUint32)sizeof(ZelH264SliceContext)));
            // Cleared before the inner context is constructed, so that the remaining fields, inUse
            // among them, start at zero.
            std::memset(layer.slices[i], 0, sizeof(ZelH264SliceContext));
            ASSERT_NE(ZelH264MbContextConstruct(&layer.slices[i]->context, ZelAllocatorGetDefault()), nullptr);
        }
        taken[i] = layer.slices[i];
        taken[i]->inUse = ZEL_TRUE;
    }
    EXPECT_EQ(decode(slices[1]), (ZelUint32)ZEL_H264_ERR_DECODER_BUSY);
    // Frees both contexts. The refused slice was not consumed, and the same unit is offered again
    // further down.
    for (ZelH264SliceContext *c : taken)
        c->inUse = ZEL_FALSE;

    // A slice counted in flight: parameter sets, the next picture and a
    // flush wait; the picture's own slice goes ahead.
    layer.slicesInFlight = 1;
    EXPECT_TRUE(ZelH264SqLyrDataBusy(&layer));
    // A parameter set is refused even when its bytes are those already held: the answer depends on
    // the slice in flight, not on the content.
    EXPECT_EQ(decode(sps[0]), (ZelUint32)ZEL_H264_ERR_DECODER_BUSY);
    EXPECT_EQ(decode(pps[0]), (ZelUint32)ZEL_H264_ERR_DECODER_BUSY);
    EXPECT_EQ(decode(slices[2]), (ZelUint32)ZEL_H264_ERR_DECODER_BUSY);
    EXPECT_EQ(ZelH264SqLyrDataFlush(&layer), (ZelUint32)ZEL_H264_ERR_DECODER_BUSY);
    // The slice refused twice over its context and now accepted belongs to the open picture, so a
    // slice in flight is no obstacle to it.
    EXPECT_EQ(decode(slices[1]), (ZelUint32)ZEL_H264_OK);
    EXPECT_TRUE(d.pictures.empty());  // its finish waits for the slice in flight
    // Nothing ran on another thread, so the count is taken back by hand. The next unit then finds
    // the first picture with all its slices decoded.
    layer.slicesInFlight = 0;
    EXPECT_FALSE(ZelH264SqLyrDataBusy(&layer));
    EXPECT_EQ(decode(slices[2]), (ZelUint32)ZEL_H264_OK);
    EXPECT_EQ(decode(slices[3]), (ZelUint32)ZEL_H264_OK);
    // Both pictures are out without a flush: the last slice completes the second one.
    EXPECT_EQ(d.pictures.size(), 2u);
    Decoded whole = DecodeStream(stream);
    // Equal to an undisturbed decode, which shows that the refused calls changed nothing in the
    // layer.
    EXPECT_TRUE(d.pictures == whole.pictures);
    // The layer was given the address of the lock, so it is released before the lock is destroyed.
    ZelH264SqLyrDataRelease(&layer);
    ZelMutexDestruct(&lock);
}

}  // namespace
