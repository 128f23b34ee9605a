// The slice fuzz targets' body: one decoder's reading of arbitrary slice NAL
// units after a fixed SPS (High profile, 176x144, four references) and a PPS
// of the target's entropy mode (8x8 transforms, weighted prediction): the
// AVC slice header, then the slice data of every macroblock. The first byte
// is the NAL header (type 5 when its low bits say 5, else 1), the rest the
// RBSP. Each input is read twice over the same picture, so the second pass
// meets macroblocks already decoded.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "ZelH264DecoderCabac.h"
#include "ZelH264DecoderCavlc.h"
#include "ZelH264DecoderSyntax.h"
#include "ZelH264Error.h"

namespace slicefuzz {

const uint8_t kSps[] = {0x64, 0x00, 0x0b, 0xac, 0xb2, 0x85, 0x89, 0xd8, 0x08, 0x80, 0x00,
                        0x00, 0x00, 0x80, 0x00, 0x00, 0x19, 0x07, 0x8a, 0x15, 0x2c};
const uint8_t kPpsCavlc[] = {0xc9, 0x30, 0xf2, 0xc8, 0xb0};
const uint8_t kPpsCabac[] = {0xe9, 0x30, 0xf2, 0xc8, 0xb0};

inline ZelUint32 CountMb(void *opaque, ZelUint32, const ZelH264MbSyntax *mb)
{
    // Touch what the reader filled so that uninitialised reads show.
    *static_cast<ZelUint32 *>(opaque) += mb->kind + mb->cbp + (ZelUint32)mb->lumaDc[0];
    return ZEL_H264_OK;
}

inline ZelH264DecParamSets *MakeSets(const uint8_t *ppsBytes, size_t ppsSize)
{
    ZelH264DecParamSets *s = new ZelH264DecParamSets;
    ZelH264DecParamSetsInit(s);
    std::vector<uint8_t> sps(kSps, kSps + sizeof kSps), pps(ppsBytes, ppsBytes + ppsSize);
    ZelH264BitReader reader;
    ZelH264BitReaderConstruct(&reader, sps.data(), (ZelUint32)sps.size());
    if (ZelGetSpsRbspToTheList(&reader, s, nullptr, ZEL_FALSE) <= 0)
        __builtin_trap();
    ZelH264BitReaderConstruct(&reader, pps.data(), (ZelUint32)pps.size());
    if (ZelGetPpsRbsp(&reader, s, nullptr) == 0)
        __builtin_trap();
    return s;
}

inline int OneInput(ZelH264DecParamSets *sets, const uint8_t *data, size_t size)
{
    if (size < 1 || size > 100000)
        return 0;
    std::vector<uint8_t> rbsp(data + 1, data + size);
    ZelUint8 nalType = (data[0] & 0x1F) == 5 ? 5 : 1;
    ZelUint8 nri = (ZelUint8)((data[0] >> 5) & 3);
    ZelH264DecLayerSyntax layer;
    ZelH264DecLayerSyntaxInit(&layer);
    auto header = std::make_unique<ZelH264SliceHeader>();
    std::vector<ZelH264MbParseState> states(99);
    ZelH264ResetMbStates(states.data(), (ZelUint32)states.size());
    ZelUint32 sum = 0;
    for (int pass = 0; pass < 2; pass++)
    {
        ZelH264BitReader reader;
        ZelH264BitReaderConstruct(&reader, rbsp.data(), (ZelUint32)rbsp.size());
        ZelUint32 bits = 0;
        ZelUint32 r = ZelGetSliceHeaderAvc(&reader, sets, &layer, header.get(), nalType, nri, &bits);
        if (r != ZEL_H264_OK && r != ZEL_H264_ERR_SPS_CHANGED)
            return 0;
        ZelH264SliceParse slice = {};
        slice.sps = layer.sps;
        slice.pps = layer.pps;
        slice.header = header.get();
        slice.widthInMbs = layer.widthInMbs;
        slice.picSizeInMbs = (ZelUint32)layer.widthInMbs * layer.heightInMbs;
        if (slice.picSizeInMbs != states.size())
            __builtin_trap();
        slice.mbs = states.data();
        slice.sliceNumber = pass;
        slice.onMb = CountMb;
        slice.opaque = &sum;
        if (layer.pps->entropy_coding_mode_flag)
            ZelH264ParseSliceDataCabac(&reader, &slice);
        else
            ZelH264ParseSliceDataCavlc(&reader, &slice);
        if (slice.mbsDecoded > slice.picSizeInMbs)
            __builtin_trap();
    }
    return sum == 0xFFFFFFFFu;
}

}  // namespace slicefuzz
