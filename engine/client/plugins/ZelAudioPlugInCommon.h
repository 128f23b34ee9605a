// What the audio codec plug-ins (PCMU, Speex, RED) share: their log
// categories, the encoder slots they all answer with fixed values, the
// sending of one encoded payload, the building and delivery of a decoded
// frame, and the sequence restart check of their decoders.
//
// No state of its own besides the log categories; each plug-in instance is
// used by one thread at a time.
#ifndef ZEL_AUDIO_PLUG_IN_COMMON_H
#define ZEL_AUDIO_PLUG_IN_COMMON_H

#include <string.h>

#include <new>

#include "ZelAudioSamples.h"
#include "ZelCodecPlugIn.h"
#include "ZelDataBuffer.h"
#include "ZelMediaFrame.h"
#include "ZelMediaPayload.h"
#include "ZelSource.h"
#include "ZelString.h"
#include "ZelTime.h"
#include "ZelTypes.h"

extern ZelInt32 g_zelSpeexPlugInLogCategory;         // "ZelSpeexPlugIn"
extern ZelInt32 g_zelSpeexEncoderPlugInLogCategory;  // "ZelSpeexEncoderPlugIn"
extern ZelInt32 g_zelSpeexDecoderPlugInLogCategory;  // "ZelSpeexDecoderPlugIn"
extern ZelInt32 g_zelRedPlugInLogCategory;           // "ZelRedPlugIn"
extern ZelInt32 g_zelRedEncoderPlugInLogCategory;    // "ZelRedEncoderPlugIn"
extern ZelInt32 g_zelRedDecoderPlugInLogCategory;    // "ZelRedDecoderPlugIn"

// Module start and end with a reference count; the categories are
// registered while not registered yet. False when one cannot be.
ZelBool ZelSpeexPlugInInitialize(void);
void ZelSpeexPlugInUninitialize(void);
ZelBool ZelRedPlugInInitialize(void);
void ZelRedPlugInUninitialize(void);

// An encoder table with every slot but create, destroy and send frame
// filled with the fixed answers the audio encoders give: "*PCM" input, no
// video, no packet cache, no NACK, constant 1, stop absent.
void ZelAudioEncoderOpsFillFixed(ZelEncoderPlugInOps *ops);
// A decoder table's fixed slots: control and NACK window absent, type 1.
void ZelAudioDecoderOpsFillFixed(ZelDecoderPlugInOps *ops);

// Both tables of a plug-in: the fixed slots above plus the ones every audio
// plug-in has its own of. A plug-in with more of its own sets them after.
struct ZelAudioPlugInTables
{
    ZelEncoderPlugInOps encoder;
    ZelDecoderPlugInOps decoder;
    ZelAudioPlugInTables(decltype(ZelEncoderPlugInOps::create) encoderCreate,
                         decltype(ZelEncoderPlugInOps::destroy) encoderDestroy,
                         decltype(ZelEncoderPlugInOps::sendFrame) sendFrame,
                         decltype(ZelDecoderPlugInOps::create) decoderCreate,
                         decltype(ZelDecoderPlugInOps::destroy) decoderDestroy,
                         decltype(ZelDecoderPlugInOps::decode) decode)
    {
        ZelAudioEncoderOpsFillFixed(&encoder);
        encoder.create = encoderCreate;
        encoder.destroy = encoderDestroy;
        encoder.sendFrame = sendFrame;
        ZelAudioDecoderOpsFillFixed(&decoder);
        decoder.create = decoderCreate;
        decoder.destroy = decoderDestroy;
        decoder.decode = decode;
    }
};

// The start every plug-in instance's create shares: the instance's memory,
// value-initialised in place with its allocator set; then prepare(instance)
// builds what must exist before the head (false: it has undone its own
// work, and the memory is freed); then the head. When the head cannot be
// made, release(instance, ZEL_FALSE) takes back what prepare built and frees
// the instance. Null on failure.
template <typename Instance, typename Prepare, typename Release>
Instance *ZelAudioPlugInNew(ZelAllocator *allocator, const void *ops, const ZelMedia *format, void *owner,
                            Prepare prepare, Release release)
{
    void *memory = ZelAllocatorAllocate(allocator, sizeof(Instance));
    if (memory == nullptr)
        return nullptr;
    Instance *instance = new (memory) Instance();
    instance->allocator = allocator;
    if (!prepare(instance))
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(Instance));
        return nullptr;
    }
    if (ZelCodecInstanceHeadConstruct(&instance->head, ops, format, owner) == nullptr)
    {
        release(instance, ZEL_FALSE);
        return nullptr;
    }
    return instance;
}

// prepare and release for an instance with nothing to build before its head.
template <typename Instance>
bool ZelAudioPlugInPrepareNothing(Instance *)
{
    return true;
}
template <typename Instance>
void ZelAudioPlugInFree(Instance *instance, ZelBool)
{
    ZelAllocatorDeallocate(instance->allocator, instance, sizeof(Instance));
}

// The source's name into name (the empty text without a source).
static inline ZelBool ZelAudioPlugInNameSource(ZelString *name, const ZelSource *source, ZelAllocator *allocator)
{
    const char *text = source != nullptr ? ZelStringCStr(&source->name) : "";
    return ZelStringConstructCStr(name, text != nullptr ? text : "", allocator) != nullptr;
}

// The audio frame an encoder was handed, or null when it is not "*PCM".
// Inline, as the few reads below are all an encoder asks of every frame.
static inline const ZelAudioSamples *ZelAudioEncoderGetSamples(const ZelMediaSample *frame, ZelTime *presentationTime)
{
    if (frame == nullptr || frame->format.value != ZEL_MEDIA_FORMAT_PCM || frame->payload == nullptr)
        return nullptr;
    const ZelMediaFrame *mediaFrame = (const ZelMediaFrame *)frame;
    // Sender reports give this time as the wall clock of the RTP timestamp,
    // which a receiver lines up with the video's (RFC 3550 6.4.1): a frame
    // that came without its capture time was captured about now.
    const ZelTime given = mediaFrame->wallClockTime;
    *presentationTime = given > 0 && given != ZEL_TIME_MAX ? given : ZelTimeGetCurrentWallClockTime();
    // A "*PCM" frame carries its sample block itself as an external payload.
    return frame->external ? (const ZelAudioSamples *)frame->payload : ZelMediaFrameGetAudioSamples(mediaFrame);
}

// True when buffer is the only view of a block of at least bytes bytes from
// its data pointer, so that a coder may write there (copy on write).
static inline bool ZelAudioPlugInBufferWritable(const ZelDataBuffer *buffer, ZelUint32 bytes)
{
    const ZelDataBufferImpl *block = buffer->block;
    if (block == nullptr || __atomic_load_n(&block->refCount, __ATOMIC_ACQUIRE) != 1)
        return false;
    const ZelUint8 *start = (const ZelUint8 *)(block + 1);
    return block->capacity - (ZelUint32)(buffer->data - start) >= bytes;
}

// Sends length bytes of buffer as one "#PKT" payload with the description
// every audio encoder gives (shaper category 1, level 0, not cacheable).
// False when the payload cannot be built; the send's own answer is not used.
ZelBool ZelAudioEncoderSendPayload(ZelCodecInstanceHead *encoder, const ZelDataBuffer *buffer,
                                   ZelUint32 timestampIncrement, ZelBool marker, ZelTime captureTime,
                                   void *plugInData, ZelAllocator *allocator);

// The same through a payload the caller keeps between frames (its buckets
// are made once, and its one "#PKT" node is kept between frames). The
// payload is left holding no reference on buffer: empty, or that one node
// with an empty reference, which the next call fills again.
// Inline: it is most of what an encoder does besides its coding.
static inline ZelBool ZelAudioEncoderSendPayloadIn(ZelCodecInstanceHead *encoder, ZelMediaPayload *payload,
                                                   const ZelDataBuffer *buffer, ZelUint32 timestampIncrement,
                                                   ZelBool marker, ZelTime captureTime, void *plugInData)
{
    // Between frames the payload keeps its one "#PKT" node with an empty
    // view (see below), so a frame only points that entry at its bytes
    // instead of inserting a node and clearing it again. The entry takes no
    // count of its own on the block: the caller holds it throughout the send,
    // and a sender that keeps the payload copies it, taking its own.
    ZelMediaPayloadDescription *entry =
        ZelMediaPayloadGetCount(payload) == 1 ? ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT) : nullptr;
    if (entry == nullptr || entry->data.block != nullptr)
    {
        ZelMediaPayloadClear(payload);
        ZelMediaPayloadDescription empty;
        memset(&empty, 0, sizeof(empty));
        empty.type = ZEL_MEDIA_PAYLOAD_PKT;
        entry = ZelMediaPayloadInsert(payload, ZEL_MEDIA_PAYLOAD_PKT, &empty)
                    ? ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT)
                    : nullptr;
    }
    const ZelBool inserted = entry != nullptr ? ZEL_TRUE : ZEL_FALSE;
    if (inserted)
    {
        // Field by field: the caller has just written the length, and a
        // wider load across it would wait for that store.
        entry->data.block = buffer->block;
        entry->data.data = buffer->data;
        entry->data.length = buffer->length;
        entry->data.bitPos = 0;
        ZelClientFramePacketInfo info = {};
        info.timestampIncrement = timestampIncrement;
        info.marker = marker ? 1 : 0;
        info.captureTime = captureTime;
        info.shaperCategory = 1;
        info.shaperLevel = 0;
        ZelClientEncoderSendEncodedFrame(encoder, payload, &info, plugInData, ZEL_FALSE);
    }
    // The entry lets go of the buffer now, so that the encoder finds its
    // block unshared at the next frame; the node stays for that frame when
    // it is the only one (a send that added pieces of its own has them
    // cleared). A borrowed view is only forgotten: it holds no count.
    entry = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    if (entry != nullptr)
    {
        if (entry->data.block == buffer->block)
            memset(&entry->data, 0, sizeof(entry->data));
        else
            ZelDataBufferDestruct(&entry->data);
    }
    if (entry == nullptr || ZelMediaPayloadGetCount(payload) != 1)
        ZelMediaPayloadClear(payload);
    return inserted;
}

// A decoder's own delivery record: the sample block and the "*PCM" frame
// over it, named once with the format's encoding name, that each decoded
// packet is handed to the receiver in. The frame lives only for the
// delivery (a receiver that keeps it makes its own copy), so one record
// serves every packet.
typedef struct ZelAudioDelivery
{
    ZelAudioSamples samples;
    ZelMediaFrame frame;
} ZelAudioDelivery;

// False, with nothing left, when the name cannot be copied.
ZelBool ZelAudioDeliveryConstruct(ZelAudioDelivery *delivery, const ZelString *name, ZelAllocator *allocator);
void ZelAudioDeliveryDestruct(ZelAudioDelivery *delivery);

// Delivers numSamples samples of the bytes (16-bit, at that rate and channel
// count) with the receiver's times of rtpTimestamp. The frame's block views
// the bytes without a count of its own: the caller holds them throughout the
// call, and a receiver that keeps the frame copies it, taking its own.
// False when bytes holds fewer samples.
static inline ZelBool ZelAudioDeliveryDeliver(ZelCodecInstanceHead *decoder, ZelAudioDelivery *delivery,
                                              const ZelDataBuffer *bytes, ZelUint32 numSamples,
                                              ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 rtpTimestamp)
{
    if (numSamples == 0 || bytes->length / 2 < numSamples)
        return ZEL_FALSE;
    ZelTime elapsed = ZelClientDecoderGetElapsedTime(decoder, rtpTimestamp);
    ZelTime presentation = ZelClientDecoderGetPresentationTime(decoder, rtpTimestamp);
    ZelAudioSamples *samples = &delivery->samples;
    samples->bitsPerSample = 16;
    samples->numSamples = numSamples;
    samples->sampleRate = sampleRate;
    samples->channels = channels;
    samples->data.block = bytes->block;
    samples->data.data = bytes->data;
    samples->data.length = bytes->length;
    samples->data.bitPos = 0;
    // Everything a receiver may have written into the last packet's frame
    // (its level) starts again as the frame's constructor leaves it.
    ZelMediaFrame *frame = &delivery->frame;
    frame->sample.payload = samples;
    frame->mediaTime = elapsed;
    frame->wallClockTime = presentation;
    frame->reserved = 0;
    frame->levelValid = 0;
    frame->level = 0;
    frame->speech = 0;
    ZelClientDecoderDeliverFrame(decoder, &frame->sample);
    samples->numSamples = 0;
    samples->data.block = nullptr;
    samples->data.data = nullptr;
    samples->data.length = 0;
    return ZEL_TRUE;
}

// The packet bytes of a received payload ("#PKT"), or null.
static inline const ZelDataBuffer *ZelAudioDecoderGetPacket(const ZelMediaPayload *payload)
{
    const ZelMediaPayloadDescription *description = ZelMediaPayloadGet(payload, ZEL_MEDIA_PAYLOAD_PKT);
    return description != nullptr ? &description->data : nullptr;
}

// RFC 3550 appendix A.1's restart rule for a decoder that drops packets far
// behind its sequence: one stray old packet is dropped, but a second one in
// order right after it means the sender restarted its numbering, and the
// decoder takes the new sequence. Without it a restart 0x8000 or more behind
// would be dropped until the numbers came round (about 11 minutes at 20 ms).
typedef struct ZelAudioSequenceRestart
{
    ZelUint8 pending;       // the last packet was a stray one
    ZelUint16 nextSequence;  // the sequence number that would confirm it
} ZelAudioSequenceRestart;

// A packet far behind: true when it confirms a restart (the caller then
// starts again from it), false when it is to be dropped.
ZelBool ZelAudioSequenceRestartCheck(ZelAudioSequenceRestart *restart, ZelUint16 sequence);
// A packet taken in order: forget any stray one.
static inline void ZelAudioSequenceRestartClear(ZelAudioSequenceRestart *restart)
{
    restart->pending = 0;
}

#endif  // ZEL_AUDIO_PLUG_IN_COMMON_H
