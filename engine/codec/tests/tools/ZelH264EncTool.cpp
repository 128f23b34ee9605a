// zel_h264enc: encodes a raw I420 file with the encoder object and writes
// the Annex B stream and the reconstructed pictures (raw I420, the input's
// size), for checking the encoder against outside decoders.
//
//   zel_h264enc [options] input.yuv width height out.264 recon.yuv
//     -j N        codec threads (default 1)
//     -q QP       initial QP (default 26)
//     -t MODE     temporal mode 0..4 (default 0)
//     -d DELTA    QP added on temporal slots 2 and 3 (default 2)
//     -c          CABAC
//     -8 MODE     8x8 transform mode 0..3 (High profile when not 0)
//     -s BYTES    largest slice (default none)
//     -i MODE     intra coding mode 0 exact, 1 fast, 2 Intra_16x16 only
//     -n FRAMES   frames to code (default all)
//     -k MASK     kernel feature mask (default: what the processor has)
//     -r N        an IDR picture every N pictures (default only the first)
//     -b KBPS     rate control at this target (default: fixed QP)
//     -f FPS      frame rate (default 30)
//     -p          a prefix NAL unit (temporal id) before every slice
//     -l LAYERS   spatial layers 1..3 (default 1), each half the size of the
//                 next; the base layer's slices get prefix NAL units and
//                 layer s above 0 its reconstruction in recon.yuv.s (its
//                 own size); the layers above the base predict from the
//                 layer below
//     -L          no inter-layer prediction: each layer coded on its own
//     -w          window sharing (synthetic images)
//     -g          graceful degradation off
//     -B STEP     background refresh QP step (default 1, 0 off)
//     -S          subjective improvement 1 off
//     -Q MIN:MAX  the rate control's QP range (default 0:51)
//     -O          no deblocking offsets by slice QP (subjective improvement 2 off)
//     -C MODE     constrained intra prediction mode 0..2 (default: the configuration's)
//     -E          coefficient elimination in inter macroblocks on every temporal layer
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

#include "ZelAllocator.h"
#include "ZelH264CodecKernels.h"
#include "ZelH264CodecKernelsInternal.h"
#include "ZelH264EncCfg.h"
#include "ZelH264EncKernels.h"
#include "ZelH264Encoder.h"
#include "ZelVideoKernels.h"

namespace {

// Leaves new bytes as they are: a slice's megabyte of room is not cleared
// first, so the tool's own time and page faults stay out of the encoder's
// profile (slices fill a few kilobytes of it).
template <typename T>
struct UnclearedAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U> &) noexcept
    {
    }
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new ((void *)p) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new ((void *)p) U(std::forward<Args>(args)...);
    }
};

typedef std::vector<ZelUint8, UnclearedAllocator<ZelUint8>> Unit;

struct Output
{
    ZelH264Encoder *encoder;
    // per spatial layer and codec thread, in order
    std::vector<std::vector<std::vector<Unit>>> units;
};

ZelBool GetBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    Output *out = static_cast<Output *>(userData);
    auto &list = out->units.at(ZelH264EncoderGetSliceLayer(out->encoder, thread)).at(thread);
    list.emplace_back(1 << 20);
    buffer->data = list.back().data();
    buffer->room = (ZelUint32)list.back().size();
    buffer->length = 0;
    buffer->owner = &list.back();
    *sizeLimit = 0;
    return ZEL_TRUE;
}

ZelUint32 g_sliceLimit = 0;

ZelBool GetLimitedBuffer(ZelUint32 thread, ZelH264EncOutputBuffer *buffer, ZelUint32 *sizeLimit, void *userData)
{
    GetBuffer(thread, buffer, sizeLimit, userData);
    *sizeLimit = g_sliceLimit;
    return ZEL_TRUE;
}

void PutBuffer(ZelUint32, ZelH264EncOutputBuffer *buffer, void *)
{
    static_cast<Unit *>(buffer->owner)->resize(buffer->length);
}

void WriteCropped(FILE *f, const ZelH264Picture *p, ZelUint32 w, ZelUint32 h)
{
    for (ZelUint32 y = 0; y < h; y++)
        fwrite(p->y + (ZelIntPtr)y * p->lumaPitch, 1, w, f);
    for (const ZelUint8 *plane : {p->u, p->v})
        for (ZelUint32 y = 0; y < (h + 1) / 2; y++)
            fwrite(plane + (ZelIntPtr)y * p->chromaPitch, 1, (w + 1) / 2, f);
}

int Usage()
{
    fprintf(stderr, "usage: zel_h264enc [-j threads] [-q qp] [-t temporal-mode] [-d slot-qp-delta] [-c] [-8 mode]\n"
                    "                   [-s slice-bytes] [-i intra-mode] [-n frames] [-k kernel-mask] [-r idr-period]\n"
                    "                   [-b kbps] [-f fps] [-p] [-l layers] [-L] [-w] [-g] [-B step] [-S]\n"
                    "                   [-Q min:max] [-e] [-O] [-C mode] [-E]\n"
                    "                   input.yuv width height out.264 recon.yuv\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    ZelUint32 threads = 1, qp = 26, temporalMode = 0, delta = 2, t8 = 0, intraMode = 1, frames = ~0u, idrPeriod = 0;
    bool cabac = false, masked = false, prefix = false, interLayer = true, windowSharing = false, gdOff = false;
    bool subjectiveOff = false, evenRanges = false, deblockOffsetsOff = false, eliminate = false;
    int constrainedIntra = -1;
    ZelUint32 refreshStep = 1, minQp = 0, maxQp = 51;
    ZelUint32 mask = 0, kbps = 0, fps = 30, layers = 1;
    int opt;
    while ((opt = getopt(argc, argv, "j:q:t:d:c8:s:i:n:k:r:b:f:pl:LwgB:SQ:eOC:E")) != -1)
    {
        switch (opt)
        {
        case 'j': threads = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'q': qp = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 't': temporalMode = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'd': delta = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'c': cabac = true; break;
        case '8': t8 = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 's': g_sliceLimit = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'i': intraMode = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'n': frames = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'k': mask = (ZelUint32)strtoul(optarg, nullptr, 0); masked = true; break;
        case 'r': idrPeriod = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'b': kbps = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'f': fps = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'p': prefix = true; break;
        case 'l': layers = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'L': interLayer = false; break;
        case 'w': windowSharing = true; break;
        case 'g': gdOff = true; break;
        case 'B': refreshStep = (ZelUint32)strtoul(optarg, nullptr, 0); break;
        case 'S': subjectiveOff = true; break;
        // Fixed thread ranges: the stream no longer depends on how long each
        // thread took, so runs with several threads can be compared byte for byte.
        case 'e': evenRanges = true; break;
        case 'O': deblockOffsetsOff = true; break;
        case 'E': eliminate = true; break;
        case 'C':
            constrainedIntra = (int)strtoul(optarg, nullptr, 0);
            if (constrainedIntra > 2)
                return Usage();
            break;
        case 'Q':
            if (sscanf(optarg, "%u:%u", &minQp, &maxQp) != 2 || minQp > maxQp || maxQp > 51)
                return Usage();
            break;
        default: return Usage();
        }
    }
    if (argc - optind != 5)
        return Usage();
    const char *inputPath = argv[optind];
    const ZelUint32 width = (ZelUint32)strtoul(argv[optind + 1], nullptr, 0);
    const ZelUint32 height = (ZelUint32)strtoul(argv[optind + 2], nullptr, 0);
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || temporalMode > 4 || qp > 51 || t8 > 3 ||
        intraMode > 2 || layers < 1 || layers > 3)
        return Usage();
    if (layers > 1)
        prefix = true;

    // The video module's block kernels (the searches' SADs) as the product
    // installs them; a mask of 0 keeps them plain too.
    if (masked)
    {
        ZelH264CodecKernelsInstallWithFeatures(mask);
        ZelVideoCpuDispatchWithFeatures(mask == 0 ? 0u : ZelVideoCpuGetFeatures());
    }
    else
    {
        ZelH264CodecKernelsInstall();
        ZelVideoCpuDispatch();
    }
    ZelH264EncKernelsInstall();

    ZelH264EncCfg cfg;
    ZelH264EncCfgConstructDefault(&cfg);
    cfg.maxNumThreads = threads;
    cfg.width = width;
    cfg.height = height;
    cfg.annexB = 1;
    cfg.reconstructAll = 1;
    cfg.windowSharing = windowSharing ? 1 : 0;
    if (gdOff)
        cfg.gd.enabled = 0;
    cfg.bgRefresh.qpStep = refreshStep;
    if (constrainedIntra >= 0)
        cfg.constrainedIntraPredMode = (ZelUint32)constrainedIntra;
    ZelH264EncSLyrCfg layer;
    ZelH264EncSLyrCfgConstructDefault(&layer);
    layer.temporalMode = temporalMode;
    layer.transform8x8 = t8;
    layer.qLyr[0].entropyMode = cabac ? 1 : 0;
    layer.qLyr[0].rc.rcMethod = kbps ? 1 : 0;
    layer.qLyr[0].rc.initialQp = qp;
    layer.qLyr[0].rc.minQp = minQp;
    layer.qLyr[0].rc.maxQp = maxQp;
    if (subjectiveOff)
        layer.qLyr[0].rcExt.enabled = 0;
    if (deblockOffsetsOff)
        layer.qLyr[0].deblockOffsetOn = 0;
    for (ZelUint32 t = 0; t < 4; t++)
    {
        layer.tLyr[t].deltaQp = t == 0 ? 0 : delta;
        layer.tLyr[t].intraMode = intraMode;
        if (eliminate)
            layer.tLyr[t].me.optC = 1;
    }

    ZelH264Encoder *encoder = new ZelH264Encoder;
    ZelUint32 status = 0;
    const ZelH264EncSLyrCfg *list[4] = {&layer, layers > 1 ? &layer : nullptr, layers > 2 ? &layer : nullptr,
                                        nullptr};
    if (ZelH264EncoderConstructLayers(encoder, ZelAllocatorGetDefault(), &cfg, list, &status) == nullptr)
    {
        fprintf(stderr, "zel_h264enc: cannot build the encoder (%u)\n", status);
        delete encoder;
        return 1;
    }
    ZelH264EncoderSetDeblockNonReference(encoder, ZEL_TRUE);
    if (evenRanges)
        ZelH264EncoderSetLoadBalancing(encoder, ZEL_FALSE);
    ZelH264EncoderSetInterLayerPrediction(encoder, interLayer ? ZEL_TRUE : ZEL_FALSE);
    if (kbps)
        ZelH264EncoderSetTargetBitRate(encoder, kbps);
    ZelH264EncoderSetFrameRate(encoder, fps);
    FILE *in = fopen(inputPath, "rb");
    FILE *out = fopen(argv[optind + 3], "wb");
    FILE *recon = fopen(argv[optind + 4], "wb");
    std::vector<FILE *> upperRecon;
    for (ZelUint32 s = 1; s < layers; s++)
        upperRecon.push_back(fopen((std::string(argv[optind + 4]) + "." + std::to_string(s)).c_str(), "wb"));
    bool opened = in != nullptr && out != nullptr && recon != nullptr;
    for (FILE *f : upperRecon)
        opened = opened && f != nullptr;
    if (!opened)
    {
        fprintf(stderr, "zel_h264enc: cannot open the files\n");
        return 1;
    }
    const ZelUint32 cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<ZelUint8> picture((size_t)width * height + 2 * (size_t)cw * ch);
    int rc = 0;
    for (ZelUint32 n = 0; n < frames && fread(picture.data(), 1, picture.size(), in) == picture.size(); n++)
    {
        if (idrPeriod && n % idrPeriod == 0)
            ZelH264EncoderForceIntra(encoder);
        Output output;
        output.encoder = encoder;
        output.units.resize(layers);
        for (auto &perLayer : output.units)
            perLayer.resize(ZelH264EncoderGetNumCodecThreads(encoder));
        const ZelUint8 *planes[3] = {picture.data(), picture.data() + (size_t)width * height,
                                     picture.data() + (size_t)width * height + (size_t)cw * ch};
        const ZelInt32 pitches[3] = {(ZelInt32)width, (ZelInt32)cw, (ZelInt32)cw};
        ZelH264EncFrameInfo info = {};
        const ZelUint32 result =
            ZelH264EncoderEncodeFrame(encoder, planes, pitches, width, height,
                                      g_sliceLimit ? GetLimitedBuffer : GetBuffer, PutBuffer, &output, &info);
        if (result != 0)
        {
            fprintf(stderr, "zel_h264enc: picture %u failed (%u)\n", n, result);
            rc = 1;
            break;
        }
        // Graceful degradation dropped the picture: nothing was coded.
        if (ZelH264EncoderIsFrameDropped(encoder))
        {
            printf("%u dropped\n", n);
            continue;
        }
        ZelUint8 prefixUnit[32];
        ZelH264EncOutputBuffer prefixBuffer = {prefixUnit, sizeof prefixUnit, 0, nullptr};
        if (prefix && ZelH264EncoderWritePrefixNal(encoder, &prefixBuffer) != 0)
            prefixBuffer.length = 0;
        for (const auto &perLayer : output.units)
            for (const auto &list : perLayer)
                for (const auto &unit : list)
                {
                    const int type = unit.size() > 4 ? unit[4] & 31 : 0;
                    if (type == 1 || type == 5)
                        fwrite(prefixUnit, 1, prefixBuffer.length, out);
                    fwrite(unit.data(), 1, unit.size(), out);
                }
        const ZelH264Encoder *base = ZelH264EncoderGetLayerEncoder(encoder, 0);
        WriteCropped(recon, ZelH264EncoderGetReconstruction(encoder), base->codedWidth, base->codedHeight);
        for (ZelUint32 s = 1; s < layers; s++)
        {
            const ZelH264Encoder *upper = ZelH264EncoderGetLayerEncoder(encoder, s);
            WriteCropped(upperRecon[s - 1], ZelH264EncoderGetReconstruction(upper), upper->codedWidth,
                         upper->codedHeight);
        }
        printf("%u tid %u qp %u avgqp %u bytes %u slices %u%s\n", n, info.temporalId, info.qp, info.averageQp,
               info.bytes, info.slices,
               info.idr ? " idr" : "");
    }
    fclose(in);
    fclose(out);
    fclose(recon);
    for (FILE *f : upperRecon)
        fclose(f);
    ZelH264EncoderDestruct(encoder);
    delete encoder;
    return rc;
}
