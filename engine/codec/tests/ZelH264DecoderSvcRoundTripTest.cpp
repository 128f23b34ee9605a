// Round trips with this system's encoder: streams of two and three spatial
// layers whose upper layers predict from the layer below (base mode,
// motion and residual prediction, upsampled intra texture), in temporal
// modes 2 to 4, CAVLC and CABAC, with and without the 8x8 transform,
// decode through the decoder object to the encoder's reconstruction of
// every layer, picture by picture, in loop modes 1 and 2 (and with two slice
// contexts); paused pictures' upper layers come as skipped slices. The base
// layer also equals libavcodec's decoding of the whole stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ZelH264BitWriter.h"
#include "ZelH264Decoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264SvcDecoderBox.h"
#include "ZelH264SvcNalHeader.h"

using namespace zelh264test;

namespace {

// Every layer picture the decoder object hands out, per layer in decoding
// order, with the number of answers 45 (lower layers not kept in loop mode
// 1).
struct RoundTripDecoded
{
    std::vector<std::vector<Bytes>> pictures;
    std::vector<std::vector<ZelUint32>> accessUnits;
    int notKept = 0;
    int failures = 0;
    int skippedSlices = 0;  // with slice_skip_flag
    int upperSlices = 0;
    // The deblocking modes of the upper layers' slices as read: slice mode
    // times 8 plus inter-layer mode.
    std::set<int> deblockingModes;
};

RoundTripDecoded RoundTripDecodeLayers(const Bytes &stream, ZelUint32 layers, ZelUint32 loopMode, ZelUint32 threads,
                                       ZelUint32 *codecVersion = nullptr, ZelUint32 rows = 1)
{
    RoundTripDecoded out;
    out.pictures.resize(layers);
    out.accessUnits.resize(layers);
    SvcDecoderBox box(layers, loopMode, threads, rows);
    if (!box.made)
    {
        out.failures++;
        return out;
    }
    ZelH264Decoder &decoder = box.decoder;
    ZelBool t0 = ZEL_TRUE;
    // An access unit begins with the first of its base layer's slices.
    ZelUint32 accessUnit = 0, accessUnits = 0;
    bool inBase = false;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        if ((type == 14 || type == 20) && unit.size() > 3)
            t0 = (unit[3] >> 5) == 0;
        if ((type == 1 || type == 5) && !inBase)
            accessUnit = accessUnits++;
        if (type == 1 || type == 5 || type == 20)
            inBase = type != 20;
        ZelUint32 outLayer = 0;
        if (box.Decode(unit, &outLayer, t0, 90 * accessUnit) != 0)
            out.failures++;
        if (type == 20 && unit.size() > 3)
        {
            const ZelH264SliceHeader &h = decoder.svc.layers[(unit[2] >> 4) & 7].header;
            out.skippedSlices += h.slice_skip_flag;
            out.upperSlices++;
            out.deblockingModes.insert(h.disable_deblocking_filter_idc * 8 +
                                       h.disable_inter_layer_deblocking_filter_idc);
        }
        // A slice that completed its layer's picture (dependency_id is the
        // layer index in these streams) answers the index plus one.
        const ZelUint32 sliceLayer = type == 20 && unit.size() > 3 ? (unit[2] >> 4) & 7u : 0u;
        if ((type != 1 && type != 5 && type != 20) || outLayer != sliceLayer + 1)
            continue;
        ZelUint32 r = 0;
        Bytes picture = SvcLayerBytes(&decoder, outLayer - 1, &r);
        if (r == ZEL_H264_ERR_NO_BASE_IMAGE)
        {
            out.notKept++;
            continue;
        }
        if (r != 0)
        {
            out.failures++;
            continue;
        }
        out.pictures[outLayer - 1].push_back(std::move(picture));
        out.accessUnits[outLayer - 1].push_back(accessUnit);
    }
    if (codecVersion != nullptr)
        *codecVersion = ZelH264DecoderGetCodecVersion(&decoder);
    return out;
}

struct RoundTripCase
{
    const char *name;
    ZelUint32 width, height, layers, temporalMode;
    bool cabac;
    ZelUint32 transform8x8;
    bool pause = false;  // pictures 5 to 8 paused: skipped slices in the upper layers
};

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.name;
}

class DecoderSvcRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(DecoderSvcRoundTrip, EveryLayerEqualsTheEncodersReconstruction)
{
    const RoundTripCase &c = GetParam();
    TempDir dir;
    const int frames = 20;
    const Bytes clip = LavfiI420(dir, c.name,
                                 "testsrc2=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                     ":rate=30",
                                 frames);
    EncoderSettings s;
    s.cabac = c.cabac;
    s.transform8x8 = c.transform8x8;
    s.temporalMode = c.temporalMode;
    s.balance = false;
    s.beforeFrame = [&c](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
        {
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
            ZelH264EncoderSetGdEnabled(encoder, c.pause ? ZEL_TRUE : ZEL_FALSE);
        }
        if (c.pause)
            ZelH264EncoderSetGdPaused(encoder, n >= 5 && n <= 8 ? ZEL_TRUE : ZEL_FALSE);
    };
    const LayeredClip e = EncodeLayered(clip, c.width, c.height, c.layers, s);
    ASSERT_EQ(e.failure, 0u);
    ASSERT_EQ(e.pictures[0].size(), (size_t)frames);
    // The upper layers do predict from the layer below.
    int interLayerSlices = 0;
    for (const Bytes &unit : SplitAnnexB(e.stream))
        interLayerSlices += (unit[0] & 31) == 20 && unit.size() > 3 && (unit[2] & 0x80) == 0;
    EXPECT_GE(interLayerSlices, frames * (int)(c.layers - 1));

    // Loop modes 1 and 2 on one thread, mode 2 with two slices at once, and
    // mode 2 without delayed-reference rows (every temporal-base picture a
    // reference of the normal list, as it is of the encoder).
    for (ZelUint32 run : {1u, 2u, 3u, 4u})
    {
        const ZelUint32 loopMode = run == 1 ? 1 : 2;
        SCOPED_TRACE("loop mode " + std::to_string(loopMode) + (run == 3 ? ", two threads" : "") +
                     (run == 4 ? ", no rows" : ""));
        const RoundTripDecoded d =
            RoundTripDecodeLayers(e.stream, c.layers, loopMode, run == 3 ? 2 : 1, nullptr, run == 4 ? 0 : 1);
        EXPECT_EQ(d.failures, 0);
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            // Loop mode 1 keeps lower layers of temporal-base access units
            // only; the top layer comes in every access unit.
            if (loopMode == 2 || l + 1 == c.layers) {
                ASSERT_EQ(d.pictures[l].size(), (size_t)frames) << "layer " << l;
            }
            for (size_t k = 0; k < d.pictures[l].size(); k++)
                EXPECT_TRUE(d.pictures[l][k] == e.pictures[l][d.accessUnits[l][k]])
                    << "layer " << l << " access unit " << d.accessUnits[l][k];
        }
        if (loopMode == 1 && c.temporalMode > 0) {
            EXPECT_GT(d.notKept, 0);
        }
        // Paused pictures' upper layers are skipped slices.
        if (c.pause)
            EXPECT_GE(d.skippedSlices, 4 * (int)(c.layers - 1));
        else
            EXPECT_EQ(d.skippedSlices, 0);
    }

    // libavcodec decodes the base layer of the whole stream alike.
    ExpectBaseLayerFromLibavcodec(dir, c.name, e);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderSvcRoundTrip,
                         ::testing::Values(RoundTripCase{"two_cavlc_t2", 352, 288, 2, 2, false, 0},
                                           RoundTripCase{"two_cabac_t3", 352, 288, 2, 3, true, 0},
                                           RoundTripCase{"three_cabac_8x8_t4", 352, 288, 3, 4, true, 1},
                                           RoundTripCase{"three_cavlc_8x8_t2", 352, 288, 3, 2, false, 3},
                                           RoundTripCase{"three_cabac_paused", 176, 144, 3, 0, true, 0, true},
                                           RoundTripCase{"two_cavlc_paused", 176, 144, 2, 2, false, 0, true}),
                         [](const ::testing::TestParamInfo<RoundTripCase> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Without a failure, every layer's `frames` pictures came, each the
// encoder's reconstruction of its access unit.
void ExpectEveryPictureOfEveryLayer(const RoundTripDecoded &d, const LayeredClip &e, int frames)
{
    EXPECT_EQ(d.failures, 0);
    for (size_t l = 0; l < d.pictures.size(); l++)
    {
        ASSERT_EQ(d.pictures[l].size(), (size_t)frames) << "layer " << l;
        for (size_t k = 0; k < d.pictures[l].size(); k++)
            EXPECT_TRUE(d.pictures[l][k] == e.pictures[l][d.accessUnits[l][k]])
                << "layer " << l << " access unit " << d.accessUnits[l][k];
    }
}

// The codec version the encoder's SEI messages announce, 2 or 3, changes
// nothing in streams of this encoder (the 8x8 transform in every layer):
// both decode to the encoder's reconstruction of every layer.
TEST(DecoderSvcCodecVersion, VersionsTwoAndThreeDecodeEqual)
{
    TempDir dir;
    const int frames = 8;
    const Bytes clip = LavfiI420(dir, "version", "testsrc2=size=352x288:rate=30", frames);
    EncoderSettings s;
    s.cabac = true;
    s.transform8x8 = 3;
    s.balance = false;
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
    };
    const LayeredClip e = EncodeLayered(clip, 352, 288, 3, s);
    ASSERT_EQ(e.failure, 0u);
    // The version digit of every version message in the stream.
    const std::string id = "SarvoCodecVerNum";
    std::vector<size_t> digits;
    for (auto at = e.stream.begin(); (at = std::search(at, e.stream.end(), id.begin(), id.end())) != e.stream.end();
         at += (std::ptrdiff_t)id.size())
        digits.push_back((size_t)(at - e.stream.begin()) + id.size());
    ASSERT_FALSE(digits.empty());
    for (ZelUint32 version : {2u, 3u})
    {
        SCOPED_TRACE("codec version " + std::to_string(version));
        Bytes stream = e.stream;
        for (size_t digit : digits)
        {
            ASSERT_LT(digit, stream.size());
            ASSERT_TRUE(stream[digit] == '2' || stream[digit] == '3');
            stream[digit] = (unsigned char)('0' + version);
        }
        ZelUint32 announced = 0;
        const RoundTripDecoded d = RoundTripDecodeLayers(stream, 3, 2, 1, &announced);
        EXPECT_EQ(announced, version);
        ExpectEveryPictureOfEveryLayer(d, e, frames);
    }
}

// The SVC filter modes 3 to 6 in the upper layers' slices (the encoder set
// to write them) and as the inter-layer mode its texture is filtered with
// for the layer above: pictures of several slices each, so that the
// two-stage modes (3, 6) have slice boundaries for their second stage and
// the luma-only modes (4 to 6) leave chroma edges as they are. Every layer
// decodes to the encoder's reconstruction in both loop modes.
TEST(DecoderSvcDeblockingModes, ModesThreeToSixDecodeToTheReconstruction)
{
    TempDir dir;
    const int frames = 8;
    const Bytes clip = LavfiI420(dir, "modes", "testsrc2=size=352x288:rate=30", frames);
    struct Modes
    {
        ZelInt32 slice, interLayer;
        bool cabac;
    };
    for (const Modes m : {Modes{3, 6, false}, Modes{4, 3, true}, Modes{5, 4, false}, Modes{6, 5, true}})
    {
        SCOPED_TRACE("slice mode " + std::to_string(m.slice) + ", inter-layer mode " + std::to_string(m.interLayer));
        EncoderSettings s;
        s.cabac = m.cabac;
        s.sliceLimit = 250;
        s.balance = false;
        s.beforeFrame = [&m](ZelH264Encoder *encoder, size_t n) {
            if (n != 0)
                return;
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
            ZelH264EncoderSetUpperLayerDeblocking(encoder, m.slice, m.interLayer);
        };
        const LayeredClip e = EncodeLayered(clip, 352, 288, 3, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.pictures[2].size(), (size_t)frames);
        for (ZelUint32 loopMode : {1u, 2u})
        {
            SCOPED_TRACE("loop mode " + std::to_string(loopMode));
            const RoundTripDecoded d = RoundTripDecodeLayers(e.stream, 3, loopMode, 1);
            EXPECT_EQ(d.deblockingModes, std::set<int>{m.slice * 8 + m.interLayer});
            // Several slices per picture in the upper layers.
            EXPECT_GT(d.upperSlices, 4 * frames);
            ExpectEveryPictureOfEveryLayer(d, e, frames);
        }
    }
}

// The top layer of some access units removed: asked for before the next
// access unit, it is concealed from the layer below, each of its
// macroblocks in base mode without levels, which is what the encoder's
// paused pictures are (skipped slices), so the concealed picture equals the
// encoder's reconstruction of the paused picture and the pictures after it
// decode as before. Display follows the layer below's QP (40 or more: not
// shown); without the IDR access unit's top layer there is nothing to
// conceal from (44).
// A quality layer over an inter-layer predicted spatial layer: its slices
// put every macroblock in base mode with residual prediction and refine
// nothing, so the residual of each of its inter macroblocks must equal the
// spatial layer's, which partly came from the layer below it (upsampled):
// the refinement adds to that residual, not in place of it. (A fourth
// layer to decode makes the quality layer keep its residual.)
TEST(DecoderSvcQualityLayer, RefinementKeepsTheResidualPredictedFromFurtherDown)
{
    TempDir dir;
    const int frames = 6;
    const Bytes clip = LavfiI420(dir, "quality", "testsrc2=size=176x144:rate=30", frames);
    EncoderSettings settings;
    settings.qp = 30;
    settings.balance = false;
    settings.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
    };
    const LayeredClip e = EncodeLayered(clip, 176, 144, 2, settings);
    ASSERT_EQ(e.failure, 0u);

    SvcDecoderBox box(4);
    ASSERT_TRUE(box.made);
    ZelH264Decoder &decoder = box.decoder;
    // The quality slice of the spatial layer's picture just decoded: its
    // header with base mode, motion and residual prediction by default, and
    // every macroblock in base mode with coded_block_pattern 0.
    auto qualitySlice = [&]() {
        const ZelH264DecSvcLayer &spatial = decoder.svc.layers[1];
        ZelH264SvcNalHeader nal = spatial.fields.nal;
        nal.qualityId = 1;
        ZelH264SliceHeader header = spatial.header;
        header.first_mb_in_slice = 0;
        header.adaptive_base_mode_flag = header.adaptive_residual_prediction_flag = 1;
        header.adaptive_motion_prediction_flag = 0;
        header.default_base_mode_flag = header.default_residual_prediction_flag = 0;
        header.default_motion_prediction_flag = 1;
        ZelH264SliceLayer layer = {&nal, spatial.syntax.sps, spatial.syntax.pps};
        Bytes buffer(4096);
        ZelH264BitReader w;
        ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
        ZelH264SvcSliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
        const ZelUint32 mbs = decoder.svc.records[1]->widthInMbs * decoder.svc.records[1]->heightInMbs;
        for (ZelUint32 mb = 0; mb < mbs; mb++)
        {
            const bool p = header.slice_type % 5 == ZEL_H264_SLICE_P;  // EP is stored as 10
            if (p)
                ZelH264BitWriterWriteUe32(&w, 0);  // mb_skip_run
            ZelH264BitWriterPutBits(&w, 1, 1);     // base_mode_flag
            if (p)
                ZelH264BitWriterPutBits(&w, 1, 1);  // residual_prediction_flag
            ZelH264BitWriterWriteUe32(&w, 0);       // coded_block_pattern
        }
        ZelH264BitWriterTrailingBits(&w);
        ZelH264BitWriterPreventEmulation(&w);
        return Bytes(buffer.begin(), buffer.begin() + w.byteIndex);
    };
    int compared = 0, predictedResidual = 0;
    for (const Bytes &unit : SplitAnnexB(e.stream))
    {
        // Without a scalability message the quality layer takes the next
        // index, 2.
        if ((unit[0] & 31) == 6)
            continue;
        ZelUint32 outLayer = 0;
        ASSERT_EQ(box.Decode(unit, &outLayer), 0u);
        if ((unit[0] & 31) != 20 || outLayer != 2)
            continue;
        const Bytes slice = qualitySlice();
        ASSERT_EQ(box.Decode(slice, &outLayer), 0u);
        ASSERT_EQ(outLayer, 3u) << "picture " << compared;
        const ZelH264SqLyrData *spatial = decoder.svc.records[1], *quality = decoder.svc.records[2];
        ASSERT_TRUE(spatial != nullptr && quality != nullptr && spatial->residual != nullptr &&
                    quality->residual != nullptr);
        int wrong = 0;
        for (ZelUint32 mb = 0; mb < spatial->widthInMbs * spatial->heightInMbs; mb++)
        {
            if (spatial->records[mb].type < ZEL_H264_MB_INTER)
                continue;
            predictedResidual += spatial->records[mb].residualPrediction;
            const ZelUint32 mx = mb % spatial->widthInMbs, my = mb / spatial->widthInMbs;
            for (int c = 0; c < 3; c++)
            {
                const int n = c ? 8 : 16;
                const ZelInt16 *a = c ? spatial->residual->wideChroma[c - 1] : spatial->residual->wideLuma[0];
                const ZelInt16 *b = c ? quality->residual->wideChroma[c - 1] : quality->residual->wideLuma[0];
                const ZelInt32 pa = c ? spatial->residual->chromaPitch : spatial->residual->lumaPitch;
                const ZelInt32 pb = c ? quality->residual->chromaPitch : quality->residual->lumaPitch;
                for (int y = 0; y < n; y++)
                    for (int x = 0; x < n; x++)
                        wrong += a[(ZelIntPtr)(n * my + y) * pa + n * mx + x] !=
                                 b[(ZelIntPtr)(n * my + y) * pb + n * mx + x];
            }
        }
        EXPECT_EQ(wrong, 0) << "picture " << compared;
        compared++;
    }
    EXPECT_EQ(compared, frames);
    EXPECT_GT(predictedResidual, 0) << "the spatial layer predicts residual from the base";
}

// Two layers of a 176x144 clip of `frames` pictures, the upper one
// predicting from the base, with the pictures `paused` names paused (their
// upper layer as skipped slices, which concealment reproduces).
LayeredClip EncodePausedLayers(const TempDir &dir, const char *name, int frames, std::function<bool(size_t)> paused,
                               EncoderSettings s = {})
{
    const Bytes clip = LavfiI420(dir, name, "testsrc2=size=176x144:rate=30", frames);
    s.balance = false;
    s.beforeFrame = [paused](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
        {
            ZelH264EncoderSetInterLayerPrediction(encoder, ZEL_TRUE);
            ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
        }
        ZelH264EncoderSetGdPaused(encoder, paused(n) ? ZEL_TRUE : ZEL_FALSE);
    };
    return EncodeLayered(clip, 176, 144, 2, s);
}

TEST(DecoderSvcConcealment, MissingTopLayerIsConcealedFromTheLayerBelow)
{
    TempDir dir;
    const int frames = 10;
    for (ZelUint32 qp : {26u, 42u})
    {
        SCOPED_TRACE("QP " + std::to_string(qp));
        EncoderSettings s;
        s.qp = qp;
        s.cabac = qp == 26;
        const LayeredClip e = EncodePausedLayers(
            dir, "conceal", frames, [](size_t n) { return n == 4 || n == 5; }, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.pictures[1].size(), (size_t)frames);

        for (bool withoutIdrTop : {false, true})
        {
            SCOPED_TRACE(withoutIdrTop ? "IDR top layer removed" : "paused top layers removed");
            SvcDecoderBox box(2);
            ASSERT_TRUE(box.made);
            ZelH264Decoder &decoder = box.decoder;
            int accessUnit = -1, concealed = 0, decodedTop = 0;
            bool removed = false;
            for (const Bytes &unit : SplitAnnexB(e.stream))
            {
                const int type = unit[0] & 31;
                if (type == 1 || type == 5)
                {
                    accessUnit++;
                    removed = withoutIdrTop ? accessUnit == 0 : (accessUnit == 4 || accessUnit == 5);
                }
                if (withoutIdrTop && accessUnit > 0)
                    break;
                if (type == 20 && removed)
                    continue;
                ZelUint32 outLayer = 0;
                ASSERT_EQ(box.Decode(unit, &outLayer, ZEL_TRUE, 3000 * (ZelUint32)(accessUnit + 1)), 0u);
                if (outLayer == 0 || (type == 20) == (outLayer == 1))
                    continue;
                // The base layer of an access unit without its top layer.
                if (outLayer == 1 && !removed)
                    continue;
                ZelYuv420Image image;
                ZelH264DecodedImageInfo info;
                ZelH264DecodedImageInfoConstructDefault(&info);
                const ZelUint32 r = ZelH264DecoderGetYuv420Image(&decoder, 1, &image, &info, nullptr);
                if (withoutIdrTop)
                {
                    EXPECT_EQ(r, (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL_IDR);
                    continue;
                }
                ASSERT_EQ(r, 0u) << "access unit " << accessUnit;
                EXPECT_EQ(info.Concealed != 0, removed) << "access unit " << accessUnit;
                EXPECT_EQ(info.Display != 0, !removed || qp < 40) << "access unit " << accessUnit;
                EXPECT_TRUE(SvcImageBytes(&image) == e.pictures[1][(size_t)accessUnit])
                    << "access unit " << accessUnit;
                concealed += removed;
                decodedTop++;
                ZelYuv420ImageDestruct(&image);
            }
            if (!withoutIdrTop)
            {
                EXPECT_EQ(concealed, 2);
                EXPECT_EQ(decodedTop, frames);
            }
        }
    }
}

// Base mode takes the layer below's reference indices, which name pictures
// of the layer below's list 0; in the temporal modes the encoder reorders
// that list to reach its long-term temporal-base pictures, so a concealed
// top layer builds its list, and marks itself, as the layer below did, and
// one of whose slices some came keeps the list they named. Paused pictures
// of every level (their top layer coded as skipped slices, which
// concealment reproduces) with the top layer removed, or the first of its
// two slices, conceal to the encoder's pictures, and every picture after
// them decodes to the encoder's.
TEST(DecoderSvcConcealment, ConcealedTopLayerPredictsFromThePicturesTheLayerBelowNames)
{
    TempDir dir;
    const int frames = 18;
    const std::set<int> removed = {2, 4, 5, 8, 12, 13, 16};
    struct Case
    {
        ZelUint32 temporalMode, loopMode;
        bool partly;     // the top layer in two slices, the first removed
        bool reordered;  // a removed picture's base layer modifies its list
    };
    for (const Case &c : {Case{2, 1, false, false}, Case{3, 1, false, true}, Case{4, 1, false, true},
                          Case{4, 2, false, true}, Case{4, 1, true, true}})
    {
        SCOPED_TRACE("temporal mode " + std::to_string(c.temporalMode) + ", loop mode " +
                     std::to_string(c.loopMode) + (c.partly ? ", first slice removed" : ""));
        EncoderSettings s;
        s.temporalMode = c.temporalMode;
        s.prefix = true;
        s.threads = c.partly ? 2 : 1;
        const LayeredClip e = EncodePausedLayers(
            dir, "levels", frames, [&](size_t n) { return removed.count((int)n) != 0; }, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.pictures[1].size(), (size_t)frames);

        SvcDecoderBox box(2, c.loopMode);
        ASSERT_TRUE(box.made);
        ZelH264Decoder &decoder = box.decoder;
        int accessUnit = -1, upperIndex = 0, topImages = 0, concealed = 0, reordered = 0;
        // The top layer of the access unit just decoded, asked for when the
        // next one begins.
        auto fetch = [&]() {
            if (accessUnit < 0)
                return;
            const bool gone = removed.count(accessUnit) != 0;
            const ZelH264SqLyrData *top = decoder.svc.records[1];
            if (gone && top != nullptr && top->refLayer != nullptr)
                reordered += top->refLayer->currentHeader.ref_pic_list_modification_flag_l0 != 0;
            ZelYuv420Image image;
            ZelH264DecodedImageInfo info;
            ZelH264DecodedImageInfoConstructDefault(&info);
            const ZelUint32 r = ZelH264DecoderGetYuv420Image(&decoder, 1, &image, &info, nullptr);
            EXPECT_EQ(r, 0u) << "access unit " << accessUnit;
            if (r != 0)
                return;
            EXPECT_EQ(info.Concealed != 0, gone) << "access unit " << accessUnit;
            EXPECT_TRUE(SvcImageBytes(&image) == e.pictures[1][(size_t)accessUnit]) << "access unit " << accessUnit;
            concealed += gone;
            topImages++;
            ZelYuv420ImageDestruct(&image);
        };
        ZelBool t0 = ZEL_TRUE;
        bool inBase = false;
        for (const Bytes &unit : SplitAnnexB(e.stream))
        {
            const int type = unit[0] & 31;
            if ((type == 14 || type == 20) && unit.size() > 3)
                t0 = (unit[3] >> 5) == 0;
            // An access unit begins with the prefix unit of its first
            // base-layer slice.
            const bool base = type == 14 || type == 1 || type == 5;
            if (base && !inBase)
            {
                fetch();
                accessUnit++;
                upperIndex = 0;
            }
            if (base || type == 20)
                inBase = base;
            if (type == 20 && removed.count(accessUnit) != 0 && (!c.partly || upperIndex++ == 0))
                continue;
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(unit, &outLayer, t0, 3000 * (ZelUint32)(accessUnit + 1)), 0u)
                << "access unit " << accessUnit;
        }
        fetch();
        EXPECT_EQ(topImages, frames);
        EXPECT_EQ(concealed, (int)removed.size());
        EXPECT_EQ(reordered > 0, c.reordered) << reordered;
    }
}

// Paused pictures of an encoder on two codec threads: the top layer as two
// skipped slices. With one of them removed, the image asked for after the
// access unit keeps the slice that came and conceals the macroblocks of the
// other from the layer below, which is again the encoder's picture; it
// comes back Concealed. A top layer that never came at all has no picture
// to conceal from: 44 in the IDR access unit, 43 after it.
TEST(DecoderSvcConcealment, PartlyReceivedTopLayerIsCompletedFromTheLayerBelow)
{
    TempDir dir;
    const int frames = 8;
    EncoderSettings s;
    s.threads = 2;
    const LayeredClip e = EncodePausedLayers(dir, "partial", frames, [](size_t n) { return n == 4 || n == 5; }, s);
    ASSERT_EQ(e.failure, 0u);
    ASSERT_EQ(e.pictures[1].size(), (size_t)frames);

    for (const bool neverTop : {false, true})
    {
        SCOPED_TRACE(neverTop ? "no top layer at all" : "one skipped slice of two removed");
        // Which upper slice of an access unit is removed (-1 none, 99 all).
        auto dropped = [neverTop](int accessUnit) {
            return neverTop ? 99 : accessUnit == 4 ? 0 : accessUnit == 5 ? 1 : -1;
        };
        SvcDecoderBox box(2);
        ASSERT_TRUE(box.made);
        ZelH264Decoder &decoder = box.decoder;
        int accessUnit = -1, upperIndex = 0, lastType = 0, checked = 0;
        auto fetch = [&]() {
            if (accessUnit < 0)
                return;
            ZelYuv420Image image;
            ZelH264DecodedImageInfo info;
            ZelH264DecodedImageInfoConstructDefault(&info);
            const ZelUint32 r = ZelH264DecoderGetYuv420Image(&decoder, 1, &image, &info, nullptr);
            checked++;
            if (neverTop)
            {
                EXPECT_EQ(r, accessUnit == 0 ? (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL_IDR
                                             : (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL)
                    << "access unit " << accessUnit;
                if (r == 0)
                    ZelYuv420ImageDestruct(&image);
                return;
            }
            ASSERT_EQ(r, 0u) << "access unit " << accessUnit;
            EXPECT_EQ(info.Concealed != 0, dropped(accessUnit) >= 0) << "access unit " << accessUnit;
            EXPECT_TRUE(SvcImageBytes(&image) == e.pictures[1][(size_t)accessUnit])
                << "access unit " << accessUnit;
            ZelYuv420ImageDestruct(&image);
        };
        for (const Bytes &unit : SplitAnnexB(e.stream))
        {
            const int type = unit[0] & 31;
            if ((type == 1 || type == 5) && lastType != 1 && lastType != 5)
            {
                fetch();
                accessUnit++;
                upperIndex = 0;
            }
            if (type == 1 || type == 5 || type == 20)
                lastType = type;
            if (type == 20)
            {
                const int k = upperIndex++;
                if (dropped(accessUnit) == 99 || dropped(accessUnit) == k)
                    continue;
            }
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(unit, &outLayer, ZEL_TRUE, 3000 * (ZelUint32)(accessUnit + 1)), 0u);
        }
        fetch();
        EXPECT_EQ(checked, frames);
    }
}

// The held delayed picture. Concealing the top layer of an access unit in
// a delayed-reference row holds the first entry of its list 0 back (not
// freed by the sliding window) until a temporal-base access unit begins
// its base-layer picture; a unit that is not temporal-base lets it stay.
// Outside the rows nothing is held. The top layer of the paused access
// unit conceals to the encoder's picture, and every top layer after it is
// the encoder's too.
TEST(DecoderSvcHeldPicture, ConcealedRowLayerHoldsItsFirstReferenceUntilTheNextTemporalBasePicture)
{
    TempDir dir;
    const int frames = 6;
    const LayeredClip e = EncodePausedLayers(dir, "held", frames, [](size_t n) { return n == 3; });
    ASSERT_EQ(e.failure, 0u);
    ASSERT_EQ(e.pictures[1].size(), (size_t)frames);

    for (const ZelUint32 rows : {1u, 0u})
    {
        SCOPED_TRACE(rows ? "in a row" : "without rows");
        SvcDecoderBox box(2, 2, 1, rows);
        ASSERT_TRUE(box.made);
        ZelH264Decoder &decoder = box.decoder;
        int accessUnit = -1, topImages = 0;
        const ZelH264Picture *held = nullptr;
        for (const Bytes &unit : SplitAnnexB(e.stream))
        {
            const int type = unit[0] & 31;
            accessUnit += type == 14;
            if (type == 20 && accessUnit == 3)
                continue;
            // The fifth access unit comes as not temporal-base.
            const ZelBool t0 = accessUnit == 4 ? ZEL_FALSE : ZEL_TRUE;
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(unit, &outLayer, t0, 3000u * (ZelUint32)(accessUnit + 1)), 0u);
            const bool base = type == 1 || type == 5;
            if (!(type == 20 && outLayer == 2) && !(base && outLayer == 1 && accessUnit == 3))
            {
                if (base && outLayer == 1 && rows == 1 && accessUnit > 0)
                {
                    // A temporal-base picture let the held picture go; the
                    // other kept it.
                    const ZelH264Dpb &dpb = decoder.svc.records[1]->dpb;
                    if (accessUnit == 4)
                        EXPECT_EQ(dpb.pending, held);
                    else
                        EXPECT_EQ(dpb.pending, nullptr) << "access unit " << accessUnit;
                    if (accessUnit == 5)
                    {
                        ASSERT_NE(held, nullptr);
                        EXPECT_FALSE(ZelH264DpbContains(&dpb, held));
                        EXPECT_EQ(held->inUse, 0u);
                    }
                }
                continue;
            }
            ZelUint32 r = 0;
            const Bytes top = SvcLayerBytes(&decoder, 1, &r);
            ASSERT_EQ(r, 0u) << "access unit " << accessUnit;
            EXPECT_TRUE(top == e.pictures[1][(size_t)accessUnit]) << "access unit " << accessUnit;
            topImages++;
            if (accessUnit != 3)
                continue;
            const ZelH264Dpb &dpb = decoder.svc.records[1]->dpb;
            if (rows == 0)
            {
                EXPECT_EQ(dpb.pending, nullptr);
                continue;
            }
            // The concealed picture's first reference, still in use, is
            // held; the concealed picture itself is the newest reference.
            held = dpb.pending;
            ASSERT_NE(held, nullptr);
            EXPECT_EQ(held, dpb.refList0[0]);
            EXPECT_EQ(held->inUse, 1u);
            ASSERT_GT(dpb.shortTermCount, 0u);
            EXPECT_NE(held, dpb.shortTerm[dpb.shortTermCount - 1]);
        }
        EXPECT_EQ(topImages, frames);
    }
}

}  // namespace
