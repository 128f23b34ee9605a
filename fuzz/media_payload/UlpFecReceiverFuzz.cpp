// Feeds an arbitrary mix of media and FEC packets to a FEC receiver, and
// every FEC payload also through the parser and writer on its own.
//
// Input: one byte choosing the window size, then records of a type byte, a
// 16-bit big-endian length and that many bytes. Type bit 0 set: a FEC
// payload; clear: an RTP packet (ignored when it does not parse). Type 0xFF
// resizes the window to the record's first byte instead.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelRtp.h"
#include "ZelRtpMedia.h"
#include "ZelUlpFecReceiver.h"

static volatile ZelUint8 s_sink;

static ZelBool OnRecovered(ZelUlpFecReceiver *, void *, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    // Touch every byte handed out, so a view past its block shows.
    ZelUint8 sink = 0;
    for (ZelUint32 i = 0; i < payload->length; ++i)
        sink ^= payload->data[i];
    for (ZelUint32 i = 0; i < header->csrcCount; ++i)
        sink ^= (ZelUint8)header->csrcs[i];
    for (ZelUint32 i = 0; i < header->extensionData.length; ++i)
        sink ^= header->extensionData.data[i];
    s_sink = sink;
    return ZEL_TRUE;
}

// A parsed FEC packet, written and parsed again, keeps every field. (The
// bytes may differ: E is dropped, a long mask with nothing beyond offset 15
// comes out short, and level 1+ bytes are not kept.)
static void CheckFecRoundTrip(const ZelDataBuffer *payload, ZelAllocator *allocator)
{
    ZelUlpFecPacket fec;
    if (ZelUlpFecPacketConstructFromPayload(&fec, payload) == NULL)
        return;
    ZelDataBuffer out;
    ZelDataBufferConstruct(&out, 0, allocator);
    if (!ZelUlpFecPacketWrite(&fec, &out, allocator))
        abort();
    ZelUlpFecPacket again;
    if (ZelUlpFecPacketConstructFromPayload(&again, &out) == NULL)
        abort();
    if (again.snBase != fec.snBase || again.mask != fec.mask || again.tsRecovery != fec.tsRecovery ||
        again.lengthRecovery != fec.lengthRecovery || again.ptRecovery != fec.ptRecovery ||
        again.ccRecovery != fec.ccRecovery || again.payload.length != fec.payload.length ||
        (fec.payload.length != 0 && memcmp(again.payload.data, fec.payload.data, fec.payload.length) != 0))
        abort();
    ZelUlpFecPacketDestruct(&again);
    ZelDataBufferDestruct(&out);
    ZelUlpFecPacketDestruct(&fec);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpMediaInitialize();
    if (!started)
        abort();
    if (size < 1 || size > 200000)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    ZelUlpFecReceiver receiver;
    ZelUint32 window = data[0] == 0 ? 256u : data[0];
    if (ZelUlpFecReceiverConstruct(&receiver, 0x1234, window, OnRecovered, NULL, allocator) == NULL)
        return 0;
    size_t at = 1;
    while (size - at >= 3)
    {
        ZelUint8 type = data[at];
        size_t length = ((size_t)data[at + 1] << 8) | data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        ZelDataBuffer bytes;
        ZelDataBufferConstructWithBytes(&bytes, data + at, (ZelUint32)length, allocator);
        at += length;
        if (type == 0xFF)
        {
            ZelUlpFecReceiverSetFecWindow(&receiver, length != 0 ? bytes.data[0] : 0u);
        }
        else if (type & 1u)
        {
            CheckFecRoundTrip(&bytes, allocator);
            ZelUlpFecReceiverFecPacketReceived(&receiver, &bytes);
        }
        else
        {
            ZelRtpHeader header;
            ZelRtpHeaderConstruct(&header, allocator);
            ZelDataBuffer payload;
            ZelDataBufferConstruct(&payload, 0, allocator);
            if (ZelRtpHeaderParse(&header, &bytes, &payload))
                ZelUlpFecReceiverMediaPacketReceived(&receiver, &header, &payload);
            ZelDataBufferDestruct(&payload);
            ZelRtpHeaderDestruct(&header);
        }
        ZelDataBufferDestruct(&bytes);
    }
    ZelUlpFecReceiverDestruct(&receiver);
    return 0;
}
