// Upper layers that predict from the layer below: every type-20 slice's
// header is read back with the decoder's reader, and its CABAC slice data
// by the independent reader (h264_cabac_scalable_reference.py), which must
// find, macroblock by macroblock, the base mode, residual prediction and
// pattern the encoder decided and end exactly at the stop bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264MotionDecision.h"
#include "ZelH264Nal.h"
#include "ZelH264ReconstructionTestSupport.h"
#include "ZelRuntimeTestAllocator.h"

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

// Every slice of the layers above the base, its header read with the
// decoder's reader: visit(picture, dependency id, NAL extension, header, RBSP
// with the reader after the header).
void ForEachUpperSlice(const Bytes &stream,
                       const std::function<void(int, int, const ZelH264DecSvcSliceFields &,
                                                const ZelH264SliceHeader &, UnitRbsp &)> &visit)
{
    ZelH264DecParamSets sets;
    ZelH264DecParamSetsInit(&sets);
    ZelH264DecLayerSyntax syntax[3];
    for (auto &l : syntax)
        ZelH264DecLayerSyntaxInit(&l);
    ZelH264SliceHeader headers[3] = {};
    int picture = -1;
    for (const Bytes &unit : SplitAnnexB(stream))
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
        if (r.type != 20)
            continue;
        ZelH264DecSvcSliceFields fields = {};
        ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &fields.nal), 0u);
        const int d = fields.nal.dependencyId;
        ASSERT_GE(d, 1);
        ASSERT_LE(d, 2);
        ZelUint32 bits = 0;
        const ZelUint32 result = ZelGetSliceHeaderSvc(&r.reader, &sets, &syntax[d], &headers[d], &fields, r.nri,
                                                      &headers[d - 1], &bits);
        ASSERT_TRUE(result == 0 || result == (ZelUint32)ZEL_H264_ERR_SPS_CHANGED) << result;
        visit(picture, d, fields, headers[d], r);
    }
    ZelH264DecParamSetsDestruct(&sets);
}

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
    ZelUint32 threads = 1;
    ZelUint32 sliceLimit = 0;
};

// A slice's macroblocks (first to end) as the reader saw them, against the
// encoder's records.
void CheckSliceWords(const std::vector<std::string> &lines, size_t *at, const LayerPicture &p, ZelUint32 first,
                     ZelUint32 end, ZelUint32 stop, const std::string &where)
{
    for (ZelUint32 a = first; a < end; a++, (*at)++)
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
                {
                    EXPECT_EQ(value, "1") << where << " macroblock " << a;
                }
            }
            else if (w.rfind("rp=", 0) == 0) {
                EXPECT_EQ(value, std::to_string(mb.residualPrediction)) << where << " macroblock " << a;
            }
            else if (w.rfind("cbp=", 0) == 0)
            {
                EXPECT_EQ(value, std::to_string(mb.codedBlockPattern)) << where << " macroblock " << a;
            }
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
        // Cut into slices as the plug-in asks for them, on one and four threads.
        {"two_sliced", 640, 360, 2, 0, 0, 1, 1200 - 19},
        {"two_sliced_four_threads", 640, 360, 2, 0, 2, 4, 1200 - 19},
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
        s.threads = c.threads;
        s.sliceLimit = c.sliceLimit;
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
        // Every layer stays near its scaled input at the default QP.
        const std::vector<double> psnr = AveragePsnrY(clip, c.width, c.height, e);
        for (ZelUint32 l = 0; l < c.layers; l++)
            EXPECT_GT(psnr[l], 33.0) << "layer " << l;

        // Each slice's line for the reader but its macroblock count, known
        // once every slice of its picture is seen.
        struct Expected
        {
            int picture, layer;
            ZelUint32 first, stop;
            std::string type, width, rest, data;
        };
        std::vector<Expected> expected;
        std::map<std::pair<int, int>, std::vector<ZelUint32>> firsts;  // [picture, layer]
        ForEachUpperSlice(e.stream, [&](int picture, int d, const ZelH264DecSvcSliceFields &fields,
                                        const ZelH264SliceHeader &h, UnitRbsp &r) {
            if (picture >= frames)
                return;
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
            const ZelUint32 widthInMbs = (c.width >> (c.layers - 1 - d)) / 16;
            const ZelUint32 t8 = d + 1 == (int)c.layers && c.transform8x8 != 0;
            Expected x{picture, d, h.first_mb_in_slice, stop, intraSlice ? "I" : "P", std::to_string(widthInMbs), "", ""};
            x.rest = std::to_string(h.sliceQp) + " " + std::to_string(h.cabac_init_idc) + " " + std::to_string(t8) +
                     " 0 1 " + std::to_string(h.adaptive_base_mode_flag) + " " +
                     std::to_string(h.default_base_mode_flag) + " " + std::to_string(h.adaptive_motion_prediction_flag) +
                     " " + std::to_string(h.default_motion_prediction_flag) + " " +
                     std::to_string(h.adaptive_residual_prediction_flag) + " " +
                     std::to_string(h.default_residual_prediction_flag) + " " + std::to_string(h.scan_idx_start) +
                     " " + std::to_string(h.scan_idx_end) + " " + p.kinds + " " + std::to_string(h.first_mb_in_slice);
            for (ZelUint8 b : data)
            {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                x.data += hex;
            }
            firsts[{picture, d}].push_back(h.first_mb_in_slice);
            expected.push_back(x);
        });
        // A slice runs up to the next one of its layer picture.
        std::vector<ZelUint32> ends;
        std::string input;
        for (const Expected &x : expected)
        {
            std::vector<ZelUint32> starts = firsts[{x.picture, x.layer}];
            std::sort(starts.begin(), starts.end());
            const auto next = std::upper_bound(starts.begin(), starts.end(), x.first);
            ends.push_back(next == starts.end() ? (ZelUint32)pictures[x.picture][x.layer - 1].records.size() : *next);
            input += "slice " + x.type + " " + x.width + " " + std::to_string(ends.back() - x.first) + " " + x.rest +
                     "\n" + x.data + "\n";
        }
        // One slice a picture without a size limit; several with it.
        size_t slicesWanted = (size_t)frames * (c.layers - 1);
        if (c.sliceLimit != 0)
        {
            EXPECT_GE(expected.size(), 2 * slicesWanted);
        }
        else
        {
            ASSERT_EQ(expected.size(), slicesWanted);
        }
        bool ok = false;
        const std::vector<std::string> lines = ZelCodecReferenceLines("h264_cabac_scalable_reference.py", input, &ok);
        ASSERT_TRUE(ok);
        size_t at = 0;
        for (size_t i = 0; i < expected.size(); i++)
        {
            const Expected &x = expected[i];
            CheckSliceWords(lines, &at, pictures[x.picture][x.layer - 1], x.first, ends[i], x.stop,
                            "picture " + std::to_string(x.picture) + " layer " + std::to_string(x.layer) +
                                " slice at " + std::to_string(x.first));
        }
    }
}

// Paused pictures of layers that predict from the layer below: each codec
// thread's range is one skipped slice (slice_skip_flag, its macroblock
// count), the ranges covering the picture once, and every layer repeats
// its last picture.
TEST(ZelH264EncoderInterLayerTest, PausedUpperLayersAreSkippedSlices)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "il_paused", "testsrc2=size=256x192:rate=30", 7);
    for (bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        EncoderSettings s;
        s.threads = 2;
        s.cabac = cabac;
        s.balance = false;
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
            {
                ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
                ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
            }
            ZelH264EncoderSetGdPaused(encoder, n >= 3 && n <= 4 ? ZEL_TRUE : ZEL_FALSE);
        };
        const LayeredClip e = EncodeLayered(clip, 256, 192, 3, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 7u);
        for (size_t n = 3; n <= 4; n++)
            for (size_t l = 0; l < 3; l++)
                EXPECT_TRUE(e.pictures[l][n] == e.pictures[l][n - 1]) << l << " " << n;
        // [picture][layer]: first macroblock -> count, of skipped slices.
        std::map<int, std::map<int, std::map<ZelUint32, ZelUint32>>> skipped;
        ForEachUpperSlice(e.stream, [&](int picture, int d, const ZelH264DecSvcSliceFields &fields,
                                        const ZelH264SliceHeader &h, UnitRbsp &) {
            EXPECT_FALSE(fields.nal.noInterLayerPredFlag) << picture;
            const bool paused = picture >= 3 && picture <= 4;
            EXPECT_EQ(h.slice_skip_flag != 0, paused) << picture;
            if (h.slice_skip_flag)
            {
                EXPECT_EQ(h.disable_deblocking_filter_idc, 0);
                skipped[picture][d][h.first_mb_in_slice] = h.num_mbs_in_slice_minus1 + 1u;
            }
        });
        ASSERT_EQ(skipped.size(), 2u);
        for (auto &[picture, layers] : skipped)
            for (int d = 1; d <= 2; d++)
            {
                const ZelUint32 widthInMbs = 4u << d, mbs = (4u << d) * (3u << d);
                // Two ranges of whole rows, back to back.
                const std::map<ZelUint32, ZelUint32> want = {{0, mbs / 2}, {mbs / 2, mbs / 2}};
                EXPECT_EQ(layers[d], want) << picture << " " << d << " " << widthInMbs;
            }
    }
}

// An enhancement macroblock's motion as written: the vectors the decision
// left in the record (each partition its first block's); a partition whose
// motion is predicted from the layer below (its motion_prediction_flag, the
// quadrant's for 8x8 partitions) differs from the vector derived at its
// first block, any other from its neighbours' prediction, as without flags.
TEST(ZelH264EncoderInterLayerTest, VectorDifferencesFollowThePartitionsMotionPredictionFlags)
{
    struct Case
    {
        const char *name;
        ZelUint32 type;
        ZelUint8 flags[4];
    };
    const Case cases[] = {
        {"16x16 predicted", ZEL_H264_P16X16, {1, 0, 0, 0}},
        {"16x16 from neighbours", ZEL_H264_P16X16, {0, 0, 0, 0}},
        {"16x8 second predicted", ZEL_H264_P16X8, {0, 1, 0, 0}},
        {"8x16 first predicted", ZEL_H264_P8X16, {1, 0, 0, 0}},
        {"8x8 two quadrants predicted", ZEL_H264_P8X8, {1, 0, 0, 1}},
    };
    ZelH264MbContext work{};
    ASSERT_NE(ZelH264MbContextConstruct(&work, ZelAllocatorGetDefault()), nullptr);
    std::vector<ZelH264Range> columns(2), rows(2);
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        auto me = std::make_unique<ZelH264MeContext>();
        std::memset(me.get(), 0, sizeof *me);
        // The final vectors are in the record (each 4x4 block its own; the
        // search's are elsewhere), the derived field beside them.
        ZelH264Mv final[16];
        for (ZelInt16 i = 0; i < 16; i++)
        {
            final[i] = {(ZelInt16)(4 * i + 3), (ZelInt16)(-2 * i - 5)};
            me->derived[i] = {(ZelInt16)(7 * i - 20), (ZelInt16)(3 * i + 1)};
            for (ZelUint32 shape = 0; shape < ZEL_H264_SHAPE_COUNT; shape++)
                me->vectors[shape][i] = {(ZelInt16)(100 + i), 50};
        }
        auto write = [&](const ZelUint8 flags[4]) {
            ZelH264MbRecord mb;
            ZelH264MbRecordsInit(&mb, 1);
            mb.type = ZEL_H264_MB_INTER;
            mb.partitionMode = (ZelUint8)c.type;
            std::memset(mb.subPartitionMode, ZEL_H264_SUB8X8, sizeof mb.subPartitionMode);
            std::memcpy(mb.motionPredictionFlag, flags, 4);
            for (ZelInt8 &r : mb.refIdxL0)
                r = 0;
            std::memcpy(mb.mvL0, final, sizeof final);
            ZelH264SetCurrentMb(&work, 5, 0x0F, 2);  // the right macroblock of the second row
            ZelH264EncWriteMotion(columns.data(), rows.data(), &work, &mb, me.get(), 2, ZEL_TRUE);
            return mb;
        };
        const ZelUint8 none[4] = {0, 0, 0, 0};
        const ZelH264MbRecord plain = write(none), flagged = write(c.flags);
        ZelH264MbPartition parts[16];
        const ZelUint32 n = ZelH264MbPartitions(c.type, flagged.subPartitionMode, parts);
        for (ZelUint32 k = 0; k < n; k++)
        {
            const ZelH264MbPartition &p = parts[k];
            const ZelUint32 block = ZelH264ZScanOfRaster[4 * p.by + p.bx];
            const ZelUint32 flag = c.type == ZEL_H264_P8X8 ? p.quadrant : k;
            const ZelH264Mv v = final[block];
            EXPECT_TRUE(ZelH264MvEqual(flagged.mvL0[block], v)) << k;
            const ZelH264Mv want = c.flags[flag] ? ZelH264Mv{(ZelInt16)(v.x - me->derived[block].x),
                                                             (ZelInt16)(v.y - me->derived[block].y)}
                                                 : plain.mvdL0[block];
            EXPECT_EQ(flagged.mvdL0[block].x, want.x) << k;
            EXPECT_EQ(flagged.mvdL0[block].y, want.y) << k;
        }
    }
    ZelH264MbContextDestruct(&work);
}

// Output buffers with guard bytes on both sides.
struct GuardedOutput
{
    ZelH264Encoder *encoder = nullptr;
    ZelUint32 room = 0, upperRoom = 0;  // for the base layer's units and the upper layer's slices
    std::vector<std::unique_ptr<Bytes>> blocks;  // guard, room, guard
    std::vector<ZelUint32> rooms;
    std::vector<ZelUint32> lengths;
    std::mutex lock;
};

constexpr ZelUint32 kGuard = 64;

ZelBool GuardedGetBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    GuardedOutput *out = static_cast<GuardedOutput *>(userData);
    const ZelUint32 room = ZelH264EncoderGetSliceLayer(out->encoder, thread) > 0 ? out->upperRoom : out->room;
    std::lock_guard<std::mutex> hold(out->lock);
    out->blocks.push_back(std::make_unique<Bytes>(room + 2 * kGuard, 0xA5));
    out->rooms.push_back(room);
    buffer->data = out->blocks.back()->data() + kGuard;
    buffer->room = room;
    buffer->length = 0;
    buffer->owner = nullptr;
    *sizeLimit = 0;
    return ZEL_TRUE;
}

void GuardedPutBuffer(ZelUint32, ZelH264EncOutputBuffer *buffer, void *userData)
{
    GuardedOutput *out = static_cast<GuardedOutput *>(userData);
    std::lock_guard<std::mutex> hold(out->lock);
    out->lengths.push_back(buffer->length);
}

// Slices never go past their buffer: a macroblock that does not fit is
// taken back (CABAC engine and writer alike) and starts the next slice, in
// every layer; a buffer that holds no macroblock at all fails the picture
// with 11 (here an upper layer's first slice). The bytes around every
// buffer stay untouched.
TEST(ZelH264EncoderInterLayerTest, SlicesStayInsideTheirBuffers)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "il_room", "testsrc2=size=128x96:rate=30", 3);
    struct Room
    {
        ZelUint32 room, upperRoom;
        bool cabac;
        ZelUint32 expected;
    };
    const Room rooms[] = {{4096, 30, false, ZEL_H264_ERR_BUFFER_TOO_SMALL},
                          {4096, 30, true, ZEL_H264_ERR_BUFFER_TOO_SMALL},
                          {300, 300, false, 0},
                          {300, 300, true, 0}};
    for (const Room &r : rooms)
    {
        SCOPED_TRACE(std::to_string(r.room) + (r.cabac ? " CABAC" : " CAVLC"));
        EncoderSettings s;
        s.cabac = r.cabac;
        s.threads = 2;
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        MakeEncoderCfg(s, 128, 96, &cfg, &layer);
        const ZelH264EncSLyrCfg *list[4] = {&layer, &layer, nullptr, nullptr};
        auto encoder = std::make_unique<ZelH264Encoder>();
        ASSERT_NE(ZelH264EncoderConstructLayers(encoder.get(), ZelAllocatorGetDefault(), &cfg, list, nullptr),
                  nullptr);
        ZelH264EncoderSetInterLayerPrediction(encoder.get(), ZEL_TRUE);
        GuardedOutput out;
        out.encoder = encoder.get();
        out.room = r.room;
        out.upperRoom = r.upperRoom;
        ZelUint32 result = 0;
        const size_t frameBytes = 128 * 96 * 3 / 2;
        for (size_t n = 0; n < 3 && result == 0; n++)
        {
            const unsigned char *f = clip.data() + n * frameBytes;
            const ZelUint8 *planes[3] = {f, f + 128 * 96, f + 128 * 96 + 64 * 48};
            const ZelInt32 pitches[3] = {128, 64, 64};
            ZelH264EncFrameInfo info = {};
            result = ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, 128, 96, GuardedGetBuffer,
                                               GuardedPutBuffer, &out, &info);
        }
        EXPECT_EQ(result, r.expected);
        ZelH264EncoderDestruct(encoder.get());
        ASSERT_FALSE(out.blocks.empty());
        for (size_t b = 0; b < out.blocks.size(); b++)
            for (ZelUint32 i = 0; i < kGuard; i++)
            {
                ASSERT_EQ((*out.blocks[b])[i], 0xA5) << i;
                ASSERT_EQ((*out.blocks[b])[kGuard + out.rooms[b] + i], 0xA5) << i;
            }
        for (ZelUint32 length : out.lengths)
            EXPECT_LE(length, std::max(r.room, r.upperRoom));
        // Enough room: many slices in every layer.
        if (r.expected == 0)
        {
            EXPECT_GT(out.lengths.size(), 3u * 2u * 4u);
        }
    }
}

// The switch holds for the whole stack across rebuilds: three layers to one
// and back to two, every upper slice predicting from the layer below (the
// layers are linked again after each rebuild), and off again on request.
TEST(ZelH264EncoderInterLayerTest, TheSwitchHoldsAcrossRebuilds)
{
    EncoderSettings settings;
    settings.cabac = true;
    settings.threads = 2;
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    MakeEncoderCfg(settings, 128, 96, &cfg, &layer);
    const ZelH264EncSLyrCfg *three[4] = {&layer, &layer, &layer, nullptr};
    const ZelH264EncSLyrCfg *two[3] = {&layer, &layer, nullptr};
    const ZelH264EncSLyrCfg *one[2] = {&layer, nullptr};
    auto encoder = std::make_unique<ZelH264Encoder>();
    ASSERT_NE(ZelH264EncoderConstructLayers(encoder.get(), ZelAllocatorGetDefault(), &cfg, three, nullptr), nullptr);
    ZelH264EncoderSetInterLayerPrediction(encoder.get(), ZEL_TRUE);
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "il_rebuild", "testsrc2=size=128x96:rate=30", 1);
    const ZelUint8 *planes[3] = {clip.data(), clip.data() + 128 * 96, clip.data() + 128 * 96 * 5 / 4};
    const ZelInt32 pitches[3] = {128, 64, 64};
    struct Step
    {
        const ZelH264EncSLyrCfg *const *list;
        ZelUint32 layers;
        bool interLayer;
    };
    const Step steps[] = {{three, 3, true}, {one, 1, true}, {two, 2, true}, {two, 2, false}};
    for (const Step &step : steps)
    {
        SCOPED_TRACE(std::to_string(step.layers) + (step.interLayer ? " on" : " off"));
        if (step.list != three)
        {
            ASSERT_EQ(ZelH264EncoderSetEncCfgsLayers(encoder.get(), &cfg, step.list), 0u);
        }
        ZelH264EncoderSetInterLayerPrediction(encoder.get(), step.interLayer ? ZEL_TRUE : ZEL_FALSE);
        const ZelUint32 threads = ZelH264EncoderGetNumCodecThreads(encoder.get());
        Bytes stream;
        for (int k = 0; k < 2; k++)
        {
            LayeredOutput out;
            out.encoder = encoder.get();
            out.units.assign(step.layers, std::vector<std::vector<Bytes>>(threads));
            ZelH264EncFrameInfo info = {};
            ASSERT_EQ(ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, 128, 96, LayeredGetBuffer,
                                                LayeredPutBuffer, &out, &info),
                      0u);
            for (const auto &perLayer : out.units)
                for (const auto &perThread : perLayer)
                    for (const Bytes &unit : perThread)
                        stream.insert(stream.end(), unit.begin(), unit.end());
        }
        int upperSlices = 0;
        ForEachUpperSlice(stream, [&](int, int d, const ZelH264DecSvcSliceFields &fields, const ZelH264SliceHeader &,
                                      UnitRbsp &) {
            EXPECT_LT((ZelUint32)d, step.layers);
            EXPECT_EQ(fields.nal.noInterLayerPredFlag == 0, step.interLayer);
            upperSlices++;
        });
        EXPECT_EQ(upperSlices, (int)(2 * threads * (step.layers - 1)));
    }
    ZelH264EncoderDestruct(encoder.get());
}

// The lower layers' residual and texture pictures are made at the first
// picture that predicts from them: each failed allocation of the first
// picture (those and the SEI messages') fails it with 3 and leaves nothing
// behind; the next picture, with memory, predicts from the layer below.
TEST(ZelH264EncoderInterLayerTest, AFailedAllocationOfTheLowerLayersPicturesFailsOnlyThatPicture)
{
    const ZelUint32 w = 128, h = 96;
    Bytes picture(w * h * 3 / 2);
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = (unsigned char)(i * 7 + i / w);
    const ZelUint8 *planes[3] = {picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4};
    const ZelInt32 pitches[3] = {(ZelInt32)w, (ZelInt32)w / 2, (ZelInt32)w / 2};
    ZelRuntimeTestAllocator allocator;
    int failures = 0;
    bool coded = false;
    for (long k = 1; k < 64 && !coded; k++)
    {
        EncoderSettings settings;
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        MakeEncoderCfg(settings, w, h, &cfg, &layer);
        const ZelH264EncSLyrCfg *list[4] = {&layer, &layer, &layer, nullptr};
        ZelH264Encoder encoder;
        ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, allocator.Get(), &cfg, list, nullptr), nullptr);
        ZelH264EncoderSetInterLayerPrediction(&encoder, ZEL_TRUE);
        Bytes stream;
        for (int n = 0; n < 2; n++)
        {
            allocator.FailAt(n == 0 ? k : 0);
            LayeredOutput out;
            out.encoder = &encoder;
            out.units.assign(3, std::vector<std::vector<Bytes>>(ZelH264EncoderGetNumCodecThreads(&encoder)));
            const ZelUint32 result = ZelH264EncoderEncodeFrame(&encoder, planes, pitches, w, h, LayeredGetBuffer,
                                                               LayeredPutBuffer, &out, nullptr);
            if (n == 0 && result != 0)
            {
                EXPECT_EQ(result, (ZelUint32)ZEL_H264_ERR_MEMORY) << k;
                failures++;
                continue;
            }
            ASSERT_EQ(result, 0u) << k << " " << n;
            coded = coded || n == 0;
            for (const auto &perLayer : out.units)
                for (const auto &perThread : perLayer)
                    for (const Bytes &unit : perThread)
                        stream.insert(stream.end(), unit.begin(), unit.end());
        }
        int upperSlices = 0;
        ForEachUpperSlice(stream, [&](int, int, const ZelH264DecSvcSliceFields &fields, const ZelH264SliceHeader &,
                                      UnitRbsp &) {
            EXPECT_FALSE(fields.nal.noInterLayerPredFlag) << k;
            upperSlices++;
        });
        EXPECT_GT(upperSlices, 0) << k;
        ZelH264EncoderDestruct(&encoder);
        EXPECT_EQ(allocator.Outstanding(), 0) << k;
    }
    EXPECT_TRUE(coded);
    // Two pictures for each of the two lower layers.
    EXPECT_GE(failures, 4);
}

// Size-limited slices on two codec threads: every slice after a range's
// first starts with a macroblock the slice before took back, whose modes
// and motion are derived from the layer below again; zel_h264dec decodes
// every layer to the encoder's reconstruction.
TEST(ZelH264EncoderInterLayerTest, TakenBackMacroblocksDecodeToTheReconstruction)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "il_limited", "testsrc2=size=256x192:rate=30", 6);
    for (bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        EncoderSettings s;
        s.threads = 2;
        s.cabac = cabac;
        s.transform8x8 = cabac ? 1 : 0;
        s.sliceLimit = 250;
        s.balance = false;
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
                ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
        };
        const LayeredClip e = EncodeLayered(clip, 256, 192, 3, s);
        ASSERT_EQ(e.failure, 0u);
        int laterSlices = 0;
        ForEachUpperSlice(e.stream, [&](int, int d, const ZelH264DecSvcSliceFields &, const ZelH264SliceHeader &h,
                                        UnitRbsp &) {
            const ZelUint32 half = (4u << d) * (3u << d) / 2;  // the second range's first macroblock
            laterSlices += h.first_mb_in_slice != 0 && h.first_mb_in_slice != half;
        });
        EXPECT_GT(laterSlices, 20);
        const auto own = OwnDecoderMd5s(dir, cabac ? "limited_cabac" : "limited_cavlc", e.stream, 3);
        for (ZelUint32 l = 0; l < 3; l++)
        {
            ASSERT_EQ(own[l].size(), e.pictures[l].size()) << l;
            for (size_t n = 0; n < own[l].size(); n++)
                EXPECT_EQ(own[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " picture " << n;
        }
    }
}

// With the rate-control methods assisted by the hierarchical search, the
// upper layer's codec threads cost the inherited motion of their ranges
// before coding them: a macroblock that kept its inherited whole-sample
// 16x16 motion holds the SAD of that motion, measured here on the pictures.
// Every layer decodes to the encoder's reconstruction, and two runs on three
// threads give the same costs and stream (with several layers the lower
// layers' pictures follow the thread count).
TEST(ZelH264EncoderInterLayerTest, AssistedRateControlCostsTheInheritedMotion)
{
    TempDir dir;
    const Bytes clip = LavfiI420(dir, "il_pan", "testsrc2=size=640x480:rate=30,crop=352:288:t*300:t*120", 10);
    for (ZelUint32 method : {2u, 3u})
    {
        std::vector<std::vector<ZelUint32>> costs[3];
        Bytes streams[3];
        const ZelUint32 runs[3] = {1, 3, 3};
        for (ZelUint32 run = 0; run < 3; run++)
        {
            const ZelUint32 threads = runs[run];
            SCOPED_TRACE("method " + std::to_string(method) + " threads " + std::to_string(threads));
            EncoderSettings s;
            s.threads = threads;
            s.kbps = 800;
            s.rcMethod = method;
            s.temporalMode = 3;
            s.balance = false;
            s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
                if (n == 0)
                    ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
            };
            size_t checked = 0;
            std::vector<std::vector<ZelUint32>> &seen = costs[run];
            s.afterFrame = [&](ZelH264Encoder *encoder, size_t n) {
                const ZelH264Encoder *top = ZelH264EncoderGetLayerEncoder(encoder, 1);
                const ZelH264EncLayer &layer = top->layer;
                EXPECT_EQ(layer.rateControlMethod, method);
                if (top->idr || top->allSkip)
                    return;
                const ZelH264Picture *src = layer.sourcePicture, *ref = layer.dpb->refList0[0];
                std::vector<ZelUint32> totals;
                for (ZelUint32 i = 0; i < layer.mbCount; i++)
                {
                    const ZelH264MbRecord &mb = layer.macroblocks[i];
                    const ZelH264EncMbInfo &info = layer.analysis[i];
                    totals.push_back(info.inheritedTotal);
                    const ZelH264Mv v = mb.mvL0[0];
                    if ((mb.type != ZEL_H264_MB_INTER && mb.type != ZEL_H264_MB_SKIP) || !mb.motionUnchanged ||
                        (mb.partitionMode != 0 && mb.partitionMode != 9) || (info.background & 7) == 7 ||
                        (v.x & 3) != 0 || (v.y & 3) != 0)
                        continue;
                    const ZelUint8 *at = ref->y + mb.lumaOffset + (ZelIntPtr)(v.y >> 2) * ref->lumaPitch + (v.x >> 2);
                    ZelUint32 sad = 0;
                    for (ZelUint32 y = 0; y < 16; y++)
                        for (ZelUint32 x = 0; x < 16; x++)
                            sad += (ZelUint32)std::abs(src->y[mb.sourceLumaOffset + (ZelIntPtr)y * src->lumaPitch + x] -
                                                       at[(ZelIntPtr)y * ref->lumaPitch + x]);
                    EXPECT_EQ(info.inheritedTotal, sad) << "picture " << n << " macroblock " << i;
                    checked++;
                }
                seen.push_back(totals);
            };
            const LayeredClip e = EncodeLayered(clip, 352, 288, 2, s);
            ASSERT_EQ(e.failure, 0u);
            ASSERT_EQ(e.frames.size(), 10u);
            EXPECT_GT(checked, 100u);
            streams[run] = e.stream;
            if (run == 2)
                continue;
            const std::string name = "assisted" + std::to_string(method) + "_" + std::to_string(threads);
            const auto own = OwnDecoderMd5s(dir, name, e.stream, 2);
            for (ZelUint32 l = 0; l < 2; l++)
            {
                ASSERT_EQ(own[l].size(), e.pictures[l].size()) << l;
                for (size_t n = 0; n < own[l].size(); n++)
                    EXPECT_EQ(own[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " picture " << n;
            }
            ExpectBaseLayerFromLibavcodec(dir, name, e);
        }
        EXPECT_TRUE(costs[1] == costs[2]) << method;
        EXPECT_TRUE(streams[1] == streams[2]) << method;
    }
}

}  // namespace

