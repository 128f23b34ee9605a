// Layers cut into many slices, as the encoder plug-in asks for them (every
// slice 19 bytes short of a 1200-byte packet, so that its STAP-A fits):
// 1280x720 over 640x360 (and 320x180), one and four codec threads, CAVLC
// and CABAC. Every enhancement picture is several slices, and every layer
// decodes to the encoder's reconstruction of it: with libopenh264 when the
// layers are coded each on its own, with zel_h264dec always, the base layer
// also with libavcodec and libopenh264 when the upper layers predict from
// the layer below. libopenh264 reads no inter-layer prediction at all: of
// such a layer it gives no picture from its first slice and answers a
// bitstream error from the second (base_mode_flag 1 in the slice data), so
// it is no reader of those streams.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Openh264TestSupport.h"

namespace {

using namespace zelh264test;

// The plug-in's packets are 1200 bytes; a slice leaves room for the
// STAP-A framing and the PACSI unit in front of it.
const ZelUint32 kPlugInSliceLimit = 1200 - 19;

struct SlicedCase
{
    const char *name;
    ZelUint32 layers;
    ZelUint32 threads;
    bool cabac;
    ZelUint32 temporalMode;
    bool interLayer;  // the upper layers predict from the layer below, as the plug-in codes them
};

const SlicedCase kSlicedCases[] = {
    {"two_cavlc_one_thread", 2, 1, false, 0, false},
    {"two_cavlc_four_threads", 2, 4, false, 2, false},
    {"two_cabac_one_thread", 2, 1, true, 0, false},
    {"two_cabac_four_threads", 2, 4, true, 2, false},
    {"three_cavlc_four_threads", 3, 4, false, 0, false},
    {"three_cabac_one_thread", 3, 1, true, 2, false},
    {"one_cavlc_four_threads", 1, 4, false, 0, false},
    {"one_cabac_one_thread", 1, 1, true, 0, false},
    {"two_cavlc_one_thread_inter_layer", 2, 1, false, 0, true},
    {"two_cavlc_four_threads_inter_layer", 2, 4, false, 2, true},
    {"two_cabac_one_thread_inter_layer", 2, 1, true, 0, true},
    {"two_cabac_four_threads_inter_layer", 2, 4, true, 2, true},
    {"three_cabac_four_threads_inter_layer", 3, 4, true, 0, true},
};

// Slices per picture of each dependency id: [picture][layer]. A picture
// starts at its base layer's slice with first_mb_in_slice 0 (behind its
// prefix unit); a slice's first bit after the header is then 1.
std::vector<std::vector<int>> SlicesPerPicture(const Bytes &stream, ZelUint32 layers)
{
    std::vector<std::vector<int>> counts;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        if ((type == 1 || type == 5) && (unit[1] & 0x80) != 0)
            counts.emplace_back(layers, 0);
        if (counts.empty())
            continue;
        if (type == 1 || type == 5)
            counts.back()[0]++;
        else if (type == 20 && unit.size() > 2 && ((unit[2] >> 4) & 7) < layers)
            counts.back()[(unit[2] >> 4) & 7]++;
    }
    return counts;
}

TEST(ZelH264EncoderSlicedLayersTest, EveryLayerOfManySlicesDecodesToTheReconstruction)
{
    const ZelUint32 w = 1280, h = 720;
    const int kSlicedPictures = 6;
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "sliced", "testsrc2=size=1280x720:rate=30", kSlicedPictures);
    for (const SlicedCase &c : kSlicedCases)
    {
        SCOPED_TRACE(c.name);
        EncoderSettings s;
        s.threads = c.threads;
        s.cabac = c.cabac;
        s.temporalMode = c.temporalMode;
        s.sliceLimit = kPlugInSliceLimit;
        s.balance = false;
        const bool interLayer = c.interLayer;
        s.beforeFrame = [interLayer](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
                ZelH264EncoderSetInterLayerPrediction(encoder, interLayer ? ZEL_TRUE : ZEL_FALSE);
        };
        const LayeredClip e = EncodeLayered(clip, w, h, c.layers, s);
        ASSERT_EQ(e.constructStatus, 0u);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), (size_t)kSlicedPictures);
        EXPECT_EQ(e.widths.back(), w);

        // What the case is about: every top-layer picture is several
        // slices, every layer has pictures of several, and no slice is
        // above the limit.
        const std::vector<std::vector<int>> slices = SlicesPerPicture(e.stream, c.layers);
        ASSERT_EQ(slices.size(), (size_t)kSlicedPictures);
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            int total = 0;
            for (size_t n = 0; n < slices.size(); n++)
            {
                total += slices[n][l];
                if (l + 1 == c.layers)
                {
                    EXPECT_GE(slices[n][l], 2) << "picture " << n;
                }
            }
            EXPECT_GT(total, kSlicedPictures) << "layer " << l;
        }
        for (const Bytes &unit : SplitAnnexB(e.stream))
        {
            const int type = unit[0] & 31;
            if (type == 1 || type == 5 || type == 20)
            {
                EXPECT_LE(unit.size() + 4, kPlugInSliceLimit);
            }
        }

        // zel_h264dec: every layer.
        const auto own = OwnDecoderMd5s(dir, c.name, e.stream, c.layers);
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            ASSERT_EQ(own[l].size(), e.pictures[l].size()) << "layer " << l;
            for (size_t n = 0; n < own[l].size(); n++)
                EXPECT_EQ(own[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " picture " << n;
        }

        // libavcodec: the base layer.
        ExpectBaseLayerFromLibavcodec(dir, c.name, e);

        // libopenh264: each layer it can read as the top of the stream
        // without the slices above it.
        const ZelUint32 readable = c.interLayer ? 1 : c.layers;
        for (ZelUint32 l = 0; l < readable; l++)
        {
            const std::vector<Bytes> theirs = DecodeTopLayerWithOpenh264(UpTo(e.stream, l));
            ASSERT_EQ(theirs.size(), e.pictures[l].size()) << "libopenh264, layer " << l;
            for (size_t n = 0; n < theirs.size(); n++)
                EXPECT_TRUE(theirs[n] == e.pictures[l][n]) << "libopenh264, layer " << l << " picture " << n;
        }
    }
}

}  // namespace
