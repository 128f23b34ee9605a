// Running the encoder object over a raw I420 clip in the tests: the Annex B
// stream in the codec threads' order, the reconstruction cropped to the
// input size, and what each picture gave.
#ifndef ZEL_H264_ENCODER_TEST_SUPPORT_H
#define ZEL_H264_ENCODER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264BitstreamTestSupport.h"
#include "ZelH264EncCfg.h"
#include "ZelH264Encoder.h"

namespace zelh264test {

struct EncoderSettings
{
    ZelUint32 threads = 1;
    ZelUint32 qp = 26;
    ZelUint32 temporalMode = 0;
    ZelUint32 slotDeltaQp = 2;
    bool cabac = false;
    ZelUint32 transform8x8 = 0;
    ZelUint32 intraMode = 1;
    ZelUint32 sliceLimit = 0;  // bytes, 0 for none
    ZelUint32 bufferRoom = 1u << 20;
    ZelUint32 idrEvery = 0;
    ZelUint32 kbps = 0;  // rate control at this target; 0 for fixed QPs
    ZelUint32 rcMethod = 1;  // the rate-control method used with a target
    ZelUint32 fps = 30;
    bool prefix = false;  // a prefix NAL unit before every slice, as the plug-in sends them
    bool balance = true;  // load balancing between codec threads (ranges then depend on timing)
    ZelUint32 meMethod = 2;  // motion search of every temporal layer (2: hierarchical)
    std::function<void(ZelH264Encoder *, size_t)> beforeFrame;  // called before picture n
    std::function<void(ZelH264Encoder *, size_t)> afterFrame;   // called after picture n is coded
    // Changes to the records after the settings above are put in them.
    std::function<void(ZelH264EncCfg *, ZelH264EncSLyrCfg *)> configure;
};

struct EncodedClip
{
    ZelUint32 constructStatus = 0;
    ZelUint32 codecThreads = 0;
    ZelUint32 failure = 0;  // the first failing picture's code
    std::vector<unsigned char> stream;
    std::vector<unsigned char> reconstruction;
    std::vector<ZelH264EncFrameInfo> frames;
    std::vector<bool> dropped;  // per input picture: graceful degradation dropped it
    std::vector<std::vector<unsigned char>> units;  // every NAL unit as handed out
};

inline void MakeEncoderCfg(const EncoderSettings &s, ZelUint32 width, ZelUint32 height, ZelH264EncCfg *cfg,
                           ZelH264EncSLyrCfg *layer)
{
    ZelH264EncCfgConstructDefault(cfg);
    cfg->maxNumThreads = s.threads;
    cfg->width = width;
    cfg->height = height;
    cfg->annexB = 1;
    cfg->reconstructAll = 1;
    ZelH264EncSLyrCfgConstructDefault(layer);
    layer->temporalMode = s.temporalMode;
    layer->transform8x8 = s.transform8x8;
    layer->qLyr[0].entropyMode = s.cabac ? 1 : 0;
    layer->qLyr[0].rc.rcMethod = s.kbps ? s.rcMethod : 0;
    layer->qLyr[0].rc.initialQp = s.qp;
    layer->qLyr[0].rc.minQp = 0;
    layer->qLyr[0].rc.maxQp = 51;
    for (ZelUint32 t = 0; t < 4; t++)
    {
        layer->tLyr[t].deltaQp = t == 0 ? 0 : s.slotDeltaQp;
        layer->tLyr[t].intraMode = s.intraMode;
        layer->tLyr[t].me.method = s.meMethod;
    }
    if (s.configure)
        s.configure(cfg, layer);
}

struct EncoderOutput
{
    // One list per codec thread, sized before the picture: each thread
    // appends only to its own.
    std::vector<std::vector<std::vector<unsigned char>>> perThread;
    ZelUint32 sliceLimit = 0;
    ZelUint32 room = 0;
};

// The buffer a unit is coded into: the calling thread's own, exactly room
// bytes long (a write past the room is still one past a heap block), and
// copied into the caller's list when the unit is done. The encoder hands
// each buffer back on the thread that asked for it before it asks again.
// A fresh zero-filled buffer per slice took a third of the threaded
// tests' time under the sanitizers.
inline std::vector<unsigned char> &SliceScratch(ZelUint32 room)
{
    thread_local std::vector<unsigned char> scratch;
    if (scratch.size() != room)
        scratch = std::vector<unsigned char>(room);
    return scratch;
}

// Lends the scratch buffer for a unit whose bytes go to *unit.
inline void LendSliceScratch(ZelH264EncOutputBuffer *buffer, ZelUint32 room, std::vector<unsigned char> *unit)
{
    buffer->data = SliceScratch(room).data();
    buffer->room = room;
    buffer->length = 0;
    buffer->owner = unit;
}

// The finished unit's bytes to the list entry the buffer was lent for.
inline void KeepSliceScratch(const ZelH264EncOutputBuffer *buffer)
{
    const std::vector<unsigned char> &scratch = SliceScratch(buffer->room);
    static_cast<std::vector<unsigned char> *>(buffer->owner)
        ->assign(scratch.begin(), scratch.begin() + buffer->length);
}

inline ZelBool EncoderTestGetBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit,
                                    void *userData)
{
    EncoderOutput *out = static_cast<EncoderOutput *>(userData);
    if (thread >= out->perThread.size())
        return ZEL_FALSE;
    auto &list = out->perThread[thread];
    list.emplace_back();
    LendSliceScratch(buffer, out->room, &list.back());
    *sizeLimit = out->sliceLimit;
    return ZEL_TRUE;
}

inline void EncoderTestPutBuffer(ZelUint32, ZelH264EncOutputBuffer *buffer, void *) { KeepSliceScratch(buffer); }

// Codes frames pictures of an I420 clip (width x height).
inline EncodedClip EncodeClip(const std::vector<unsigned char> &clip, ZelUint32 width, ZelUint32 height,
                              const EncoderSettings &s, ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    EncodedClip result;
    ZelH264EncCfg cfg;
    ZelH264EncSLyrCfg layer;
    MakeEncoderCfg(s, width, height, &cfg, &layer);
    auto encoder = std::make_unique<ZelH264Encoder>();
    if (ZelH264EncoderConstruct(encoder.get(), allocator, &cfg, &layer, &result.constructStatus) == nullptr)
        return result;
    ZelH264EncoderSetDeblockNonReference(encoder.get(), ZEL_TRUE);
    ZelH264EncoderSetLoadBalancing(encoder.get(), s.balance ? ZEL_TRUE : ZEL_FALSE);
    if (s.kbps)
        ZelH264EncoderSetTargetBitRate(encoder.get(), s.kbps);
    ZelH264EncoderSetFrameRate(encoder.get(), s.fps);
    result.codecThreads = ZelH264EncoderGetNumCodecThreads(encoder.get());
    const ZelUint32 cw = (width + 1) / 2, ch = (height + 1) / 2;
    const size_t frameBytes = (size_t)width * height + 2 * (size_t)cw * ch;
    for (size_t n = 0; (n + 1) * frameBytes <= clip.size(); n++)
    {
        if (s.idrEvery && n % s.idrEvery == 0)
            ZelH264EncoderForceIntra(encoder.get());
        if (s.beforeFrame)
            s.beforeFrame(encoder.get(), n);
        const unsigned char *f = clip.data() + n * frameBytes;
        const ZelUint8 *planes[3] = {f, f + (size_t)width * height, f + (size_t)width * height + (size_t)cw * ch};
        const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)cw, (ZelInt32)cw};
        EncoderOutput out;
        out.perThread.resize(result.codecThreads);
        out.sliceLimit = s.sliceLimit;
        out.room = s.bufferRoom;
        ZelH264EncFrameInfo info = {};
        const ZelUint32 r = ZelH264EncoderEncodeFrame(encoder.get(), planes, pitches, width, height,
                                                      EncoderTestGetBuffer, EncoderTestPutBuffer, &out, &info);
        if (r != 0)
        {
            result.failure = r;
            break;
        }
        result.frames.push_back(info);
        result.dropped.push_back(ZelH264EncoderIsFrameDropped(encoder.get()) != 0);
        if (s.afterFrame)
            s.afterFrame(encoder.get(), n);
        // Graceful degradation dropped the picture: nothing was coded.
        if (result.dropped.back())
            continue;
        std::vector<unsigned char> prefix(64);
        ZelH264EncOutputBuffer prefixBuffer = {prefix.data(), (ZelUint32)prefix.size(), 0, nullptr};
        if (s.prefix)
        {
            EXPECT_EQ(ZelH264EncoderWritePrefixNal(encoder.get(), &prefixBuffer), 0u);
            prefix.resize(prefixBuffer.length);
        }
        for (const auto &list : out.perThread)
            for (const auto &unit : list)
            {
                const int type = unit.size() > 4 ? unit[4] & 31 : 0;
                if (s.prefix && (type == 1 || type == 5))
                {
                    result.stream.insert(result.stream.end(), prefix.begin(), prefix.end());
                    result.units.push_back(prefix);
                }
                result.stream.insert(result.stream.end(), unit.begin(), unit.end());
                result.units.push_back(unit);
            }
        const ZelH264Picture *p = ZelH264EncoderGetReconstruction(encoder.get());
        for (ZelUint32 y = 0; y < height; y++)
            result.reconstruction.insert(result.reconstruction.end(), p->y + (ZelIntPtr)y * p->lumaPitch,
                                         p->y + (ZelIntPtr)y * p->lumaPitch + width);
        for (const ZelUint8 *plane : {p->u, p->v})
            for (ZelUint32 y = 0; y < ch; y++)
                result.reconstruction.insert(result.reconstruction.end(), plane + (ZelIntPtr)y * p->chromaPitch,
                                             plane + (ZelIntPtr)y * p->chromaPitch + cw);
    }
    ZelH264EncoderDestruct(encoder.get());
    return result;
}

// A clip made by ffmpeg's lavfi source (e.g. "testsrc2=size=176x144:rate=30").
inline std::vector<unsigned char> LavfiI420(const TempDir &dir, const std::string &name, const std::string &source,
                                            int frames)
{
    const std::string path = dir.File(name + ".yuv");
    std::string output;
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -loglevel error -y -f lavfi -i '" + source + "' -frames:v " +
                             std::to_string(frames) + " -pix_fmt yuv420p -f rawvideo '" + path + "'",
                         &output),
              0)
        << output;
    return ReadFile(path);
}

// ffmpeg's warnings without its note that a picture has more slices than
// its own slice table was built for (a small picture cut into slices of a
// few macroblocks on several threads): that says nothing of the stream, and
// the decoded pictures are compared all the same.
inline std::string WithoutSliceTableNotes(const std::string &warnings)
{
    std::istringstream lines(warnings);
    std::string kept, line;
    while (std::getline(lines, line))
        if (line.find("Possibly too many slices") == std::string::npos)
            kept += line + "\n";
    return kept;
}

// ffmpeg's decode of a stream as raw I420; its warnings go to *warnings.
inline std::vector<unsigned char> DecodeWithFfmpeg(const TempDir &dir, const std::string &name,
                                                   const std::vector<unsigned char> &stream, std::string *warnings)
{
    const std::string in = dir.File(name + ".264"), out = dir.File(name + ".ffmpeg.yuv");
    WriteFile(in, stream);
    EXPECT_EQ(RunCapture("ffmpeg -hide_banner -v warning -y -threads 1 -i '" + in +
                             "' -fps_mode passthrough -pix_fmt yuv420p -f rawvideo '" + out + "'",
                         warnings),
              0)
        << *warnings;
    *warnings = WithoutSliceTableNotes(*warnings);
    return ReadFile(out);
}

#ifdef ZEL_H264DEC_PATH
// zel_h264dec's decode of a stream.
inline std::vector<unsigned char> DecodeWithOwnDecoder(const TempDir &dir, const std::string &name,
                                                       const std::vector<unsigned char> &stream)
{
    const std::string in = dir.File(name + ".own.264"), out = dir.File(name + ".own.yuv");
    WriteFile(in, stream);
    std::string output;
    EXPECT_EQ(RunCapture(std::string(ZEL_H264DEC_PATH) + " '" + in + "' '" + out + "'", &output), 0) << output;
    return ReadFile(out);
}
#endif

}  // namespace zelh264test

#endif  // ZEL_H264_ENCODER_TEST_SUPPORT_H
