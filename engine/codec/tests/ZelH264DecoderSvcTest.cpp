// The decoder's intake of scalable streams: prefix NAL units, subset SPSs
// and slice headers in scalable extension read from libopenh264's
// multi-layer streams and from hand-written units, the DQ layer indexes
// before and after a scalability information message, the refusals of the
// scalable headers, and the base layer of a scalable stream decoded equal
// to ffmpeg's decoding of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitWriter.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264Cabac.h"
#include "ZelH264CabacEngine.h"
#include "ZelH264Decoder.h"
#include "ZelH264DecoderSvc.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Error.h"
#include "ZelH264EscapeTestSupport.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264Sei.h"
#include "ZelH264SliceHeader.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264SvcDecoderBox.h"
#include "ZelH264SvcStreamTestSupport.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::SplitAnnexB;
using zelh264test::SvcDecoderBox;
using zelh264test::SvcImageBytes;
using zelh264test::SvcLayerBytes;

// A unit's RBSP without emulation prevention bytes, after its header byte.
struct SvcRbsp
{
    Bytes bytes;
    ZelUint8 nri = 0, type = 0;
    ZelH264BitReader reader;
    explicit SvcRbsp(const Bytes &unit) : bytes(unit.size() + 8)
    {
        ZelH264BitReader in, out;
        ZelH264BitReaderConstruct(&in, const_cast<unsigned char *>(unit.data()), (ZelUint32)unit.size());
        ZelH264BitReaderConstruct(&out, bytes.data(), (ZelUint32)bytes.size());
        ZelBool more = ZEL_FALSE;
        EXPECT_EQ(ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE), 0u);
        ZelH264BitReaderConstruct(&reader, bytes.data(), out.length);
    }
};

// Bits into a NAL unit: the header byte, fields, then the trailing bits and
// emulation prevention.
struct SvcUnitWriter
{
    Bytes buffer = Bytes(1024);
    ZelH264BitReader w;
    SvcUnitWriter(ZelUint32 nri, ZelUint32 type)
    {
        ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
        ZelH264BitWriterNalHeader(&w, nri, type);
    }
    void Bits(ZelUint32 value, ZelUint32 n) { ZelH264BitWriterPutBits(&w, value, n); }
    void Ue(ZelUint32 value) { ZelH264BitWriterWriteUe32(&w, value); }
    void Se(ZelInt16 value) { ZelH264BitWriterWriteSe(&w, value); }
    Bytes Finish()
    {
        ZelH264BitWriterTrailingBits(&w);
        ZelH264BitWriterPreventEmulation(&w);
        return Bytes(buffer.begin(), buffer.begin() + w.byteIndex);
    }
};

// CABAC slice data after a slice header: the alignment bits, then bins
// coded with the slice type's contexts at QP 26 and cabac_init_idc 0.
struct SvcCabacWriter
{
    ZelH264BitReader *w;
    std::vector<ZelH264CabacContext> store = std::vector<ZelH264CabacContext>(ZEL_H264_CABAC_CONTEXT_COUNT);
    ZelH264CabacEngine engine;
    SvcCabacWriter(ZelH264BitReader *writer, ZelUint32 sliceType) : w(writer)
    {
        ZelH264BitWriterAlign(w, 8, ZEL_TRUE);  // cabac_alignment_one_bit
        ZelH264CabacInitContexts(store.data(), sliceType, 26, 0);
        ZelH264CabacEngineInit(&engine);
    }
    void Bin(ZelUint32 ctxIdx, ZelUint32 value)
    {
        ZelH264CabacEncodeDecision(&engine, w, &store[ZelH264CabacStoreIndex(ctxIdx)], value);
    }
    void Bypass(ZelUint32 value) { ZelH264CabacEncodeBypass(&engine, w, value); }
    // A terminate bin; 1 flushes the engine, which then starts again.
    void Terminate(ZelUint32 value)
    {
        ZelH264CabacEncodeTerminate(&engine, w, value);
        if (value)
            ZelH264CabacEngineInit(&engine);
    }
};

void SvcWriteExtension(SvcUnitWriter *u, const ZelH264SvcNalHeader &nal)
{
    ZelH264NalWriteSvcExtension(&u->w, &nal);
}

struct SvcSubsetSpsShape
{
    ZelUint32 id, profile, widthInMbs, heightInMbs;
    ZelUint32 ess;  // extended_spatial_scalability_idc
    ZelInt16 right, bottom;
};

// A subset SPS written bit by bit: 4:2:0, 8-bit frame_num, POC type 2, one
// reference, the inter-layer deblocking control present.
Bytes SvcSubsetSps(const SvcSubsetSpsShape &s)
{
    SvcUnitWriter u(3, 15);
    u.Bits(s.profile, 8);
    u.Bits(0, 8);
    u.Bits(30, 8);
    u.Ue(s.id);
    u.Ue(1);
    u.Ue(0);
    u.Ue(0);
    u.Bits(0, 2);  // transform bypass, scaling matrices
    u.Ue(4);       // log2_max_frame_num_minus4
    u.Ue(2);       // pic_order_cnt_type
    u.Ue(1);       // max_num_ref_frames
    u.Bits(0, 1);
    u.Ue(s.widthInMbs - 1);
    u.Ue(s.heightInMbs - 1);
    u.Bits(1, 1);  // frame_mbs_only_flag
    u.Bits(1, 1);  // direct_8x8_inference_flag
    u.Bits(0, 2);  // no cropping, no VUI
    u.Bits(1, 1);  // inter_layer_deblocking_filter_control_present_flag
    u.Bits(s.ess, 2);
    u.Bits(1, 1);  // chroma_phase_x_plus1_flag
    u.Bits(1, 2);  // chroma_phase_y_plus1
    if (s.ess == 1)
    {
        u.Bits(1, 1);
        u.Bits(1, 2);
        u.Se(0);
        u.Se(0);
        u.Se(s.right);
        u.Se(s.bottom);
    }
    u.Bits(0, 4);  // tcoeff prediction, header restriction, SVC VUI, extension 2
    return u.Finish();
}

Bytes SvcPps(ZelUint8 id, ZelUint8 spsId, ZelUint8 cabac = 0)
{
    ZelH264Pps pps;
    ZelH264PpsInit(&pps, id, spsId, cabac, 26, 0);
    Bytes buffer(128);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
    ZelUint32 bits = ZelH264PpsWriteNal(&w, &pps, ZEL_FALSE);
    return Bytes(buffer.begin(), buffer.begin() + (bits + 7) / 8);
}

struct SvcSliceShape
{
    ZelUint8 dependencyId, qualityId, temporalId;
    bool idr;
    ZelUint8 ppsId;
    ZelUint32 sliceType;  // 10 EP, 11 EB, 12 EI
    ZelUint8 sliceQp = 26;
    int refDq = -1;  // ref_layer_dq_id when not -1, else the layer below
    ZelUint8 cabac = 0;  // the PPS's entropy_coding_mode_flag
};

// A type-20 unit with the slice header the encoder's writer gives, after
// `edit` changed it, and the slice data `data` writes (none: a header that
// passes every check is decoded and its missing macroblocks give 33).
Bytes SvcSlice(const SvcSliceShape &s, const std::function<void(ZelH264SliceHeader *)> &edit = {},
               const std::function<void(ZelH264BitReader *)> &data = {})
{
    ZelH264SvcNalHeader nal = {};
    nal.nri = 3;
    nal.nalUnitType = 20;
    nal.idrFlag = s.idr;
    nal.dependencyId = s.dependencyId;
    nal.qualityId = s.qualityId;
    nal.temporalId = s.temporalId;
    nal.outputFlag = 1;
    ZelH264Sps sps;
    std::memset(&sps, 0, sizeof sps);
    sps.log2_max_frame_num_minus4 = 4;
    sps.pic_order_cnt_type = 2;
    sps.inter_layer_deblocking_filter_control_present_flag = 1;
    ZelH264Pps pps;
    ZelH264PpsInit(&pps, s.ppsId, 0, s.cabac, 26, 0);
    ZelH264SliceLayer layer = {&nal, &sps, &pps};
    ZelH264SliceHeader header = {};
    ZelH264SliceHeaderSvcDefaults(&header, &nal, s.idr ? 0 : 1, 1);
    header.slice_type = (ZelUint8)s.sliceType;
    header.sliceQp = s.sliceQp;
    header.ref_layer_dq_id = (ZelUint8)(s.refDq >= 0 ? s.refDq : s.dependencyId * 16 + s.qualityId - (s.qualityId ? 1 : 16));
    header.disable_inter_layer_deblocking_filter_idc = 1;
    if (edit)
        edit(&header);
    Bytes buffer(64 * 1024);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
    ZelH264SvcSliceHeaderWrite(&w, &layer, &header, ZEL_FALSE);
    if (data)
        data(&w);
    ZelH264BitWriterTrailingBits(&w);
    ZelH264BitWriterPreventEmulation(&w);
    return Bytes(buffer.begin(), buffer.begin() + w.byteIndex);
}

// Inserts emulation prevention bytes into an RBSP.
Bytes SvcEscape(const Bytes &rbsp)
{
    Bytes out;
    zelh264test::AppendEscaped(&out, rbsp);
    return out;
}

// A scalability information SEI unit declaring one temporal level for each
// of the given DQ ids.
Bytes SvcScalabilitySei(const std::vector<ZelUint8> &dqIds)
{
    std::vector<ZelH264ScalabilityLayerSource> layers;
    for (size_t i = 0; i < dqIds.size(); i++)
    {
        ZelH264ScalabilityLayerSource l = {};
        l.dependencyId = (ZelUint8)(dqIds[i] / 16);
        l.qualityId = (ZelUint8)(dqIds[i] % 16);
        l.referenceDqId = i ? dqIds[i - 1] : 0;
        l.widthInMbs = (ZelUint16)(4 << l.dependencyId);
        l.heightInMbs = (ZelUint16)(3 << l.dependencyId);
        l.spsId = l.dependencyId;
        l.ppsId = l.dependencyId;
        layers.push_back(l);
    }
    ZelH264ScalabilityInfo info;
    EXPECT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 16, ZelAllocatorGetDefault()));
    EXPECT_TRUE(ZelH264ScalabilityInfoFill(&info, layers.data(), (ZelUint32)layers.size(), 30));
    Bytes payload(512);
    ZelH264BitReader w;
    ZelH264BitReaderConstruct(&w, payload.data(), (ZelUint32)payload.size());
    ZelUint32 bits = ZelH264ScalabilityInfoWrite(&w, &info);
    EXPECT_GT(bits, 0u);
    ZelH264ScalabilityInfoClear(&info);
    Bytes rbsp{24};
    rbsp.insert(rbsp.end(), payload.begin(), payload.begin() + bits / 8);
    rbsp.push_back(0x80);
    Bytes unit{0x06};
    Bytes escaped = SvcEscape(rbsp);
    unit.insert(unit.end(), escaped.begin(), escaped.end());
    return unit;
}

const Bytes &SvcOpenh264Stream(int layers, int temporal, bool cabac, int slices = 1)
{
    static std::map<int, Bytes> streams;
    int key = slices * 1000 + layers * 100 + temporal * 10 + cabac;
    auto found = streams.find(key);
    if (found != streams.end())
        return found->second;
    zelh264test::SvcStreamOptions o;
    o.spatialLayers = layers;
    o.temporalLayers = temporal;
    o.cabac = cabac;
    o.slices = slices;
    o.baseWidth = layers == 3 ? 48 : 64;
    o.baseHeight = layers == 3 ? 32 : 48;
    return streams[key] = zelh264test::EncodeSvcWithOpenh264(o);
}

// The base-layer units of the stream's first `accessUnits` access units
// (every unit before the type-20 slices of the last one).
std::vector<Bytes> SvcBaseUnits(const Bytes &stream, int accessUnits)
{
    std::vector<Bytes> units;
    int slices = 0;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        int type = unit[0] & 31;
        if (type == 1 || type == 5)
        {
            if (slices == accessUnits)
                break;
            slices++;
        }
        if (type != 20)
            units.push_back(unit);
    }
    return units;
}

TEST(ZelH264DecoderSvcTest, ReadsEveryScalableUnitOfOpenh264Streams)
{
    struct
    {
        int layers, temporal;
        bool cabac;
    } cases[] = {{2, 1, false}, {3, 1, false}, {2, 3, false}};
    for (const auto &c : cases)
    {
        const Bytes &stream = SvcOpenh264Stream(c.layers, c.temporal, c.cabac);
        ASSERT_FALSE(stream.empty());
        ZelH264DecParamSets sets;
        ZelH264DecParamSetsInit(&sets);
        ZelH264DecLayerSyntax syntax[8];
        ZelH264SliceHeader headers[8] = {};
        for (auto &s : syntax)
            ZelH264DecLayerSyntaxInit(&s);
        int prefixes = 0, subsetSps = 0;
        std::map<int, int> slicesOfDq;
        std::map<int, int> temporalIds;
        for (const Bytes &unit : SplitAnnexB(stream))
        {
            SvcRbsp r(unit);
            if (r.type == 7 || r.type == 15)
            {
                ZelH264Sps *entry = nullptr;
                ASSERT_GT(ZelGetSpsRbspToTheList(&r.reader, &sets, &entry, r.type == 15), 0);
                subsetSps += r.type == 15;
                if (r.type == 15) {
                    EXPECT_EQ(entry->profile_idc, 83);
                }
            }
            else if (r.type == 8)
                ASSERT_NE(ZelGetPpsRbsp(&r.reader, &sets, nullptr), 0);
            else if (r.type == 14)
            {
                ZelH264SvcNalHeader nal = {};
                ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &nal), 0u);
                EXPECT_EQ(nal.dependencyId + nal.qualityId, 0);
                EXPECT_EQ(ZelGetPrefixNalUnitRbsp(&r.reader, &nal, r.nri, &headers[0]), 0u);
                prefixes++;
                temporalIds[nal.temporalId]++;
            }
            else if (r.type == 20)
            {
                ZelH264DecSvcSliceFields fields = {};
                ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &fields.nal), 0u);
                const int d = fields.nal.dependencyId;
                ASSERT_GE(d, 1);
                ASSERT_LT(d, c.layers);
                EXPECT_EQ(fields.nal.qualityId, 0);
                ZelUint32 bits = 0;
                ZelUint32 result = ZelGetSliceHeaderSvc(&r.reader, &sets, &syntax[d], &headers[d], &fields, r.nri,
                                                        &headers[d - 1], &bits);
                // The first slice of each layer takes its SPS.
                EXPECT_EQ(result, slicesOfDq[d] == 0 ? (ZelUint32)ZEL_H264_ERR_SPS_CHANGED : 0u) << d;
                EXPECT_EQ(fields.dqId, d * 16);
                // libopenh264 codes each layer without inter-layer
                // prediction.
                EXPECT_TRUE(fields.nal.noInterLayerPredFlag);
                EXPECT_EQ(headers[d].slice_skip_flag + headers[d].adaptive_base_mode_flag +
                              headers[d].default_base_mode_flag + headers[d].default_residual_prediction_flag,
                          0);
                EXPECT_EQ(headers[d].slice_type, fields.nal.idrFlag ? ZEL_H264_SLICE_EI : ZEL_H264_SLICE_EP);
                EXPECT_EQ(headers[d].scan_idx_start, 0);
                EXPECT_EQ(headers[d].scan_idx_end, 15);
                EXPECT_GT(bits, 0u);
                // Each layer is twice the one below.
                const ZelH264DecLayerSyntax &below = syntax[d - 1];
                if (d == 1)
                {
                    const ZelH264Sps *base = &sets.sps[0];
                    EXPECT_EQ(ZelH264DecoderSvcCheckRatio(syntax[d].sps, &fields,
                                                          (base->pic_width_in_mbs_minus1 + 1u) * 16,
                                                          (base->pic_height_in_map_units_minus1 + 1u) * 16),
                              0u);
                }
                else
                    EXPECT_EQ(ZelH264DecoderSvcCheckRatio(syntax[d].sps, &fields, below.widthInMbs * 16u,
                                                          below.heightInMbs * 16u),
                              0u);
                slicesOfDq[d]++;
            }
        }
        const int frames = 6;
        EXPECT_EQ(prefixes, frames) << c.layers;
        EXPECT_EQ(subsetSps, c.layers - 1);
        for (int d = 1; d < c.layers; d++)
            EXPECT_EQ(slicesOfDq[d], frames) << d;
        // Temporal levels 0, 2, 1, 2, 0, 2 with three of them.
        EXPECT_EQ(temporalIds.size(), (size_t)c.temporal);
        ZelH264DecParamSetsDestruct(&sets);
    }
}

// Every picture of every layer as I420, in decoding order.
struct SvcDecoded
{
    std::vector<Bytes> layers[3];
    std::vector<ZelUint32> failures;
};

SvcDecoded SvcDecodeAll(const Bytes &stream, ZelUint32 layers)
{
    SvcDecoded d;
    SvcDecoderBox box(layers);
    EXPECT_TRUE(box.made);
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        ZelUint32 outLayer = 0;
        ZelUint32 result = box.Decode(unit, &outLayer);
        if (result != 0)
            d.failures.push_back(result);
        const int type = unit[0] & 31;
        if ((type != 1 && type != 5 && type != 20) || outLayer == 0)
            continue;
        // outLayer - 1 is the layer the slice completed, or the one below a
        // slice that completed nothing, whose image went out already.
        ZelYuv420Image image;
        ZelH264DecodedImageInfo info;
        ZelH264DecodedImageInfoConstructDefault(&info);
        ZelUint32 fetched = ZelH264DecoderGetYuv420Image(&box.decoder, outLayer - 1, &image, &info, nullptr);
        if (fetched == (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE && type == 20)
            continue;
        EXPECT_EQ(fetched, 0u);
        if (fetched != 0)
            continue;
        d.layers[outLayer - 1].push_back(SvcImageBytes(&image));
        EXPECT_TRUE(info.Display);
        EXPECT_FALSE(info.Concealed);
        // Once per access unit.
        EXPECT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, outLayer - 1, &image, nullptr, nullptr),
                  (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
        ZelYuv420ImageDestruct(&image);
    }
    return d;
}

Bytes SvcJoin(const std::vector<Bytes> &pictures)
{
    Bytes all;
    for (const Bytes &p : pictures)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(ZelH264DecoderSvcTest, Openh264ScalableStreamsDecodeLikeOutsideDecoders)
{
    zelh264test::TempDir dir;
    struct
    {
        int layers, temporal, slices;
    } cases[] = {{2, 1, 1}, {3, 1, 1}, {2, 3, 1}, {2, 1, 3}};
    for (const auto &c : cases)
    {
        const Bytes &stream = SvcOpenh264Stream(c.layers, c.temporal, false, c.slices);
        ASSERT_FALSE(stream.empty());
        const std::string name =
            "svc" + std::to_string(c.layers) + std::to_string(c.temporal) + std::to_string(c.slices);
        zelh264test::WriteFile(dir.File(name + ".264"), stream);
        std::string out;
        ASSERT_EQ(zelh264test::RunCapture("ffmpeg -hide_banner -loglevel error -y -threads 1 -i '" +
                                              dir.File(name + ".264") + "' -f rawvideo -pix_fmt yuv420p '" +
                                              dir.File(name + ".yuv") + "'",
                                          &out),
                  0)
            << out;
        SvcDecoded ours = SvcDecodeAll(stream, (ZelUint32)c.layers);
        EXPECT_TRUE(ours.failures.empty()) << name << ": " << (ours.failures.empty() ? 0 : ours.failures[0]);
        const int baseW = c.layers == 3 ? 48 : 64, baseH = c.layers == 3 ? 32 : 48;
        for (int l = 0; l < c.layers; l++)
        {
            ASSERT_EQ(ours.layers[l].size(), 6u) << name << " layer " << l;
            EXPECT_EQ(ours.layers[l][0].size(), (size_t)(baseW << l) * (baseH << l) * 3 / 2);
        }
        // The base layer is ffmpeg's decoding (it passes over the scalable
        // units); every layer above is libopenh264's decoding up to it.
        EXPECT_TRUE(SvcJoin(ours.layers[0]) == zelh264test::ReadFile(dir.File(name + ".yuv"))) << name;
        for (int l = 1; l < c.layers; l++)
        {
            // Layer l as the top of the stream without the slices above it.
            Bytes cut;
            for (const Bytes &unit : SplitAnnexB(stream))
            {
                if ((unit[0] & 31) == 20 && ((unit[2] >> 4) & 7) > l)
                    continue;
                cut.insert(cut.end(), {0, 0, 0, 1});
                cut.insert(cut.end(), unit.begin(), unit.end());
            }
            std::vector<Bytes> theirs = zelh264test::DecodeSvcWithOpenh264(cut);
            ASSERT_EQ(theirs.size(), 6u) << name << " layer " << l;
            for (size_t f = 0; f < 6; f++)
                EXPECT_TRUE(ours.layers[l][f] == theirs[f]) << name << " layer " << l << " picture " << f;
        }
        // zel_h264dec -l prints each layer picture's MD5 in decoding order.
        ASSERT_EQ(zelh264test::RunCapture(std::string(ZEL_H264DEC_PATH) + " -l " + std::to_string(c.layers) + " '" +
                                              dir.File(name + ".264") + "'",
                                          &out),
                  0)
            << out;
        std::string expected;
        for (int f = 0; f < 6; f++)
            for (int l = 0; l < c.layers; l++)
            {
                zelh264test::WriteFile(dir.File("picture"), ours.layers[l][(size_t)f]);
                std::string sum;
                ASSERT_EQ(zelh264test::RunCapture("md5sum '" + dir.File("picture") + "'", &sum), 0);
                expected += std::to_string(f) + ", " + std::to_string(l) + ", " + std::to_string(baseW << l) + "x" +
                            std::to_string(baseH << l) + ", " + sum.substr(0, 32) + "\n";
            }
        EXPECT_EQ(out, expected) << name;
    }
}

TEST(ZelH264DecoderSvcTest, PrefixUnits)
{
    ZelH264SvcNalHeader nal = {};
    nal.nalUnitType = 14;
    nal.outputFlag = 1;
    struct Case
    {
        ZelUint32 nri;
        bool idr, useRefBase, store;
        std::vector<ZelUint32> baseOps;  // operation and its value, 0 ends
        bool extension;
        ZelUint32 result;
        ZelUint32 numOps;
    } cases[] = {
        {0, false, false, false, {}, false, 0, 0},
        {2, true, false, true, {}, false, 0, 0},
        {2, false, true, false, {}, false, 0, 0},
        {2, false, true, false, {}, true, ZEL_H264_ERR_PREFIX_EXTENSION, 0},
        {2, false, false, true, {1, 3, 2, 1, 0}, false, 0, 2},
        {2, false, false, true, {3, 1, 0}, false, ZEL_H264_ERR_INVALID_SLICE_HEADER, 0},
    };
    for (const Case &c : cases)
    {
        nal.nri = (ZelUint8)c.nri;
        nal.idrFlag = c.idr;
        nal.useRefBasePicFlag = c.useRefBase;
        SvcUnitWriter u(c.nri, 14);
        SvcWriteExtension(&u, nal);
        if (c.nri != 0)
        {
            u.Bits(c.store, 1);
            if ((c.useRefBase || c.store) && !c.idr)
            {
                u.Bits(!c.baseOps.empty(), 1);
                for (ZelUint32 v : c.baseOps)
                    u.Ue(v);
            }
            u.Bits(c.extension, 1);
            if (c.extension)
                u.Bits(0x5, 3);
        }
        Bytes unit = u.Finish();
        SvcRbsp r(unit);
        ZelH264SvcNalHeader parsed = {};
        ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &parsed), 0u);
        ZelH264SliceHeader header = {};
        EXPECT_EQ(ZelGetPrefixNalUnitRbsp(&r.reader, &parsed, r.nri, &header), c.result) << c.nri << c.store;
        if (c.result == 0)
        {
            EXPECT_EQ(header.store_ref_base_pic_flag, c.nri ? c.store : 0);
            EXPECT_EQ(header.numBaseMarkingOperations, c.numOps);
        }
        if (c.numOps == 2)
        {
            EXPECT_EQ(header.baseMarkingOperations[0].difference_of_base_pic_nums_minus1, 3u);
            EXPECT_EQ(header.baseMarkingOperations[1].long_term_base_pic_num, 1u);
        }
        // The decoder returns the same and the unit's DQ index, 0.
        SvcDecoderBox box(2);
        ZelUint32 outLayer = 9;
        EXPECT_EQ(box.Decode(unit, &outLayer), c.result);
        EXPECT_EQ(outLayer, 0u);
    }
    // A prefix unit cut inside its extension header.
    SvcDecoderBox box(2);
    EXPECT_EQ(box.Decode(Bytes{0x6E, 0x80, 0x00}), (ZelUint32)ZEL_H264_ERR_INVALID_BITSTREAM);
}

// A decoder that decoded the base layer of the first access unit of
// libopenh264's two-layer stream (64x48).
struct SvcBaseDecoded
{
    SvcDecoderBox box;
    std::vector<Bytes> second;  // the base units of the second access unit
    explicit SvcBaseDecoded(ZelUint32 layers) : box(layers)
    {
        const Bytes &stream = SvcOpenh264Stream(2, 1, false);
        std::vector<Bytes> one = SvcBaseUnits(stream, 1), two = SvcBaseUnits(stream, 2);
        for (const Bytes &unit : one)
            EXPECT_EQ(box.Decode(unit), 0u);
        second.assign(two.begin() + (long)one.size(), two.end());
    }
};

TEST(ZelH264DecoderSvcTest, DqLayerIndexesBeforeAndAfterScalabilityInformation)
{
    const Bytes sps = SvcSubsetSps({1, 83, 8, 6, 0, 0, 0});
    const Bytes pps = SvcPps(9, 1);
    const Bytes dependency1 = SvcSlice({1, 0, 0, true, 9, ZEL_H264_SLICE_EI});
    const Bytes dependency2 = SvcSlice({2, 0, 0, true, 9, ZEL_H264_SLICE_EI});
    {
        // Before any message dependency_id 1 and 2 both take the next index
        // up, 1; with one layer to decode that is refused.
        SvcBaseDecoded one(1);
        ZelUint32 outLayer = 0;
        EXPECT_EQ(one.box.Decode(sps), 0u);
        EXPECT_EQ(one.box.Decode(pps), 0u);
        EXPECT_EQ(one.box.Decode(dependency2, &outLayer), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
        EXPECT_EQ(outLayer, 1u);
        SvcBaseDecoded two(2);
        EXPECT_EQ(two.box.Decode(sps), 0u);
        EXPECT_EQ(two.box.Decode(pps), 0u);
        EXPECT_EQ(two.box.Decode(dependency1, &outLayer), (ZelUint32)ZEL_H264_ERR_INVALID_BITSTREAM);
        EXPECT_EQ(outLayer, 1u);
        EXPECT_TRUE(two.box.decoder.svc.layers[1].headerRead);
        EXPECT_EQ(two.box.decoder.svc.layers[1].fields.dqId, 16);
    }
    // After a message listing DQ ids 0, 16 and 32 at temporal level 0,
    // dependency_id 2 is index 2: refused with two layers to decode, and
    // waiting for layer 1 with three. A DQ id the message does not list has
    // no index.
    struct
    {
        ZelUint32 layers;
        Bytes unit;
        ZelUint32 result, index;
    } cases[] = {
        {2, dependency2, ZEL_H264_ERR_INVALID_SPATIAL_LAYER, 2},
        {3, dependency2, ZEL_H264_ERR_MISSING_BASE_LAYER, 2},
        {3, dependency1, ZEL_H264_ERR_INVALID_BITSTREAM, 1},
        {3, SvcSlice({3, 0, 0, true, 9, ZEL_H264_SLICE_EI}), ZEL_H264_ERR_INVALID_SPATIAL_LAYER,
         ZEL_H264_DEC_NO_DQ_INDEX},
        {3, SvcSlice({1, 0, 1, true, 9, ZEL_H264_SLICE_EI}), ZEL_H264_ERR_INVALID_SPATIAL_LAYER,
         ZEL_H264_DEC_NO_DQ_INDEX},
    };
    for (const auto &c : cases)
    {
        SvcBaseDecoded base(c.layers);
        EXPECT_EQ(base.box.Decode(SvcScalabilitySei({0, 16, 32})), 0u);
        ASSERT_TRUE(base.box.decoder.sei.scalabilityInfoReceived);
        EXPECT_EQ(base.box.Decode(sps), 0u);
        EXPECT_EQ(base.box.Decode(pps), 0u);
        ZelUint32 outLayer = 0;
        EXPECT_EQ(base.box.Decode(c.unit, &outLayer), c.result) << c.layers;
        EXPECT_EQ(outLayer, c.index) << c.layers;
    }
}

TEST(ZelH264DecoderSvcTest, RefusalsOfScalableLayers)
{
    // The base layer is 64x48 (4x3 macroblocks).
    struct Case
    {
        const char *name;
        SvcSubsetSpsShape sps;
        SvcSliceShape slice;
        ZelUint32 result;
    } cases[] = {
        {"profile 86", {1, 86, 8, 6, 0, 0, 0}, {1, 0, 0, true, 9, 12}, ZEL_H264_ERR_UNSUPPORTED_SPS},
        {"extended spatial scalability 2", {1, 83, 8, 6, 2, 0, 0}, {1, 0, 0, true, 9, 12},
         ZEL_H264_ERR_UNSUPPORTED_SPS},
        {"twice", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, true, 9, 12}, ZEL_H264_ERR_INVALID_BITSTREAM},
        {"twice inside offsets", {1, 83, 9, 7, 1, 8, 8}, {1, 0, 0, true, 9, 12}, ZEL_H264_ERR_INVALID_BITSTREAM},
        {"same size", {1, 83, 4, 3, 0, 0, 0}, {1, 0, 0, true, 9, 12}, ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"1.5 times", {1, 83, 6, 5, 0, 0, 0}, {1, 0, 0, true, 9, 12}, ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"three times", {1, 83, 12, 9, 0, 0, 0}, {1, 0, 0, true, 9, 12},
         ZEL_H264_ERR_UNSUPPORTED_SPATIAL_SCALABILITY},
        {"640 x 640 macroblocks", {1, 83, 640, 640, 0, 0, 0}, {1, 0, 0, true, 9, 12},
         ZEL_H264_ERR_UNSUPPORTED_RESOLUTION},
        {"an SPS change outside an IDR", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, false, 9, 10},
         ZEL_H264_ERR_SPS_CHANGE_NOT_IDR},
        {"an EP slice in an IDR", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, true, 9, 10},
         ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE},
        {"an EB slice", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, true, 9, 11}, ZEL_H264_ERR_UNSUPPORTED_SLICE_TYPE},
        {"QP 52", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, true, 9, 12, 52}, ZEL_H264_ERR_INVALID_QP},
        {"no PPS", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, true, 10, 12}, ZEL_H264_ERR_INVALID_SLICE_HEADER},
        {"a reference layer above itself", {1, 83, 8, 6, 0, 0, 0}, {1, 0, 0, true, 9, 12, 26, 16},
         ZEL_H264_ERR_INVALID_SPATIAL_LAYER},
        // A quality refinement of the base layer right after its SPS was
        // taken: the change is no failure, the slice is decoded and, like
        // "twice", stops only at its missing slice data, as does a layer
        // whose right and bottom offsets leave a scaled size of twice.
        {"quality 1 after an SPS change", {1, 83, 4, 3, 0, 0, 0}, {0, 1, 0, true, 9, 12},
         ZEL_H264_ERR_INVALID_BITSTREAM},
    };
    for (const Case &c : cases)
    {
        SvcBaseDecoded base(3);
        const bool refusedSps = c.sps.profile != 83 || c.sps.ess == 2;
        EXPECT_EQ(base.box.Decode(SvcSubsetSps(c.sps)), refusedSps ? (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_SPS : 0u)
            << c.name;
        if (refusedSps)
        {
            EXPECT_EQ(c.result, (ZelUint32)ZEL_H264_ERR_UNSUPPORTED_SPS);
            // Its slices then name no subset SPS.
            EXPECT_EQ(base.box.Decode(SvcPps(9, 1)), 0u);
            EXPECT_EQ(base.box.Decode(SvcSlice(c.slice)), (ZelUint32)ZEL_H264_ERR_INVALID_SLICE_HEADER) << c.name;
            continue;
        }
        EXPECT_EQ(base.box.Decode(SvcPps(9, 1)), 0u);
        ZelUint32 outLayer = 0;
        EXPECT_EQ(base.box.Decode(SvcSlice(c.slice), &outLayer), c.result) << c.name;
        EXPECT_EQ(outLayer, 1u) << c.name;
        // A refused slice changed nothing: the same slice again meets the
        // same checks.
        EXPECT_EQ(base.box.Decode(SvcSlice(c.slice), &outLayer), c.result) << c.name;
    }

    // An SPS change on a non-IDR slice after the layer's IDR slice was
    // taken: the second access unit's enhancement slice names a larger SPS.
    SvcBaseDecoded base(2);
    EXPECT_EQ(base.box.Decode(SvcSubsetSps({1, 83, 8, 6, 0, 0, 0})), 0u);
    EXPECT_EQ(base.box.Decode(SvcSubsetSps({2, 83, 8, 8, 1, 0, 12})), 0u);
    EXPECT_EQ(base.box.Decode(SvcPps(9, 1)), 0u);
    EXPECT_EQ(base.box.Decode(SvcPps(10, 2)), 0u);
    EXPECT_EQ(base.box.Decode(SvcSlice({1, 0, 0, true, 9, 12})), (ZelUint32)ZEL_H264_ERR_INVALID_BITSTREAM);
    for (const Bytes &unit : base.second)
        EXPECT_EQ(base.box.Decode(unit), 0u);
    EXPECT_EQ(base.box.Decode(SvcSlice({1, 0, 0, false, 9, 10})), (ZelUint32)ZEL_H264_ERR_INVALID_BITSTREAM);
    EXPECT_EQ(base.box.Decode(SvcSlice({1, 0, 0, false, 10, 10})), (ZelUint32)ZEL_H264_ERR_SPS_CHANGE_NOT_IDR);
    // The enhancement slice of an access unit whose base layer is missing.
    SvcBaseDecoded early(2);
    EXPECT_EQ(ZelH264DecoderResetFrame(&early.box.decoder), 0u);
    EXPECT_EQ(early.box.Decode(SvcSubsetSps({1, 83, 8, 6, 0, 0, 0})), 0u);
    EXPECT_EQ(early.box.Decode(SvcPps(9, 1)), 0u);
    EXPECT_EQ(early.box.Decode(SvcSlice({1, 0, 0, true, 9, 12})), (ZelUint32)ZEL_H264_ERR_MISSING_BASE_LAYER);
}

// The standard's intra resampling of a whole picture (clauses G.6.3 and
// G.8.6.2) for a layer whose scaled reference starts at its top-left corner
// and is twice the reference's size: the reference position of each output
// sample in sixteenths, the 4-tap luma and 2-tap chroma filters of the
// phase, horizontal then vertical, positions clamped to the reference
// picture, (sum + 512) >> 10.
std::vector<int> SvcUpsampleTwice(const ZelUint8 *ref, ZelInt32 pitch, int refWidth, int refHeight, bool chroma)
{
    static const int kLuma[16][4] = {{0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},
                                     {-3, 28, 8, -1},  {-4, 26, 11, -1}, {-4, 24, 14, -2}, {-3, 22, 16, -3},
                                     {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
                                     {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1}};
    auto position = [](int x, int refSize) {
        const int scaled = 2 * refSize, shift = 16;
        const long long scale = (((long long)refSize << shift) + scaled / 2) / scaled;
        // Luma, and chroma with both phases 0 (chroma_phase_x_plus1_flag 1,
        // chroma_phase_y_plus1 1): add uses 2 + phase, delta 4 * (2 + phase).
        const long long add = ((((long long)refSize * 2) << (shift - 2)) + scaled / 2) / scaled + (1 << (shift - 5));
        return (int)((x * scale + add) >> (shift - 4)) - 8;
    };
    auto tap = [&](int phase, int k) { return chroma ? (k == 1 ? 32 - 2 * phase : k == 2 ? 2 * phase : 0) : kLuma[phase][k]; };
    auto at = [&](int x, int y) {
        x = std::min(std::max(x, 0), refWidth - 1);
        y = std::min(std::max(y, 0), refHeight - 1);
        return (int)ref[(ZelIntPtr)y * pitch + x];
    };
    std::vector<int> out;
    for (int y = 0; y < 2 * refHeight; y++)
        for (int x = 0; x < 2 * refWidth; x++)
        {
            const int px = position(x, refWidth), py = position(y, refHeight);
            const int rx = px >> 4, ry = py >> 4;
            int sum = 0;
            for (int j = 0; j < 4; j++)
            {
                int row = 0;
                for (int i = 0; i < 4; i++)
                    row += tap(px & 15, i) * at(rx + i - 1, ry + j - 1);
                sum += tap(py & 15, j) * row;
            }
            out.push_back(std::min(std::max((sum + 512) >> 10, 0), 255));
        }
    return out;
}

// A layer twice the base's size inside right and bottom scaled offsets: the
// macroblocks over the base are in base mode and take the upsampled base
// picture, the ones in the margin have no base macroblock, read no
// inter-layer flag and are coded on their own (I_PCM here). The CABAC slice
// codes base_mode_flag adaptively: a reader that took a bin for it in the
// margin would lose its place in the arithmetic code.
TEST(ZelH264DecoderSvcTest, ScaledOffsetsLeaveAMarginWithoutInterLayerPrediction)
{
    for (const ZelUint8 cabac : {0, 1})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        // The base is 64x48 (4x3 macroblocks), the layer 9x7 macroblocks with
        // offsets of one macroblock (8 pairs of samples) right and below.
        const ZelUint32 width = 9, height = 7, windowWidth = 8, windowHeight = 6;
        auto pcm = [](int plane, int x, int y) { return 1 + (plane * 70 + x * 13 + y * 7) % 254; };
        auto edit = [&](ZelH264SliceHeader *h) {
            h->disable_deblocking_filter_idc = 1;
            h->adaptive_base_mode_flag = cabac;
            h->default_base_mode_flag = cabac ? 0 : 1;
        };
        auto pcmBytes = [&](ZelH264BitReader *w, ZelUint32 mx, ZelUint32 my) {
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    ZelH264BitWriterPutBits(w, (ZelUint32)pcm(0, (int)mx * 16 + x, (int)my * 16 + y), 8);
            for (int plane = 1; plane < 3; plane++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        ZelH264BitWriterPutBits(w, (ZelUint32)pcm(plane, (int)mx * 8 + x, (int)my * 8 + y), 8);
        };
        // CABAC slice data: inside the window base_mode_flag 1 and
        // coded_block_pattern 0, in the margin mb_type I_PCM; the contexts as
        // clauses 9.3.3.1.1 and G.9.3.3.2.1 choose them from the left and top
        // neighbours.
        auto cabacData = [&](ZelH264BitReader *w) {
            SvcCabacWriter c(w, ZEL_H264_SLICE_EI);
            auto bin = [&](ZelUint32 ctxIdx, ZelUint32 value) { c.Bin(ctxIdx, value); };
            auto inWindow = [&](ZelUint32 mb) { return mb % width < windowWidth && mb / width < windowHeight; };
            for (ZelUint32 mb = 0; mb < width * height; mb++)
            {
                const bool hasLeft = mb % width != 0, hasTop = mb >= width;
                const bool leftBase = hasLeft && inWindow(mb - 1), topBase = hasTop && inWindow(mb - width);
                if (inWindow(mb))
                {
                    bin(1024 + (leftBase ? 0 : 1) + (topBase ? 0 : 1), 1);
                    // coded_block_pattern 0: a base-mode neighbour has no coded
                    // block, an I_PCM one all of them.
                    bin(73 + (hasLeft && leftBase) + 2 * (hasTop && topBase), 0);
                    bin(73 + 1 + 2 * (hasTop && topBase), 0);
                    bin(73 + (hasLeft && leftBase) + 2, 0);
                    bin(73 + 1 + 2, 0);
                    bin(77 + (hasLeft && !leftBase) + 2 * (hasTop && !topBase), 0);
                }
                else
                {
                    // Neither an I_NxN nor a missing neighbour adds to bin 0's
                    // context.
                    bin(3 + hasLeft + hasTop, 1);
                    c.Terminate(1);  // I_PCM; flushes and aligns
                    pcmBytes(w, mb % width, mb / width);
                }
                c.Terminate(mb + 1 == width * height ? 1 : 0);  // end_of_slice_flag
            }
        };
        auto data = [&](ZelH264BitReader *w) {
            if (cabac)
                return cabacData(w);
            for (ZelUint32 mb = 0; mb < width * height; mb++)
            {
                const ZelUint32 mx = mb % width, my = mb / width;
                if (mx < windowWidth && my < windowHeight)
                {
                    ZelH264BitWriterWriteUe32(w, 0);  // base mode inferred; coded_block_pattern 0
                    continue;
                }
                ZelH264BitWriterWriteUe32(w, 25);  // I_PCM
                while (w->bitInByte != 0)
                    ZelH264BitWriterPutBits(w, 0, 1);  // pcm_alignment_zero_bit
                pcmBytes(w, mx, my);
            }
        };
        SvcBaseDecoded base(2);
        ASSERT_EQ(base.box.Decode(SvcSubsetSps({1, 83, width, height, 1, 8, 8})), 0u);
        ASSERT_EQ(base.box.Decode(SvcPps(9, 1, cabac)), 0u);
        ZelUint32 outLayer = 0;
        SvcSliceShape shape = {1, 0, 0, true, 9, ZEL_H264_SLICE_EI};
        shape.cabac = cabac;
        ASSERT_EQ(base.box.Decode(SvcSlice(shape, edit, data), &outLayer), 0u);
        ASSERT_EQ(outLayer, 2u);
        ZelYuv420Image image;
        ZelBool more = ZEL_FALSE;
        ASSERT_EQ(ZelH264DecoderGetYuv420Image(&base.box.decoder, 1, &image, nullptr, &more), 0u);
        ASSERT_EQ(ZelYuv420ImageGetWidth(&image), width * 16);
        ASSERT_EQ(ZelYuv420ImageGetHeight(&image), height * 16);

        // The base picture as reconstructed (inter-layer deblocking is off).
        const ZelH264Picture *below = base.box.decoder.layer.texture;
        ASSERT_NE(below, nullptr);
        const ZelUint8 *planes[3] = {below->y, below->u, below->v};
        const ZelUint8 *decoded[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image),
                                      ZelYuv420ImageGetV(&image)};
        const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                     ZelYuv420ImageGetVPitch(&image)};
        for (int plane = 0; plane < 3; plane++)
        {
            const int mbSize = plane ? 8 : 16, refWidth = plane ? 32 : 64, refHeight = plane ? 24 : 48;
            const std::vector<int> upsampled = SvcUpsampleTwice(
                planes[plane], plane ? below->chromaPitch : below->lumaPitch, refWidth, refHeight, plane != 0);
            int wrong = 0;
            for (int y = 0; y < (int)height * mbSize; y++)
                for (int x = 0; x < (int)width * mbSize; x++)
                {
                    const bool inside = x < 2 * refWidth && y < 2 * refHeight;
                    const int want = inside ? upsampled[(size_t)y * 2 * refWidth + x] : pcm(plane, x, y);
                    const int got = decoded[plane][(ZelIntPtr)y * pitches[plane] + x];
                    if (got != want && wrong++ < 5)
                        ADD_FAILURE() << "plane " << plane << " (" << x << ", " << y << "): " << got
                                      << ", want " << want;
                }
            EXPECT_EQ(wrong, 0) << "plane " << plane;
        }
        ZelYuv420ImageDestruct(&image);

        // The margin has nothing below it: a missing picture of the layer is
        // not concealed.
        for (const Bytes &unit : base.second)
            ASSERT_EQ(base.box.Decode(unit), 0u);
        EXPECT_EQ(ZelH264DecoderGetYuv420Image(&base.box.decoder, 1, &image, nullptr, &more),
                  (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL);
    }
}

// An EP slice over the same margin: its macroblocks inside the window read
// base_mode_flag, motion_prediction_flag_l0 and residual_prediction_flag
// (all 0 here), the ones in the margin none of them, and their motion
// reaches across the window's edge. The reference picture is all I_PCM, so
// every macroblock is a copy of a known one: the window's in place, the
// right column's from its left neighbour, the bottom row's from the one
// above. The CABAC slice codes the three flags adaptively and the mvds'
// contexts from the neighbours' mvds, the margin's included: a reader that
// took a bin for a flag in the margin, or read a context wrongly, would lose
// its place in the arithmetic code.
TEST(ZelH264DecoderSvcTest, EpSliceMotionCrossesTheScaledOffsetMargin)
{
    const ZelUint32 width = 9, height = 7, windowWidth = 8, windowHeight = 6;
    auto pcm = [](int plane, int x, int y) { return 1 + (plane * 70 + x * 13 + y * 7) % 254; };
    auto intra = [&](ZelH264BitReader *w) {
        for (ZelUint32 mb = 0; mb < width * height; mb++)
        {
            ZelH264BitWriterWriteUe32(w, 25);  // I_PCM
            ZelH264BitWriterAlign(w, 8, ZEL_FALSE);
            const int mx = (int)(mb % width), my = (int)(mb / width);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    ZelH264BitWriterPutBits(w, (ZelUint32)pcm(0, mx * 16 + x, my * 16 + y), 8);
            for (int plane = 1; plane < 3; plane++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        ZelH264BitWriterPutBits(w, (ZelUint32)pcm(plane, mx * 8 + x, my * 8 + y), 8);
        }
    };
    // Whole macroblocks up or left; every motion vector predictor is (0, 0)
    // (the window's vectors are zero and the median leaves out the margin's
    // one), so each mvd is the vector itself.
    auto shift = [&](ZelUint32 mb, int *dx, int *dy) {
        *dx = mb % width >= windowWidth ? -1 : 0;
        *dy = mb / width >= windowHeight ? -1 : 0;
    };
    auto inWindow = [&](ZelUint32 mb) { return mb % width < windowWidth && mb / width < windowHeight; };
    auto cavlcInter = [&](ZelH264BitReader *w) {
        for (ZelUint32 mb = 0; mb < width * height; mb++)
        {
            const bool inside = inWindow(mb);
            int dx, dy;
            shift(mb, &dx, &dy);
            ZelH264BitWriterWriteUe32(w, 0);  // mb_skip_run
            if (inside)
                ZelH264BitWriterPutBits(w, 0, 1);  // base_mode_flag
            ZelH264BitWriterWriteUe32(w, 0);       // P_L0_16x16
            if (inside)
                ZelH264BitWriterPutBits(w, 0, 1);  // motion_prediction_flag_l0
            ZelH264BitWriterWriteSe(w, (ZelInt16)(dx * 64));
            ZelH264BitWriterWriteSe(w, (ZelInt16)(dy * 64));
            if (inside)
                ZelH264BitWriterPutBits(w, 0, 1);  // residual_prediction_flag
            ZelH264BitWriterWriteUe32(w, 0);       // coded_block_pattern 0
        }
    };
    // The same macroblocks in CABAC, the contexts as clauses 9.3.3.1.1 and
    // G.9.3.3.2.1 choose them: no neighbour is skipped, in base mode or has a
    // coded block.
    auto cabacInter = [&](ZelH264BitReader *w) {
        SvcCabacWriter coder(w, ZEL_H264_SLICE_EP);
        auto bin = [&](ZelUint32 ctxIdx, ZelUint32 value) { coder.Bin(ctxIdx, value); };
        auto bypass = [&](ZelUint32 value) { coder.Bypass(value); };
        // One mvd component: a truncated unary prefix of at most 9 bins, the
        // first one's context from the sum of the neighbours' absolute mvds,
        // then a third-order Exp-Golomb suffix and the sign, bypass coded.
        auto mvd = [&](ZelUint32 ctxOffset, int value, int neighbours) {
            const ZelUint32 first = neighbours < 3 ? 0 : neighbours > 32 ? 2 : 1;
            const int magnitude = std::abs(value), prefix = std::min(magnitude, 9);
            for (int i = 0; i <= prefix && i < 9; i++)
                bin(ctxOffset + (i ? (ZelUint32)std::min(i + 2, 6) : first), i < prefix ? 1 : 0);
            if (magnitude >= 9)
            {
                int rest = magnitude - 9, k = 3;
                for (; rest >= (1 << k); k++)
                {
                    bypass(1);
                    rest -= 1 << k;
                }
                bypass(0);
                while (k--)
                    bypass((ZelUint32)(rest >> k) & 1);
            }
            if (magnitude)
                bypass(value < 0);
        };
        auto mvdOf = [&](ZelUint32 mb, int component) {
            int dx, dy;
            shift(mb, &dx, &dy);
            return (component ? dy : dx) * 64;
        };
        for (ZelUint32 mb = 0; mb < width * height; mb++)
        {
            const bool inside = inWindow(mb), hasLeft = mb % width != 0, hasTop = mb >= width;
            bin(11 + hasLeft + hasTop, 0);  // mb_skip_flag
            if (inside)
                bin(1024 + 2, 0);  // base_mode_flag; a missing neighbour counts as not in base mode
            bin(14, 0);            // P_L0_16x16: bins 0 0 0
            bin(15, 0);
            bin(16, 0);
            if (inside)
                bin(1027, 0);  // motion_prediction_flag_l0
            for (int c = 0; c < 2; c++)
                mvd(c ? 47 : 40, mvdOf(mb, c),
                    (hasLeft ? std::abs(mvdOf(mb - 1, c)) : 0) + (hasTop ? std::abs(mvdOf(mb - width, c)) : 0));
            if (inside)
                bin(1029 + 1, 0);  // residual_prediction_flag, not in base mode
            bin(73 + hasLeft + 2 * hasTop, 0);  // coded_block_pattern 0
            bin(73 + 1 + 2 * hasTop, 0);
            bin(73 + hasLeft + 2, 0);
            bin(73 + 1 + 2, 0);
            bin(77, 0);
            coder.Terminate(mb + 1 == width * height ? 1 : 0);  // end_of_slice_flag
        }
    };
    auto idrEdit = [](ZelH264SliceHeader *h) {
        h->disable_deblocking_filter_idc = 1;
        h->adaptive_base_mode_flag = 0;
        h->default_base_mode_flag = 0;
    };
    auto pEdit = [](ZelH264SliceHeader *h) {
        h->disable_deblocking_filter_idc = 1;
        h->adaptive_base_mode_flag = 1;
        h->adaptive_motion_prediction_flag = 1;
        h->adaptive_residual_prediction_flag = 1;
    };
    for (const ZelUint8 cabac : {0, 1})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        // The intra picture is CAVLC (PPS 9); the EP slice names PPS 9 or
        // the CABAC PPS 10.
        SvcBaseDecoded base(2);
        ASSERT_EQ(base.box.Decode(SvcSubsetSps({1, 83, width, height, 1, 8, 8})), 0u);
        ASSERT_EQ(base.box.Decode(SvcPps(9, 1)), 0u);
        ASSERT_EQ(base.box.Decode(SvcPps(10, 1, 1)), 0u);
        ASSERT_EQ(base.box.Decode(SvcSlice({1, 0, 0, true, 9, ZEL_H264_SLICE_EI}, idrEdit, intra)), 0u);
        for (const Bytes &unit : base.second)
            ASSERT_EQ(base.box.Decode(unit), 0u);
        SvcSliceShape shape = {1, 0, 0, false, (ZelUint8)(cabac ? 10 : 9), ZEL_H264_SLICE_EP};
        shape.cabac = cabac;
        ZelUint32 outLayer = 0;
        ASSERT_EQ(base.box.Decode(SvcSlice(shape, pEdit, cabac ? std::function<void(ZelH264BitReader *)>(cabacInter)
                                                                : std::function<void(ZelH264BitReader *)>(cavlcInter)),
                                  &outLayer),
                  0u);
        ASSERT_EQ(outLayer, 2u);

        ZelYuv420Image image;
        ZelBool more = ZEL_FALSE;
        ASSERT_EQ(ZelH264DecoderGetYuv420Image(&base.box.decoder, 1, &image, nullptr, &more), 0u);
        const ZelUint8 *decoded[3] = {ZelYuv420ImageGetY(&image), ZelYuv420ImageGetU(&image),
                                      ZelYuv420ImageGetV(&image)};
        const ZelInt32 pitches[3] = {ZelYuv420ImageGetYPitch(&image), ZelYuv420ImageGetUPitch(&image),
                                     ZelYuv420ImageGetVPitch(&image)};
        for (int plane = 0; plane < 3; plane++)
        {
            const int mbSize = plane ? 8 : 16;
            int wrong = 0;
            for (int y = 0; y < (int)height * mbSize; y++)
                for (int x = 0; x < (int)width * mbSize; x++)
                {
                    int dx, dy;
                    shift((ZelUint32)(y / mbSize) * width + (ZelUint32)(x / mbSize), &dx, &dy);
                    const int want = pcm(plane, x + dx * mbSize, y + dy * mbSize);
                    const int got = decoded[plane][(ZelIntPtr)y * pitches[plane] + x];
                    if (got != want && wrong++ < 5)
                        ADD_FAILURE() << "plane " << plane << " (" << x << ", " << y << "): " << got << ", want "
                                      << want;
                }
            EXPECT_EQ(wrong, 0) << "plane " << plane;
        }
        ZelYuv420ImageDestruct(&image);
    }
}

TEST(ZelH264DecoderSvcTest, LoopModesAndMissingLayers)
{
    // Three temporal levels; the T0 flag of a unit is its SVC header's
    // temporal_id 0 (a base slice takes its prefix unit's).
    const Bytes &stream = SvcOpenh264Stream(2, 3, false);
    for (ZelUint32 loopMode : {1u, 2u})
    {
        SvcDecoderBox box(2);
        ASSERT_EQ(ZelH264DecoderSetNumSLyrsToDecode(&box.decoder, 2, loopMode), 0u);
        ZelBool t0 = ZEL_TRUE;
        int accessUnit = -1, refused = 0, images = 0;
        for (const Bytes &unit : SplitAnnexB(stream))
        {
            const int type = unit[0] & 31;
            if ((type == 14 || type == 20) && unit.size() > 3)
                t0 = (unit[3] >> 5) == 0;
            accessUnit += type == 1 || type == 5;
            ZelUint32 outLayer = 0;
            // The second and fourth access units lose their top layer.
            const bool drop = type == 20 && (accessUnit == 1 || accessUnit == 3);
            if (!drop) {
                ASSERT_EQ(box.Decode(unit, &outLayer, t0), 0u);
            }
            if (type != 20)
                continue;
            ZelYuv420Image image;
            ZelUint32 base = ZelH264DecoderGetYuv420Image(&box.decoder, 0, &image, nullptr, nullptr);
            if (base == 0)
            {
                ZelYuv420ImageDestruct(&image);
                images++;
            }
            else
            {
                // Single-loop decoding outside temporal level 0 has no base
                // image to give.
                EXPECT_EQ(loopMode, 1u);
                EXPECT_FALSE(t0);
                EXPECT_EQ(base, (ZelUint32)ZEL_H264_ERR_NO_BASE_IMAGE);
                refused++;
            }
            ZelUint32 top = ZelH264DecoderGetYuv420Image(&box.decoder, 1, &image, nullptr, nullptr);
            if (drop)
                // libopenh264 codes every layer on its own: nothing to
                // conceal the missing one from.
                EXPECT_EQ(top, (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL_SIMULCAST) << accessUnit;
            else
            {
                EXPECT_EQ(top, 0u) << accessUnit;
                if (top == 0)
                    ZelYuv420ImageDestruct(&image);
            }
        }
        EXPECT_EQ(accessUnit, 5);
        // Temporal levels 0, 2, 1, 2, 0, 2: four access units outside
        // level 0.
        EXPECT_EQ(refused, loopMode == 1 ? 4 : 0);
        EXPECT_EQ(images, loopMode == 1 ? 2 : 6);
    }

    // zel_h264dec -l --conceal asks for the top layer the second access
    // unit lacks and prints the answer.
    {
        zelh264test::TempDir dir;
        Bytes cut;
        int au = -1;
        for (const Bytes &unit : SplitAnnexB(stream))
        {
            au += (unit[0] & 31) == 14;
            if ((unit[0] & 31) == 20 && au == 1)
                continue;
            cut.insert(cut.end(), {0, 0, 0, 1});
            cut.insert(cut.end(), unit.begin(), unit.end());
        }
        zelh264test::WriteFile(dir.File("cut.264"), cut);
        std::string out;
        ASSERT_EQ(zelh264test::RunCapture(std::string(ZEL_H264DEC_PATH) + " -l 2 --conceal '" + dir.File("cut.264") +
                                              "'",
                                          &out),
                  0)
            << out;
        EXPECT_NE(out.find("\n1, 1, Cannot conceal the enhancement layer of simulcast stream (59)\n2, 0, "),
                  std::string::npos)
            << out;
    }

    // A layer predicted from the one below that never arrives in an IDR
    // access unit cannot be concealed either.
    SvcBaseDecoded base(2);
    EXPECT_EQ(base.box.Decode(SvcSubsetSps({1, 83, 8, 6, 0, 0, 0})), 0u);
    EXPECT_EQ(base.box.Decode(SvcPps(9, 1)), 0u);
    EXPECT_EQ(base.box.Decode(SvcSlice({1, 0, 0, true, 9, ZEL_H264_SLICE_EI})),
              (ZelUint32)ZEL_H264_ERR_INVALID_BITSTREAM);
    ZelYuv420Image image;
    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&base.box.decoder, 1, &image, nullptr, nullptr),
              (ZelUint32)ZEL_H264_ERR_CANNOT_CONCEAL_IDR);
    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&base.box.decoder, 1, &image, nullptr, nullptr),
              (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
}

TEST(ZelH264DecoderSvcTest, OutputFlagsDecideDisplay)
{
    // output_flag cleared in the prefix unit of the third access unit and
    // in the enhancement slice of the fourth.
    std::vector<Bytes> units = SplitAnnexB(SvcOpenh264Stream(2, 1, false));
    int accessUnit = -1;
    for (Bytes &unit : units)
    {
        const int type = unit[0] & 31;
        accessUnit += type == 14;
        if ((type == 14 && accessUnit == 2) || (type == 20 && accessUnit == 3))
            unit[3] &= (unsigned char)~0x04;
    }
    SvcDecoderBox box(2);
    std::vector<int> shown[2];
    for (const Bytes &unit : units)
    {
        ZelUint32 outLayer = 0;
        ASSERT_EQ(box.Decode(unit, &outLayer), 0u);
        const int type = unit[0] & 31;
        if ((type != 1 && type != 5 && type != 20) || outLayer == 0)
            continue;
        ZelYuv420Image image;
        ZelH264DecodedImageInfo info;
        ZelH264DecodedImageInfoConstructDefault(&info);
        ASSERT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, outLayer - 1, &image, &info, nullptr), 0u);
        shown[outLayer - 1].push_back(info.Display ? 1 : 0);
        ZelYuv420ImageDestruct(&image);
    }
    EXPECT_EQ(shown[0], (std::vector<int>{1, 1, 0, 1, 1, 1}));
    EXPECT_EQ(shown[1], (std::vector<int>{1, 1, 1, 0, 1, 1}));
    // The delayed-reference image of the top layer is its last picture,
    // handed out already or not.
    ZelYuv420Image last;
    ASSERT_EQ(ZelH264DecoderGetRYuv420Image(&box.decoder, 1, &last), 0u);
    EXPECT_TRUE(SvcImageBytes(&last) == SvcDecodeAll(SvcOpenh264Stream(2, 1, false), 2).layers[1].back());
    ZelYuv420ImageDestruct(&last);
    // Each layer's size is its own SPS's.
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&box.decoder, 0), 64u);
    EXPECT_EQ(ZelH264DecoderGetSLyrHeight(&box.decoder, 0), 48u);
    EXPECT_EQ(ZelH264DecoderGetSLyrWidth(&box.decoder, 1), 128u);
    EXPECT_EQ(ZelH264DecoderGetSLyrHeight(&box.decoder, 1), 96u);
}

// Slice headers in scalable extension written by the encoder's writer read
// back field for field, over the branches of the syntax.
TEST(ZelH264DecoderSvcTest, ScalableSliceHeadersReadBackWhatTheWriterWrote)
{
    struct Case
    {
        const char *name;
        ZelUint8 nri, idr, noInterLayer, qualityId;
        ZelUint8 sliceType;
        bool cabac, restriction, interLayerDeblocking;
        ZelUint8 deblocking, interLayerDeblockingIdc;
        ZelUint8 skip, adaptiveBase, defaultBase, adaptiveMotion, defaultMotion, adaptiveResidual, defaultResidual;
        ZelUint8 scanStart, scanEnd;
    } cases[] = {
        {"EI IDR, adaptive base mode", 3, 1, 0, 0, 12, false, false, true, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 15},
        {"EP, default base mode, CABAC", 2, 0, 0, 0, 10, true, false, true, 2, 1, 0, 0, 1, 0, 0, 0, 1, 0, 15},
        {"EP skipped", 2, 0, 0, 0, 10, false, false, false, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 15},
        {"EP without inter-layer prediction", 0, 0, 1, 0, 10, true, false, true, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 15},
        {"EP quality 1", 2, 0, 0, 1, 10, false, false, true, 0, 0, 0, 0, 0, 0, 1, 1, 0, 2, 9},
        {"EI, restricted header", 1, 0, 0, 0, 12, false, true, true, 5, 6, 0, 1, 0, 0, 0, 0, 1, 0, 15},
        {"EP, scan 3 to 9", 1, 0, 0, 0, 10, true, false, false, 0, 0, 0, 0, 0, 1, 0, 1, 0, 3, 9},
    };
    for (const Case &c : cases)
    {
        ZelH264Sps sps;
        std::memset(&sps, 0, sizeof sps);
        sps.profile_idc = 83;
        sps.level_idc = 30;
        sps.seq_parameter_set_id = 1;
        sps.log2_max_frame_num_minus4 = 4;
        sps.pic_order_cnt_type = 2;
        sps.max_num_ref_frames = 4;
        sps.pic_width_in_mbs_minus1 = 7;
        sps.pic_height_in_map_units_minus1 = 5;
        sps.inter_layer_deblocking_filter_control_present_flag = c.interLayerDeblocking;
        sps.slice_header_restriction_flag = c.restriction;
        sps.chroma_phase_y_plus1 = 1;
        ZelH264Pps pps;
        ZelH264PpsInit(&pps, 9, 1, c.cabac, 26, 0);
        pps.deblocking_filter_control_present_flag = 1;
        ZelH264DecParamSets sets;
        ZelH264DecParamSetsInit(&sets);
        sets.subsetSps[1] = sps;
        sets.subsetSpsValid[1] = 1;
        sets.pps[9] = pps;
        sets.ppsValid[9] = 1;

        ZelH264SvcNalHeader nal = {};
        nal.nri = c.nri;
        nal.nalUnitType = 20;
        nal.idrFlag = c.idr;
        nal.noInterLayerPredFlag = c.noInterLayer;
        nal.dependencyId = 1;
        nal.qualityId = c.qualityId;
        nal.outputFlag = 1;
        ZelH264SliceHeader written = {};
        ZelH264SliceHeaderSvcDefaults(&written, &nal, c.idr ? 0 : 7, 3);
        written.first_mb_in_slice = 5;
        written.slice_type = c.sliceType;
        written.idr_pic_id = 3;
        written.sliceQp = 31;
        written.cabac_init_idc = c.cabac ? 2 : 0;
        written.ref_pic_list_modification_flag_l0 = 1;
        written.numRefListModifications = 1;
        written.refListModifications[0].modification_of_pic_nums_idc = 0;
        written.refListModifications[0].abs_diff_pic_num_minus1 = 2;
        written.adaptive_ref_pic_marking_mode_flag = 1;
        written.numMarkingOperations = 1;
        written.markingOperations[0].memory_management_control_operation = 1;
        written.markingOperations[0].difference_of_pic_nums_minus1 = 4;
        written.store_ref_base_pic_flag = 1;
        written.disable_deblocking_filter_idc = c.deblocking;
        written.slice_alpha_c0_offset_div2 = -2;
        written.slice_beta_offset_div2 = 3;
        written.ref_layer_dq_id = 0;
        written.disable_inter_layer_deblocking_filter_idc = c.interLayerDeblockingIdc;
        written.inter_layer_slice_alpha_c0_offset_div2 = 1;
        written.inter_layer_slice_beta_offset_div2 = -4;
        written.constrained_intra_resampling_flag = 1;
        written.slice_skip_flag = c.skip;
        written.num_mbs_in_slice_minus1 = 11;
        written.adaptive_base_mode_flag = c.adaptiveBase;
        written.default_base_mode_flag = c.defaultBase;
        written.adaptive_motion_prediction_flag = c.adaptiveMotion;
        written.default_motion_prediction_flag = c.defaultMotion;
        written.adaptive_residual_prediction_flag = c.adaptiveResidual;
        written.default_residual_prediction_flag = c.defaultResidual;
        written.scan_idx_start = c.scanStart;
        written.scan_idx_end = c.scanEnd;
        ZelH264SliceLayer layer = {&nal, &sps, &pps};
        Bytes buffer(256);
        ZelH264BitReader w;
        ZelH264BitReaderConstruct(&w, buffer.data(), (ZelUint32)buffer.size());
        const ZelUint32 bits = ZelH264SvcSliceHeaderWrite(&w, &layer, &written, ZEL_FALSE);
        ZelH264BitWriterTrailingBits(&w);

        // The layer refined by a quality slice.
        ZelH264SliceHeader below = {};
        below.num_ref_idx_l0_active_minus1 = 1;
        below.numMarkingOperations = 1;
        below.adaptive_ref_pic_marking_mode_flag = 1;
        below.markingOperations[0].memory_management_control_operation = 2;
        below.store_ref_base_pic_flag = 1;

        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, buffer.data(), w.byteIndex);
        ZelH264BitReaderSkipBits(&reader, 8);
        ZelH264DecSvcSliceFields fields = {};
        ASSERT_EQ(ZelH264NalParseSvcExtension(&reader, &fields.nal), 0u);
        ZelH264DecLayerSyntax syntax;
        ZelH264DecLayerSyntaxInit(&syntax);
        ZelH264SliceHeader read = {};
        ZelUint32 readBits = 0;
        ASSERT_EQ(ZelGetSliceHeaderSvc(&reader, &sets, &syntax, &read, &fields, c.nri, &below, &readBits),
                  (ZelUint32)ZEL_H264_ERR_SPS_CHANGED)
            << c.name;
        EXPECT_EQ(readBits, bits - 32) << c.name;
        EXPECT_EQ(fields.dqId, 16 + c.qualityId);
        EXPECT_EQ(read.first_mb_in_slice, 5);
        EXPECT_EQ(read.slice_type, c.sliceType) << c.name;
        EXPECT_EQ(read.frame_num, c.idr ? 0 : 7);
        EXPECT_EQ(syntax.idrPicId, c.idr ? 3 : 0);
        EXPECT_EQ(read.sliceQp, 31);
        EXPECT_EQ(read.cabac_init_idc, c.cabac && c.sliceType == 10 ? 2 : 0) << c.name;
        EXPECT_EQ(read.disable_deblocking_filter_idc, c.deblocking);
        EXPECT_EQ(read.slice_alpha_c0_offset_div2, c.deblocking == 1 ? 0 : -2);
        const bool ep = c.sliceType == 10;
        if (c.qualityId == 0)
        {
            EXPECT_EQ(read.num_ref_idx_l0_active_minus1, ep ? 2 : 0) << c.name;
            EXPECT_EQ(read.numRefListModifications, ep ? 1 : 0) << c.name;
            EXPECT_EQ(read.numMarkingOperations, c.nri && !c.idr ? 1 : 0) << c.name;
            EXPECT_EQ(read.store_ref_base_pic_flag, c.nri && !c.restriction ? 1 : 0) << c.name;
        }
        else
        {
            // Taken from the layer it refines.
            EXPECT_EQ(read.num_ref_idx_l0_active_minus1, 1);
            EXPECT_EQ(read.markingOperations[0].memory_management_control_operation, 2);
            EXPECT_EQ(read.store_ref_base_pic_flag, 1);
        }
        const bool interLayer = !c.noInterLayer;
        const bool inSpsOnly = interLayer && c.qualityId == 0;
        EXPECT_EQ(read.ref_layer_dq_id, interLayer ? (c.qualityId ? 16 : 0) : 0) << c.name;
        EXPECT_EQ(read.constrained_intra_resampling_flag, inSpsOnly ? 1 : 0) << c.name;
        EXPECT_EQ(read.disable_inter_layer_deblocking_filter_idc,
                  inSpsOnly && c.interLayerDeblocking ? c.interLayerDeblockingIdc : 0)
            << c.name;
        EXPECT_EQ(read.slice_skip_flag, interLayer ? c.skip : 0);
        EXPECT_EQ(read.num_mbs_in_slice_minus1, c.skip ? 11 : 0);
        const bool flags = interLayer && !c.skip;
        EXPECT_EQ(read.adaptive_base_mode_flag, flags ? c.adaptiveBase : 0) << c.name;
        EXPECT_EQ(read.default_base_mode_flag, flags && !c.adaptiveBase ? c.defaultBase : 0) << c.name;
        EXPECT_EQ(read.adaptive_motion_prediction_flag, flags && !read.default_base_mode_flag ? c.adaptiveMotion : 0)
            << c.name;
        EXPECT_EQ(read.adaptive_residual_prediction_flag, flags ? c.adaptiveResidual : 0) << c.name;
        EXPECT_EQ(read.default_residual_prediction_flag, flags && !c.adaptiveResidual ? c.defaultResidual : 0)
            << c.name;
        const bool scan = !c.restriction && !c.skip;
        EXPECT_EQ(read.scan_idx_start, scan ? c.scanStart : 0) << c.name;
        EXPECT_EQ(read.scan_idx_end, scan ? c.scanEnd : 15) << c.name;
    }
}

// This system's encoder codes one spatial layer; with prefix units and its
// scalability information before every IDR, the decoder object with two
// layers to decode maps every unit to DQ layer 0 through the layer table and
// gives back the encoder's reconstruction picture for picture.
TEST(ZelH264DecoderSvcTest, EncoderStreamsWithPrefixUnitsDecodeToTheReconstruction)
{
    zelh264test::TempDir dir;
    const Bytes clip = zelh264test::LavfiI420(dir, "clip", "testsrc2=size=176x144:rate=30", 20);
    ASSERT_EQ(clip.size(), (size_t)176 * 144 * 3 / 2 * 20);
    struct
    {
        ZelUint32 temporalMode;
        bool cabac;
        ZelUint32 transform8x8;
    } cases[] = {{2, false, 0}, {3, true, 0}, {4, true, 1}};
    for (const auto &c : cases)
    {
        zelh264test::EncoderSettings settings;
        settings.temporalMode = c.temporalMode;
        settings.cabac = c.cabac;
        settings.transform8x8 = c.transform8x8;
        settings.prefix = true;
        zelh264test::EncodedClip encoded = zelh264test::EncodeClip(clip, 176, 144, settings);
        ASSERT_EQ(encoded.failure, 0u);
        SvcDecoderBox box(2);
        ZelBool t0 = ZEL_TRUE;
        Bytes pictures;
        int nonBase = 0;
        for (const Bytes &unit : SplitAnnexB(encoded.stream))
        {
            const int type = unit[0] & 31;
            if (type == 14 && unit.size() > 3)
                t0 = (unit[3] >> 5) == 0;
            nonBase += type == 14 && !t0;
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(unit, &outLayer, t0), 0u) << "mode " << c.temporalMode << " type " << type;
            if ((type != 1 && type != 5) || outLayer != 1)
                continue;
            ZelYuv420Image image;
            ASSERT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, 0, &image, nullptr, nullptr), 0u);
            Bytes picture = SvcImageBytes(&image);
            pictures.insert(pictures.end(), picture.begin(), picture.end());
            ZelYuv420ImageDestruct(&image);
        }
        EXPECT_TRUE(box.decoder.sei.scalabilityInfoReceived);
        EXPECT_GT(nonBase, 0) << c.temporalMode;
        EXPECT_TRUE(pictures == encoded.reconstruction) << "mode " << c.temporalMode;
    }
}

// Every allocation of a two-layer decoding refused in turn (the layer
// records, their pictures, the kept images): the calls fail, nothing is left
// behind and every block goes back with its size.
TEST(ZelH264DecoderSvcTest, EveryFailedAllocationLeavesNothingBehind)
{
    zelh264test::SvcStreamOptions o;
    o.frames = 3;
    const std::vector<Bytes> units = SplitAnnexB(zelh264test::EncodeSvcWithOpenh264(o));
    ASSERT_FALSE(units.empty());
    ZelRuntimeTestAllocator alloc;
    auto run = [&]() {
        ZelH264DecCfg cfg;
        ZelH264DecCfgConstruct(&cfg);
        cfg.MaxSLyrs = 2;
        cfg.DecLoopMode = 2;
        ZelH264Decoder decoder;
        if (ZelH264DecoderConstruct(&decoder, &cfg, alloc.Get()) == nullptr)
            return 0;
        int images = 0;
        for (const Bytes &unit : units)
        {
            ZelUint32 outLayer = 0;
            ZelH264DecoderDecode(&decoder, unit.data(), (ZelUint32)unit.size(), ZEL_TRUE, 0, &outLayer);
            if (outLayer == 0 || outLayer > 2)
                continue;
            ZelYuv420Image image;
            if (ZelH264DecoderGetYuv420Image(&decoder, outLayer - 1, &image, nullptr, nullptr) == 0)
            {
                images++;
                ZelYuv420ImageDestruct(&image);
            }
        }
        ZelH264DecoderDestruct(&decoder);
        return images;
    };
    alloc.FailAt(0);
    EXPECT_EQ(run(), 6);
    const long calls = alloc.Calls();
    ASSERT_GT(calls, 10);
    for (long failAt = 1; failAt <= calls; failAt++)
    {
        alloc.FailAt(failAt);
        run();
        EXPECT_EQ(alloc.Outstanding(), 0) << failAt;
        EXPECT_EQ(alloc.SizeMismatches(), 0) << failAt;
    }
}

// Delayed-reference rows (MaxDRFrames 1): a unit of a temporal-base access
// unit older than the one being decoded is dropped with 0 and changes
// nothing; timestamps that wrap past 2^32 are newer, not older.
TEST(ZelH264DecoderSvcTest, LateTemporalBaseUnitsAreDropped)
{
    const std::vector<Bytes> units = SplitAnnexB(SvcOpenh264Stream(2, 1, false));
    for (ZelUint32 start : {3000u, 0xFFFFF000u})
    {
        SvcDecoderBox box(2);
        std::vector<Bytes> pictures[2];
        int accessUnit = -1, dropped = 0;
        const Bytes *lateBase = nullptr;
        for (const Bytes &unit : units)
        {
            const int type = unit[0] & 31;
            accessUnit += type == 14;
            const ZelUint32 timestamp = start + 3000u * (ZelUint32)(accessUnit < 0 ? 0 : accessUnit);
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(unit, &outLayer, ZEL_TRUE, timestamp), 0u);
            if (type == 1 && accessUnit == 1)
                lateBase = &unit;
            // Between the base and the top layer of the fourth access unit
            // the second one's base slice comes again.
            if (type == 1 && accessUnit == 3)
            {
                ASSERT_NE(lateBase, nullptr);
                ZelUint32 late = 9;
                EXPECT_EQ(box.Decode(*lateBase, &late, ZEL_TRUE, start + 3000u), 0u);
                EXPECT_EQ(late, 0u);
                dropped++;
            }
            if ((type == 1 || type == 5 || type == 20) && outLayer != 0)
            {
                ZelYuv420Image image;
                ASSERT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, outLayer - 1, &image, nullptr, nullptr), 0u);
                pictures[outLayer - 1].push_back(SvcImageBytes(&image));
                ZelYuv420ImageDestruct(&image);
            }
        }
        EXPECT_EQ(dropped, 1);
        SvcDecoded plain = SvcDecodeAll(SvcOpenh264Stream(2, 1, false), 2);
        for (int l = 0; l < 2; l++)
            EXPECT_TRUE(pictures[l] == plain.layers[l]) << start << " layer " << l;
    }
}

// Delayed-reference rows (MaxDRFrames 2): the base layer of the next
// temporal-base access unit arriving before the top layer of the one in
// progress opens a row of its own, and the late top layer still decodes in
// its row, predicting from its own base picture. With every row taken an
// older access unit is dropped and a newer one takes over the newest row.
// With one row the late top layer is dropped.
TEST(ZelH264DecoderSvcTest, RowsKeepTemporalBaseAccessUnitsApart)
{
    const Bytes &stream = SvcOpenh264Stream(2, 1, false);
    const SvcDecoded plain = SvcDecodeAll(stream, 2);
    ASSERT_EQ(plain.layers[1].size(), 6u);
    // Each access unit's units below the top layer, and its top-layer slices.
    std::vector<Bytes> lower[6], top[6];
    int accessUnit = -1;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        accessUnit += type == 14;
        ASSERT_LT(accessUnit, 6);
        (type == 20 ? top : lower)[accessUnit < 0 ? 0 : accessUnit].push_back(unit);
    }
    auto timestamp = [](int au) { return 3000u * (ZelUint32)(au + 1); };
    struct Box
    {
        SvcDecoderBox box;
        std::vector<Bytes> pictures[2];
        explicit Box(ZelUint32 rows) : box(2, 2, 1, rows) {}
        // Decodes the units as T0 with timestamp ts, fetching the image of
        // each layer a slice completes; the last outLayer.
        ZelUint32 Send(const std::vector<Bytes> &units, ZelUint32 ts)
        {
            ZelUint32 outLayer = 0;
            for (const Bytes &unit : units)
            {
                EXPECT_EQ(box.Decode(unit, &outLayer, ZEL_TRUE, ts), 0u);
                const int type = unit[0] & 31;
                if ((type == 1 || type == 5 || type == 20) && outLayer != 0)
                {
                    ZelYuv420Image picture;
                    EXPECT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, outLayer - 1, &picture, nullptr, nullptr), 0u);
                    pictures[outLayer - 1].push_back(SvcImageBytes(&picture));
                    ZelYuv420ImageDestruct(&picture);
                }
            }
            return outLayer;
        }
        ZelUint32 R(ZelUint32 layer, Bytes *bytes)
        {
            ZelYuv420Image picture;
            const ZelUint32 r = ZelH264DecoderGetRYuv420Image(&box.decoder, layer, &picture);
            if (r == 0)
            {
                *bytes = SvcImageBytes(&picture);
                ZelYuv420ImageDestruct(&picture);
            }
            return r;
        }
    };
    {
        Box two(2);
        for (int au : {0, 1})
            two.Send(lower[au], timestamp(au)), two.Send(top[au], timestamp(au));
        EXPECT_EQ(two.Send(lower[2], timestamp(2)), 1u);
        EXPECT_EQ(two.Send(lower[3], timestamp(3)), 1u);
        EXPECT_EQ(two.box.decoder.rowCount, 2u);
        // The newest row's base picture; it has no top-layer picture yet.
        Bytes r;
        EXPECT_EQ(two.R(0, &r), 0u);
        EXPECT_TRUE(r == plain.layers[0][3]);
        EXPECT_EQ(two.R(1, &r), (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
        // The late top layer completes in its row, which closes.
        EXPECT_EQ(two.Send(top[2], timestamp(2)), 2u);
        EXPECT_EQ(two.box.decoder.rowCount, 1u);
        EXPECT_EQ(two.R(0, &r), 0u);
        EXPECT_TRUE(r == plain.layers[0][3]);
        EXPECT_EQ(two.Send(top[3], timestamp(3)), 2u);
        EXPECT_EQ(two.box.decoder.rowCount, 0u);
        EXPECT_EQ(two.R(1, &r), 0u);
        EXPECT_TRUE(r == plain.layers[1][3]);
        for (int au : {4, 5})
            two.Send(lower[au], timestamp(au)), two.Send(top[au], timestamp(au));
        for (int l = 0; l < 2; l++)
            EXPECT_TRUE(two.pictures[l] == plain.layers[l]) << "layer " << l;
        // Nothing was decoded into the normal list.
        EXPECT_EQ(two.box.decoder.parked[0].completedAu, 0u);
        EXPECT_EQ(two.box.decoder.layer.parked[0].picturesStarted, 0u);
    }
    {
        // Both rows taken: an access unit older than the newest row is
        // dropped, a newer one takes the newest row over; the older row
        // goes on.
        Box two(2);
        for (int au : {0, 1})
            two.Send(lower[au], timestamp(au)), two.Send(top[au], timestamp(au));
        two.Send(lower[2], timestamp(2));
        two.Send(lower[3], timestamp(3));
        EXPECT_EQ(two.Send(lower[1], timestamp(1)), 0u);
        EXPECT_EQ(two.pictures[0].size(), 4u);
        EXPECT_EQ(two.Send(lower[4], timestamp(4)), 1u);
        EXPECT_EQ(two.box.decoder.rowCount, 2u);
        EXPECT_EQ(two.box.decoder.rowTimestamps[1], timestamp(4));
        Bytes r;
        EXPECT_EQ(two.R(0, &r), 0u);
        EXPECT_TRUE(r == plain.layers[0][4]);
        EXPECT_EQ(two.Send(top[2], timestamp(2)), 2u);
        ASSERT_EQ(two.pictures[1].size(), 3u);
        EXPECT_TRUE(two.pictures[1][2] == plain.layers[1][2]);
        ASSERT_EQ(two.pictures[0].size(), 5u);
        EXPECT_TRUE(two.pictures[0][4] == plain.layers[0][4]);
    }
    {
        Box one(1);
        for (int au : {0, 1})
            one.Send(lower[au], timestamp(au)), one.Send(top[au], timestamp(au));
        one.Send(lower[2], timestamp(2));
        one.Send(lower[3], timestamp(3));
        EXPECT_EQ(one.Send(top[2], timestamp(2)), 0u);
        EXPECT_EQ(one.pictures[1].size(), 2u);
    }
}

// With frame interpolation on, the top layer of frames 33 ms apart comes
// after a midpoint image of it and the previous one, as the base layer's
// does.
TEST(ZelH264DecoderSvcTest, TopLayerImagesAreInterpolated)
{
    const Bytes &stream = SvcOpenh264Stream(2, 1, false);
    SvcDecoded plain = SvcDecodeAll(stream, 2);
    ASSERT_EQ(plain.layers[1].size(), 6u);
    SvcDecoderBox box(2);
    ASSERT_EQ(ZelH264DecoderSetInterpolationType(&box.decoder, 1), 0u);
    int accessUnit = -1;
    std::vector<Bytes> frames;
    int midpoints = 0;
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        accessUnit += type == 14;
        ZelUint32 outLayer = 0;
        ASSERT_EQ(box.Decode(unit, &outLayer, ZEL_TRUE, 2970u * (ZelUint32)(accessUnit < 0 ? 0 : accessUnit)), 0u);
        if (type != 20 || outLayer != 2)
            continue;
        ZelYuv420Image image;
        ZelH264DecodedImageInfo info;
        ZelH264DecodedImageInfoConstructDefault(&info);
        ZelBool more = ZEL_FALSE;
        ASSERT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, 1, &image, &info, &more), 0u);
        if (more)
        {
            EXPECT_TRUE(info.Interpolated);
            EXPECT_EQ(info.Timestamp, 2970u * (ZelUint32)accessUnit - 1485u);
            // Each sample the rounded mean of the two frames'.
            const Bytes mid = SvcImageBytes(&image);
            const Bytes &a = plain.layers[1][frames.size() - 1], &b = plain.layers[1][frames.size()];
            ASSERT_EQ(mid.size(), a.size());
            bool mean = true;
            for (size_t k = 0; k < mid.size(); k++)
                mean = mean && mid[k] == (unsigned char)((a[k] + b[k] + 1) / 2);
            EXPECT_TRUE(mean) << accessUnit;
            midpoints++;
            ZelYuv420ImageDestruct(&image);
            ASSERT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, 1, &image, &info, &more), 0u);
            EXPECT_FALSE(more);
        }
        EXPECT_FALSE(info.Interpolated);
        frames.push_back(SvcImageBytes(&image));
        ZelYuv420ImageDestruct(&image);
        EXPECT_EQ(ZelH264DecoderGetYuv420Image(&box.decoder, 1, &image, nullptr, &more),
                  (ZelUint32)ZEL_H264_ERR_NO_DECODED_IMAGE);
    }
    EXPECT_EQ(midpoints, 5);
    EXPECT_TRUE(frames == plain.layers[1]);
}

// Collects the DEBUG records of the decoder's category.
class DecoderLogCapture
{
public:
    DecoderLogCapture()
    {
        os_ = ZelOsInitialize() != ZEL_FALSE;
        started_ = os_ && ZelLogInitialize() != ZEL_FALSE;
        EXPECT_TRUE(started_);
        ZelLogListenerConstruct(&listener_, &Record, this, ZelLogGetAllocator());
        const ZelInt32 category = ZelH264DecoderGetLogCategory();
        ZelLogCategorySetAdd(&listener_.levelCategories[ZEL_LOG_LEVEL_DEBUG], category);
        ZelLogCategorySetAdd(&listener_.categories, category);
        listener_.levels = ZEL_LOG_LEVEL_BIT(ZEL_LOG_LEVEL_DEBUG);
        ZelLogAddListener(&listener_);
    }
    ~DecoderLogCapture()
    {
        ZelLogRemoveListener(&listener_);
        ZelLogListenerDestruct(&listener_);
        if (started_)
            ZelLogUninitialize();
        if (os_)
            ZelOsUninitialize();
    }
    DecoderLogCapture(const DecoderLogCapture &) = delete;
    DecoderLogCapture &operator=(const DecoderLogCapture &) = delete;
    bool Saw(const std::string &line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;

private:
    static void Record(ZelLogListener *l, const ZelLogRecord *r)
    {
        static_cast<DecoderLogCapture *>(l->userData)->lines.push_back(r->message);
    }
    ZelLogListener listener_;
    bool os_ = false;
    bool started_ = false;
};

// A temporal-base P slice decoded outside the rows (MaxDRFrames 0) puts the
// held delayed picture of its layer first in a list 0 of more than one
// entry: the top layer then predicts from it, and a held picture no longer
// in use fails the slice with 2 and "In delayed SR decoding, frame list is
// corrupt". A unit that is not temporal-base, or one decoded in a row,
// leaves list 0 as it is.
TEST(ZelH264DecoderSvcTest, TemporalBasePSlicesOutsideTheRowsPredictFirstFromTheHeldPicture)
{
    const std::vector<Bytes> units = SplitAnnexB(SvcOpenh264Stream(2, 3, false));
    // Each unit's T0 flag (a slice takes its prefix unit's) and timestamp.
    std::vector<ZelBool> t0(units.size());
    std::vector<ZelUint32> timestamps(units.size());
    ZelBool temporalBase = ZEL_TRUE;
    ZelUint32 accessUnit = 0;
    for (size_t i = 0; i < units.size(); i++)
    {
        const int type = units[i][0] & 31;
        if ((type == 14 || type == 20) && units[i].size() > 3)
            temporalBase = (units[i][3] >> 5) == 0 ? ZEL_TRUE : ZEL_FALSE;
        accessUnit += type == 14;
        t0[i] = temporalBase;
        timestamps[i] = 3000u * accessUnit;
    }
    // Without a held picture: the first top-layer P slice whose list 0 has
    // two entries (its access unit is then sent with the T0 flag of each
    // case), and its picture.
    size_t probe = 0;
    Bytes plainTop;
    {
        SvcDecoderBox box(2, 2, 1, 0);
        ASSERT_TRUE(box.made);
        for (size_t i = 0; i < units.size() && probe == 0; i++)
        {
            ZelUint32 outLayer = 0;
            ASSERT_EQ(box.Decode(units[i], &outLayer, t0[i], timestamps[i]), 0u);
            const ZelH264SqLyrData *top = box.decoder.svc.records[1];
            if ((units[i][0] & 31) != 20 || outLayer != 2 || top->dpb.refList0Size < 2)
                continue;
            ZelUint32 r = 0;
            plainTop = SvcLayerBytes(&box.decoder, 1, &r);
            ASSERT_EQ(r, 0u);
            probe = i;
        }
        ASSERT_NE(probe, 0u);
    }

    struct Case
    {
        const char *name;
        ZelUint32 rows;
        ZelBool t0;
        bool heldInUse;
        ZelUint32 result;
        bool plain;  // the top layer as without a held picture
    } cases[] = {
        {"temporal base without rows", 0, ZEL_TRUE, true, 0, false},
        {"held picture not in use", 0, ZEL_TRUE, false, ZEL_H264_ERR_GENERAL, false},
        {"not temporal base", 0, ZEL_FALSE, true, 0, true},
        {"in a row", 1, ZEL_TRUE, true, 0, true},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        SvcDecoderBox box(2, 2, 1, c.rows);
        ASSERT_TRUE(box.made);
        DecoderLogCapture log;
        for (size_t i = 0; i < probe; i++)
        {
            const ZelBool flag = timestamps[i] == timestamps[probe] ? c.t0 : t0[i];
            ASSERT_EQ(box.Decode(units[i], nullptr, flag, timestamps[i]), 0u) << i;
        }
        // A flat grey picture of the top layer's buffer, held after the
        // access unit's base layer began.
        ZelH264Dpb *dpb = &box.decoder.svc.records[1]->dpb;
        ZelH264Picture *held = nullptr;
        for (ZelUint32 i = 0; i < dpb->count && held == nullptr; i++)
        {
            ZelH264Picture *p = dpb->pictures[i];
            if (!p->inUse && !p->decoding && p != dpb->scratch)
                held = p;
        }
        ASSERT_NE(held, nullptr);
        for (ZelUint32 y = 0; y < held->height; y++)
            memset(held->y + (ZelIntPtr)y * held->lumaPitch, 128, held->width);
        for (ZelUint32 y = 0; y < held->height / 2; y++)
        {
            memset(held->u + (ZelIntPtr)y * held->chromaPitch, 128, held->width / 2);
            memset(held->v + (ZelIntPtr)y * held->chromaPitch, 128, held->width / 2);
        }
        ZelH264PicturePad(held);
        held->inUse = c.heldInUse ? 1 : 0;
        held->markedLayer = c.heldInUse ? 1 : 0;
        dpb->pending = held;

        ZelUint32 outLayer = 0;
        EXPECT_EQ(box.Decode(units[probe], &outLayer, c.t0, timestamps[probe]), c.result);
        EXPECT_EQ(log.Saw("In delayed SR decoding, frame list is corrupt"), c.result != 0);
        if (c.result != 0)
            continue;
        ASSERT_EQ(outLayer, 2u);
        EXPECT_EQ(dpb->refList0Size, c.plain ? 2u : 3u);
        EXPECT_EQ(dpb->refList0[0] == held, !c.plain);
        ZelUint32 r = 0;
        const Bytes top = SvcLayerBytes(&box.decoder, 1, &r);
        ASSERT_EQ(r, 0u);
        EXPECT_EQ(top == plainTop, c.plain);
    }
}

}  // namespace
