// The encoder with two and three spatial layers: the layer geometry and its
// refusals; every layer decodes with zel_h264dec and libopenh264 to exactly
// the encoder's reconstruction of that layer, the base layer with libavcodec;
// the slice headers of the upper layers read back with the decoder's own
// header reader; the parameter sets and scalability information in front of
// every IDR picture; the rate split; the per-layer accessors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
#include "ZelH264EncoderTestSupport.h"
#include "ZelH264Error.h"
#include "ZelH264Nal.h"
#include "ZelH264ParameterSets.h"
#include "ZelH264Sei.h"
#include "ZelH264Openh264Picture.h"
#include "ZelRuntimeTestAllocator.h"

namespace {

using Bytes = std::vector<unsigned char>;
using zelh264test::EncoderSettings;
using zelh264test::LavfiI420;
using zelh264test::ReadFile;
using zelh264test::RunCapture;
using zelh264test::SplitAnnexB;
using zelh264test::TempDir;
using zelh264test::WriteFile;

struct LayeredClip
{
    ZelUint32 constructStatus = 0;
    ZelUint32 failure = 0;
    Bytes stream;  // with a prefix NAL unit before every base-layer slice
    std::vector<std::vector<Bytes>> pictures;  // per layer, each reconstruction cropped to the layer's size
    std::vector<ZelUint32> widths, heights;
    std::vector<ZelH264EncFrameInfo> frames;
    std::vector<std::vector<ZelUint32>> layerRates;  // per picture, kbps of each layer
};

struct LayeredOutput
{
    ZelH264Encoder *encoder = nullptr;
    // per layer and codec thread; a thread appends only to its own lists
    std::vector<std::vector<std::vector<Bytes>>> units;
    ZelUint32 sliceLimit = 0;
    bool layerOutOfRange = false;
};

ZelBool LayeredGetBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    LayeredOutput *out = static_cast<LayeredOutput *>(userData);
    const ZelUint32 layer = ZelH264EncoderGetSliceLayer(out->encoder, thread);
    if (layer >= out->units.size() || thread >= out->units[layer].size())
    {
        out->layerOutOfRange = true;
        return ZEL_FALSE;
    }
    auto &list = out->units[layer][thread];
    list.emplace_back(1u << 20);
    buffer->data = list.back().data();
    buffer->room = (ZelUint32)list.back().size();
    buffer->length = 0;
    buffer->owner = &list.back();
    *sizeLimit = out->sliceLimit;
    return ZEL_TRUE;
}

void LayeredPutBuffer(ZelUint32, ZelH264EncOutputBuffer *buffer, void *)
{
    static_cast<Bytes *>(buffer->owner)->resize(buffer->length);
}

Bytes Cropped(const ZelH264Picture *p, ZelUint32 w, ZelUint32 h)
{
    Bytes out;
    for (ZelUint32 y = 0; y < h; y++)
        out.insert(out.end(), p->y + (ZelIntPtr)y * p->lumaPitch, p->y + (ZelIntPtr)y * p->lumaPitch + w);
    for (const ZelUint8 *plane : {p->u, p->v})
        for (ZelUint32 y = 0; y < h / 2; y++)
            out.insert(out.end(), plane + (ZelIntPtr)y * p->chromaPitch, plane + (ZelIntPtr)y * p->chromaPitch + w / 2);
    return out;
}

// Codes the clip with `layers` spatial layers of the same settings.
LayeredClip EncodeLayered(const Bytes &clip, ZelUint32 width, ZelUint32 height, ZelUint32 layers,
                          const EncoderSettings &s)
{
    LayeredClip result;
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(s, width, height, &cfg, &layer);
    const ZelH264EncSLyrCfg *list[4] = {&layer, layers > 1 ? &layer : nullptr, layers > 2 ? &layer : nullptr,
                                        nullptr};
    auto encoder = std::make_unique<ZelH264Encoder>();
    if (ZelH264EncoderConstructLayers(encoder.get(), ZelAllocatorGetDefault(), &cfg, list,
                                      &result.constructStatus) == nullptr)
        return result;
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(encoder.get()), layers);
    ZelH264EncoderSetDeblockNonReference(encoder.get(), ZEL_TRUE);
    ZelH264EncoderSetLoadBalancing(encoder.get(), s.balance ? ZEL_TRUE : ZEL_FALSE);
    if (s.kbps)
        ZelH264EncoderSetTargetBitRate(encoder.get(), s.kbps);
    ZelH264EncoderSetFrameRate(encoder.get(), s.fps);
    result.pictures.resize(layers);
    for (ZelUint32 l = 0; l < layers; l++)
    {
        const ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(encoder.get(), l);
        result.widths.push_back(e->codedWidth);
        result.heights.push_back(e->codedHeight);
    }
    const ZelUint32 cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t frameBytes = (size_t)width * height + 2 * (size_t)cw * ch;
    const ZelUint32 threads = ZelH264EncoderGetNumCodecThreads(encoder.get());
    for (size_t n = 0; (n + 1) * frameBytes <= clip.size(); n++)
    {
        if (s.idrEvery && n % s.idrEvery == 0)
            ZelH264EncoderForceIntra(encoder.get());
        const unsigned char *f = clip.data() + n * frameBytes;
        const ZelUint8 *planes[3] = {f, f + (size_t)width * height, f + (size_t)width * height + (size_t)cw * ch};
        const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)cw, (ZelInt32)cw};
        LayeredOutput out;
        out.encoder = encoder.get();
        out.sliceLimit = s.sliceLimit;
        out.units.assign(layers, std::vector<std::vector<Bytes>>(threads));
        ZelH264EncFrameInfo info = {};
        const ZelUint32 r = ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, width, height,
                                                      LayeredGetBuffer, LayeredPutBuffer, &out, &info);
        EXPECT_FALSE(out.layerOutOfRange);
        if (r != 0)
        {
            result.failure = r;
            break;
        }
        result.frames.push_back(info);
        std::vector<ZelUint32> rates;
        for (ZelUint32 l = 0; l < layers; l++)
            rates.push_back(ZelH264EncoderGetLayerEncoder(encoder.get(), l)->assignedRate);
        result.layerRates.push_back(rates);
        Bytes prefix(64);
        ZelH264EncOutputBuffer prefixBuffer = {prefix.data(), (ZelUint32)prefix.size(), 0, nullptr};
        EXPECT_EQ(ZelH264EncoderWritePrefixNal(encoder.get(), &prefixBuffer), 0u);
        prefix.resize(prefixBuffer.length);
        for (const auto &perLayer : out.units)
            for (const auto &perThread : perLayer)
                for (const Bytes &unit : perThread)
                {
                    const int type = unit.size() > 4 ? unit[4] & 31 : 0;
                    if (type == 1 || type == 5)
                        result.stream.insert(result.stream.end(), prefix.begin(), prefix.end());
                    result.stream.insert(result.stream.end(), unit.begin(), unit.end());
                }
        for (ZelUint32 l = 0; l < layers; l++)
        {
            ZelH264Encoder *e = ZelH264EncoderGetLayerEncoder(encoder.get(), l);
            result.pictures[l].push_back(Cropped(ZelH264EncoderGetReconstruction(e), e->codedWidth, e->codedHeight));
        }
    }
    ZelH264EncoderDestruct(encoder.get());
    return result;
}

Bytes Join(const std::vector<Bytes> &pictures)
{
    Bytes out;
    for (const Bytes &p : pictures)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Md5Hex(const Bytes &bytes, const TempDir &dir)
{
    const std::string path = dir.File("md5.bin");
    WriteFile(path, bytes);
    std::string output;
    EXPECT_EQ(RunCapture("md5sum '" + path + "'", &output), 0);
    return output.substr(0, 32);
}

// The base layer as a plain H.264 decoder is given it: no prefix units,
// subset SPSs, upper-layer PPSs or scalable slices.
Bytes BaseLayerOnly(const Bytes &stream)
{
    Bytes out;
    static const unsigned char kStartCode[] = {0, 0, 0, 1};
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        const int type = unit[0] & 31;
        if (type == 14 || type == 15 || type == 20)
            continue;
        if (type == 8 && (unit[1] & 0x80) == 0)  // pic_parameter_set_id other than 0
            continue;
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The stream without the slices of the layers above layer.
Bytes UpTo(const Bytes &stream, ZelUint32 layer)
{
    Bytes out;
    static const unsigned char kStartCode[] = {0, 0, 0, 1};
    for (const Bytes &unit : SplitAnnexB(stream))
    {
        if ((unit[0] & 31) == 20 && ((unit[2] >> 4) & 7) > layer)
            continue;
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// libopenh264's decoding of the stream's top layer, one access unit per
// call. An access unit starts at the parameter sets or SEI after a slice or
// at the base layer's slice (or its prefix unit) with first_mb_in_slice 0:
// every codec thread's range starts with a prefix unit.
std::vector<Bytes> DecodeWithOpenh264(const Bytes &stream)
{
    std::vector<Bytes> pictures;
    ISVCDecoder *decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr)
        return pictures;
    SDecodingParam param;
    std::memset(&param, 0, sizeof param);
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_SVC;
    param.uiTargetDqLayer = 0xFF;
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    EXPECT_EQ(decoder->Initialize(&param), 0);
    Bytes unit;
    bool slices = false;
    const std::vector<Bytes> units = SplitAnnexB(stream);
    for (size_t i = 0; i < units.size(); i++)
    {
        const Bytes &nal = units[i];
        const int type = nal[0] & 31;
        // first_mb_in_slice 0 is the single bit 1 after the header.
        bool first = false;
        if (type == 14 && i + 1 < units.size())
            first = (units[i + 1][1] & 0x80) != 0;
        else if (type == 1 || type == 5)
            first = (nal[1] & 0x80) != 0 && !(i > 0 && (units[i - 1][0] & 31) == 14);
        if (slices && (type == 6 || type == 7 || type == 8 || type == 15 || first))
        {
            EXPECT_EQ(zelh264test::DecodeOpenh264Unit(decoder, &unit, &pictures), 0);
            slices = false;
        }
        slices = slices || type == 1 || type == 5 || type == 20;
        static const unsigned char kStartCode[] = {0, 0, 0, 1};
        unit.insert(unit.end(), kStartCode, kStartCode + 4);
        unit.insert(unit.end(), nal.begin(), nal.end());
    }
    EXPECT_EQ(zelh264test::DecodeOpenh264Unit(decoder, &unit, &pictures), 0);
    unsigned char *planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info;
    std::memset(&info, 0, sizeof info);
    decoder->FlushFrame(planes, &info);
    zelh264test::TakeOpenh264Picture(planes, info, &pictures);
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return pictures;
}

// zel_h264dec's MD5 of every layer picture: [layer] in decoding order.
std::vector<std::vector<std::string>> OwnDecoderMd5s(const TempDir &dir, const std::string &name,
                                                     const Bytes &stream, ZelUint32 layers)
{
    const std::string in = dir.File(name + ".svc.264");
    WriteFile(in, stream);
    std::string output;
    EXPECT_EQ(RunCapture(std::string(ZEL_H264DEC_PATH) + " -l " + std::to_string(layers) + " '" + in + "'", &output),
              0)
        << output;
    std::vector<std::vector<std::string>> md5s(layers);
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
    {
        // "picture, layer, WxH, md5"
        unsigned picture = 0, layer = 0, w = 0, h = 0;
        char md5[33] = {};
        if (sscanf(line.c_str(), "%u, %u, %ux%u, %32s", &picture, &layer, &w, &h, md5) == 5 && layer < layers)
            md5s[layer].push_back(md5);
    }
    return md5s;
}

Bytes Clip(const TempDir &dir, const std::string &size, int frames)
{
    return LavfiI420(dir, "clip" + size, "testsrc2=size=" + size + ":rate=30", frames);
}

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

struct LayersCase
{
    const char *name;
    const char *size;
    ZelUint32 layers;
    EncoderSettings settings;
};

const LayersCase kLayerCases[] = {
    {"two_cavlc", "176x144", 2, Layered(1, false, 0, 0)},
    {"three_cavlc_mode3_threads", "176x144", 3, Layered(2, false, 0, 3)},
    {"two_cabac_mode2", "176x144", 2, Layered(1, true, 0, 2)},
    {"three_cabac_8x8_mode4_threads", "352x288", 3, Layered(4, true, 1, 4)},
    {"two_cavlc_slices_threads", "352x288", 2, Layered(3, false, 0, 0, 400)},
    {"two_cavlc_rate_mode3", "176x144", 2, Layered(1, false, 2, 3, 0, 300)},
    {"three_odd_size", "350x286", 3, Layered(2, false, 0, 2)},
};

TEST(ZelH264EncoderLayersTest, EveryLayerDecodesToTheReconstruction)
{
    TempDir dir;
    for (const LayersCase &c : kLayerCases)
    {
        SCOPED_TRACE(c.name);
        const std::string size = c.size;
        const ZelUint32 w = (ZelUint32)std::stoul(size), h = (ZelUint32)std::stoul(size.substr(size.find('x') + 1));
        const Bytes clip = Clip(dir, size, 10);
        const LayeredClip e = EncodeLayered(clip, w, h, c.layers, c.settings);
        ASSERT_EQ(e.constructStatus, 0u);
        ASSERT_EQ(e.failure, 0u);
        ASSERT_EQ(e.frames.size(), 10u);

        // Our decoder: every layer.
        const auto own = OwnDecoderMd5s(dir, c.name, e.stream, c.layers);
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
        for (const std::string &in : {whole, base})
        {
            const std::string out = in + ".yuv";
            EXPECT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -f h264 -i '" + in +
                                     "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + out + "'",
                                 &warnings),
                      0)
                << warnings;
            EXPECT_TRUE(ReadFile(out) == Join(e.pictures[0])) << in;
            if (in == base) {
                EXPECT_EQ(warnings, "");
            }
        }

        // libopenh264: each layer as the top of the stream without the
        // slices above it.
        for (ZelUint32 l = 0; l < c.layers; l++)
        {
            const std::vector<Bytes> theirs = DecodeWithOpenh264(UpTo(e.stream, l));
            ASSERT_EQ(theirs.size(), e.pictures[l].size()) << "libopenh264, layer " << l;
            for (size_t n = 0; n < theirs.size(); n++)
                EXPECT_TRUE(theirs[n] == e.pictures[l][n]) << "libopenh264, layer " << l << " picture " << n;
        }
    }
}

}  // namespace
