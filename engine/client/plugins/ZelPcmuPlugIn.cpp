/*
 * Implements the PCMU encoder and decoder plug-ins around the G.711 mu-law coder. The encoder
 * takes a PCM frame, brings it to 8000 Hz mono where needed, codes it into a reusable block and
 * sends that through a payload kept between frames. The decoder checks the sequence number,
 * reports small gaps as losses, decodes the packet and hands the samples to the receiver through
 * one delivery record. Both reuse an output block only while nobody else holds a reference to it.
 * Callers reach the functions through two operation tables that are built once.
 */
#include "ZelPcmuPlugIn.h"

#include <new>

#include "ZelAudioSamples.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"

namespace {

// A forward gap this large is more likely a restart than a loss run, so it
// is not counted.
constexpr ZelUint32 kMaxCountedGap = 20;

// Builds head, coder and delivery record in that order, and each failure undoes the earlier steps
// in reverse. The head must come first because the delivery record takes its name from the head's
// format.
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
        // Frees only the instance's memory, so whatever was built inside it has to be destructed
        // before this.
        ZelAudioPlugInFree(decoder, ZEL_TRUE);
        return nullptr;
    }
    if (!ZelAudioDeliveryConstruct(&decoder->delivery, &decoder->head.format.name, allocator))
    {
        ZelG711DecoderDestruct(&decoder->g711);
        ZelCodecInstanceHeadDestruct(&decoder->head);
        ZelAudioPlugInFree(decoder, ZEL_TRUE);
        return nullptr;
    }
    return &decoder->head;
}

// The cast from head to instance relies on head lying at the very start of the instance.
void DecoderDestroy(ZelCodecInstanceHead *head)
{
    ZelPcmuDecoderPlugIn *decoder = (ZelPcmuDecoderPlugIn *)head;
    // Read before the teardown, because the allocator pointer lies in the memory that is freed
    // last.
    ZelAllocator *allocator = decoder->allocator;
    ZelAudioDeliveryDestruct(&decoder->delivery);
    ZelG711DecoderDestruct(&decoder->g711);
    ZelCodecInstanceHeadDestruct(&decoder->head);
    ZelAllocatorDeallocate(allocator, decoder, sizeof(ZelPcmuDecoderPlugIn));
}

// Mu-law has one byte per sample, so the packet length is also the sample count: 160 bytes are 160
// samples, or 20 ms at 8000 Hz.
ZelBool DecodePacket(ZelPcmuDecoderPlugIn *decoder, const ZelDataBuffer *packet, ZelUint32 timestamp)
{
    const ZelUint32 count = packet->length;
    if (count == 0)
        return ZEL_FALSE;
    // A receiver that kept an earlier frame shares the coder's output block:
    // the coder gets a block of its own rather than overwrite that frame.
    ZelDataBuffer *block = &decoder->g711.output;
    // Exactly one reference means that only the coder holds the block. The acquire load makes the
    // writes of a holder that has just released it visible before the block is reused.
    if (block->block != nullptr && __atomic_load_n(&block->block->refCount, __ATOMIC_ACQUIRE) != 1)
    {
        // Read before the destruct, so that the new block gets the size of the old one.
        const ZelUint32 capacity = ZelDataBufferGetCapacity(block);
        ZelDataBufferDestruct(block);
        if (ZelDataBufferConstruct(block, capacity, decoder->allocator) == nullptr)
            return ZEL_FALSE;
    }
    ZelDataBuffer *output = ZelG711DecoderDecodeMuLaw(&decoder->g711, packet->data, count);
    if (output == nullptr)
        return ZEL_FALSE;
    // Decoded PCMU is 8000 Hz mono whatever the format description says.
    return ZelAudioDeliveryDeliver(&decoder->head, &decoder->delivery, output, count, 8000, 1, timestamp);
}

// Sorts packets by their distance from the expected number, modulo 65536. Expecting 65534, packet
// 2 gives a gap of 4 and is taken as ahead. Expecting 11, a repeated 10 gives 65535, which counts
// as behind, and is dropped unless it confirms a restart.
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
            // A confirmed restart begins a new numbering, so its distance from the old one is no
            // loss.
            gap = 0;
        }
        else
            ZelAudioSequenceRestartClear(&decoder->restart);
    }
    else
        decoder->started = 1;
    // Moved on before the payload is looked at, so a packet without usable bytes still counts as
    // received and does not show up as a gap at the next one.
    decoder->nextSequenceNumber = (ZelUint16)(sequence + 1);
    const ZelDataBuffer *packet = ZelAudioDecoderGetPacket(payload);
    if (packet == nullptr)
        return ZEL_FALSE;
    // Gaps of 1 to 19 are reported; a gap of 20 or more is passed over, yet its packet is still
    // decoded.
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
    // The number travels as a pointer value and is handed to each send unchanged; it is not an
    // address to read from.
    encoder->plugInData = (void *)(ZelUintPtr)plugInData;
    // Zero means that no resampler exists; ToNarrowband and EncoderDestroy both rely on this.
    encoder->resamplerRate = 0;
    encoder->converted = nullptr;
    encoder->convertedCapacity = 0;
    if (ZelMediaPayloadConstruct(&encoder->payload, allocator) == nullptr)
    {
        ZelCodecInstanceHeadDestruct(&encoder->head);
        ZelAudioPlugInFree(encoder, ZEL_TRUE);
        return nullptr;
    }
    return &encoder->head;
}

void EncoderDestroy(ZelCodecInstanceHead *head)
{
    ZelPcmuEncoderPlugIn *encoder = (ZelPcmuEncoderPlugIn *)head;
    ZelAllocator *allocator = encoder->allocator;
    ZelDataBufferDestruct(&encoder->output);
    ZelMediaPayloadDestruct(&encoder->payload);
    if (encoder->resamplerRate != 0)
        ZelAudioResamplerDestruct(&encoder->resampler);
    // The capacity counts samples, so it is turned into bytes here just as it was for the
    // allocation.
    if (encoder->converted != nullptr)
        ZelAllocatorDeallocate(allocator, encoder->converted, encoder->convertedCapacity * sizeof(ZelInt16));
    ZelCodecInstanceHeadDestruct(&encoder->head);
    ZelAllocatorDeallocate(allocator, encoder, sizeof(ZelPcmuEncoderPlugIn));
}

// A frame of another rate or with more channels as 8000 Hz mono in the
// encoder's own samples: the channels averaged, then resampled with the
// history of the frames before. *input and *count then name those.
bool ToNarrowband(ZelPcmuEncoderPlugIn *encoder, const ZelAudioSamples *samples, const ZelInt16 **input,
                  ZelUint32 *count)
{
    const ZelUint32 rate = samples->sampleRate;
    const ZelUint32 channels = samples->channels;
    // Mono at 8000 Hz is coded straight from the caller's samples. A zero rate or channel count is
    // passed through as well, which keeps the divisions below from dividing by zero.
    if ((rate == 8000 && channels <= 1) || rate == 0 || channels == 0)
        return true;
    // The count covers all channels together. For 20 ms of 48000 Hz stereo it is 1920, giving 960
    // frames, room for 160 + 64 = 224 samples and 1184 samples needed in all.
    const ZelUint32 frames = *count / channels;
    // Room for the frame at 8000 Hz, then the mono frame.
    const ZelUint32 room = (ZelUint32)((ZelUint64)frames * 8000 / rate) + 64;
    const ZelUint32 needed = room + frames;
    if (encoder->convertedCapacity < needed)
    {
        // The new block is obtained before the old one is freed, so a failure leaves the old block
        // and its capacity intact. Nothing is copied over, as each frame rewrites its contents.
        ZelInt16 *grown = (ZelInt16 *)ZelAllocatorAllocate(encoder->allocator, needed * sizeof(ZelInt16));
        if (grown == nullptr)
            return false;
        if (encoder->converted != nullptr)
            ZelAllocatorDeallocate(encoder->allocator, encoder->converted,
                                   encoder->convertedCapacity * sizeof(ZelInt16));
        encoder->converted = grown;
        encoder->convertedCapacity = needed;
    }
    // The mono frame lies behind the room for the result, so the resampler can read it while
    // writing to the front without the two overlapping.
    ZelInt16 *mono = encoder->converted + room;
    for (ZelUint32 i = 0; i < frames; i++)
    {
        ZelInt32 sum = 0;
        for (ZelUint32 c = 0; c < channels; c++)
            sum += (*input)[i * channels + c];
        // The channel count is made signed because a negative sum would otherwise be converted to
        // unsigned and give a wrong average.
        mono[i] = (ZelInt16)(sum / (ZelInt32)channels);
    }
    if (rate == 8000)
    {
        *input = mono;
        *count = frames;
        return true;
    }
    // The resampler is kept while the rate stays the same, since it carries the history that joins
    // one frame to the next.
    if (encoder->resamplerRate != rate)
    {
        if (encoder->resamplerRate != 0)
            ZelAudioResamplerDestruct(&encoder->resampler);
        // Cleared before the construct, so that after a failure EncoderDestroy does not destruct a
        // resampler that is already gone.
        encoder->resamplerRate = 0;
        if (ZelAudioResamplerConstructPrimed(&encoder->resampler, (ZelInt32)rate, 8000, 2, 1, encoder->allocator) ==
            nullptr)
            return false;
        encoder->resamplerRate = rate;
    }
    // Comes back in bytes, hence the division by the sample size below.
    ZelUint32 size = 0;
    if (!ZelAudioResamplerResample(&encoder->resampler, mono, (ZelInt32)rate, encoder->converted, 8000, &size, frames,
                                   2, 1, room * (ZelUint32)sizeof(ZelInt16)))
        return false;
    *input = encoder->converted;
    *count = size / sizeof(ZelInt16);
    return true;
}

ZelBool EncoderSendFrame(ZelCodecInstanceHead *head, const ZelMediaSample *frame)
{
    ZelPcmuEncoderPlugIn *encoder = (ZelPcmuEncoderPlugIn *)head;
    ZelTime presentation = 0;
    const ZelAudioSamples *samples = ZelAudioEncoderGetSamples(frame, &presentation);
    if (samples == nullptr)
        return ZEL_FALSE;
    ZelUint32 count = samples->numSamples;
    const ZelInt16 *input = ZelAudioSamplesGetData((ZelAudioSamples *)samples);
    if (input != nullptr && count > 0 && !ToNarrowband(encoder, samples, &input, &count))
        return ZEL_FALSE;
    ZelUint32 bytes = count;
    // An empty frame, or one from which resampling yields no samples, counts as handled: nothing
    // is sent and the answer is true.
    if (bytes == 0)
        return ZEL_TRUE;
    // The block is reused while no packet still holds it (copy on write).
    ZelDataBuffer *buffer = &encoder->output;
    if (!ZelAudioPlugInBufferWritable(buffer, bytes))
    {
        // Gives up only the encoder's own reference; a packet that still holds the old block keeps
        // its bytes.
        ZelDataBufferDestruct(buffer);
        if (ZelDataBufferConstruct(buffer, bytes, encoder->allocator) == nullptr)
            return ZEL_FALSE;
    }
    ZelUint32 produced = input != nullptr ? ZelG711EncodeMuLaw(input, count, buffer->data) : 0;
    if (produced > 0)
    {
        buffer->length = produced;
        // The timestamp advances by the bytes produced, since each byte is one sample at 8000 Hz:
        // 160 for a 20 ms frame.
        ZelAudioEncoderSendPayloadIn(head, &encoder->payload, buffer, produced, ZEL_FALSE, presentation,
                                     encoder->plugInData);
    }
    return ZEL_TRUE;
}

// The static local is built at the first call and shared by both getters, so the returned table
// pointers stay valid while the plug-in runs. Building it only stores function addresses, so the
// create functions can call the getters without recursion.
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
