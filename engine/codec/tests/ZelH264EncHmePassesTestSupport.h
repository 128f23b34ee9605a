// A lowest layer searching hierarchically, with a reference picture and a
// source picture that is the reference moved by a known whole-sample
// vector, for the per-picture hierarchical search.
#ifndef ZEL_H264_ENC_HME_PASSES_TEST_SUPPORT_H
#define ZEL_H264_ENC_HME_PASSES_TEST_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ZelAllocator.h"
#include "ZelBlockKernels.h"
#include "ZelH264EncHmePasses.h"
#include "ZelH264EncLayer.h"
#include "ZelH264Picture.h"

namespace zelh264test {

struct HmeLayer
{
    ZelH264EncLayer layer{};
    bool ok = false;

    HmeLayer(ZelUint32 width, ZelUint32 height, const ZelH264EncHmeCfg &hme)
    {
        layer.width = width;
        layer.height = height;
        layer.numRefFrames = 1;
        layer.me.method = 2;
        layer.me.hme = hme;
        ok = ZelH264EncLayerConstruct(&layer, 16, ZelAllocatorGetDefault()) != nullptr &&
             ZelH264EncLayerCreateSource(&layer) && ZelH264EncLayerCreatePyramid(&layer) &&
             ZelH264EncLayerCreateHmeState(&layer);
        if (!ok)
            return;
        ZelH264EncInitSourceOffsets(width, height, layer.macroblocks, layer.sourcePicture->lumaPitch,
                                    layer.sourcePicture->chromaPitch);
        layer.dpb->refList0[0] = layer.dpb->pictures[0];
        layer.dpb->refList0Size = 1;
    }
    ~HmeLayer() { ZelH264EncLayerDestruct(&layer); }

    // Smooth waves along both axes: each block's SAD has one clear minimum.
    static ZelUint8 Wave(int x, int y, double phase)
    {
        const double v = 128 + 35 * std::sin(0.21 * x + phase) + 35 * std::sin(0.23 * y + 2 * phase) +
                         25 * std::sin(0.47 * x + 3 * phase) + 25 * std::sin(0.41 * y + 4 * phase);
        return (ZelUint8)std::lround(std::fmin(255, std::fmax(0, v)));
    }

    // The reference holds the waves, padded as a coded reference is; the
    // source shows them moved so that each block is found at truth.
    void Fill(int truthX, int truthY, double phase)
    {
        ZelH264Picture *reference = layer.dpb->refList0[0], *source = layer.sourcePicture;
        const int w = (int)layer.width, h = (int)layer.height;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                reference->y[(ZelIntPtr)y * reference->lumaPitch + x] = Wave(x, y, phase);
                const int sx = std::clamp(x + truthX, 0, w - 1), sy = std::clamp(y + truthY, 0, h - 1);
                source->y[(ZelIntPtr)y * source->lumaPitch + x] = Wave(sx, sy, phase);
            }
        ZelH264PicturePad(reference);
    }

    // The search shared by count threads; the records'
    // partition modes and vectors afterwards. With temporal, the bands also
    // find the temporal candidates (the zero-vector costs measured first),
    // whose costs and vectors follow.
    std::vector<ZelInt32> Search(ZelUint32 count, ZelThreadPool *pool, bool temporal = false)
    {
        ZelH264EncHmeBands bands{};
        bands.count = count;
        // The pool's threads as the encoder's crew, for this search alone.
        ZelH264EncCrew crew;
        ZelH264EncCrewStart(&crew, pool, count);
        bands.crew = &crew;
        std::vector<ZelH264MeContext> contexts(count);
        for (ZelUint32 t = 0; t < count; t++)
        {
            bands.contexts[t] = temporal ? &contexts[t] : nullptr;
        }
        const ZelH264Picture *reference = layer.dpb->refList0[0], *source = layer.sourcePicture;
        for (ZelUint32 mb = 0; mb < layer.mbCount && temporal; mb++)
            layer.analysis[mb].zeroCost =
                ZelSad16x16(source->y + layer.macroblocks[mb].sourceLumaOffset, source->lumaPitch,
                            reference->y + layer.macroblocks[mb].lumaOffset, reference->lumaPitch);
        const ZelUint32 qp[4] = {10, 10, 10, 10};
        EXPECT_EQ(ZelH264EncHmeSearchPicture(&layer, qp, 0, &bands), 0u);
        ZelH264EncCrewEnd(&crew);
        std::vector<ZelInt32> out;
        for (ZelUint32 mb = 0; mb < layer.mbCount; mb++)
        {
            out.push_back(layer.macroblocks[mb].partitionMode);
            for (const ZelH264Mv &v : layer.macroblocks[mb].mvL0)
            {
                out.push_back(v.x);
                out.push_back(v.y);
            }
            if (temporal)
            {
                const ZelH264EncMbInfo &info = layer.analysis[mb];
                out.push_back((ZelInt32)info.temporalCost);
                out.push_back(info.temporalVector ? info.temporalVector->x : -1);
                out.push_back(info.temporalVector ? info.temporalVector->y : -1);
            }
        }
        return out;
    }
};

}  // namespace zelh264test

#endif  // ZEL_H264_ENC_HME_PASSES_TEST_SUPPORT_H
