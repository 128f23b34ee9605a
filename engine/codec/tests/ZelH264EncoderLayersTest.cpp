// The encoder with two and three spatial layers: the layer geometry and its
// refusals; every layer decodes with zel_h264dec and libopenh264 to exactly
// the encoder's reconstruction of that layer, the base layer with libavcodec;
// the slice headers of the upper layers read back with the decoder's own
// header reader; the parameter sets and scalability information in front of
// every IDR picture; the rate split; the per-layer accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264EncBitRate.h"
#include "ZelH264Encoder.h"
#include "ZelH264EncoderLayersTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264Sei.h"
#include "ZelH264Openh264TestSupport.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264EncoderModule.h"
#include "ZelH264EncoderSetters.h"
#include "ZelH264GracefulDegradation.h"
#include "ZelRuntimeTestAllocator.h"
#include "ZelScaleKernels.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::EncodeLayered;
using zelh264test::EncoderSettings;
using zelh264test::LayeredClip;
using zelh264test::LayeredGetBuffer;
using zelh264test::LayeredOutput;
using zelh264test::LayeredPutBuffer;
using zelh264test::LavfiI420;
using zelh264test::ReadFile;
using zelh264test::RunCapture;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;
using zelh264test::WriteFile;

using zelh264test::AveragePsnrY;
using zelh264test::DecodeTopLayerWithOpenh264;
using zelh264test::UpTo;
using zelh264test::Md5Hex;
using zelh264test::OwnDecoderMd5s;

// The pictures go in back to back with no separator, the layout of a raw yuv420p file, so one
// comparison with ffmpeg's output covers both the number of pictures and their samples.
Bytes Join(const std::vector<Bytes> &pictures)
{
    Bytes out;
    for (const Bytes &p : pictures)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The base layer as a plain H.264 decoder is given it: no prefix units,
// subset SPSs, upper-layer PPSs or scalable slices.
Bytes BaseLayerOnly(const Bytes &stream)
{
    // The order of the remaining units is kept, so the parameter sets still stand in front of the
    // slices that need them.
    Bytes out;
    static const unsigned char kStartCode[] = {0, 0, 0, 1};
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        // The units come without their start code, so byte 0 is the NAL header, whose low five
        // bits are the type: 0x67 & 31 is 7, a sequence parameter set.
        const int type = unit[0] & 31;
        if (type == 14 || type == 15 || type == 20)
            continue;
        // The id is the first Exp-Golomb value of the payload, and 0 is coded as the single bit 1.
        // A clear top bit therefore means an id above 0, and this encoder numbers its PPSs by
        // layer, so such a unit belongs to an upper layer.
        if (type == 8 && (unit[1] & 0x80) == 0)  // pic_parameter_set_id other than 0
            continue;
        // SplitAnnexB took the start codes away; without new ones the units would run together in
        // the file given to ffmpeg.
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The size serves twice, in the name of the clip and in the source filter, so clips of different
// sizes can share one directory. The picture moves over time, at 30 pictures a second.
Bytes Clip(const TempDir &dir, const std::string &size, int frames)
{
    return LavfiI420(dir, "clip" + size, "testsrc2=size=" + size + ":rate=30", frames);
}

// Settings shared by the tests, given by position. Layered(3, false, 0, 0, 400) is three threads,
// CAVLC, no 8x8 transform, temporal mode 0 and a slice limit of 400. With kbps left at 0 no target
// rate is asked for.
EncoderSettings Layered(ZelUint32 threads, bool cabac, ZelUint32 t8, ZelUint32 temporalMode, ZelUint32 sliceLimit = 0,
                        ZelUint32 kbps = 0)
{
    EncoderSettings s;
    s.threads = threads;
    s.cabac = cabac;
    s.transform8x8 = t8;
    s.temporalMode = temporalMode;
    s.sliceLimit = sliceLimit;
    s.kbps = kbps;
    s.balance = false;
    return s;
}

// Every picture marked as a reference and/or several references in each
// list.
EncoderSettings WithReferences(EncoderSettings s, bool markAll, bool multiple)
{
    // The two flags are captured by value because the hook outlives this call. It replaces any
    // configure hook that s already had, so this helper cannot be stacked on another one that uses
    // the same hook.
    s.configure = [markAll, multiple](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) {
        cfg->markAllFramesAsRef = markAll ? 1 : 0;
        cfg->multipleRefFrames = multiple ? 1 : 0;
    };
    return s;
}

// One row of the decoding test. The name is used for the trace, for recorded properties and for
// file names in one shared directory, so it must be unique and fit for a path.
struct LayersCase
{
    const char *name;
    const char *size;
    ZelUint32 layers;
    EncoderSettings settings;
};

// The rows mix two and three layers, CAVLC and CABAC, temporal modes 0, 2, 3 and 4, one to four
// threads, a slice limit, a target rate and the reference flags. 350x286 is there because its
// halves are odd and have to be rounded.
const LayersCase kLayerCases[] = {
    {"two_cavlc", "176x144", 2, Layered(1, false, 0, 0)},
    {"three_cavlc_mode3_threads", "176x144", 3, Layered(2, false, 0, 3)},
    {"two_cabac_mode2", "176x144", 2, Layered(1, true, 0, 2)},
    {"three_cabac_8x8_mode4_threads", "352x288", 3, Layered(4, true, 1, 4)},
    {"two_cavlc_slices_threads", "352x288", 2, Layered(3, false, 0, 0, 400)},
    {"two_cavlc_rate_mode3", "176x144", 2, Layered(1, false, 2, 3, 0, 300)},
    {"three_odd_size", "350x286", 3, Layered(2, false, 0, 2)},
    {"three_mark_all_multiple_mode4_threads", "176x144", 3, WithReferences(Layered(2, false, 0, 4), true, true)},
    {"two_cabac_mark_all_mode3", "176x144", 2, WithReferences(Layered(1, true, 0, 3), true, false)},
    {"two_multiple_mode4_threads", "352x288", 2, WithReferences(Layered(4, false, 0, 4), false, true)},
};

// The encoder's own reconstruction is the yardstick: a decoder that differs from it by one sample
// would drift further with each predicted picture, so equality is asked for and not closeness.
// PSNR against the input is checked as well, since a poor picture could still decode exactly.
TEST(ZelH264EncoderLayersTest, EveryLayerDecodesToTheReconstruction)
{
    TempDir dir;
    for (const LayersCase &c : kLayerCases)
    {
        SCOPED_TRACE(c.name);
        const std::string size = c.size;
        // stoul stops at the first character that is not a digit, so "176x144" gives 176, and the
        // text after the x gives 144.
        const ZelUint32 w = (ZelUint32)std::stoul(size), h = (ZelUint32)std::stoul(size.substr(size.find('x') + 1));
        const Bytes clip = Clip(dir, size, 10);
        const LayeredClip e = EncodeLayered(clip, w, h, c.layers, c.settings);
        ASSERT_EQ(e.constructStatus, 0u);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 10u);

        // Our decoder: every layer.
        const auto own = OwnDecoderMd5s(dir, c.name, e.stream, c.layers);
        // The picture counts are asserted before the samples are compared, because the loop over n
        // indexes the encoder's pictures by the decoder's count.
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            ASSERT_EQ(own[l].size(), e.pictures[l].size()) << "layer " << l;
            for (size_t n = 0; n < own[l].size(); n++)
                EXPECT_EQ(own[l][n], Md5Hex(e.pictures[l][n], dir)) << "layer " << l << " picture " << n;
        }

        // libavcodec: the base layer, from the whole stream and alone (then
        // without a single warning).
        std::string warnings;
        const std::string whole = dir.File(std::string(c.name) + ".264"), base = dir.File(std::string(c.name) + ".base.264");
        WriteFile(whole, e.stream);
        WriteFile(base, BaseLayerOnly(e.stream));
        // The whole stream holds unit types of the scalable extension, so only its output is
        // compared; the stripped stream must also pass without a word from the decoder.
        for (const std::string &in : {whole, base})
        {
            // Passthrough keeps ffmpeg from repeating or dropping pictures to suit timestamps,
            // which would break the comparison of the whole file.
            const std::string out = in + ".yuv";
            EXPECT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -f h264 -i '" + in +
                                     "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + out + "'",
                                 &warnings),
                      0)
                << warnings;
            // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print whole
            // clips byte by byte, as EXPECT_EQ on the vectors would.
            EXPECT_TRUE(ReadFile(out) == Join(e.pictures[0])) << in;
            if (in == base) {
                EXPECT_EQ(warnings, "");
            }
        }

        // Quality: every layer against its scaled input, at QP 26 or at the
        // rate (300 kbps for 176x144 and 88x72).
        const std::vector<double> psnr = AveragePsnrY(clip, w, h, e);
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            EXPECT_GT(psnr[l], 30.0) << "layer " << l;
            RecordProperty(std::string(c.name) + "_psnr_y_layer" + std::to_string(l), std::to_string(psnr[l]));
        }

        // libopenh264: each layer as the top of the stream without the
        // slices above it.
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            // The decoder's output is that of the highest layer it is given, so the stream is cut
            // to layers 0 to l, and one pass per layer is needed to see them all.
            const std::vector<Bytes> theirs = DecodeTopLayerWithOpenh264(UpTo(e.stream, l));
            ASSERT_EQ(theirs.size(), e.pictures[l].size()) << "libopenh264, layer " << l;
            for (size_t n = 0; n < theirs.size(); n++)
                EXPECT_TRUE(theirs[n] == e.pictures[l][n]) << "libopenh264, layer " << l << " picture " << n;
        }
    }
}

// The RBSP of one NAL unit (without start code), for the decoder's readers.
struct Rbsp
{
    // The unescaped payload. The reader below is set on this buffer, so the two have to live
    // together, and the struct should stay where it was built.
    Bytes bytes;
    ZelUint8 nri = 0, type = 0;
    ZelH264BitReader reader;
    // Unescaping only takes emulation prevention bytes out, so the payload is never longer than
    // the unit, and a buffer of the unit's size plus eight bytes has room for it.
    explicit Rbsp(const Bytes &unit) : bytes(unit.size() + 8)
    {
        ZelH264BitReader in, out;
        // One reader type serves as source and as destination, so it takes a pointer to writable
        // bytes, hence the cast on the constant input.
        ZelH264BitReaderConstruct(&in, const_cast<unsigned char *>(unit.data()), (ZelUint32)unit.size());
        ZelH264BitReaderConstruct(&out, bytes.data(), (ZelUint32)bytes.size());
        ZelBool more = ZEL_FALSE;
        // EXPECT and not ASSERT, since the fatal form returns from the function and cannot be used
        // in a constructor. After a failure the object still exists and the test runs on.
        EXPECT_EQ(ZelH264NalParse(&in, &out, &nri, &type, &more, ZEL_FALSE), 0u);
        // The reader is set up with the length the parser produced and not the size of the buffer,
        // so it ends with the payload and does not run into the spare bytes.
        ZelH264BitReaderConstruct(&reader, bytes.data(), out.length);
    }
};

// Geometry first, then the refusals. Each refusal is checked by its own status code, so a record
// turned down for a different reason does not pass.
TEST(ZelH264EncoderLayersTest, LayerSizesAndRefusals)
{
    struct Size
    {
        ZelUint32 width, height, widthInMbs, heightInMbs;
    };
    // Each layer below the top has half the pixels each way, rounded down to even: 350 gives 174
    // and then 86. The macroblock counts go the other way, rounded up at the base and doubled from
    // there: 88 pixels need 6 macroblocks, so 176 is coded in 12 and 352 in 24, though 11 and 22
    // would hold them. With two layers the base is 176, exactly 11, and the top has 22.
    struct
    {
        ZelUint32 width, height, layers;
        Size sizes[3];
    } cases[] = {
        {352, 288, 3, {{88, 72, 6, 5}, {176, 144, 12, 10}, {352, 288, 24, 20}}},
        {352, 288, 2, {{176, 144, 11, 9}, {352, 288, 22, 18}}},
        {350, 286, 3, {{86, 70, 6, 5}, {174, 142, 12, 10}, {350, 286, 24, 20}}},
        {176, 144, 1, {{176, 144, 11, 9}}},
    };
    for (const auto &c : cases)
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Layered(1, false, 0, 3), c.width, c.height, &cfg, &layer);
        // The list ends at its first null entry, so unused places are filled with null to set the
        // number of layers. The entries can share one record, because the size of each layer is
        // derived from the top size in cfg.
        const ZelH264EncSLyrCfg *list[4] = {&layer, c.layers > 1 ? &layer : nullptr, c.layers > 2 ? &layer : nullptr,
                                            nullptr};
        ZelH264Encoder encoder;
        ZelUint32 status = 99;
        ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, list, &status), nullptr);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), c.layers);
        // The index just past the last layer gives null and no out-of-range access.
        EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, c.layers), nullptr);
        ZelH264EncSLyrCfg copies[3];
        EXPECT_EQ(ZelH264EncoderGetSLyrCfgs(&encoder, copies, 3), c.layers);
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            const ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(&encoder, l);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->codedWidth, c.sizes[l].width) << l;
            EXPECT_EQ(e->codedHeight, c.sizes[l].height) << l;
            EXPECT_EQ(e->layer.widthInMbs, c.sizes[l].widthInMbs) << l;
            EXPECT_EQ(e->layer.heightInMbs, c.sizes[l].heightInMbs) << l;
            EXPECT_EQ(ZelH264EncoderGetLayerDid(&encoder, l), l);
            // 66 is the Baseline profile, which a plain H.264 decoder accepts, and 83 is Scalable
            // Baseline, carried in a subset SPS.
            EXPECT_EQ(e->sps.profile_idc, l == 0 ? 66 : 83) << l;
            EXPECT_EQ(e->sps.seq_parameter_set_id, l);
            EXPECT_EQ(e->pps.pic_parameter_set_id, l);
            EXPECT_EQ(e->pps.seq_parameter_set_id, l);
            // Every layer codes on the base layer's band of threads.
            EXPECT_EQ(e->numCodecThreads, encoder.numCodecThreads);
        }
        ZelH264EncoderDestruct(&encoder);
    }

    // Refusals: a record of each case in the list of three layers.
    struct
    {
        const char *name;
        ZelUint32 layer;  // the record changed
        // Changes one record of a list of three that is otherwise accepted, so the status can be
        // put down to that change alone. Three quality layers and two are refused with different
        // codes.
        std::function<void(ZelH264EncSLyrCfg *)> change;
        ZelUint32 status;
    } refusals[] = {
        {"three quality layers", 1, [](ZelH264EncSLyrCfg *l) { l->numQLyr = 3; }, ZEL_H264_ERR_INVALID_QUALITY_LAYER},
        {"two quality layers", 0, [](ZelH264EncSLyrCfg *l) { l->numQLyr = 2; }, ZEL_H264_ERR_INVALID_SIZE},
        {"ratio 2 below the top", 1, [](ZelH264EncSLyrCfg *l) { l->spatialRatio = 2; }, ZEL_H264_ERR_INVALID_SIZE},
        {"temporal modes differ", 2, [](ZelH264EncSLyrCfg *l) { l->temporalMode = 2; },
         ZEL_H264_ERR_TEMPORAL_MODE_MISMATCH},
    };
    for (const auto &r : refusals)
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layers[3];
        for (auto &l : layers)
            zelh264test::MakeEncoderCfg(Layered(2, false, 0, 3), 352, 288, &cfg, &l);
        // The three records are separate here, unlike in the table above, so that a change to one
        // leaves the others as they were: temporal mode 2 on layer 2 then clashes with mode 3 on
        // the other two.
        r.change(&layers[r.layer]);
        const ZelH264EncSLyrCfg *list[4] = {&layers[0], &layers[1], &layers[2], nullptr};
        // The counting allocator shows that a refused construction has given back what it took.
        // There is no encoder to destruct afterwards, so whatever the constructor left would be
        // lost.
        ZelRuntimeTestAllocator allocator;
        ZelH264Encoder encoder;
        ZelUint32 status = 0;
        EXPECT_EQ(ZelH264EncoderConstructLayers(&encoder, allocator.Get(), &cfg, list, &status), nullptr) << r.name;
        EXPECT_EQ(status, r.status) << r.name;
        EXPECT_EQ(allocator.Outstanding(), 0) << r.name;
    }
    // A single layer with two quality layers has no set-up either.
    {
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Layered(1, false, 0, 0), 176, 144, &cfg, &layer);
        layer.numQLyr = 2;
        ZelRuntimeTestAllocator allocator;
        ZelH264Encoder encoder;
        ZelUint32 status = 0;
        // The constructor for one layer has to refuse the record with the same code as the
        // constructor for several layers does.
        EXPECT_EQ(ZelH264EncoderConstruct(&encoder, allocator.Get(), &cfg, &layer, &status), nullptr);
        EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_SIZE);
        EXPECT_EQ(allocator.Outstanding(), 0);
    }
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Layered(33, false, 0, 0), 352, 288, &cfg, &layer);
    // The list points at layer and does not copy it, so the later calls of MakeEncoderCfg change
    // what the list describes. Here the thread count of 33 is what gets refused.
    const ZelH264EncSLyrCfg *list[4] = {&layer, &layer, &layer, nullptr};
    // A list whose first entry is null has no layers at all, which is refused with a code of its
    // own.
    const ZelH264EncSLyrCfg *none[1] = {nullptr};
    ZelH264Encoder encoder;
    ZelUint32 status = 0;
    EXPECT_EQ(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, list, &status), nullptr);
    EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_VALUE);
    EXPECT_EQ(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, none, &status), nullptr);
    EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    // A base layer of no pixels: 2x2 halved twice.
    zelh264test::MakeEncoderCfg(Layered(1, false, 0, 0), 2, 2, &cfg, &layer);
    // The first halving of 2 gives 1, which rounded down to even is already 0.
    EXPECT_EQ(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, list, &status), nullptr);
    EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_INVALID_SIZE);
    // The smallest input of three layers: 16x16 codes 4x4, 8x8 and 16x16
    // pixels in 1, 2x2 and 4x4 macroblocks.
    zelh264test::MakeEncoderCfg(Layered(1, false, 0, 0), 16, 16, &cfg, &layer);
    ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, list, &status), nullptr);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 0)->codedWidth, 4u);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 2)->layer.widthInMbs, 4u);
    // One flat I420 picture of 384 bytes: 256 of luma, then 64 for each chroma plane, so the
    // planes start at 0, 256 and 320.
    Bytes tiny(16 * 16 * 3 / 2, 90);
    const ZelUint8 *planes[3] = {tiny.data(), tiny.data() + 256, tiny.data() + 320};
    const ZelInt32 pitches[3] = {16, 8, 8};
    LayeredOutput out;
    out.encoder = &encoder;
    // The units are kept by layer and then by codec thread. The table is sized before the encode
    // call, and only after construction, because the thread count is asked of the built encoder.
    out.units.assign(3, std::vector<std::vector<Bytes>>(ZelH264EncoderGetNumCodecThreads(&encoder)));
    EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 16, 16, LayeredGetBuffer, LayeredPutBuffer, &out,
                                        nullptr),
              0u);
    ZelH264EncoderDestruct(&encoder);
}

// The stream's units as the decoder reads them: parameter sets and the
// scalability information before every IDR picture, prefix units before
// the base layer's slices, and scalable slice headers with the layer's ids.
TEST(ZelH264EncoderLayersTest, TheStreamReadsBackUnitByUnit)
{
    TempDir dir;
    const Bytes clip = Clip(dir, "352x288", 9);
    EncoderSettings s = Layered(2, false, 0, 3);
    // With nine pictures this puts IDR pictures at 0 and 5, so the parameter sets are seen twice
    // and the temporal pattern is cut short once.
    s.idrEvery = 5;
    // The TL0 picture index runs on through the second IDR picture, in
    // every layer alike.
    s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
        if (n == 0)
            ZelH264EncoderSetResetTl0IndexAtIdr(encoder, ZEL_FALSE);
    };
    const LayeredClip e = EncodeLayered(clip, 352, 288, 3, s);
    ASSERT_EQ(e.failure, 0u);
    ASSERT_EQ(e.frames.size(), 9u);

    ZelH264DecParamSets sets;
    ZelH264DecParamSetsInit(&sets);
    // This state is kept across units because a slice header of layer d is read with the header of
    // layer d - 1, which came earlier in the stream.
    ZelH264DecLayerSyntax syntax[3];
    ZelH264SliceHeader headers[3] = {};
    for (auto &l : syntax)
        ZelH264DecLayerSyntaxInit(&l);
    std::vector<int> idrHeads;  // NAL unit types in front of each IDR picture's first slice
    // Types of the units that are neither slices nor prefix units, gathered since the last slice.
    // They are copied to idrHeads only when an IDR picture starts.
    std::vector<int> run;
    std::map<int, std::vector<int>> temporalIds, firstMbs;  // per layer
    // A base-layer slice has no temporal id in its own header, so the id of the prefix unit in
    // front of it is remembered here.
    int picture = -1, prefixes = 0, lastPrefixTid = -1;
    bool slicesSeen = false;
    for (const Bytes &unit : SplitAnnexB(e.stream))
    {
        Rbsp r(unit);
        if (r.type != 1 && r.type != 5 && r.type != 20 && r.type != 14)
        {
            // The first such unit after a slice opens a new run. After the slices of picture 4,
            // the next SPS clears the old list, and the run then grows to 7, 15, 15, 8, 8, 8, 6,
            // 6.
            if (slicesSeen)
                run.clear();
            slicesSeen = false;
            run.push_back(r.type);
        }
        if (r.type == 7 || r.type == 15)
        {
            ZelH264Sps *entry = nullptr;
            // The last argument tells the reader to expect a subset SPS, which goes on after the
            // ordinary fields. The sets are stored as they arrive, and the slice headers further
            // on are read against them.
            ASSERT_GT(ZelGetSpsRbspToTheList(&r.reader, &sets, &entry, r.type == 15), 0);
            EXPECT_EQ(entry->profile_idc, r.type == 15 ? 83 : 66);
        }
        else if (r.type == 8)
            ASSERT_NE(ZelGetPpsRbsp(&r.reader, &sets, nullptr), 0);
        else if (r.type == 6)
        {
            // Payload type 24 is the scalability information; the other SEI message is only
            // counted by its unit type. A single byte is enough for a type below 255.
            ZelUint32 payloadType = ZelH264BitReaderReadBits(&r.reader, 8);
            if (payloadType == 24)
            {
                // The payload size is a sum of bytes that goes on as long as they are 255, so 255
                // and 45 would mean 300. The loop takes the reader to the first bit of the
                // payload.
                ZelUint32 size = 0, byte = 0;
                do
                    size += byte = ZelH264BitReaderReadBits(&r.reader, 8);
                while (byte == 255);
                ZelH264ScalabilityInfo info;
                ASSERT_TRUE(ZelH264ScalabilityInfoConstruct(&info, 1, ZelAllocatorGetDefault()));
                EXPECT_GT(ZelH264ScalabilityInfoParse(&info, &r.reader), 0u);
                // Three layers of four temporal entries each.
                ASSERT_EQ(ZelH264ScalabilityInfoGetNumLayers(&info), 12u);
                // The entries are ordered by layer and then by temporal id. Entry 6 is layer 1
                // with temporal id 2, at 6 << 1 = 12 by 5 << 1 = 10 macroblocks.
                for (ZelUint32 i = 0; i < 12; i++)
                {
                    const ZelH264ScalabilityLayer *entry = ZelH264ScalabilityInfoGetLayer(&info, i);
                    EXPECT_EQ(entry->dependency_id, i / 4);
                    EXPECT_EQ(entry->temporal_id, i % 4);
                    EXPECT_EQ(entry->frm_width_in_mbs_minus1 + 1u, 6u << (i / 4));
                    EXPECT_EQ(entry->frm_height_in_mbs_minus1 + 1u, 5u << (i / 4));
                }
                ZelH264ScalabilityInfoClear(&info);
            }
        }
        else if (r.type == 14)
        {
            ZelH264SvcNalHeader nal = {};
            ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &nal), 0u);
            // Neither id can be negative, so a sum of 0 means that both are 0, as they must be for
            // the base layer.
            EXPECT_EQ(nal.dependencyId + nal.qualityId, 0);
            // The result goes into headers[0], which is what the first upper layer is given as the
            // header of the layer below. The base slices themselves are read no further than their
            // first macroblock.
            EXPECT_EQ(ZelGetPrefixNalUnitRbsp(&r.reader, &nal, r.nri, &headers[0]), 0u);
            lastPrefixTid = nal.temporalId;
            prefixes++;
        }
        else if (r.type == 1 || r.type == 5)
        {
            ZelUint32 first = 0;
            ZelH264BitReaderReadUe32(&r.reader, &first);
            // A slice that starts at macroblock 0 opens a new picture. The second thread's slice
            // starts further down and must not be counted again.
            if (first == 0)
            {
                picture++;
                // The -1 closes the list of one IDR picture, so that two heads cannot be mistaken
                // for one long one.
                if (r.type == 5)
                    idrHeads.insert(idrHeads.end(), run.begin(), run.end()), idrHeads.push_back(-1);
            }
            firstMbs[0].push_back((int)first);
            temporalIds[0].push_back(lastPrefixTid);
            slicesSeen = true;
        }
        else if (r.type == 20)
        {
            ZelH264DecSvcSliceFields fields = {};
            ASSERT_EQ(ZelH264NalParseSvcExtension(&r.reader, &fields.nal), 0u);
            const int d = fields.nal.dependencyId;
            ASSERT_GE(d, 1);
            ASSERT_LE(d, 2);
            ZelUint32 bits = 0;
            // A changed SPS is reported by a status of its own, which is accepted like 0. The
            // fields of the header are checked in both cases.
            const ZelUint32 result = ZelGetSliceHeaderSvc(&r.reader, &sets, &syntax[d], &headers[d], &fields, r.nri,
                                                          &headers[d - 1], &bits);
            EXPECT_TRUE(result == 0 || result == (ZelUint32)ZEL_H264_ERR_SPS_CHANGED) << result;
            // The combined id is 16 times the layer plus the quality id, which is 0 here, so the
            // upper layers have 16 and 32.
            EXPECT_EQ(fields.dqId, 16 * d);
            // The upper layers are coded without prediction from the layer below, which is why the
            // flags for skipped slices, base mode and motion or residual prediction are all
            // expected to be 0.
            EXPECT_TRUE(fields.nal.noInterLayerPredFlag);
            EXPECT_TRUE(fields.nal.outputFlag);
            // The picture number was counted on the base layer's slices, so this also relies on
            // those standing in front of the upper layers' slices of the same picture.
            EXPECT_EQ(fields.nal.idrFlag, picture % 5 == 0) << picture;
            EXPECT_EQ(headers[d].slice_type, fields.nal.idrFlag ? ZEL_H264_SLICE_EI : ZEL_H264_SLICE_EP);
            EXPECT_EQ(headers[d].pic_parameter_set_id, d);
            EXPECT_EQ(headers[d].slice_skip_flag + headers[d].adaptive_base_mode_flag +
                          headers[d].default_base_mode_flag + headers[d].adaptive_motion_prediction_flag +
                          headers[d].adaptive_residual_prediction_flag,
                      0);
            EXPECT_LE(headers[d].disable_deblocking_filter_idc, 2);
            // Slot 3 pictures are not references.
            EXPECT_EQ(r.nri == 0, fields.nal.temporalId == 3);
            EXPECT_EQ(headers[d].scan_idx_start, 0);
            EXPECT_EQ(headers[d].scan_idx_end, 15);
            temporalIds[d].push_back(fields.nal.temporalId);
            firstMbs[d].push_back(headers[d].first_mb_in_slice);
            slicesSeen = true;
        }
    }
    ZelH264DecParamSetsDestruct(&sets);
    // The count starts at -1, so nine pictures leave it at 8.
    EXPECT_EQ(picture, 8);
    // Two IDR pictures, each led by SPS, two subset SPSs, three PPSs and the
    // two SEI messages.
    const std::vector<int> head = {7, 15, 15, 8, 8, 8, 6, 6, -1};
    std::vector<int> expected = head;
    expected.insert(expected.end(), head.begin(), head.end());
    EXPECT_EQ(idrHeads, expected);
    // Two ranges per layer and picture; every layer follows the base
    // layer's temporal ids 0, 3, 2, 3 from each IDR picture.
    EXPECT_EQ(prefixes, 18);
    // Picture 4 starts the pattern again, and picture 5 starts it once more because it is an IDR
    // picture. There are two slices per picture, so slice i belongs to picture i / 2.
    const std::vector<int> tids = {0, 3, 2, 3, 0, 0, 3, 2, 3};
    for (int d = 0; d < 3; d++)
    {
        ASSERT_EQ(temporalIds[d].size(), 18u) << d;
        for (size_t i = 0; i < 18; i++)
            EXPECT_EQ(temporalIds[d][i], tids[i / 2]) << d << " " << i;
        const int heightInMbs = 5 << d, widthInMbs = 6 << d;
        // The second thread starts at a whole macroblock row, so the division has to come first:
        // on layer 0, 5 / 2 = 2 rows of 6 give macroblock 12; layer 1 gives 60 and layer 2 gives
        // 240.
        EXPECT_EQ(firstMbs[d][1], heightInMbs / 2 * widthInMbs) << d;
    }
}

// The target split over the layers, as the rate model gives it, and each
// layer's rate control steering its layer to its share.
TEST(ZelH264EncoderLayersTest, TheRateIsSplitOverTheLayers)
{
    TempDir dir;
    const Bytes clip = Clip(dir, "352x288", 4);
    const LayeredClip e = EncodeLayered(clip, 352, 288, 3, Layered(1, false, 0, 0, 0, 700));
    ASSERT_EQ(e.failure, 0u);
    ASSERT_FALSE(e.layerRates.empty());
    // The shares add up to the 700 asked for, and each layer gets twice the rate of the one below.
    EXPECT_EQ(e.layerRates.back(), (std::vector<ZelUint32>{100, 200, 400}));
    ZelH264EncSLyrCfg layers[3];
    ZelH264EncCfg cfg;
    for (auto &l : layers)
        zelh264test::MakeEncoderCfg(Layered(1, false, 0, 0, 0, 700), 352, 288, &cfg, &l);
    const ZelUint32 widths[3] = {88, 176, 352}, heights[3] = {72, 144, 288};
    ZelUint32 rates[3] = {};
    // The same split taken straight from the rate model, with the layer sizes, the total and 30
    // pictures a second. The fixed numbers above pin the model down, and this ties the encoder to
    // it.
    ZelH264EncoderCalculateBitrate_(layers, widths, heights, 3, 700, 30, ZEL_FALSE, rates);
    EXPECT_EQ(e.layerRates.back(), (std::vector<ZelUint32>(rates, rates + 3)));
}

// Accessors by layer, the parameter-set writers by layer, QP ranges set per
// layer in place, and reconfiguration between one and three layers.
TEST(ZelH264EncoderLayersTest, LayersAreReachedAndReconfigured)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Layered(2, true, 1, 2), 176, 144, &cfg, &layer);
    // Both lists use the same record, so going from one to the other later changes the number of
    // layers and nothing else.
    const ZelH264EncSLyrCfg *three[4] = {&layer, &layer, &layer, nullptr};
    const ZelH264EncSLyrCfg *one[2] = {&layer, nullptr};
    ZelH264Encoder encoder;
    ZelUint32 status = 0;
    ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, three, &status), nullptr);
    // The 8x8 transform only on the top layer.
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 0)->pps.transform_8x8_mode_flag, 0);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 1)->pps.transform_8x8_mode_flag, 0);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 2)->pps.transform_8x8_mode_flag, 1);
    Bytes room(256);
    // The loop runs one step past the last layer on purpose: layer 3 must be refused by both
    // writers.
    for (ZelUint32 l = 0; l < 4; l++)
    {
        ZelH264EncOutputBuffer buffer = {room.data(), (ZelUint32)room.size(), 0, nullptr};
        ZelUint32 count = 0;
        const ZelUint32 expected = l < 3 ? 0u : (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER;
        ASSERT_EQ(ZelH264EncoderWriteSpsNal(&encoder, l, &buffer), expected) << l;
        if (l < 3)
        {
            // The four bytes of the start code come first, so the NAL header is at index 4. The
            // base layer has an ordinary SPS of type 7, the upper layers a subset SPS of type 15.
            EXPECT_EQ(room[4] & 31, l == 0 ? 7 : 15);
        }
        // The length is put back to 0 so that the PPS starts at the front of the room, where the
        // code below looks for it, and not behind the SPS.
        buffer.length = 0;
        ASSERT_EQ(ZelH264EncoderWritePpsNals(&encoder, l, &buffer, 1, &count), expected) << l;
        if (l < 3)
        {
            EXPECT_EQ(count, 1u);
            // The unit is handed over without its start code and cut at the written length, as the
            // room still holds older bytes behind it. The first value of a PPS is its id.
            Rbsp r(Bytes(room.begin() + 4, room.begin() + buffer.length));
            ZelUint32 id = 99;
            ZelH264BitReaderReadUe32(&r.reader, &id);
            EXPECT_EQ(id, l);
        }
    }
    // QP ranges per layer, in place.
    EXPECT_EQ(ZelH264EncoderSetQp(&encoder, 1, 0, 20, 40), 0u);
    // The range was set on layer 1 only. Layer 0 still has its minimum of 0, although both were
    // built from the same record.
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 1)->slyr.qLyr[0].rc.minQp, 20u);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 0)->slyr.qLyr[0].rc.minQp, 0u);
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), 3u);
    EXPECT_EQ(ZelH264EncoderSetQp(&encoder, 3, 0, 20, 40), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);

    // Three layers to one and back; each rebuild forces an IDR picture.
    TempDir dir;
    const Bytes clip = Clip(dir, "176x144", 2);
    // Luma takes 176 * 144 = 25344 bytes and each chroma plane a quarter of that, so the third
    // plane starts at 25344 * 5 / 4 = 31680.
    const ZelUint8 *planes[3] = {clip.data(), clip.data() + 176 * 144, clip.data() + 176 * 144 * 5 / 4};
    const ZelInt32 pitches[3] = {176, 88, 88};
    // The encoder was built with three layers, so each of the three steps changes the number of
    // layers and forces a rebuild.
    for (const auto *list : {one, three, one})
    {
        ASSERT_EQ(ZelH264EncoderSetEncCfgsLayers(&encoder, &cfg, list), 0u);
        const ZelUint32 n = list == one ? 1 : 3;
        EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), n);
        for (int k = 0; k < 2; k++)
        {
            LayeredOutput out;
            out.encoder = &encoder;
            // Sized anew for each picture, since a rebuild may change the number of layers and the
            // thread count is read from the encoder as it is now.
            out.units.assign(n, std::vector<std::vector<Bytes>>(ZelH264EncoderGetNumCodecThreads(&encoder)));
            ZelH264EncFrameInfo info = {};
            ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 176, 144, LayeredGetBuffer,
                                                LayeredPutBuffer, &out, &info),
                      0u);
            // Two pictures are coded per configuration: the first after a rebuild has to be IDR,
            // the second must not be, which shows that the request does not stick.
            EXPECT_EQ(info.idr, k == 0);
            for (ZelUint32 l = 0; l < n; l++)
                EXPECT_EQ(ZelH264EncoderIsLayerIdr(&encoder, l), k == 0) << l;
            // Slices come out on every layer with its thread's range flags.
            for (ZelUint32 l = 0; l < n; l++)
                EXPECT_FALSE(out.units[l][0].empty()) << l;
        }
    }
    ZelH264EncoderDestruct(&encoder);
}

// Construction is repeated with its first allocation failing, then its second and so on, until one
// round gets through. Each failed round must report the memory error and leave nothing allocated,
// so each partly built state of the three layers is taken apart once.
TEST(ZelH264EncoderLayersTest, EveryFailedAllocationReleasesWhatWasBuilt)
{
    const ZelUint32 w = 128, h = 96;
    Bytes picture(w * h * 3 / 2);
    // A pattern that varies along the rows and between them, so the encoder has more than a flat
    // picture to code.
    for (size_t i = 0; i < picture.size(); i++)
        picture[i] = (unsigned char)(i * 7 + i / w);
    ZelRuntimeTestAllocator allocator;
    bool built = false;
    long k = 1;
    // The upper bound only keeps the test from running for ever if construction never succeeds;
    // EXPECT_TRUE(built) then reports it.
    for (; k < 20000 && !built; k++)
    {
        allocator.FailAt(k);
        ZelH264EncCfg cfg;
        ZelH264EncSLyrCfg layer;
        zelh264test::MakeEncoderCfg(Layered(2, true, 1, 3), w, h, &cfg, &layer);
        const ZelH264EncSLyrCfg *list[4] = {&layer, &layer, &layer, nullptr};
        ZelH264Encoder encoder;
        ZelUint32 status = 0;
        if (ZelH264EncoderConstructLayers(&encoder, allocator.Get(), &cfg, list, &status) == nullptr)
        {
            EXPECT_EQ(status, (ZelUint32)ZEL_H264_ERR_MEMORY) << k;
            EXPECT_EQ(allocator.Outstanding(), 0) << k;
            continue;
        }
        built = true;
        // Turns the failures off, so that the encode call and the destruction that follow run on a
        // healthy allocator.
        allocator.FailAt(0);
        const ZelUint8 *planes[3] = {picture.data(), picture.data() + w * h, picture.data() + w * h * 5 / 4};
        const ZelInt32 pitches[3] = {(ZelInt32)w, (ZelInt32)w / 2, (ZelInt32)w / 2};
        LayeredOutput out;
        out.encoder = &encoder;
        out.units.assign(3, std::vector<std::vector<Bytes>>(ZelH264EncoderGetNumCodecThreads(&encoder)));
        EXPECT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, w, h, LayeredGetBuffer, LayeredPutBuffer, &out,
                                            nullptr),
                  0u);
        ZelH264EncoderDestruct(&encoder);
    }
    EXPECT_TRUE(built);
    // The counter moves on once more after the round that succeeded, so a value above 60 means
    // that at least 59 allocations were made to fail. It guards against a test that passes because
    // hardly anything was tried.
    EXPECT_GT(k, 60);
    EXPECT_EQ(allocator.Outstanding(), 0);
}

// Graceful degradation: with its ladder stepped down to a temporal level
// whole input pictures are dropped: nothing is handed out for them, the
// counters say so, and the stream of the pictures coded decodes to their
// reconstruction. Without graceful degradation nothing is dropped.
TEST(ZelH264EncoderLayersTest, GracefulDegradationDropsWholePictures)
{
    TempDir dir;
    // The noise changes from picture to picture, so there is little to predict from and the target
    // of 30 kbps is hard to meet.
    const Bytes clip = LavfiI420(dir, "noise", "testsrc2=size=176x144:rate=30,noise=alls=60:allf=t", 60);
    for (ZelUint32 layers : {1u, 2u})
        for (bool gd : {false, true})
        {
            SCOPED_TRACE(std::to_string(layers) + (gd ? " with" : " without"));
            EncoderSettings s = Layered(1, false, 0, 0, 0, 30);
            // The hook steps the ladder in both runs, so the run without graceful degradation
            // shows that a lower level alone drops nothing.
            s.beforeFrame = [gd](ZelH264Encoder *encoder, size_t n) {
                if (n == 0)
                    ZelH264EncoderSetGdEnabled(encoder, gd ? ZEL_TRUE : ZEL_FALSE);
                // The ladder's counter is held at its middle, so no single
                // picture steps it and the steps below alone set the level
                // (the ladder's own walk is ZelH264EncFrameControlTest's).
                encoder->gd.counter = 3;
                // One picture in two from picture 10, one in three from 40;
                // the rate control shares the rate among the pictures coded.
                // With two layers the ladder first thins the top layer's
                // slots (no effect in temporal mode 0): step until the
                // temporal level moves.
                if (n == 10 || n == 40)
                    for (ZelUint32 level = encoder->gd.temporalLevel, k = 0;
                         k < 3 && encoder->gd.temporalLevel == level; k++)
                        ZelGdStepDown(&encoder->gd);
                // Half of 30 pictures a second leaves 15 after the step at picture 10, and a third
                // leaves 10 after the step at picture 40. The checks come ten pictures later.
                if (gd && n == 20)
                {
                    EXPECT_EQ(encoder->rc.frameRate, 15u);
                }
                if (gd && n == 50)
                {
                    EXPECT_EQ(encoder->rc.frameRate, 10u);
                }
                if (n == 5 || (!gd && n == 50))
                {
                    EXPECT_EQ(encoder->rc.frameRate, 30u);
                }
            };
            const LayeredClip e = EncodeLayered(clip, 176, 144, layers, s);
            ASSERT_EQ(e.failure, 0u);
            ASSERT_EQ(e.dropped.size(), 60u);
            const size_t dropped = (size_t)std::count(e.dropped.begin(), e.dropped.end(), true);
            EXPECT_EQ(e.unitsOfDroppedPictures, 0u);
            EXPECT_FALSE(e.dropped[0]);
            if (!gd)
            {
                EXPECT_EQ(dropped, 0u);
                EXPECT_EQ(e.encodedFrameCount, 30u);
                continue;
            }
            // One picture in two is dropped from 10 to 39, which makes about 15, and two in three
            // from 40 to 59, about 13 more. The limits leave room around 28 for where the cycles
            // begin.
            EXPECT_GE(dropped, 25u);
            EXPECT_LE(dropped, 30u);
            // The last 30 entries before the two newest.
            const size_t recent = (size_t)std::count(e.dropped.end() - 32, e.dropped.end() - 2, true);
            // The encoder counts over a window of 30 pictures. The range from end - 32 to end - 2
            // covers pictures 28 to 57, and those not dropped among them make up the count.
            EXPECT_EQ(e.encodedFrameCount, 30u - recent);
            // What was coded decodes to its reconstruction, every layer.
            const auto own = OwnDecoderMd5s(dir, "dropping" + std::to_string(layers), e.stream, layers);
            for (ZelUint32 l = 0; l < layers; l++)
            {
                // A dropped picture leaves no gap: the decoder puts out exactly the pictures that
                // were coded, in the same order as the reconstructions.
                ASSERT_EQ(own[l].size(), 60u - dropped) << l;
                for (size_t n = 0; n < own[l].size(); n++)
                    EXPECT_EQ(own[l][n], Md5Hex(e.pictures[l][n], dir)) << l << " " << n;
            }
        }
}

// Per-layer settings: the rate setter's checks, and a temporal-layer
// setting that reaches an upper layer only.
TEST(ZelH264EncoderLayersTest, PerLayerSetters)
{
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Layered(1, false, 0, 2), 176, 144, &cfg, &layer);
    const ZelH264EncSLyrCfg *two[3] = {&layer, &layer, nullptr};
    ZelH264Encoder encoder;
    // The status pointer may be null when the caller only needs to know whether construction
    // worked.
    ASSERT_NE(ZelH264EncoderConstructLayers(&encoder, ZelAllocatorGetDefault(), &cfg, two, nullptr), nullptr);
    struct
    {
        // Layer, quality layer, rate and the expected result. The refused calls come after the
        // accepted ones, so the rates read back below also show that a refusal leaves the old
        // value: 0 kbps on layer 0 does not replace 150.
        ZelUint32 s, q, kbps, result;
    } rates[] = {
        {0, 0, 150, 0}, {1, 0, 250, 0}, {2, 0, 100, ZEL_H264_ERR_INVALID_SPATIAL_LAYER},
        {3, 0, 100, ZEL_H264_ERR_INVALID_SPATIAL_LAYER}, {1, 1, 100, ZEL_H264_ERR_INVALID_QUALITY_LAYER},
        {0, 0, 0, ZEL_H264_ERR_INVALID_VALUE},
    };
    for (const auto &r : rates)
        EXPECT_EQ(ZelH264EncoderSetLayerBitrate(&encoder, r.s, r.q, r.kbps), r.result) << r.s << " " << r.q;
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 0)->assignedRate, 150u);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 1)->assignedRate, 250u);
    EXPECT_EQ(ZelH264EncoderSetLayerBitrate(nullptr, 0, 0, 1), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);

    struct
    {
        // 80 percent is the highest ratio taken and 81 the first one turned away, with a plain 1
        // as the result. The value read back for layer 1 is still that of 80.
        ZelUint32 layer, percent, result;
    } atba[] = {
        {0, 50, 0}, {1, 80, 0}, {1, 81, 1}, {2, 40, ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER},
        {6, 40, ZEL_H264_ERR_INVALID_SPATIAL_QUALITY_LAYER},
    };
    for (const auto &a : atba)
        EXPECT_EQ(ZelH264EncoderSetAtbaMaxRatio(&encoder, a.layer, a.percent), a.result) << a.layer << " " << a.percent;
    // The ratio is kept as a fraction with 20 binary places: 50 percent is 524288, and 80 percent
    // is 838860 after the division cuts off the rest.
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 0)->rc.atbaMaxSlot0Ratio, (50ll << 20) / 100);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 1)->rc.atbaMaxSlot0Ratio, (80ll << 20) / 100);
    EXPECT_EQ(ZelH264EncoderSetAtbaMaxRatio(nullptr, 0, 10), (ZelUint32)ZEL_H264_ERR_INVALID_CODEC);

    EXPECT_EQ(ZelH264EncoderSetIntraSkipMode(&encoder, 1, 2, 3), 0u);
    EXPECT_EQ(ZelH264EncoderGetLayerEncoder(&encoder, 1)->slyr.tLyr[2].intraSkipMode, 3u);
    EXPECT_NE(ZelH264EncoderGetLayerEncoder(&encoder, 0)->slyr.tLyr[2].intraSkipMode, 3u);
    EXPECT_EQ(ZelH264EncoderSetIntraSkipMode(&encoder, 2, 0, 3), (ZelUint32)ZEL_H264_ERR_INVALID_SPATIAL_LAYER);
    // No picture has been coded yet, and the count already stands at 30, so the window starts out
    // as if nothing had been dropped.
    EXPECT_EQ(ZelH264EncoderGetEncodedFrameCount(&encoder), 30u);
    EXPECT_FALSE(ZelH264EncoderIsFrameDropped(&encoder));

    // The settings dump: a block per layer, each with its own values.
    const std::vector<std::string> lines = ZelH264EncoderSettingsLines(&encoder);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("num spatial+quality layers     : 2")), 1);
    std::vector<std::string> blocks, resolutions, skipModes;
    for (const std::string &line : lines)
    {
        // rfind with position 0 can only match at the start of the line, so this is a test for a
        // prefix.
        if (line.rfind("*----- Spatial Layer", 0) == 0 || line.rfind("*------ Temporal Layer Settings", 0) == 0)
            blocks.push_back(line);
        if (line.rfind("resolution", 0) == 0)
            resolutions.push_back(line.substr(line.size() - 7));
        if (line.rfind("intra skip mode", 0) == 0)
            skipModes.push_back(line.substr(line.size() - 13));
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{
                          "*----- Spatial Layer 0 Quality Layer 0 Settings -----* \n",
                          "*------ Temporal Layer Settings (for spatial layer 0, quality layer 0) -----* \n",
                          "*----- Spatial Layer 1 Quality Layer 0 Settings -----* \n",
                          "*------ Temporal Layer Settings (for spatial layer 1, quality layer 0) -----* \n"}));
    // The dump gives the size in whole macroblocks and not the coded pixels: 88x72 takes 6 by 5
    // macroblocks, which is 96x80, and the top layer has twice that, 192x160. The last seven
    // characters are compared, so the shorter size keeps its leading blanks.
    EXPECT_EQ(resolutions, (std::vector<std::string>{"  96x80", "192x160"}));
    ASSERT_EQ(skipModes.size(), 2u);
    // Only layer 1 had its skip mode changed, so equal lines would mean that the dump shows one
    // layer's settings twice.
    EXPECT_NE(skipModes[0], skipModes[1]);
    ZelH264EncoderDestruct(&encoder);
}

// A pause of graceful degradation holds every layer: each layer's paused
// picture is one skipped slice per codec thread that repeats the layer's
// last picture, and the layers decode (ours and libopenh264) to it.
TEST(ZelH264EncoderLayersTest, PausedPicturesRepeatEveryLayer)
{
    TempDir dir;
    const Bytes clip = Clip(dir, "176x144", 8);
    for (bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        EncoderSettings s = Layered(2, cabac, 0, 0);
        s.beforeFrame = [](ZelH264Encoder *encoder, size_t n) {
            if (n == 0)
                ZelH264EncoderSetGdEnabled(encoder, ZEL_TRUE);
            // The flag is set before every picture, on for 3 to 5 and off otherwise, so coding
            // goes on by itself from picture 6.
            ZelH264EncoderSetGdPaused(encoder, n >= 3 && n <= 5 ? ZEL_TRUE : ZEL_FALSE);
        };
        const LayeredClip e = EncodeLayered(clip, 176, 144, 3, s);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 8u);
        for (size_t n = 0; n < 8; n++)
        {
            const bool paused = n >= 3 && n <= 5;
            EXPECT_EQ(e.frames[n].allSkip != 0, paused) << n;
            for (size_t l = 0; l < 3; l++)
                if (paused)
                {
                    // Each paused picture equals the one before it, so pictures 3, 4 and 5 are all
                    // copies of picture 2, on each layer.
                    EXPECT_TRUE(e.pictures[l][n] == e.pictures[l][n - 1]) << l << " " << n;
                }
        }
        // Every paused layer picture: one slice per thread.
        int pausedSlices = 0;
        // Skipped slices are told by their size: one flag or run for the whole range leaves a unit
        // of under 40 bytes, which the test takes no ordinary slice of this clip to be. Only type
        // 20 is counted, so the base layer is left out.
        for (const Bytes &unit : SplitAnnexB(e.stream))
            if ((unit[0] & 31) == 20 && unit.size() < 40)
                pausedSlices++;
        // Two upper layers, three paused pictures and two threads make 12 slices.
        EXPECT_EQ(pausedSlices, 2 * 3 * 2);
        const auto own = OwnDecoderMd5s(dir, cabac ? "paused_cabac" : "paused", e.stream, 3);
        for (ZelUint32 l = 0; l < 3; l++)
        {
            ASSERT_EQ(own[l].size(), 8u) << l;
            for (size_t n = 0; n < 8; n++)
                EXPECT_EQ(own[l][n], Md5Hex(e.pictures[l][n], dir)) << l << " " << n;
            const std::vector<Bytes> theirs = DecodeTopLayerWithOpenh264(UpTo(e.stream, l));
            ASSERT_EQ(theirs.size(), 8u) << l;
            for (size_t n = 0; n < 8; n++)
                EXPECT_TRUE(theirs[n] == e.pictures[l][n]) << "libopenh264 " << l << " " << n;
        }
    }
}

// Operating modes of several layers on a running encoder: (High, High,
// High) codes three layers, CABAC on layers 1 and 2 and the 8x8 transform
// on layer 2, every layer decoding to its reconstruction; a CPU profile
// then keeps the layers; (Low, Low, Low) is back to one layer.
TEST(ZelH264EncoderLayersTest, OperatingModesOfSeveralLayers)
{
    TempDir dir;
    const Bytes clip = Clip(dir, "352x288", 3);
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(Layered(2, false, 0, 0), 352, 288, &cfg, &layer);
    ZelH264Encoder encoder;
    // The encoder starts with one layer and CAVLC, so the three layers, CABAC and the 8x8
    // transform seen below can only have come from the operating mode.
    ASSERT_NE(ZelH264EncoderConstruct(&encoder, ZelAllocatorGetDefault(), &cfg, &layer, nullptr), nullptr);
    ZelH264EncoderSetDeblockNonReference(&encoder, ZEL_TRUE);
    const ZelH264OperatingMode high = {2, 2, 2};
    ASSERT_TRUE(ZelH264EncoderSetOperatingMode(&encoder, &high));
    ASSERT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), 3u);
    for (ZelUint32 l = 0; l < 3; l++)
    {
        const ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(&encoder, l);
        if (l > 0)
        {
            EXPECT_EQ(e->pps.entropy_coding_mode_flag, 1) << l;
        }
        EXPECT_EQ(e->pps.transform_8x8_mode_flag, l == 2 ? 1 : 0) << l;
    }
    // A CPU profile changes settings on the running encoder too, and must not fall back to the
    // single layer it was constructed with.
    EXPECT_EQ(ZelH264EncoderSetCpuProfile(&encoder, 1, 0, ZelAllocatorGetDefault()), 0u);
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), 3u);

    Bytes stream;
    std::vector<std::vector<Bytes>> pictures(3);
    for (int n = 0; n < 3; n++)
    {
        // A picture of 352x288 takes 152064 bytes, so picture n starts at n times that. The cast
        // makes the product a size_t from its first factor.
        const unsigned char *f = clip.data() + (size_t)n * 352 * 288 * 3 / 2;
        const ZelUint8 *planes[3] = {f, f + 352 * 288, f + 352 * 288 * 5 / 4};
        const ZelInt32 pitches[3] = {352, 176, 176};
        LayeredOutput out;
        out.encoder = &encoder;
        out.units.assign(3, std::vector<std::vector<Bytes>>(ZelH264EncoderGetNumCodecThreads(&encoder)));
        ASSERT_EQ(ZelH264EncoderEncodeFrame(&encoder, planes, pitches, 352, 288, LayeredGetBuffer, LayeredPutBuffer,
                                            &out, nullptr),
                  0u);
        // The units are joined by layer, then by thread, then in the order they came. The decoder
        // needs the base layer's slices in front of the upper layers' slices of the same picture.
        for (const auto &perLayer : out.units)
            for (const auto &perThread : perLayer)
                for (const Bytes &unit : perThread)
                    stream.insert(stream.end(), unit.begin(), unit.end());
        for (ZelUint32 l = 0; l < 3; l++)
        {
            ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(&encoder, l);
            // The reconstruction is copied before the next picture is coded, and cropped to the
            // coded size because the layer is held in whole macroblocks: 96x80 for a base layer of
            // 88x72.
            pictures[l].push_back(
                zelh264test::Cropped(ZelH264EncoderGetReconstruction(e), e->codedWidth, e->codedHeight));
        }
    }
    const auto own = OwnDecoderMd5s(dir, "modes", stream, 3);
    for (ZelUint32 l = 0; l < 3; l++)
    {
        ASSERT_EQ(own[l].size(), 3u) << l;
        for (size_t n = 0; n < 3; n++)
            EXPECT_EQ(own[l][n], Md5Hex(pictures[l][n], dir)) << l << " " << n;
    }
    // The way back down is tried on the same encoder after it has coded pictures, so the upper
    // layers are removed from an encoder in use.
    const ZelH264OperatingMode low = {0, 0, 0};
    ASSERT_TRUE(ZelH264EncoderSetOperatingMode(&encoder, &low));
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(&encoder), 1u);
    EXPECT_EQ(encoder.slyr.temporalMode, 2u);
    ZelH264EncoderDestruct(&encoder);
}

}  // namespace
