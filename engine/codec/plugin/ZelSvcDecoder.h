// ZelSvcDecoder: the receive side of one remote H.264 / H.264 SVC video
// source. It copies each received RTP packet to its worker thread, validates
// and classifies the payload (RFC 6184 single NAL unit, STAP-A and FU-A, with
// the RFC 6190 PACSI), caches it by sequence number, decodes what the SVC
// decoding order allows, keeps the layer bookkeeping and hands complete
// pictures to the receiver as video frames.
//
// Threads: ZelSvcDecoderProcessPacket runs on the engine's receive threads
// and only counts under the lock. Received packets, wakeups and decode
// tasks (one per dispatched packet) run on the media engine's shared
// decoder pool, or on the instance's one-thread pool "H264 Decoder (source
// %u)" when the engine has none (decodes then run inline on that thread).
// Every one of them holds `lock`, which is released only around the call
// into the H.264 decoder; several tasks of one layer of one frame may be in
// that call at once. The packet tracker of the plug-in is called under the
// same lock.
#ifndef ZEL_SVC_DECODER_H
#define ZEL_SVC_DECODER_H

#include "ZelAllocator.h"
#include "ZelClockRateTracker.h"
#include "ZelCodecPlugIn.h"
#include "ZelDataBuffer.h"
#include "ZelH264Decoder.h"
#include "ZelMutex.h"
#include "ZelSemaphore.h"
#include "ZelThreadPool.h"
#include "ZelTypes.h"

#define ZEL_SVC_DECODER_CACHE_SIZE 1024u
#define ZEL_SVC_MAX_TL0_LAYERS 128u
#define ZEL_SVC_NO_DAMAGE 0xFFu
#define ZEL_SVC_FRAME_LAYER_ENTRIES 8u

typedef struct ZelSvcDecoder ZelSvcDecoder;

typedef struct ZelSvcDecoderCacheEntry
{
    ZelDataBuffer data;  // a shared reference to the received bytes; empty once released
    ZelInt64 receiveTime;
    ZelInt32 kind;  // 1 single slice, 2 other single unit, 24 STAP-A, 28 FU-A
    ZelUint32 timestamp;
    ZelUint16 seq;
    ZelBool valid;
    ZelBool dispatched;
    ZelBool intra;
    ZelUint16 idrPicId;
    ZelUint8 tl0PicIdx;
    ZelBool hasPacsi;
    ZelUint8 temporalId, dependencyId, qualityId;
    ZelBool hasLayerInfo;
    ZelBool startOfLayer, endOfLayer;
    ZelBool fuStart, fuEnd;
} ZelSvcDecoderCacheEntry;

typedef struct ZelSvcFrameLayer
{
    ZelInt32 width;
    ZelInt32 height;
    ZelBool sizeFromDecoder;
    ZelInt32 frameRate;
    ZelBool concealed;
    ZelUint8 qp;
} ZelSvcFrameLayer;

// Attached to a shown frame as its extra information; valid only while the
// frame is delivered.
typedef struct ZelSvcFrameLayerInfo
{
    ZelAllocator *allocator;
    ZelInt32 layersRendered;
    ZelInt32 temporalLevel;
    ZelBool imageConcealed;
    ZelUint32 layerCount;
    ZelSvcFrameLayer layers[ZEL_SVC_FRAME_LAYER_ENTRIES];
} ZelSvcFrameLayerInfo;

// Action kinds of the input recording.
enum
{
    ZEL_SVC_ACTION_PACKET = 0,
    ZEL_SVC_ACTION_GET_IMAGE = 1,
    ZEL_SVC_ACTION_RESET = 2,
    ZEL_SVC_ACTION_DISPLAY = 3,
    ZEL_SVC_ACTION_SET_LAYERS = 4,
};

// One recorded action: its kind and the fields that kind writes after it.
typedef struct ZelSvcDecoderAction
{
    ZelUint32 kind;  // ZEL_SVC_ACTION_*
    // Packet: the NAL unit, its base-layer and intra flags, dependency_id,
    // temporal level, sequence number and RTP timestamp.
    const ZelDataBuffer *nal;
    ZelUint8 baseLayer;
    ZelUint8 intra;
    ZelUint8 dependencyId;
    ZelUint8 temporalLevel;
    ZelUint16 sequenceNumber;
    ZelUint32 timestamp;
    ZelUint32 layer;  // get image: the S layer index; set layers: the layer count
    ZelUint32 mode;   // set layers
} ZelSvcDecoderAction;

typedef void (*ZelSvcDecoderRecordCallback)(ZelSvcDecoder *instance, const void *bytes, ZelUint32 length);
// The call into the decoder proper, with ZelH264DecoderDecode's arguments
// and result.
typedef ZelUint32 (*ZelSvcDecoderDecodeFunction)(ZelH264Decoder *decoder, const ZelUint8 *data, ZelUint32 size,
                                                 ZelBool t0, ZelUint32 timestamp, ZelUint32 *outLayers);

// What the payload classification keeps of a STAP-A's leading PACSI.
typedef struct ZelSvcDecoderPacsiInfo
{
    ZelBool hasPacsi;  // the Y bit: the fields below are set
    ZelBool startOfLayer;
    ZelBool endOfLayer;
    ZelUint16 idrPicId;
    ZelUint8 tl0PicIdx;
} ZelSvcDecoderPacsiInfo;

// Parses the PACSI NAL unit (header included); false when it does not parse.
typedef ZelBool (*ZelSvcDecoderPacsiParser)(ZelSvcDecoder *instance, const ZelDataBuffer *nal,
                                            ZelSvcDecoderPacsiInfo *info);

typedef struct ZelSvcTIdLayers
{
    ZelUint32 count;
    ZelUint8 dependencyId[ZEL_SVC_MAX_TL0_LAYERS];
    ZelUint8 qualityId[ZEL_SVC_MAX_TL0_LAYERS];
} ZelSvcTIdLayers;

typedef struct ZelSvcTl0LayerInfo
{
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelSvcTl0LayerInfo;

struct ZelSvcDecoder
{
    ZelCodecInstanceHead base;  // first: the engine reaches the instance through it
    ZelMutex lock;
    ZelBool avcMode;
    ZelInt32 maxSLyrs;
    ZelInt32 sourceType;
    ZelUint32 sourceId;
    ZelThreadPool threadPool;
    ZelInt32 pendingWork;
    ZelInt32 pendingIntra;
    ZelBool cacheValid;
    ZelUint16 highestSeq;
    ZelUint32 highestTs;
    ZelSvcDecoderCacheEntry *cache;
    ZelBool decodingStarted;
    ZelBool lateSeqValid;
    ZelBool idrStartValid;
    ZelUint16 lastDecodedSeq;
    ZelUint16 lateSeq;
    ZelUint16 idrStartSeq;
    ZelInt32 tLayerNeeded;
    ZelBool framePending;
    ZelBool destroying;
    ZelInt32 idleWaiters;  // threads waiting on `drained` for pendingWork and activeTasks to reach 0
    // Decode tasks dispatched and not finished, and the frame and layer they
    // decode; only packets of that layer of that frame join them.
    ZelInt32 activeTasks;
    ZelUint32 taskTs;
    ZelUint8 taskDependencyId;
    ZelUint8 taskQualityId;
    ZelBool taskIdrStart;
    // A task in flight that no other may run beside: one that carries a
    // parameter set or an intra slice, which the decoder refuses (or
    // misreads) while other slices decode.
    ZelBool taskExclusive;
    // A scan stopped at a packet because tasks were in flight; the last task
    // to finish scans again, as no packet may come to do it.
    ZelBool heldBack;
    ZelSemaphore drained;
    ZelUint32 frameTs;
    ZelInt32 frameLayers;
    ZelInt32 frameLayersRecorded;
    ZelBool frameIntra;
    ZelUint8 frameTemporalId;
    // The lowest temporal level whose top-layer picture was lost (not
    // decoded, or concealed) since the last complete intra picture, or
    // ZEL_SVC_NO_DAMAGE. Pictures of that level and above may predict from
    // it and are shown as concealed until a complete picture of a lower
    // level (or an intra picture) gives them clean references again.
    ZelUint8 damagedLevel;
    ZelUint32 tl0Ts;
    ZelInt32 tl0Layers;
    ZelUint16 idrPicId[ZEL_SVC_MAX_TL0_LAYERS];
    ZelUint8 tl0PicIdx[ZEL_SVC_MAX_TL0_LAYERS];
    ZelBool tl0Valid[ZEL_SVC_MAX_TL0_LAYERS];
    ZelInt8 activeLayers;
    ZelInt8 targetLayers;
    ZelSvcTIdLayers tIdLayers[8];
    ZelUint32 tIdCount;
    ZelSvcTl0LayerInfo tl0LayerInfo[ZEL_SVC_MAX_TL0_LAYERS];
    ZelUint32 tl0LayerCount;
    ZelH264Decoder decoder;
    ZelClockRateTracker clockRateTracker;
    ZelUint32 clockRateExcess;
    ZelUint32 clockRate;
    ZelSvcDecoderRecordCallback recordCallback;
    ZelSvcDecoderDecodeFunction decode;  // ZelH264DecoderDecode unless a benchmark replaces it
    ZelSvcDecoderPacsiParser parsePacsi;  // ZelSvcDecoderParsePacsi unless replaced
    ZelUint32 userData;
    // The receiver would rather hold the last clean picture than show a
    // concealed one (under lock).
    ZelBool hint;
    ZelAllocator *allocator;
};

// Null (logged) for a clock rate other than 90000 or when a part cannot be
// made; nothing is left allocated then. A media named "H264" (any case)
// decodes a single layer.
ZelSvcDecoder *ZelSvcDecoderConstruct(ZelSvcDecoder *instance, const ZelSource *source, const ZelMedia *media,
                                      void *receiver, const ZelDecoderPlugInOps *ops, ZelUint32 userData,
                                      ZelAllocator *allocator);
// Waits for the queued work, then frees everything.
void ZelSvcDecoderDestruct(ZelSvcDecoder *instance);
// Waits for the queued work, then returns the instance to the state
// construction gave it (the decoder proper is built again, the worker thread
// and the cache's storage are kept; a record callback, decode function or
// PACSI parser set since are dropped). No packet may be on its way in
// meanwhile. False, logged, when the decoder cannot be built again: then
// nothing is left, as after ZelSvcDecoderDestruct.
ZelBool ZelSvcDecoderReset(ZelSvcDecoder *instance);
// True when the packet was queued (or dropped by the drop-all switch);
// false, logged, when it has no payload or cannot be copied or queued.
ZelBool ZelSvcDecoderProcessPacket(ZelSvcDecoder *instance, const ZelRtpHeader *header,
                                   const ZelMediaPayload *payload);
// Blocks until every queued packet has been handled.
void ZelSvcDecoderWaitIdle(ZelSvcDecoder *instance);

ZelUint32 ZelSvcDecoderGetCodecVersion(ZelSvcDecoder *instance);
ZelBool ZelSvcDecoderSetCodecVersion(ZelSvcDecoder *instance, ZelUint32 version);
ZelUint32 ZelSvcDecoderGetInterpolationType(ZelSvcDecoder *instance);
ZelBool ZelSvcDecoderSetInterpolationType(ZelSvcDecoder *instance, ZelUint32 type);
// Recording of the decoder's input stays off until a callback is set.
void ZelSvcDecoderSetRecordCallback(ZelSvcDecoder *instance, ZelSvcDecoderRecordCallback callback);
// Writes one action to the record callback; nothing while none is set.
void ZelSvcDecoderRecordAction(ZelSvcDecoder *instance, const ZelSvcDecoderAction *action);
// Replaces the call into the decoder proper (null restores it), so that a
// benchmark can time the receive path alone; before the first packet only.
void ZelSvcDecoderSetDecodeFunction(ZelSvcDecoder *instance, ZelSvcDecoderDecodeFunction decode);
// The PACSI parser the payload classification uses by default: the fields
// are filled (and hasPacsi set) only when the Y bit is set.
ZelBool ZelSvcDecoderParsePacsi(ZelSvcDecoder *instance, const ZelDataBuffer *nal, ZelSvcDecoderPacsiInfo *info);
// Replaces the PACSI parser (null restores ZelSvcDecoderParsePacsi).
void ZelSvcDecoderSetPacsiParser(ZelSvcDecoder *instance, ZelSvcDecoderPacsiParser parser);
// Asks the receiver for an intra picture unless a received packet carrying
// one is still queued.
void ZelSvcDecoderRequestIntra(ZelSvcDecoder *instance);

#endif  // ZEL_SVC_DECODER_H
