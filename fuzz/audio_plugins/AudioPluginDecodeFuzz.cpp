// One decoder plug-in, chosen by the first byte, takes a run of packets
// whose sequence numbers, timestamps and payloads come from the input:
//   byte 0: 0 PCMU, 1 Speex, 2 RED over Speex (bindings 99, 99);
//   byte 1: the clock rate (8000, 16000 or 32000) and, for Speex, the
//           channel count;
//   then per packet: sequence (2 bytes), timestamp (4), length (2), bytes.
// A packet's bytes are copied into a block of exactly their length, so a
// read past the payload is caught by the sanitizer. The owner table checks
// that every delivered frame's samples lie inside its block.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelMediaFrame.h"
#include "ZelMediaPayload.h"
#include "ZelPcmuPlugIn.h"
#include "ZelRedPlugIn.h"
#include "ZelRtp.h"
#include "ZelSpeexPlugIn.h"

namespace {

struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at;
    uint32_t Take(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = v << 8 | (at < size ? data[at++] : 0);
        return v;
    }
};

uint32_t g_rate = 8000;
uint32_t g_sink = 0;

void Deliver(ZelCodecInstanceHead *, const ZelMediaSample *sample)
{
    ZelAudioSamples *samples = ZelMediaFrameGetAudioSamples((const ZelMediaFrame *)sample);
    const ZelInt16 *p = ZelAudioSamplesGetData(samples);
    uint32_t n = ZelAudioSamplesGetNumSamples(samples);
    if (p == nullptr || n == 0)
        abort();
    g_sink += (uint16_t)p[0] + (uint16_t)p[n - 1];
}
ZelTime Elapsed(ZelCodecInstanceHead *, ZelUint32 ts) { return ts; }
void Count(ZelCodecInstanceHead *, ZelUint32 n) { g_sink += n; }
ZelBool Lookup(ZelCodecInstanceHead *, ZelUint32 pt, ZelMedia *format, ZelUint32 *data,
               const ZelDecoderPlugInOps **ops)
{
    if (pt != 99)
        return ZEL_FALSE;
    ZelStringAssignCStr(&format->name, "SPEEX");
    format->payloadType = pt;
    format->clockRate = g_rate;
    format->channels = 1;
    *data = 0;
    *ops = ZelSpeexDecoderPlugInGetOps();
    return ZEL_TRUE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool started = ZelSpeexPlugInInitialize() && ZelRedPlugInInitialize();
    (void)started;
    Input in{data, size, 0};
    uint32_t kind = in.Take(1) % 3;
    uint32_t shape = in.Take(1);
    static const uint32_t kRates[] = {8000, 16000, 32000};
    g_rate = kRates[shape % 3];
    uint32_t channels = kind == 1 ? 1 + (shape >> 2) % 2 : 1;

    ZelCodecOwnerOps owner = {};
    owner.deliverFrame = Deliver;
    owner.getElapsedTime = Elapsed;
    owner.getPresentationTime = Elapsed;
    owner.addLostPackets = Count;
    owner.addConcealedFrames = Count;
    owner.getDecoderPlugIn = Lookup;

    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelMedia format;
    const ZelDecoderPlugInOps *ops = nullptr;
    if (kind == 0)
    {
        ZelMediaConstruct(&format, 0, "PCMU", allocator);
        ops = ZelPcmuDecoderPlugInGetOps();
    }
    else if (kind == 1)
    {
        ZelMediaConstruct(&format, 99, "SPEEX", allocator);
        ops = ZelSpeexDecoderPlugInGetOps();
    }
    else
    {
        ZelMediaConstruct(&format, 96, "RED", allocator);
        format.bindingsPresent = 1;
        ZelUint32 binding = 99;
        ZelVector_ZelUint32PushBack(&format.bindings, &binding);
        ZelVector_ZelUint32PushBack(&format.bindings, &binding);
        ops = ZelRedDecoderPlugInGetOps();
    }
    format.clockRate = g_rate;
    format.channels = channels;
    ZelCodecInstanceHead *decoder = ops->create(nullptr, &format, nullptr, 0, allocator);
    ZelMediaDestruct(&format);
    if (decoder == nullptr)
        abort();
    decoder->ownerOps = &owner;

    while (in.at < in.size)
    {
        ZelRtpHeader header;
        ZelRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = (ZelUint16)in.Take(2);
        header.timestamp = in.Take(4);
        uint32_t length = in.Take(2) % 1500;
        if (length > in.size - in.at)
            length = (uint32_t)(in.size - in.at);
        ZelMediaPayload payload;
        ZelMediaPayloadConstruct(&payload, allocator);
        ZelMediaPayloadDescription description;
        if (ZelMediaPayloadDescriptionConstructAlloc(&description, ZEL_MEDIA_PAYLOAD_PKT, length, allocator) !=
            nullptr)
        {
            if (length > 0)
                memcpy(ZelDataBufferGetData(&description.data), in.data + in.at, length);
            ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &description);
            ZelMediaPayloadDescriptionDestruct(&description);
        }
        in.at += length;
        ops->decode(decoder, &header, &payload);
        ZelMediaPayloadDestruct(&payload);
        ZelRtpHeaderDestruct(&header);
    }
    ZelCodecInstanceRemoveReference(decoder);
    return 0;
}
