// Running the encoder with several spatial layers over a raw I420 clip in
// the tests: the Annex B stream with a prefix NAL unit before every
// base-layer slice (as the plug-in sends them), and each layer's
// reconstruction cropped to the layer's size.
#ifndef ZEL_H264_ENCODER_LAYERS_TEST_SUPPORT_H
#define ZEL_H264_ENCODER_LAYERS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264Encoder.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncoderTestSupport.h"
#include "ZelScaleKernels.h"

namespace zelh264test {

using Bytes = std::vector<unsigned char>;

// What EncodeLayered hands back. The per-picture lists hold coded pictures only, while dropped has
// an entry for every picture the encoder accepted: with input picture 2 dropped, frames[2]
// describes input picture 3.
struct LayeredClip
{
    // Non-zero values here have to be checked apart from failure: when construction fails,
    // EncodeLayered returns at once with failure still 0 and every list empty.
    ZelUint32 constructStatus = 0;
    // The first non-zero result of ZelH264EncoderEncodeFrame. Coding stops there, and the pictures
    // before it stay in the lists.
    ZelUint32 failure = 0;
    Bytes stream;  // with a prefix NAL unit before every base-layer slice
    std::vector<std::vector<Bytes>> pictures;  // per layer, each reconstruction cropped to the layer's size
    std::vector<ZelUint32> widths, heights;
    std::vector<ZelH264EncFrameInfo> frames;
    std::vector<std::vector<ZelUint32>> layerRates;  // per picture, kbps of each layer
    std::vector<bool> dropped;  // per input picture: graceful degradation dropped it
    ZelUint32 encodedFrameCount = 0;  // the encoder's count after the last picture
    size_t unitsOfDroppedPictures = 0;
};

// The userData of the buffer callback, made anew for each picture so that the units and coding
// indices of two pictures never mix.
struct LayeredOutput
{
    ZelH264Encoder *encoder = nullptr;
    // per layer and codec thread; a thread appends only to its own lists
    std::vector<std::vector<std::vector<Bytes>>> units;
    ZelUint32 sliceLimit = 0;
    bool layerOutOfRange = false;
    // What the coding-picture accessors said at every buffer request:
    // temporal id, IDR, TL0 picture index and idr_pic_id.
    std::vector<std::vector<ZelUint32>> coding;
};

// Finds the layer the thread is working on, appends an empty unit to that layer's list for the
// thread and lends it as the slice's buffer. An index outside the lists is refused before anything
// is touched, and EncodeLayered reports it through layerOutOfRange.
inline ZelBool LayeredGetBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    LayeredOutput *out = static_cast<LayeredOutput *>(userData);
    const ZelUint32 layer = ZelH264EncoderGetSliceLayer(out->encoder, thread);
    if (layer >= out->units.size() || thread >= out->units[layer].size())
    {
        out->layerOutOfRange = true;
        return ZEL_FALSE;
    }
    // The coding list is shared by the threads, unlike the unit lists, so thread 0 alone writes to
    // it and no lock is needed.
    if (thread == 0)
    {
        ZelUint32 tid = 0, qp = 0, tl0 = 0, idrPicId = 0;
        ZelBool idr = ZEL_FALSE;
        ZelH264EncoderGetCodingPicture(out->encoder, &tid, &idr, &qp);
        ZelH264EncoderGetCodingIndices(out->encoder, &tl0, &idrPicId);
        out->coding.push_back({tid, (ZelUint32)idr, tl0, idrPicId});
    }
    auto &list = out->units[layer][thread];
    list.emplace_back();
    // The address of the new entry holds only until this list grows again, so a thread's buffer
    // has to be given back before the same thread asks for the next one.
    LendSliceScratch(buffer, 1u << 20, &list.back());
    *sizeLimit = out->sliceLimit;
    return ZEL_TRUE;
}

inline void LayeredPutBuffer(ZelUint32, ZelH264EncOutputBuffer *buffer, void *) { KeepSliceScratch(buffer); }

// Copies row by row to leave out the padding between w and the pitch, giving packed I420: 176x144
// becomes 25,344 luma bytes and twice 6,336 chroma bytes. The halves round down, so w and h are
// expected to be even.
inline Bytes Cropped(const ZelH264Picture *p, ZelUint32 w, ZelUint32 h)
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
inline LayeredClip EncodeLayered(const Bytes &clip, ZelUint32 width, ZelUint32 height, ZelUint32 layers,
                                 const EncoderSettings &s)
{
    LayeredClip result;
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    zelh264test::MakeEncoderCfg(s, width, height, &cfg, &layer);
    // The first null entry ends the layers: two layers give {&layer, &layer, null, null}. At most
    // three can be asked for, all sharing one configuration.
    const ZelH264EncSLyrCfg *list[4] = {&layer, layers > 1 ? &layer : nullptr, layers > 2 ? &layer : nullptr,
                                        nullptr};
    auto encoder = std::make_unique<ZelH264Encoder>();
    if (ZelH264EncoderConstructLayers(encoder.get(), ZelAllocatorGetDefault(), &cfg, list,
                                      &result.constructStatus) == nullptr)
        return result;
    EXPECT_EQ(ZelH264EncoderGetNumSpatialLayers(encoder.get()), layers);
    // A decoder also deblocks pictures that no other picture refers to, and
    // ExpectBaseLayerFromLibavcodec compares the reconstructions with its output byte for byte.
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
    // Chroma rounds up for odd sizes, so a width of 175 has 88 chroma samples a row.
    const ZelUint32 cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t frameBytes = (size_t)width * height + 2 * (size_t)cw * ch;
    const ZelUint32 threads = ZelH264EncoderGetNumCodecThreads(encoder.get());
    // Only whole pictures are coded: at 38,016 bytes a picture, a clip of 100,000 bytes gives two
    // and the rest is ignored.
    for (size_t n = 0; (n + 1) * frameBytes <= clip.size(); n++)
    {
        // Counts input pictures, dropped ones included: an idrEvery of 4 forces pictures 0, 4 and
        // 8. Zero forces none, and testing it first avoids a division by zero.
        if (s.idrEvery && n % s.idrEvery == 0)
            ZelH264EncoderForceIntra(encoder.get());
        if (s.beforeFrame)
            s.beforeFrame(encoder.get(), n);
        const unsigned char *f = clip.data() + n * frameBytes;
        const ZelUint8 *planes[3] = {f, f + (size_t)width * height, f + (size_t)width * height + (size_t)cw * ch};
        const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)cw, (ZelInt32)cw};
        LayeredOutput out;
        out.encoder = encoder.get();
        out.sliceLimit = s.sliceLimit;
        // Every list exists before coding starts, so the codec threads never resize a vector that
        // another thread is reading.
        out.units.assign(layers, std::vector<std::vector<Bytes>>(threads));
        ZelH264EncFrameInfo info = {};
        const ZelUint32 r = ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, width, height,
                                                      LayeredGetBuffer, LayeredPutBuffer, &out, &info);
        EXPECT_FALSE(out.layerOutOfRange);
        // Runs after each successful call, for a dropped picture too, and before the encoder's
        // state is read below.
        if (r == 0 && s.afterFrame)
            s.afterFrame(encoder.get(), n);
        if (r != 0)
        {
            result.failure = r;
            break;
        }
        result.dropped.push_back(ZelH264EncoderIsFrameDropped(encoder.get()) != 0);
        // A dropped picture adds no frame info, rates or reconstruction. Any units handed out for
        // it are only counted, so that a test can check the number.
        if (result.dropped.back())
        {
            for (const auto &perLayer : out.units)
                for (const auto &perThread : perLayer)
                    result.unitsOfDroppedPictures += perThread.size();
            continue;
        }
        result.frames.push_back(info);
        // Every layer's slices were handed out with the picture's indices,
        // those the accessors give once it is done.
        const std::vector<ZelUint32> after = {ZelH264EncoderGetLayerTid(encoder.get(), 0),
                                              (ZelUint32)ZelH264EncoderIsLayerIdr(encoder.get(), 0),
                                              ZelH264EncoderGetLayerTl0PicIdx(encoder.get(), 0),
                                              ZelH264EncoderGetLayerIdrPicId(encoder.get(), 0)};
        // The entries come from the slices of all layers, yet each is compared with layer 0's
        // values: the layers of one picture share temporal id, IDR flag and both indices.
        for (const auto &seen : out.coding)
            EXPECT_EQ(seen, after) << "picture " << n;
        for (ZelUint32 l = 1; l < layers; l++)
            EXPECT_EQ(ZelH264EncoderGetLayerTl0PicIdx(encoder.get(), l), after[2]) << "picture " << n;
        std::vector<ZelUint32> rates;
        for (ZelUint32 l = 0; l < layers; l++)
            rates.push_back(ZelH264EncoderGetLayerEncoder(encoder.get(), l)->assignedRate);
        result.layerRates.push_back(rates);
        // Written once, after the picture is coded, then cut to its real length. The same bytes go
        // before each base-layer slice of the picture.
        Bytes prefix(64);
        ZelH264EncOutputBuffer prefixBuffer = {prefix.data(), (ZelUint32)prefix.size(), 0, nullptr};
        EXPECT_EQ(ZelH264EncoderWritePrefixNal(encoder.get(), &prefixBuffer), 0u);
        prefix.resize(prefixBuffer.length);
        // Units are joined by layer, then by thread, then in the order the thread asked for them,
        // so the base layer precedes the layers predicted from it.
        for (const auto &perLayer : out.units)
            for (const auto &perThread : perLayer)
                for (const Bytes &unit : perThread)
                {
                    // A unit starts with the four-byte start code 00 00 00 01, so byte 4 is the
                    // NAL header and its low five bits are the type: 0x65 gives 5 (IDR slice),
                    // 0x41 gives 1 (other slice). Parameter sets and the type 20 slices of upper
                    // layers get no prefix.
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
    result.encodedFrameCount = ZelH264EncoderGetEncodedFrameCount(encoder.get());
    ZelH264EncoderDestruct(encoder.get());
    return result;
}

// The average PSNR-Y over the pictures of each layer against the input
// scaled down as the encoder scales it (the top layer: the input itself).
inline std::vector<double> AveragePsnrY(const Bytes &clip, ZelUint32 w, ZelUint32 h, const LayeredClip &e)
{
    // Coded picture n is measured against input picture n, so the result has meaning only for a
    // clip with no dropped pictures. There must be at least one layer and one picture, as the sums
    // are divided by the picture count.
    const ZelUint32 layers = (ZelUint32)e.pictures.size();
    std::vector<double> sum(layers, 0.0);
    const size_t frameBytes = (size_t)w * h + 2 * (size_t)((w + 1) / 2) * ((h + 1) / 2);
    for (size_t n = 0; n < e.pictures[0].size(); n++)
    {
        Bytes luma(clip.begin() + (long)(n * frameBytes), clip.begin() + (long)(n * frameBytes + (size_t)w * h));
        ZelUint32 lw = w, lh = h;
        // Goes from the top layer down, because each layer's reference is made from the one above.
        // The test comes before the decrement, so the unsigned index ends after layer 0 without
        // wrapping into the loop.
        for (ZelUint32 l = layers; l-- > 0;)
        {
            // The top layer skips the scaling and is compared at w by h, so its coded size must
            // equal the input's. With three layers, layer 0 is measured against luma halved twice.
            if (l + 1 < layers)
            {
                Bytes half((size_t)e.widths[l] * e.heights[l]);
                ZelScalePlaneHalf(luma.data(), (ZelInt32)lw, half.data(), (ZelInt32)e.widths[l], e.widths[l],
                                  e.heights[l], 0, 0);
                luma.swap(half);
                lw = e.widths[l];
                lh = e.heights[l];
            }
            double sse = 0;
            const Bytes &picture = e.pictures[l][n];
            // The first lw * lh bytes of a cropped picture are its luma plane, so chroma stays out
            // of the sum.
            for (size_t i = 0; i < (size_t)lw * lh; i++)
                sse += (double)(picture[i] - luma[i]) * (picture[i] - luma[i]);
            // Identical planes count as 100 dB, which avoids dividing by zero. A mean squared
            // error of 1 gives about 48.13 dB.
            const double psnr = sse == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 * lw * lh / sse);
            sum[l] += psnr;
        }
    }
    for (double &v : sum)
        v /= (double)e.pictures[0].size();
    return sum;
}

// The MD5 of bytes (through md5sum), in hex.
inline std::string Md5Hex(const Bytes &bytes, const TempDir &dir)
{
    const std::string path = dir.File("md5.bin");
    WriteFile(path, bytes);
    std::string output;
    EXPECT_EQ(RunCapture("md5sum '" + path + "'", &output), 0);
    // md5sum prints the 32 hex digits first and the file name after them.
    return output.substr(0, 32);
}

// zel_h264dec's MD5 of every layer picture: [layer] in decoding order.
inline std::vector<std::vector<std::string>> OwnDecoderMd5s(const TempDir &dir, const std::string &name,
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
        // Only lines with all five fields count, such as "3, 1, 352x288, " followed by the digest;
        // other output is skipped. The picture number is not used, so the order is that of the
        // printed lines. The width of 32 leaves room for the terminator in md5.
        if (sscanf(line.c_str(), "%u, %u, %ux%u, %32s", &picture, &layer, &w, &h, md5) == 5 && layer < layers)
            md5s[layer].push_back(md5);
    }
    return md5s;
}

// libavcodec decodes the base layer of the whole stream to the base layer's
// reconstruction.
inline void ExpectBaseLayerFromLibavcodec(const TempDir &dir, const std::string &name, const LayeredClip &e)
{
    const std::string in = dir.File(name + ".264"), out = in + ".yuv";
    WriteFile(in, e.stream);
    std::string warnings;
    // Passthrough keeps ffmpeg from repeating or leaving out pictures to even out the timing,
    // which would shift the comparison. A failure here leaves only this function; the calling test
    // goes on.
    ASSERT_EQ(RunCapture("ffmpeg -hide_banner -v error -y -threads 1 -f h264 -i '" + in +
                             "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + out + "'",
                         &warnings),
              0)
        << warnings;
    Bytes base;
    for (const Bytes &p : e.pictures[0])
        base.insert(base.end(), p.begin(), p.end());
    // Compares the whole files at once, so a missing or extra picture fails as a wrong sample
    // does, and a mismatch prints the name instead of the bytes.
    EXPECT_TRUE(ReadFile(out) == base) << name;
}

}  // namespace zelh264test

#endif  // ZEL_H264_ENCODER_LAYERS_TEST_SUPPORT_H
