#include "ZelPcmuPlugIn.h"

#include <new>

#include "ZelAudioSamples.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"

namespace {

// A forward gap this large is more likely a restart than a loss run, so it
// is not counted.
constexpr ZelUint32 kMaxCountedGap = 20;

ZelCodecInstanceHead *DecoderCreate(const ZelSource *, const ZelMedia *format, void *owner, ZelUint32,
                                    ZelAllocator *allocator)
{
    ZelPcmuDecoderPlugIn *decoder = ZelAudioPlugInNew<ZelPcmuDecoderPlugIn>(
        allocator, ZelPcmuDecoderPlugInGetOps(), format, owner, ZelAudioPlugInPrepareNothing<ZelPcmuDecoderPlugIn>,
        ZelAudioPlugInFree<ZelPcmuDecoderPlugIn>);
    if (decoder == nullptr)
        return nullptr;
    if (ZelG711DecoderConstruct(&decoder->g711, allocator) == nullptr)
    {
        ZelCodecInstanceHeadDestruct(&decoder->head);
        ZelAudioPlugInFree(decoder, ZEL_TRUE);
        return nullptr;
    }
    return &decoder->head;
}

void DecoderDestroy(ZelCodecInstanceHead *head)
{
    ZelPcmuDecoderPlugIn *decoder = (ZelPcmuDecoderPlugIn *)head;
    ZelAllocator *allocator = decoder->allocator;
    ZelG711DecoderDestruct(&decoder->g711);
    ZelCodecInstanceHeadDestruct(&decoder->head);
    ZelAllocatorDeallocate(allocator, decoder, sizeof(ZelPcmuDecoderPlugIn));
}

ZelBool DecodePacket(ZelPcmuDecoderPlugIn *decoder, const ZelDataBuffer *packet, ZelUint32 timestamp)
{
    ZelUint32 count = ZelDataBufferGetLength(packet);
    if (count == 0)
        return ZEL_FALSE;
    ZelDataBuffer *output = ZelG711DecoderDecodeMuLaw(&decoder->g711, ZelDataBufferGetDataConst(packet), count);
    if (output == nullptr)
        return ZEL_FALSE;
    // Decoded PCMU is 8000 Hz mono whatever the format description says.
    ZelAudioSamples samples;
    ZelAudioSamplesConstruct(&samples, 16, 8000, 1, decoder->allocator);
    if (!ZelAudioSamplesSetBuffer(&samples, count, output))
    {
        ZelAudioSamplesDestruct(&samples);
        return ZEL_FALSE;
    }
    ZelBool delivered = ZelAudioDecoderDeliverSamples(&decoder->head, &samples, timestamp, decoder->allocator);
    ZelAudioSamplesDestruct(&samples);
    return delivered;
}

ZelBool DecoderDecode(ZelCodecInstanceHead *head, const ZelRtpHeader *header, const ZelMediaPayload *payload)
{
    ZelPcmuDecoderPlugIn *decoder = (ZelPcmuDecoderPlugIn *)head;
    ZelUint16 sequence = header->sequenceNumber;
    ZelUint16 gap = 0;
    if (decoder->started)
    {
        gap = (ZelUint16)(sequence - decoder->nextSequenceNumber);
        if (gap >= 0x8000)
        {
            if (!ZelAudioSequenceRestartCheck(&decoder->restart, sequence))
                return ZEL_FALSE;
            gap = 0;
        }
        else
            ZelAudioSequenceRestartClear(&decoder->restart);
    }
    else
        decoder->started = 1;
    decoder->nextSequenceNumber = (ZelUint16)(sequence + 1);
    const ZelDataBuffer *packet = ZelAudioDecoderGetPacket(payload);
    if (packet == nullptr)
        return ZEL_FALSE;
    if (gap > 0 && gap < kMaxCountedGap)
        ZelClientDecoderAddLostPackets(head, gap);
    return DecodePacket(decoder, packet, header->timestamp);
}

ZelCodecInstanceHead *EncoderCreate(const ZelSource *, const ZelMedia *format, void *owner, ZelUint32 plugInData,
                                    ZelAllocator *allocator)
{
    ZelPcmuEncoderPlugIn *encoder = ZelAudioPlugInNew<ZelPcmuEncoderPlugIn>(
        allocator, ZelPcmuEncoderPlugInGetOps(), format, owner, ZelAudioPlugInPrepareNothing<ZelPcmuEncoderPlugIn>,
        ZelAudioPlugInFree<ZelPcmuEncoderPlugIn>);
    if (encoder == nullptr)
        return nullptr;
    encoder->plugInData = (void *)(ZelUintPtr)plugInData;
    return &encoder->head;
}

void EncoderDestroy(ZelCodecInstanceHead *head)
{
    ZelPcmuEncoderPlugIn *encoder = (ZelPcmuEncoderPlugIn *)head;
    ZelAllocator *allocator = encoder->allocator;
    ZelDataBufferDestruct(&encoder->output);
    ZelCodecInstanceHeadDestruct(&encoder->head);
    ZelAllocatorDeallocate(allocator, encoder, sizeof(ZelPcmuEncoderPlugIn));
}

ZelBool EncoderSendFrame(ZelCodecInstanceHead *head, const ZelMediaSample *frame)
{
    ZelPcmuEncoderPlugIn *encoder = (ZelPcmuEncoderPlugIn *)head;
    ZelTime presentation = 0;
    const ZelAudioSamples *samples = ZelAudioEncoderGetSamples(frame, &presentation);
    if (samples == nullptr)
        return ZEL_FALSE;
    ZelUint32 count = ZelAudioSamplesGetNumSamples(samples);
    ZelUint32 bytes = count * (ZelAudioSamplesGetBitsPerSample(samples) / 8);
    if (bytes == 0)
        return ZEL_TRUE;
    // The block is reused while no packet still holds it (copy on write).
    ZelDataBuffer *buffer = &encoder->output;
    if (!ZelDataBufferIsUnique(buffer) || ZelDataBufferGetCapacity(buffer) < bytes)
    {
        ZelDataBufferDestruct(buffer);
        if (ZelDataBufferConstruct(buffer, bytes, encoder->allocator) == nullptr)
            return ZEL_FALSE;
    }
    const ZelInt16 *input = ZelAudioSamplesGetData((ZelAudioSamples *)samples);
    ZelUint32 produced = input != nullptr ? ZelG711EncodeMuLaw(input, count, ZelDataBufferGetData(buffer)) : 0;
    if (produced > 0)
    {
        ZelDataBufferSetLength(buffer, produced);
        ZelAudioEncoderSendPayload(head, buffer, produced, ZEL_FALSE, presentation, encoder->plugInData,
                                   encoder->allocator);
    }
    return ZEL_TRUE;
}

const ZelAudioPlugInTables &GetTables()
{
    static const ZelAudioPlugInTables tables(EncoderCreate, EncoderDestroy, EncoderSendFrame, DecoderCreate,
                                             DecoderDestroy, DecoderDecode);
    return tables;
}

}  // namespace

const ZelEncoderPlugInOps *ZelPcmuEncoderPlugInGetOps(void)
{
    return &GetTables().encoder;
}

const ZelDecoderPlugInOps *ZelPcmuDecoderPlugInGetOps(void)
{
    return &GetTables().decoder;
}
