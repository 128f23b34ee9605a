// The codec plug-in interface: where every encoder and decoder plug-in meets
// the media engine.
//
// A plug-in gives the engine one operation table (ZelEncoderPlugInOps or
// ZelDecoderPlugInOps). Every instance it makes begins with a
// ZelCodecInstanceHead; the engine fills in the head's owner and owner table
// and reaches the instance only through the table, and the instance reaches
// the engine only through the facing calls below, which dispatch through the
// owner table. Codec code therefore never links the engine's client library:
// this header names the engine's types only by declaration, except the
// format description that the head holds by value.
//
// Threads: the engine calls a table from its capture, socket and timer
// threads; the facing calls may be made from any thread of the plug-in.
#ifndef ZEL_CODEC_PLUG_IN_H
#define ZEL_CODEC_PLUG_IN_H

#include "ZelAllocator.h"
#include "ZelMedia.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

typedef struct ZelSource ZelSource;
typedef struct ZelMediaSample ZelMediaSample;  // the head of a ZelVideoFrame and of a ZelMediaFrame
typedef struct ZelMediaPayload ZelMediaPayload;
typedef struct ZelRtpHeader ZelRtpHeader;
typedef struct ZelRtcpReportBlock ZelRtcpReportBlock;
typedef struct ZelVector_ZelMediaFormat ZelVector_ZelMediaFormat;

typedef struct ZelCodecInstanceHead ZelCodecInstanceHead;
typedef struct ZelCodecOwnerOps ZelCodecOwnerOps;
typedef struct ZelEncoderPlugInOps ZelEncoderPlugInOps;
typedef struct ZelDecoderPlugInOps ZelDecoderPlugInOps;
// The names the capturer and the media engine know the tables and the
// decoder's head by.
typedef ZelEncoderPlugInOps ZelEncoderPlugIn;
typedef ZelDecoderPlugInOps ZelDecoderPlugIn;
typedef ZelCodecInstanceHead ZelClientDecoder;

// What an encoder says about each payload it sends.
typedef struct ZelClientFramePacketInfo
{
    ZelUint32 timestampIncrement;  // added to the RTP timestamp first; 0 for further packets of a frame
    ZelUint8 marker;
    ZelUint8 protect;     // add the packet to the FEC group
    ZelUint8 closeGroup;  // complete the FEC group after it
    ZelTime captureTime;  // ZEL_TIME_INFINITE for retransmissions
    ZelUint8 cacheable;   // keep the payload for retransmission
    ZelUint8 intra;
    ZelUint8 streamStart;  // the first packet of an intra frame
    ZelUint32 shaperCategory;
    ZelUint8 shaperLevel;  // the shaper's drop level
} ZelClientFramePacketInfo;
typedef ZelClientFramePacketInfo ZelEncodedPacketParams;

typedef struct ZelCodecSize
{
    ZelUint32 width;
    ZelUint32 height;
} ZelCodecSize;

// Slot 0 of either table. sourceDescription is the source being sent or
// received, format the negotiated payload format, owner the engine's sender
// or receiver (stored in the head), plugInData the value the plug-in was
// registered with.
typedef ZelCodecInstanceHead *(*ZelCodecCreateFunction)(const ZelSource *sourceDescription, const ZelMedia *format,
                                                        void *owner, ZelUint32 plugInData, ZelAllocator *allocator);

struct ZelEncoderPlugInOps
{
    ZelCodecCreateFunction create;                             // 0
    void (*destroy)(ZelCodecInstanceHead *encoder);              // 1: the last reference went
    ZelBool (*sendFrame)(ZelCodecInstanceHead *encoder, const ZelMediaSample *frame);  // 2: false when refused
    ZelBool (*getInputFormats)(ZelCodecInstanceHead *encoder, ZelVector_ZelMediaFormat *formats);  // 3
    ZelBool (*getConvertibleInputFormats)(ZelCodecInstanceHead *encoder, ZelVector_ZelMediaFormat *formats);  // 4
    void (*setShowResolution)(ZelCodecInstanceHead *encoder, ZelUint32 width, ZelUint32 height);  // 5
    void (*setShowFrameRate)(ZelCodecInstanceHead *encoder, ZelUint32 frameRate);                 // 6
    ZelBool (*setTargetBitRate)(ZelCodecInstanceHead *encoder, ZelUint32 bitsPerSecond);          // 7
    ZelUint32 (*getFrameRate)(ZelCodecInstanceHead *encoder);                                     // 8
    ZelUint32 (*getNominalBitRate)(ZelCodecInstanceHead *encoder);                                // 9: bps
    ZelUint32 (*getMaxBitRate)(ZelCodecInstanceHead *encoder);                                    // 10: bps
    void (*getBitRateRange)(ZelCodecInstanceHead *encoder, ZelUint32 *minimum, ZelUint32 *maximum);  // 11: bps
    ZelUint32 (*getRetransmitCacheSize)(ZelCodecInstanceHead *encoder);  // 12: packets
    ZelBool (*isIntraNotPending)(ZelCodecInstanceHead *encoder);  // 13: a NACK is worth answering
    void (*processFir)(ZelCodecInstanceHead *encoder);            // 14: send an intra frame
    void (*processReceiverReport)(ZelCodecInstanceHead *encoder, ZelUint32 reporterSsrc,
                                  const ZelRtcpReportBlock *block);  // 15
    void (*reset)(ZelCodecInstanceHead *encoder);                   // 16: sending starts or stops
    void (*stop)(ZelCodecInstanceHead *encoder);                    // 17: optional; before destroy
    void (*setPaused)(ZelCodecInstanceHead *encoder, ZelUint32 value);  // 18: the shaper threshold's crossing value
    ZelUint32 (*getMaxSpatialLayers)(ZelCodecInstanceHead *encoder);  // 19: not called
    void (*reserved20)(ZelCodecInstanceHead *encoder);                // 20: not called
    void (*suspend)(ZelCodecInstanceHead *encoder);                   // 21: the bit rate became 0
    void (*resume)(ZelCodecInstanceHead *encoder);                    // 22: and non-zero again
    ZelBool (*isScalable)(const ZelMedia *format);  // 23: on the table: the format takes retransmission
    // 24: the show limits of the source's current show request, in this order.
    void (*setServerParams)(ZelCodecInstanceHead *encoder, ZelCodecSize minimumSize, ZelCodecSize size,
                            ZelUint32 minimumFrameRate, ZelUint32 frameRate, ZelUint32 minimumPixelRate,
                            ZelUint32 pixelRate, ZelUint32 minimumBandwidth, ZelUint32 bandwidth);
    ZelUint32 (*getQualityLevel)(ZelCodecInstanceHead *encoder);  // 25: 1 to 4
};

struct ZelDecoderPlugInOps
{
    ZelCodecCreateFunction create;                 // 0: on the first packet of the payload type
    void (*destroy)(ZelCodecInstanceHead *decoder);  // 1: the last reference went
    // 2: every packet; the payload is valid only during the call.
    ZelBool (*decode)(ZelCodecInstanceHead *decoder, const ZelRtpHeader *header, const ZelMediaPayload *payload);
    ZelBool (*control)(ZelCodecInstanceHead *decoder, ZelUint32 value);  // 3: optional, not called
    ZelUint32 (*getType)(void);                                         // 4: not called
    void (*notify)(void);                                               // 5: not called
    ZelUint32 (*getNackWindowCount)(ZelCodecInstanceHead *decoder);     // 6: optional, null means 0
};

#ifdef __cplusplus
static_assert(sizeof(ZelEncoderPlugInOps) == 26 * sizeof(void (*)(void)), "the encoder table has 26 slots");
static_assert(sizeof(ZelDecoderPlugInOps) == 7 * sizeof(void (*)(void)), "the decoder table has 7 slots");
#endif

// A wrapping encoder (one that feeds another encoder's output into its own)
// sets these on the encoder it wraps.
typedef ZelUint32 (*ZelCodecSendHook)(ZelCodecInstanceHead *encoder, const ZelMediaPayload *payload,
                                      const ZelClientFramePacketInfo *info, void *plugInData);
typedef ZelUint32 (*ZelCodecRateHook)(ZelCodecInstanceHead *encoder);

// The engine's side, installed in every head it creates. Encoder entries act
// on a sender, decoder entries on a receiver.
struct ZelCodecOwnerOps
{
    ZelUint32 (*sendEncodedFrame)(ZelCodecInstanceHead *encoder, const ZelMediaPayload *payload,
                                  const ZelClientFramePacketInfo *info, void *plugInData, ZelBool recompute);
    ZelUint32 (*getSendBitRate)(ZelCodecInstanceHead *encoder);
    ZelBool (*setPacketCacheSize)(ZelCodecInstanceHead *encoder, ZelUint32 size);
    ZelBool (*getEncoderPlugIn)(ZelCodecInstanceHead *encoder, ZelUint32 payloadType, ZelMedia *format,
                                ZelUint32 *plugInData, const ZelEncoderPlugInOps **ops);

    void (*deliverFrame)(ZelCodecInstanceHead *decoder, const ZelMediaSample *frame);
    void (*frameSkipped)(ZelCodecInstanceHead *decoder, ZelBool interpolated);
    void (*addBytes)(ZelCodecInstanceHead *decoder, ZelUint32 decoderClass, ZelUint32 bytes);
    void *(*getThreadPool)(ZelCodecInstanceHead *decoder);
    void (*requestIntra)(ZelCodecInstanceHead *decoder);
    void (*clearIntraRequest)(ZelCodecInstanceHead *decoder);
    ZelBool (*packetNeeded)(ZelCodecInstanceHead *decoder, ZelUint16 sequence);
    ZelBool (*packetNotNeeded)(ZelCodecInstanceHead *decoder, ZelUint16 sequence);
    ZelBool (*isPacketRequested)(ZelCodecInstanceHead *decoder, ZelUint16 sequence);
    ZelTime (*getPresentationTime)(ZelCodecInstanceHead *decoder, ZelUint32 rtpTimestamp);
    ZelTime (*getElapsedTime)(ZelCodecInstanceHead *decoder, ZelUint32 rtpTimestamp);
    void (*addLostPackets)(ZelCodecInstanceHead *decoder, ZelUint32 count);
    void (*addConcealedFrames)(ZelCodecInstanceHead *decoder, ZelUint32 count);
    ZelBool (*getDecoderPlugIn)(ZelCodecInstanceHead *decoder, ZelUint32 payloadType, ZelMedia *format,
                                ZelUint32 *plugInData, const ZelDecoderPlugInOps **ops);

    // Optional: an owner that counts the instances naming it, so that it may
    // go before them. retainOwner runs as an instance takes the owner
    // (ZelCodecInstanceSetOwner), releaseOwner once that instance is gone.
    void (*retainOwner)(void *owner);
    void (*releaseOwner)(void *owner);
};

struct ZelCodecInstanceHead
{
    ZelMedia format;  // a copy of the negotiated format
    ZelMutex lock;    // the reference count
    ZelInt32 refCount;  // 1 at creation; slot 1 runs when it reaches 0
    const void *ops;    // the plug-in's ZelEncoderPlugInOps or ZelDecoderPlugInOps
    void *owner;        // the engine's sender or receiver
    const ZelCodecOwnerOps *ownerOps;  // installed by the engine
    // Encoders only.
    ZelCodecSendHook sendHook;
    ZelCodecRateHook rateHook;
    void *hookData;
    ZelUint8 enabled;
};

// Builds the head: a copy of format, the lock, one reference, the table and
// the owner; hooks clear, enabled set, no owner table until the engine adds
// it. Null, with nothing left, when the copy or the lock fails.
inline ZelCodecInstanceHead *ZelCodecInstanceHeadConstruct(ZelCodecInstanceHead *head, const void *ops,
                                                           const ZelMedia *format, void *owner)
{
    if (ZelMediaConstructCopy(&head->format, format) == nullptr)
        return nullptr;
    if (ZelMutexConstruct(&head->lock) == nullptr)
    {
        ZelMediaDestruct(&head->format);
        return nullptr;
    }
    head->refCount = 1;
    head->ops = ops;
    head->owner = owner;
    head->ownerOps = nullptr;
    head->sendHook = nullptr;
    head->rateHook = nullptr;
    head->hookData = nullptr;
    head->enabled = 1;
    return head;
}

inline void ZelCodecInstanceHeadDestruct(ZelCodecInstanceHead *head)
{
    ZelMutexDestruct(&head->lock);
    ZelMediaDestruct(&head->format);
}

// The media engine's names for the head's construction on either side.
inline ZelCodecInstanceHead *ZelEncoderPlugInConstruct(ZelCodecInstanceHead *plugIn, const ZelEncoderPlugInOps *ops,
                                                       const ZelMedia *format, void *owner)
{
    return ZelCodecInstanceHeadConstruct(plugIn, ops, format, owner);
}
inline void ZelEncoderPlugInDestruct(ZelCodecInstanceHead *plugIn)
{
    ZelCodecInstanceHeadDestruct(plugIn);
}
inline ZelClientDecoder *ZelClientDecoderConstruct(ZelClientDecoder *decoder, const ZelDecoderPlugInOps *ops,
                                                   const ZelMedia *format, void *receiver)
{
    return ZelCodecInstanceHeadConstruct(decoder, ops, format, receiver);
}

inline const ZelEncoderPlugInOps *ZelCodecInstanceEncoderOps(const ZelCodecInstanceHead *head)
{
    return (const ZelEncoderPlugInOps *)head->ops;
}

inline const ZelDecoderPlugInOps *ZelCodecInstanceDecoderOps(const ZelCodecInstanceHead *head)
{
    return (const ZelDecoderPlugInOps *)head->ops;
}

inline void ZelCodecInstanceAddReference(ZelCodecInstanceHead *head)
{
    ZelMutexLock(&head->lock);
    head->refCount++;
    ZelMutexUnlock(&head->lock);
}

// Installs the owner and its table, once, as the engine takes the instance
// on; an owner that counts its instances counts this one.
inline void ZelCodecInstanceSetOwner(ZelCodecInstanceHead *head, void *owner, const ZelCodecOwnerOps *ownerOps)
{
    if (ownerOps != nullptr && ownerOps->retainOwner != nullptr)
        ownerOps->retainOwner(owner);
    head->owner = owner;
    head->ownerOps = ownerOps;
}

// Runs the table's destroy slot (slot 1 of either table) when the count
// reaches 0, outside the lock, then lets a counting owner go: the instance's
// threads may reach the owner until the destroy slot has stopped them.
inline void ZelCodecInstanceRemoveReference(ZelCodecInstanceHead *head)
{
    ZelMutexLock(&head->lock);
    ZelInt32 count = --head->refCount;
    ZelMutexUnlock(&head->lock);
    if (count != 0)
        return;
    void *owner = head->owner;
    const ZelCodecOwnerOps *ownerOps = head->ownerOps;
    ((const ZelDecoderPlugInOps *)head->ops)->destroy(head);
    if (ownerOps != nullptr && ownerOps->releaseOwner != nullptr)
        ownerOps->releaseOwner(owner);
}

// Encoder-facing calls ------------------------------------------------------------

// Bytes sent: through the send hook when one is set, else the owner's sender.
inline ZelUint32 ZelClientEncoderSendEncodedFrame(ZelCodecInstanceHead *encoder, const ZelMediaPayload *payload,
                                                  const ZelClientFramePacketInfo *info, void *plugInData,
                                                  ZelBool recompute)
{
    if (encoder->sendHook != nullptr)
        return encoder->sendHook(encoder, payload, info, plugInData);
    if (encoder->ownerOps == nullptr)
        return 0;
    return encoder->ownerOps->sendEncodedFrame(encoder, payload, info, plugInData, recompute);
}

// Bits per second.
inline ZelUint32 ZelClientEncoderGetSendBitRate(ZelCodecInstanceHead *encoder)
{
    if (encoder->rateHook != nullptr)
        return encoder->rateHook(encoder);
    return encoder->ownerOps != nullptr ? encoder->ownerOps->getSendBitRate(encoder) : 0;
}

inline ZelBool ZelClientEncoderSetPacketCacheSize(ZelCodecInstanceHead *encoder, ZelUint32 size)
{
    return encoder->ownerOps != nullptr ? encoder->ownerOps->setPacketCacheSize(encoder, size) : ZEL_FALSE;
}

inline ZelUint32 ZelClientEncoderGetPayloadType(const ZelCodecInstanceHead *encoder)
{
    return encoder->format.payloadType;
}

// The encoder plug-in registered for payloadType among the sender's
// negotiated formats, with a copy of that format into a constructed media.
inline ZelBool ZelClientSenderGetEncoderPlugIn(ZelCodecInstanceHead *encoder, ZelUint32 payloadType, ZelMedia *format,
                                               ZelUint32 *plugInData, const ZelEncoderPlugInOps **ops)
{
    return encoder->ownerOps != nullptr
               ? encoder->ownerOps->getEncoderPlugIn(encoder, payloadType, format, plugInData, ops)
               : ZEL_FALSE;
}

inline ZelUint32 ZelEncoderPlugInSendEncodedFrame(ZelCodecInstanceHead *encoder, const ZelMediaPayload *payload,
                                                  const ZelEncodedPacketParams *params, void *sendContext,
                                                  ZelBool resolutionChanged)
{
    return ZelClientEncoderSendEncodedFrame(encoder, payload, params, sendContext, resolutionChanged);
}

inline ZelUint32 ZelEncoderPlugInGetSendRate(ZelCodecInstanceHead *encoder, void *sendContext)
{
    (void)sendContext;
    return ZelClientEncoderGetSendBitRate(encoder);
}

// Decoder-facing calls ------------------------------------------------------------
// Each acts on the receiver that owns the decoder; without an owner table
// they do nothing and answer false, 0 or the infinite time.

// The frame is valid only during the call.
inline void ZelClientDecoderDeliverFrame(ZelCodecInstanceHead *decoder, const ZelMediaSample *frame)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->deliverFrame(decoder, frame);
}

// A decoded picture that is not shown.
inline void ZelClientDecoderFrameSkipped(ZelCodecInstanceHead *decoder, ZelBool interpolated)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->frameSkipped(decoder, interpolated);
}

// Received bytes of decoder class (dependency layer) 0, 1 or 2; others are
// ignored.
inline void ZelClientDecoderAddBytes(ZelCodecInstanceHead *decoder, ZelUint32 decoderClass, ZelUint32 bytes)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->addBytes(decoder, decoderClass, bytes);
}

inline void *ZelClientDecoderGetThreadPool(ZelCodecInstanceHead *decoder)
{
    return decoder->ownerOps != nullptr ? decoder->ownerOps->getThreadPool(decoder) : nullptr;
}

inline void ZelClientDecoderRequestIntra(ZelCodecInstanceHead *decoder)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->requestIntra(decoder);
}

inline void ZelClientDecoderClearIntraRequest(ZelCodecInstanceHead *decoder)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->clearIntraRequest(decoder);
}

// True when a NACK was sent (first or repeated request).
inline ZelBool ZelClientDecoderPacketNeeded(ZelCodecInstanceHead *decoder, ZelUint16 sequence)
{
    return decoder->ownerOps != nullptr ? decoder->ownerOps->packetNeeded(decoder, sequence) : ZEL_FALSE;
}

// True when a pending NACK was cleared.
inline ZelBool ZelClientDecoderPacketNotNeeded(ZelCodecInstanceHead *decoder, ZelUint16 sequence)
{
    return decoder->ownerOps != nullptr ? decoder->ownerOps->packetNotNeeded(decoder, sequence) : ZEL_FALSE;
}

inline ZelBool ZelClientDecoderIsPacketRequested(ZelCodecInstanceHead *decoder, ZelUint16 sequence)
{
    return decoder->ownerOps != nullptr ? decoder->ownerOps->isPacketRequested(decoder, sequence) : ZEL_FALSE;
}

// The receiver's clock time of an RTP timestamp; ZEL_TIME_INFINITE without
// a sender report to tie the clocks.
inline ZelTime ZelClientDecoderGetPresentationTime(ZelCodecInstanceHead *decoder, ZelUint32 rtpTimestamp)
{
    return decoder->ownerOps != nullptr ? decoder->ownerOps->getPresentationTime(decoder, rtpTimestamp)
                                        : ZEL_TIME_INFINITE;
}

// Accumulated media time in ns of an RTP timestamp, at the decoder's own
// clock rate.
inline ZelTime ZelClientDecoderGetElapsedTime(ZelCodecInstanceHead *decoder, ZelUint32 rtpTimestamp)
{
    return decoder->ownerOps != nullptr ? decoder->ownerOps->getElapsedTime(decoder, rtpTimestamp) : 0;
}

inline void ZelClientDecoderAddLostPackets(ZelCodecInstanceHead *decoder, ZelUint32 count)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->addLostPackets(decoder, count);
}

inline void ZelClientDecoderAddConcealedFrames(ZelCodecInstanceHead *decoder, ZelUint32 count)
{
    if (decoder->ownerOps != nullptr)
        decoder->ownerOps->addConcealedFrames(decoder, count);
}

// The decoder plug-in registered for payloadType of the receiver's source
// type, with a copy of that format into a constructed media.
inline ZelBool ZelClientDecoderGetPlugIn(ZelCodecInstanceHead *decoder, ZelUint32 payloadType, ZelMedia *format,
                                         ZelUint32 *plugInData, const ZelDecoderPlugInOps **ops)
{
    return decoder->ownerOps != nullptr
               ? decoder->ownerOps->getDecoderPlugIn(decoder, payloadType, format, plugInData, ops)
               : ZEL_FALSE;
}

inline ZelBool ZelClientDecoderRequestPacket(ZelCodecInstanceHead *decoder, ZelUint16 sequence)
{
    return ZelClientDecoderPacketNeeded(decoder, sequence);
}

inline ZelBool ZelClientDecoderClearPacketRequest(ZelCodecInstanceHead *decoder, ZelUint16 sequence)
{
    return ZelClientDecoderPacketNotNeeded(decoder, sequence);
}

inline void ZelClientDecoderAddLayerBytes(ZelCodecInstanceHead *decoder, ZelUint32 layer, ZelUint32 bytes)
{
    ZelClientDecoderAddBytes(decoder, layer, bytes);
}

inline void ZelClientDecoderCountUndisplayedFrame(ZelCodecInstanceHead *decoder, ZelBool interpolated)
{
    ZelClientDecoderFrameSkipped(decoder, interpolated);
}

inline ZelTime ZelClientDecoderGetTimestampTime(ZelCodecInstanceHead *decoder, ZelUint32 rtpTimestamp)
{
    return ZelClientDecoderGetPresentationTime(decoder, rtpTimestamp);
}

#endif  // ZEL_CODEC_PLUG_IN_H
