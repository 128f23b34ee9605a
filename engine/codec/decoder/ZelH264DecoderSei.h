// The decoder's SEI handling: the scalability information, layers-not-
// present, scalable nesting and tl0 index messages the SVC encoder sends
// (kept, with the layer table rebuilt from them), and the codec-version
// user data message, which sets the decoder's codec version. Every other
// payload type fails the SEI NAL unit with 47.
#ifndef ZEL_H264_DECODER_SEI_H
#define ZEL_H264_DECODER_SEI_H

#include "ZelAllocator.h"
#include "ZelH264BitReader.h"
#include "ZelH264LayerTable.h"
#include "ZelH264Sei.h"
#include "ZelTypes.h"

typedef struct ZelH264DecSeiState
{
    ZelBool scalabilityInfoReceived;  // set by messages 24 and 28, never cleared
    ZelH264ScalabilityInfo scalabilityInfo;
    ZelH264LayersNotPresent layersNotPresent;
    ZelH264ScalableNesting scalableNesting;
    ZelH264Tl0Index tl0Index;
    ZelH264LayerTable layerTable;
} ZelH264DecSeiState;

void ZelH264DecSeiStateInit(ZelH264DecSeiState *state, ZelAllocator *allocator);
void ZelH264DecSeiStateDestruct(ZelH264DecSeiState *state);

// Every message of an SEI RBSP (the reader after the NAL header byte): 0;
// 47 at a payload type it does not handle (the messages before it stay
// applied); 49 for a message its parser does not consume exactly (that
// message's state cleared); 58 for a codec version above 3 (version kept).
ZelUint32 ZelDecodeSei(ZelH264DecSeiState *state, ZelH264BitReader *reader, ZelUint32 *codecVersion);

// A user data message of payloadSize bytes at the reader: 0 with *version
// read from a codec-version message ("SarvoCodecVerNum", then the number
// and a colon), 47 for any other message.
ZelUint32 ZelH264DecoderGetSarvoCodecVersionNumberFromSei(ZelAllocator *allocator, ZelUint32 payloadSize,
                                                          ZelH264BitReader *reader, ZelUint32 *version);

#endif  // ZEL_H264_DECODER_SEI_H
