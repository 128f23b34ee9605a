#include "ZelRedPlugIn.h"

#include <new>

#include "ZelLog.h"
#include "ZelMediaFrame.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"

namespace {

#define RED_DECODER_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelRedDecoderPlugInLogCategory, __VA_ARGS__)
#define RED_ENCODER_LOG(level, ...) ZEL_LOG_PRINTF(level, g_zelRedEncoderPlugInLogCategory, __VA_ARGS__)

ZelSource *CopySource(const ZelSource *source, ZelAllocator *allocator)
{
    if (source == nullptr)
        return nullptr;
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelSource));
    if (memory == nullptr)
        return nullptr;
    ZelSource *copy = (ZelSource *)memory;
    if (ZelSourceConstructCopy(copy, source) == nullptr)
    {
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelSource));
        return nullptr;
    }
    return copy;
}

void FreeSource(ZelSource *source, ZelAllocator *allocator)
{
    if (source == nullptr)
        return;
    ZelSourceDestruct(source);
    ZelAllocatorDeallocate(allocator, source, sizeof(ZelSource));
}

ZelUint32 BindingCount(const ZelMedia *format)
{
    return format->bindingsPresent ? ZelVector_ZelUint32Size(&format->bindings) : 0;
}

void ReleaseInner(ZelCodecInstanceHead **inner, ZelUint32 count, ZelAllocator *allocator, ZelUint32 slots)
{
    if (inner == nullptr)
        return;
    for (ZelUint32 i = 0; i < count; i++)
        ZelCodecInstanceRemoveReference(inner[i]);
    ZelAllocatorDeallocate(allocator, inner, slots * (ZelUint32)sizeof(ZelCodecInstanceHead *));
}

// Decoder ---------------------------------------------------------------------------

void DecoderRelease(ZelRedDecoderPlugIn *decoder, ZelBool headBuilt)
{
    ZelAllocator *allocator = decoder->allocator;
    ReleaseInner(decoder->inner, decoder->innerCount, allocator, BindingCount(&decoder->head.format));
    FreeSource(decoder->source, allocator);
    ZelRedRtpDestruct(&decoder->payload);
    ZelStringDestruct(&decoder->name);
    if (headBuilt)
        ZelCodecInstanceHeadDestruct(&decoder->head);
    ZelAllocatorDeallocate(allocator, decoder, sizeof(ZelRedDecoderPlugIn));
}

ZelCodecInstanceHead *ZelRedDecoderPlugInConstruct(const ZelSource *source, const ZelMedia *format, void *owner,
                                                   ZelUint32, ZelAllocator *allocator)
{
    ZelRedDecoderPlugIn *decoder = ZelAudioPlugInNew<ZelRedDecoderPlugIn>(
        allocator, ZelRedDecoderPlugInGetOps(), format, owner,
        [&](ZelRedDecoderPlugIn *d) {
            ZelRedRtpConstruct(&d->payload, allocator);
            if (ZelAudioPlugInNameSource(&d->name, source, allocator))
                return true;
            ZelRedRtpDestruct(&d->payload);
            return false;
        },
        DecoderRelease);
    if (decoder == nullptr)
        return nullptr;
    decoder->clockRate = format->clockRate;
    if (!format->bindingsPresent)
    {
        RED_DECODER_LOG(ZEL_LOG_LEVEL_ERROR, "No bindings for %s", ZelStringCStr(&decoder->name));
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    decoder->source = CopySource(source, allocator);
    if (source != nullptr && decoder->source == nullptr)
    {
        DecoderRelease(decoder, ZEL_TRUE);
        return nullptr;
    }
    return &decoder->head;
}

void DecoderDestroy(ZelCodecInstanceHead *head)
{
    DecoderRelease((ZelRedDecoderPlugIn *)head, ZEL_TRUE);
}

// Makes the inner decoder of one binding from the receiver's registry and
// appends it; the list has room for every binding.
ZelBool ZelRedDecoderAddDecoder(ZelRedDecoderPlugIn *decoder, ZelUint32 binding)
{
    ZelMedia format;
    ZelUint32 plugInData = 0;
    const ZelDecoderPlugInOps *ops = nullptr;
    ZelMediaConstruct(&format, binding, "", decoder->allocator);
    ZelCodecInstanceHead *inner = nullptr;
    if (!ZelClientDecoderGetPlugIn(&decoder->head, binding, &format, &plugInData, &ops) || ops == nullptr)
        RED_DECODER_LOG(ZEL_LOG_LEVEL_ERROR, "No decoder plug-in registered for binding %d", (int)binding);
    else if (format.clockRate != decoder->clockRate)
        RED_DECODER_LOG(ZEL_LOG_LEVEL_ERROR, "RED Sample Rate of %u does not match %u %s encoder",
                        decoder->clockRate, format.clockRate, ZelStringCStr(&format.name));
    else if ((inner = ops->create(decoder->source, &format, decoder->head.owner, plugInData, decoder->allocator)) ==
             nullptr)
        RED_DECODER_LOG(ZEL_LOG_LEVEL_ERROR, "Decoder construct failure for binding %d", (int)binding);
    ZelMediaDestruct(&format);
    if (inner == nullptr)
        return ZEL_FALSE;
    // The inner decoder delivers to the receiver itself.
    ZelCodecInstanceSetOwner(inner, decoder->head.owner, decoder->head.ownerOps);
    decoder->inner[decoder->innerCount++] = inner;
    return ZEL_TRUE;
}

// One inner decoder per binding, from the receiver's registry.
ZelBool DecoderBuildInner(ZelRedDecoderPlugIn *decoder)
{
    ZelUint32 count = BindingCount(&decoder->head.format);
    if (count == 0)
        return ZEL_TRUE;
    decoder->inner = (ZelCodecInstanceHead **)ZelAllocatorAllocate(
        decoder->allocator, count * (ZelUint32)sizeof(ZelCodecInstanceHead *));
    if (decoder->inner == nullptr)
        return ZEL_FALSE;
    for (ZelUint32 i = 0; i < count; i++)
        if (!ZelRedDecoderAddDecoder(decoder, *ZelVector_ZelUint32At(&decoder->head.format.bindings, i)))
            return ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool DecoderEnsureInner(ZelRedDecoderPlugIn *decoder)
{
    if (decoder->innerState == ZEL_RED_INNER_PENDING)
    {
        if (decoder->head.ownerOps == nullptr)
            return ZEL_FALSE;
        if (DecoderBuildInner(decoder))
            decoder->innerState = ZEL_RED_INNER_READY;
        else
        {
            ReleaseInner(decoder->inner, decoder->innerCount, decoder->allocator,
                         BindingCount(&decoder->head.format));
            decoder->inner = nullptr;
            decoder->innerCount = 0;
            decoder->innerState = ZEL_RED_INNER_FAILED;
        }
    }
    return decoder->innerState == ZEL_RED_INNER_READY;
}

ZelBool ZelRedDecoderPlugInDecode_(ZelRedDecoderPlugIn *decoder, const ZelRtpHeader *header, const ZelRedRtpBlock *block,
                    ZelUint16 sequence, ZelUint32 timestamp)
{
    ZelCodecInstanceHead *inner = nullptr;
    for (ZelUint32 i = 0; i < decoder->innerCount && inner == nullptr; i++)
        if (decoder->inner[i]->format.payloadType == block->payloadType)
            inner = decoder->inner[i];
    if (inner == nullptr)
        return ZEL_FALSE;
    ZelMediaPayload payload;
    if (ZelMediaPayloadConstruct(&payload, decoder->allocator) == nullptr)
    {
        RED_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Unable to construct media payload for received packet",
                        ZelStringCStr(&decoder->name));
        return ZEL_FALSE;
    }
    ZelMediaPayloadDescription description;
    ZelMediaPayloadDescriptionConstruct(&description, ZEL_MEDIA_PAYLOAD_PKT, &block->data);
    ZelBool inserted = ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &description);
    ZelMediaPayloadDescriptionDestruct(&description);
    if (!inserted)
    {
        RED_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Unable to insert media description for received packet",
                        ZelStringCStr(&decoder->name));
        ZelMediaPayloadDestruct(&payload);
        return ZEL_FALSE;
    }
    ZelRtpHeader copy;
    ZelBool decoded = ZEL_FALSE;
    if (ZelRtpHeaderConstructCopy(&copy, header) != nullptr)
    {
        copy.payloadType = block->payloadType;
        copy.sequenceNumber = sequence;
        copy.timestamp = timestamp;
        ZelCodecInstanceDecoderOps(inner)->decode(inner, &copy, &payload);
        ZelRtpHeaderDestruct(&copy);
        decoded = ZEL_TRUE;
    }
    ZelMediaPayloadDestruct(&payload);
    return decoded;
}

void ZelRedDecoderPlugInProcessFrames(ZelRedDecoderPlugIn *decoder, const ZelRtpHeader *header)
{
    ZelUint32 n = decoder->payload.count;
    for (ZelUint32 i = 0; i < n; i++)
    {
        const ZelRedRtpBlock *block = &decoder->payload.blocks[i];
        ZelUint32 timestamp = header->timestamp - block->timestampOffset;
        // Serial-number order (RFC 1982 on 32 bits), so the packets just after
        // the timestamp wraps are not taken for old ones.
        if ((ZelInt32)(timestamp - decoder->lastTimestamp) <= 0)
            continue;
        ZelUint16 sequence = (ZelUint16)(header->sequenceNumber - (n - 1 - i));
        if (block->timestampOffset != 0)
        {
            RED_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Redundant Frame found with timestamp:%u",
                            ZelStringCStr(&decoder->name), timestamp);
            ZelClientDecoderAddLostPackets(&decoder->head, 1);
        }
        if (!ZelRedDecoderPlugInDecode_(decoder, header, block, sequence, timestamp))
            RED_DECODER_LOG(ZEL_LOG_LEVEL_INFO, "%s Failed to decode a frame with timestamp:%u sequence: %u",
                            ZelStringCStr(&decoder->name), timestamp, (unsigned)sequence);
    }
}

ZelBool ZelRedDecoderPlugInReceiveFrame(ZelCodecInstanceHead *head, const ZelRtpHeader *header,
                                        const ZelMediaPayload *payload)
{
    ZelRedDecoderPlugIn *decoder = (ZelRedDecoderPlugIn *)head;
    if (!DecoderEnsureInner(decoder))
        return ZEL_FALSE;
    ZelUint16 sequence = header->sequenceNumber;
    if (!decoder->started)
    {
        // The first packet's primary block is decoded, its redundant ones
        // are not.
        decoder->started = 1;
        decoder->lastTimestamp = header->timestamp - 1;
    }
    else if ((ZelUint16)(sequence - decoder->lastSequenceNumber) >= 0x8000)
    {
        if (!ZelAudioSequenceRestartCheck(&decoder->restart, sequence))
        {
            RED_DECODER_LOG(ZEL_LOG_LEVEL_WARNING, "%s Dropping an out of order packet",
                            ZelStringCStr(&decoder->name));
            return ZEL_FALSE;
        }
        // The sender restarted: taken as a first packet.
        decoder->lastTimestamp = header->timestamp - 1;
    }
    else
        ZelAudioSequenceRestartClear(&decoder->restart);
    ZelBool answer = ZEL_FALSE;
    const ZelDataBuffer *packet = ZelAudioDecoderGetPacket(payload);
    if (packet != nullptr)
    {
        ZelRedRtpClearBlocks(&decoder->payload);
        if (ZelRedRtpDecodeFromBuf(&decoder->payload, packet))
        {
            ZelRedDecoderPlugInProcessFrames(decoder, header);
            answer = ZEL_TRUE;
        }
    }
    decoder->lastSequenceNumber = sequence;
    decoder->lastTimestamp = header->timestamp;
    return answer;
}

// Encoder ---------------------------------------------------------------------------

void EncoderClearHistory(ZelRedEncoderPlugIn *encoder)
{
    for (ZelUint32 i = 0; i < encoder->historyCount; i++)
        ZelAudioSamplesDestruct(&encoder->history[i]);
    encoder->historyCount = 0;
}

void EncoderRelease(ZelRedEncoderPlugIn *encoder, ZelBool headBuilt)
{
    ZelAllocator *allocator = encoder->allocator;
    ZelUint32 slots = BindingCount(&encoder->head.format);
    if (encoder->history != nullptr)
    {
        EncoderClearHistory(encoder);
        ZelAllocatorDeallocate(allocator, encoder->history, (slots + 1) * (ZelUint32)sizeof(ZelAudioSamples));
    }
    ReleaseInner(encoder->inner, encoder->innerCount, allocator, slots);
    FreeSource(encoder->source, allocator);
    ZelRedRtpDestruct(&encoder->current);
    ZelRedRtpDestruct(&encoder->previous);
    if (headBuilt)
        ZelCodecInstanceHeadDestruct(&encoder->head);
    ZelAllocatorDeallocate(allocator, encoder, sizeof(ZelRedEncoderPlugIn));
}

ZelCodecInstanceHead *EncoderCreate(const ZelSource *source, const ZelMedia *format, void *owner,
                                    ZelUint32 plugInData, ZelAllocator *allocator)
{
    ZelRedEncoderPlugIn *encoder = ZelAudioPlugInNew<ZelRedEncoderPlugIn>(
        allocator, ZelRedEncoderPlugInGetOps(), format, owner,
        [&](ZelRedEncoderPlugIn *e) {
            ZelRedRtpConstruct(&e->current, allocator);
            ZelRedRtpConstruct(&e->previous, allocator);
            return true;
        },
        EncoderRelease);
    if (encoder == nullptr)
        return nullptr;
    encoder->plugInData = (void *)(ZelUintPtr)plugInData;
    encoder->clockRate = format->clockRate;
    ZelUint32 slots = BindingCount(format);
    if (slots == 0)
    {
        EncoderRelease(encoder, ZEL_TRUE);
        return nullptr;
    }
    encoder->history =
        (ZelAudioSamples *)ZelAllocatorAllocate(allocator, (slots + 1) * (ZelUint32)sizeof(ZelAudioSamples));
    encoder->source = CopySource(source, allocator);
    if (encoder->history == nullptr || (source != nullptr && encoder->source == nullptr))
    {
        EncoderRelease(encoder, ZEL_TRUE);
        return nullptr;
    }
    return &encoder->head;
}

void EncoderDestroy(ZelCodecInstanceHead *head)
{
    EncoderRelease((ZelRedEncoderPlugIn *)head, ZEL_TRUE);
}

// The send hook of every inner encoder: its encoded frame becomes the next
// block of the packet being built.
ZelUint32 ZelRedEncoderCollectBlock(ZelCodecInstanceHead *inner, const ZelMediaPayload *payload,
                       const ZelClientFramePacketInfo *info, void *)
{
    ZelRedEncoderPlugIn *encoder = (ZelRedEncoderPlugIn *)inner->hookData;
    const ZelDataBuffer *data = ZelAudioDecoderGetPacket(payload);
    if (encoder == nullptr || data == nullptr)
        return 0;
    ZelUint32 blocks = encoder->current.count;
    ZelUint32 older = blocks + 1 < encoder->innerCount ? encoder->innerCount - blocks - 1 : 0;
    ZelRedRtpAddBlock(&encoder->current, (ZelUint8)inner->format.payloadType,
                      (ZelUint16)(older * info->timestampIncrement), data);
    return ZelDataBufferGetLength(data);
}

// Makes the inner encoder of one binding from the sender's registry and
// puts it in its slot of the list, its packets collected as RED blocks; the
// count is published by the caller.
ZelBool ZelRedEncoderAddEncoder(ZelRedEncoderPlugIn *encoder, ZelUint32 binding, ZelUint32 slot)
{
    ZelMedia format;
    ZelUint32 plugInData = 0;
    const ZelEncoderPlugInOps *ops = nullptr;
    ZelMediaConstruct(&format, binding, "", encoder->allocator);
    ZelCodecInstanceHead *inner = nullptr;
    if (!ZelClientSenderGetEncoderPlugIn(&encoder->head, binding, &format, &plugInData, &ops) || ops == nullptr)
        RED_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR, "No encoder plug-in registered for binding %d", (int)binding);
    else if (format.clockRate != encoder->clockRate)
        RED_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR, "RED Sample Rate of %u does not match %u %s encoder",
                        encoder->clockRate, format.clockRate, ZelStringCStr(&format.name));
    else if ((inner = ops->create(encoder->source, &format, encoder->head.owner, plugInData, encoder->allocator)) ==
             nullptr)
        RED_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR, "Encoder construct failure for binding %d", (int)binding);
    ZelMediaDestruct(&format);
    if (inner == nullptr)
        return ZEL_FALSE;
    ZelCodecInstanceSetOwner(inner, encoder->head.owner, encoder->head.ownerOps);
    inner->sendHook = ZelRedEncoderCollectBlock;
    inner->hookData = encoder;
    encoder->inner[slot] = inner;
    return ZEL_TRUE;
}

// The inner encoders are built on the send path while the session's
// bandwidth timer may ask for the rates: innerCount is published (release)
// only once every one of them is built, and read with acquire by the rate
// getters. On failure what was built is released here and nothing is
// published.
ZelBool EncoderBuildInner(ZelRedEncoderPlugIn *encoder)
{
    ZelUint32 count = BindingCount(&encoder->head.format), built = 0;
    encoder->inner = (ZelCodecInstanceHead **)ZelAllocatorAllocate(
        encoder->allocator, count * (ZelUint32)sizeof(ZelCodecInstanceHead *));
    if (encoder->inner == nullptr)
        return ZEL_FALSE;
    for (; built < count; built++)
        if (!ZelRedEncoderAddEncoder(encoder, *ZelVector_ZelUint32At(&encoder->head.format.bindings, built), built))
        {
            ReleaseInner(encoder->inner, built, encoder->allocator, count);
            encoder->inner = nullptr;
            return ZEL_FALSE;
        }
    __atomic_store_n(&encoder->innerCount, built, __ATOMIC_RELEASE);
    return ZEL_TRUE;
}

// The number of inner encoders published, for the rate getters.
ZelUint32 PublishedInnerCount(const ZelRedEncoderPlugIn *encoder)
{
    return __atomic_load_n(&encoder->innerCount, __ATOMIC_ACQUIRE);
}

ZelBool EncoderEnsureInner(ZelRedEncoderPlugIn *encoder)
{
    if (encoder->innerState == ZEL_RED_INNER_PENDING)
    {
        if (encoder->head.ownerOps == nullptr)
            return ZEL_FALSE;
        if (EncoderBuildInner(encoder))
            encoder->innerState = ZEL_RED_INNER_READY;
        else
            encoder->innerState = ZEL_RED_INNER_FAILED;
    }
    return encoder->innerState == ZEL_RED_INNER_READY;
}

void EncoderDropPayloads(ZelRedEncoderPlugIn *encoder)
{
    ZelRedRtpClearBlocks(&encoder->current);
    ZelRedRtpClearBlocks(&encoder->previous);
}

ZelBool ZelRedEncoderPlugInProcessFrame(ZelRedEncoderPlugIn *encoder, const ZelAudioSamples *samples, ZelTime presentation)
{
    ZelUint32 rate = ZelAudioSamplesGetSampleRate(samples);
    if (rate != encoder->clockRate)
    {
        RED_ENCODER_LOG(ZEL_LOG_LEVEL_ERROR, "Pcm Sample Rate of %u was sent to %u encoder", rate,
                        encoder->clockRate);
        return ZEL_FALSE;
    }
    if (!EncoderEnsureInner(encoder))
        return ZEL_FALSE;
    ZelUint32 n = encoder->innerCount;
    ZelUint32 channels = ZelAudioSamplesGetChannels(samples);
    ZelUint32 duration = channels != 0 ? ZelAudioSamplesGetNumSamples(samples) / channels : 0;
    ZelAudioSamplesConstructCopy(&encoder->history[encoder->historyCount++], samples);
    if (encoder->historyCount < n)
        return ZEL_TRUE;
    if (encoder->historyCount > n)
    {
        ZelAudioSamplesDestruct(&encoder->history[0]);
        for (ZelUint32 i = 1; i < encoder->historyCount; i++)
            encoder->history[i - 1] = encoder->history[i];
        encoder->historyCount--;
    }
    for (ZelUint32 i = 0; i < n; i++)
    {
        ZelCodecInstanceHead *inner = encoder->inner[i];
        ZelUint8 payloadType = (ZelUint8)inner->format.payloadType;
        // Frame i of this packet was frame i + 1 of the previous one: its
        // bytes are reused rather than encoded again.
        if (encoder->previous.count > i + 1 && encoder->previous.blocks[i + 1].payloadType == payloadType)
        {
            const ZelAudioSamples *frame = &encoder->history[i];
            ZelUint32 frameChannels = ZelAudioSamplesGetChannels(frame);
            ZelUint32 frameDuration = frameChannels != 0 ? ZelAudioSamplesGetNumSamples(frame) / frameChannels : 0;
            ZelUint32 older = n - encoder->current.count - 1;
            ZelRedRtpAddBlock(&encoder->current, payloadType, (ZelUint16)(older * frameDuration),
                              &encoder->previous.blocks[i + 1].data);
            continue;
        }
        ZelMediaFrame frame;
        if (ZelMediaFrameConstructFromAudioSamples(&frame, &encoder->history[i], 0, presentation,
                                                   encoder->allocator) == nullptr)
        {
            EncoderDropPayloads(encoder);
            return ZEL_FALSE;
        }
        ZelBool sent = ZelCodecInstanceEncoderOps(inner)->sendFrame(inner, &frame.sample);
        ZelMediaFrameDestruct(&frame);
        if (!sent)
        {
            EncoderDropPayloads(encoder);
            return ZEL_FALSE;
        }
    }
    // A packet that cannot be written leaves nothing behind: the next one
    // encodes every frame again rather than reuse blocks of a lost period.
    ZelDataBuffer *packet = ZelRedRtpEncodeToBuf(&encoder->current, n);
    if (packet == nullptr)
    {
        EncoderDropPayloads(encoder);
        return ZEL_FALSE;
    }
    ZelAudioEncoderSendPayload(&encoder->head, packet, duration, ZEL_FALSE, presentation, encoder->plugInData,
                               encoder->allocator);
    if (!ZelRedRtpAssign(&encoder->previous, &encoder->current))
        ZelRedRtpClearBlocks(&encoder->previous);
    ZelRedRtpClearBlocks(&encoder->current);
    return ZEL_TRUE;
}

ZelBool EncoderSendFrame(ZelCodecInstanceHead *head, const ZelMediaSample *frame)
{
    ZelTime presentation = 0;
    const ZelAudioSamples *samples = ZelAudioEncoderGetSamples(frame, &presentation);
    if (samples == nullptr)
        return ZEL_FALSE;
    return ZelRedEncoderPlugInProcessFrame((ZelRedEncoderPlugIn *)head, samples, presentation);
}

// The rates are the sums of the inner encoders'.
ZelUint32 EncoderNominalBitRate(ZelCodecInstanceHead *head)
{
    ZelRedEncoderPlugIn *encoder = (ZelRedEncoderPlugIn *)head;
    ZelUint32 sum = 0;
    for (ZelUint32 i = 0, n = PublishedInnerCount(encoder); i < n; i++)
        sum += ZelCodecInstanceEncoderOps(encoder->inner[i])->getNominalBitRate(encoder->inner[i]);
    return sum;
}

ZelUint32 EncoderMaxBitRate(ZelCodecInstanceHead *head)
{
    ZelRedEncoderPlugIn *encoder = (ZelRedEncoderPlugIn *)head;
    ZelUint32 sum = 0;
    for (ZelUint32 i = 0, n = PublishedInnerCount(encoder); i < n; i++)
        sum += ZelCodecInstanceEncoderOps(encoder->inner[i])->getMaxBitRate(encoder->inner[i]);
    return sum;
}

void EncoderBitRateRange(ZelCodecInstanceHead *head, ZelUint32 *minimum, ZelUint32 *maximum)
{
    ZelRedEncoderPlugIn *encoder = (ZelRedEncoderPlugIn *)head;
    for (ZelUint32 i = 0, n = PublishedInnerCount(encoder); i < n; i++)
    {
        ZelUint32 low = 0, high = 0;
        ZelCodecInstanceEncoderOps(encoder->inner[i])->getBitRateRange(encoder->inner[i], &low, &high);
        *minimum += low;
        *maximum += high;
    }
}

const ZelAudioPlugInTables &GetTables()
{
    static const ZelAudioPlugInTables tables = [] {
        ZelAudioPlugInTables t(EncoderCreate, EncoderDestroy, EncoderSendFrame, ZelRedDecoderPlugInConstruct,
                               DecoderDestroy, ZelRedDecoderPlugInReceiveFrame);
        t.encoder.getNominalBitRate = EncoderNominalBitRate;
        t.encoder.getMaxBitRate = EncoderMaxBitRate;
        t.encoder.getBitRateRange = EncoderBitRateRange;
        return t;
    }();
    return tables;
}

}  // namespace

const ZelEncoderPlugInOps *ZelRedEncoderPlugInGetOps(void)
{
    return &GetTables().encoder;
}

const ZelDecoderPlugInOps *ZelRedDecoderPlugInGetOps(void)
{
    return &GetTables().decoder;
}
