// The fields of one NAL unit header with its SVC extension (H.264 clauses
// 7.3.1 and G.7.3.1.1), one byte each. The encoder keeps one per coded layer
// and the RTP payload code copies it whole; the codec writes f as 0 and
// ignores it on reading. A plain value; no locking.
#ifndef ZEL_H264_SVC_NAL_HEADER_H
#define ZEL_H264_SVC_NAL_HEADER_H

#include "ZelTypes.h"

typedef struct ZelH264SvcNalHeader
{
    ZelUint8 f;            // forbidden_zero_bit, as an RTP packet carried it
    ZelUint8 nri;          // nal_ref_idc, 0 to 3
    ZelUint8 nalUnitType;  // 5 bits
    ZelUint8 idrFlag;
    ZelUint8 priorityId;  // below 64
    ZelUint8 noInterLayerPredFlag;
    ZelUint8 dependencyId;  // 0 to 7
    ZelUint8 qualityId;     // 0 to 15
    ZelUint8 temporalId;    // 0 to 7
    ZelUint8 useRefBasePicFlag;
    ZelUint8 discardableFlag;
    ZelUint8 outputFlag;
} ZelH264SvcNalHeader;

// Fills the extension's fields from its three bytes, big-endian in the low
// 24 bits of extension (svc_extension_flag first, reserved_three_2bits
// last; neither is stored).
static inline void ZelH264SvcNalHeaderSetExtension(ZelH264SvcNalHeader *header, ZelUint32 extension)
{
    header->idrFlag = (ZelUint8)((extension >> 22) & 1);
    header->priorityId = (ZelUint8)((extension >> 16) & 0x3F);
    header->noInterLayerPredFlag = (ZelUint8)((extension >> 15) & 1);
    header->dependencyId = (ZelUint8)((extension >> 12) & 7);
    header->qualityId = (ZelUint8)((extension >> 8) & 0xF);
    header->temporalId = (ZelUint8)((extension >> 5) & 7);
    header->useRefBasePicFlag = (ZelUint8)((extension >> 4) & 1);
    header->discardableFlag = (ZelUint8)((extension >> 3) & 1);
    header->outputFlag = (ZelUint8)((extension >> 2) & 1);
}

#endif  // ZEL_H264_SVC_NAL_HEADER_H
