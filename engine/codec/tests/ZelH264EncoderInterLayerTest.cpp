// Upper layers that predict from the layer below: every type-20 slice's
// header is read back with the decoder's reader, and its CABAC slice data
// by the independent reader (h264_cabac_scalable_reference.py), which must
// find, macroblock by macroblock, the base mode, residual prediction and
// pattern the encoder decided and end exactly at the stop bit.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Nal.h"
#include "ZelH264ReconstructionTestSupport.h"

using namespace zelh264test;

namespace {

struct UnitRbsp
{
    Bytes bytes;
    ZelUint8 nri = 0, type = 0;
    ZelH264BitReader reader;
    explicit UnitRbsp(const Bytes &unit) : bytes(unit.size() + 8)
    {
        ZelH264BitReader in, out;
        ZelH264BitReaderConstruct(&in, const_cast<unsigned char *>(unit.data()), (ZelUint32)unit.size());
        ZelH264BitReaderConstruct(&out, bytes.data(), (ZelUint32)bytes.size());
        ZelBool more = ZEL_FALSE;
        EXPECT_EQ(ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE), 0u);
        bytes.resize(out.length);
        ZelH264BitReaderConstruct(&reader, bytes.data(), out.length);
    }
};

// What one upper-layer picture's macroblocks were when it was done.
struct LayerPicture
{
    std::string kinds;  // per macroblock: "i" over an intra macroblock of the layer below, else "p"
    std::vector<ZelH264MbRecord> records;
};

struct InterLayerCase
{
    const char *name;
    ZelUint32 width, height, layers;
    ZelUint32 transform8x8;
    ZelUint32 temporalMode;
};

// A slice's macroblocks as the reader saw them, against the encoder's records.
void CheckSliceWords(const std::vector<std::string> &lines, size_t *at, const LayerPicture &p, ZelUint32 first,
                     ZelUint32 stop, const std::string &where)
{
    for (ZelUint32 a = first; a < p.records.size(); a++, (*at)++)
    {
        ASSERT_LT(*at, lines.size()) << where;
        const ZelH264MbRecord &mb = p.records[a];
        const std::string &line = lines[*at];
        if (line == "skip")
        {
            EXPECT_EQ(mb.type, ZEL_H264_MB_SKIP) << where << " macroblock " << a;
            continue;
        }
        ASSERT_NE(line.rfind("error", 0), 0u) << where << " macroblock " << a << ": " << line;
        EXPECT_NE(mb.type, ZEL_H264_MB_SKIP) << where << " macroblock " << a;
        bool baseMode = false;
        std::istringstream words(line);
        for (std::string w; words >> w;)
        {
            const std::string value = w.substr(w.find('=') + 1);
            if (w.rfind("bm=", 0) == 0)
            {
                baseMode = true;
                EXPECT_EQ(value, std::to_string(mb.cabacNeighbour[ZEL_H264_CABAC_NB_BASE_MODE]))
                    << where << " macroblock " << a;
                // Over an intra macroblock below, everything is base mode.
                if (p.kinds[a] == 'i')
                    EXPECT_EQ(value, "1") << where << " macroblock " << a;
            }
            else if (w.rfind("rp=", 0) == 0)
                EXPECT_EQ(value, std::to_string(mb.residualPrediction)) << where << " macroblock " << a;
            else if (w.rfind("cbp=", 0) == 0)
                EXPECT_EQ(value, std::to_string(mb.codedBlockPattern)) << where << " macroblock " << a;
        }
        EXPECT_TRUE(baseMode) << where << " macroblock " << a << ": " << line;
    }
    ASSERT_LT(*at, lines.size()) << where;
    EXPECT_EQ(lines[*at], "end " + std::to_string(stop)) << where;
    (*at)++;
}

TEST(ZelH264EncoderInterLayerTest, CabacSlicesReadBackWithTheScalableReader)
{
    const InterLayerCase cases[] = {
        {"two", 128, 96, 2, 0, 0},
        {"three_8x8_mode3", 256, 192, 3, 1, 3},
    };
    TempDir dir;
    for (const InterLayerCase &c : cases)
    {
        SCOPED_TRACE(c.name);
        const int frames = 6;
        const Bytes clip = LavfiI420(dir, std::string("il_") + c.name,
                                     "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                         ":rate=30",
                                     frames + 1);
        EncoderSettings s;
        s.cabac = true;
        s.transform8x8 = c.transform8x8;
        s.temporalMode = c.temporalMode;
        s.balance = false;
        // pictures[n][d - 1]: layer d of picture n, read before picture n + 1.
        std::vector<std::vector<LayerPicture>> pictures;
        s.beforeFrame = [&](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
                return;
            }
            std::vector<LayerPicture> layers;
            for (ZelUint32 d = 1; d < c.layers; d++)
            {
                const ZelH264EncLayer &lower = ZelH264EncoderGetLayerEncoder(encoder, d - 1)->layer;
                const ZelH264EncLayer &upper = ZelH264EncoderGetLayerEncoder(encoder, d)->layer;
                LayerPicture p;
                p.records.assign(upper.macroblocks, upper.macroblocks + upper.mbCount);
                for (ZelUint32 a = 0; a < upper.mbCount; a++)
                {
                    const ZelUint32 x = a % upper.widthInMbs / 2, y = a / upper.widthInMbs / 2;
                    p.kinds += lower.macroblocks[y * lower.widthInMbs + x].type < ZEL_H264_MB_INTER ? 'i' : 'p';
                }
                layers.push_back(p);
            }
            pictures.push_back(layers);
        };
        const LayeredClip e = EncodeLayered(clip, c.width, c.height, c.layers, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(pictures.size(), (size_t)frames);

        ZelH264DecParamSets sets;
        ZelH264DecParamSetsInit(&sets);
        ZelH264DecLayerSyntax syntax[3];
        for (auto &l : syntax)
            ZelH264DecLayerSyntaxInit(&l);
        ZelH264SliceHeader headers[3] = {};
        std::string input;
        struct Expected
        {
            int picture, layer;
            ZelUint32 first, stop;
        };
        std::vector<Expected> expected;
        int picture = -1;
        for (const Bytes &unit : SplitAnnexB(e.stream))
        {
            UnitRbsp r(unit);
            if (r.type == 7 || r.type == 15)
            {
                ZelH264Sps *entry = nullptr;
                ASSERT_GT(ZelGetSpsRbspToTheList(&r.reader, &sets, &entry, r.type == 15), 0);
            }
            else if (r.type == 8)
                ASSERT_NE(ZelGetPpsRbsp(&r.reader, &sets, nullptr), 0);
            else if ((r.type == 1 || r.type == 5) && (unit[1] & 0x80) != 0)
                picture++;
            if (r.type != 20 || picture >= frames)
                continue;
            ZelH264DecSvcSliceFields fields = {};
            ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &fields.nal), 0u);
            const int d = fields.nal.dependencyId;
            ZelUint32 bits = 0;
            const ZelUint32 result = ZelGetSliceHeaderSvc(&r.reader, &sets, &syntax[d], &headers[d], &fields, r.nri,
                                                          &headers[d - 1], &bits);
            ASSERT_TRUE(result == 0 || result == (ZelUint32)ZEL_H264_ERR_SPS_CHANGED) << result;
            const ZelH264SliceHeader &h = headers[d];
            EXPECT_FALSE(fields.nal.noInterLayerPredFlag) << picture;
            EXPECT_EQ(h.ref_layer_dq_id, 16 * (d - 1));
            EXPECT_EQ(h.disable_inter_layer_deblocking_filter_idc, 2);
            EXPECT_EQ(h.adaptive_base_mode_flag, 1);
            const bool intraSlice = h.slice_type == ZEL_H264_SLICE_EI;
            EXPECT_EQ(intraSlice, fields.nal.idrFlag != 0);
            if (!intraSlice)
            {
                EXPECT_EQ(h.adaptive_motion_prediction_flag, 0);
                EXPECT_EQ(h.default_motion_prediction_flag, 1);
                EXPECT_EQ(h.adaptive_residual_prediction_flag, 1);
                EXPECT_EQ(h.default_residual_prediction_flag, 0);
            }
            // The slice data start at the next byte (cabac_alignment_one_bit);
            // the RBSP ends with the stop bit and the cabac_zero_word.
            Bytes data(r.bytes.begin() + (r.reader.bitPosition + 7) / 8, r.bytes.end());
            while (!data.empty() && data.back() == 0)
                data.pop_back();
            ASSERT_FALSE(data.empty());
            const ZelUint32 stop = (ZelUint32)data.size() * 8 - (ZelUint32)__builtin_ctz(data.back());
            const LayerPicture &p = pictures[picture][d - 1];
            // One codec thread, no size limit: one slice a picture.
            ASSERT_EQ(h.first_mb_in_slice, 0);
            const ZelUint32 widthInMbs = (c.width >> (c.layers - 1 - d)) / 16;
            const ZelUint32 t8 = d + 1 == (int)c.layers && c.transform8x8 != 0;
            input += std::string("slice ") + (intraSlice ? "I " : "P ") + std::to_string(widthInMbs) + " " +
                     std::to_string(p.records.size()) + " " + std::to_string(h.sliceQp) + " " +
                     std::to_string(h.cabac_init_idc) + " " + std::to_string(t8) + " 0 1 " +
                     std::to_string(h.adaptive_base_mode_flag) + " " + std::to_string(h.default_base_mode_flag) +
                     " " + std::to_string(h.adaptive_motion_prediction_flag) + " " +
                     std::to_string(h.default_motion_prediction_flag) + " " +
                     std::to_string(h.adaptive_residual_prediction_flag) + " " +
                     std::to_string(h.default_residual_prediction_flag) + " " + std::to_string(h.scan_idx_start) +
                     " " + std::to_string(h.scan_idx_end) + " " + p.kinds + "\n";
            for (ZelUint8 b : data)
            {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                input += hex;
            }
            input += "\n";
            expected.push_back({picture, d, 0, stop});
        }
        ZelH264DecParamSetsDestruct(&sets);
        ASSERT_EQ(expected.size(), (size_t)frames * (c.layers - 1));
        bool ok = false;
        const std::vector<std::string> lines = ZelCodecReferenceLines("h264_cabac_scalable_reference.py", input, &ok);
        ASSERT_TRUE(ok);
        size_t at = 0;
        for (const Expected &x : expected)
            CheckSliceWords(lines, &at, pictures[x.picture][x.layer - 1], x.first, x.stop,
                            "picture " + std::to_string(x.picture) + " layer " + std::to_string(x.layer));
    }
}

}  // namespace
