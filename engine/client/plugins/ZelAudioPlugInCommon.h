// What the audio codec plug-ins (PCMU, Speex, RED) share: their log
// categories, the encoder slots they all answer with fixed values, the
// sending of one encoded payload, the building and delivery of a decoded
// frame, and the sequence restart check of their decoders.
//
// No state of its own besides the log categories; each plug-in instance is
// used by one thread at a time.
#ifndef ZEL_AUDIO_PLUG_IN_COMMON_H
#define ZEL_AUDIO_PLUG_IN_COMMON_H

#include <new>

#include "ZelAudioSamples.h"
#include "ZelCodecPlugIn.h"
#include "ZelDataBuffer.h"
#include "ZelSource.h"
#include "ZelString.h"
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
const ZelAudioSamples *ZelAudioEncoderGetSamples(const ZelMediaSample *frame, ZelTime *presentationTime);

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
ZelBool ZelAudioEncoderSendPayloadIn(ZelCodecInstanceHead *encoder, ZelMediaPayload *payload,
                                     const ZelDataBuffer *buffer, ZelUint32 timestampIncrement, ZelBool marker,
                                     ZelTime captureTime, void *plugInData);

// Builds an audio frame over samples (shared, not copied) with the
// receiver's times of rtpTimestamp, names it with the format's encoding
// name and delivers it. False when the frame cannot be built.
ZelBool ZelAudioDecoderDeliverSamples(ZelCodecInstanceHead *decoder, const ZelAudioSamples *samples,
                                      ZelUint32 rtpTimestamp, ZelAllocator *allocator);

// The packet bytes of a received payload ("#PKT"), or null.
const ZelDataBuffer *ZelAudioDecoderGetPacket(const ZelMediaPayload *payload);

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
