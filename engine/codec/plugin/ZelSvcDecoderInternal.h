// The decode-order checks and the layer bookkeeping of ZelSvcDecoder, for
// its tests. Each runs under the instance's lock and works on one cache
// slot: pass (true) or fail (false).
#ifndef ZEL_SVC_DECODER_INTERNAL_H
#define ZEL_SVC_DECODER_INTERNAL_H

#include "ZelSvcDecoder.h"

ZelBool ZelSvcDecoderCheckTl0Index(ZelSvcDecoder *instance, ZelSvcDecoderCacheEntry *slot);
// A failing enhancement packet's bytes are released.
ZelBool ZelSvcDecoderCheckPacketAge(ZelSvcDecoder *instance, ZelSvcDecoderCacheEntry *slot);
ZelBool ZelSvcDecoderCheckTLayer(ZelSvcDecoder *instance, ZelSvcDecoderCacheEntry *slot);
ZelBool ZelSvcDecoderCheckDQLayer(ZelSvcDecoder *instance, ZelSvcDecoderCacheEntry *slot, ZelBool *late);
// Rebuilds the layer lists from the decoder's last scalability message.
ZelBool ZelSvcDecoderUpdateLayerInfo(ZelSvcDecoder *instance);
// The result handling after a failed decode of a NAL unit of slot.
ZelBool ZelSvcDecoderHandleDecodeFailure(ZelSvcDecoder *instance, const ZelDataBuffer *nal,
                                         const ZelSvcDecoderCacheEntry *slot, ZelUint32 code);

#endif  // ZEL_SVC_DECODER_INTERNAL_H
