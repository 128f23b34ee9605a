// The SVC decoder plug-in over arbitrary RTP packets. The input is a list of
// records: a control byte (bit 0 picks the payload name of the instance in
// the first record: "H264" or "H264-SVC"; bits 1-3 move the virtual clock by
// 0 to 70 ms before the packet), the sequence number (16 bits), a timestamp
// step (16 bits, signed) and the payload's length (16 bits), then the
// payload. In the first record bit 4 picks the screen source type and bit 5
// the engine's shared decoder pool over the instance's own thread: with the
// pool, received packets and decode tasks queue on it, so that the tasks'
// scheduling (tasks of one layer joined, scans held back and resumed) is
// fuzzed too. The pool has one worker, so tasks run in the order queued.
// Each packet is handled before the next is sent, so a run replays
// exactly. Parameter sets are left out of received payloads and a fixed
// QCIF pair is sent first, so that memory stays small. An instance per
// payload name, source type and pool serves every input, reset after each
// to the state a new one would have (the layered decoder keeps its two
// skipped-slice threads), so an input costs its packets and not the
// building of a decoder and its threads.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "ZelCodecPlugIn.h"
#include "ZelH264SvcDecoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelMedia.h"
#include "ZelMediaPayload.h"
#include "ZelRtp.h"
#include "ZelSource.h"
#include "ZelThread.h"
#include "ZelThreadPool.h"
#include "ZelTime.h"

namespace {

// libx264's SPS and PPS of a 176x144 picture, baseline.
const uint8_t kSps[] = {0x67, 0x42, 0xC0, 0x0B, 0xD9, 0x02, 0xC4, 0xEC, 0x04, 0x40, 0x00, 0x00, 0x03, 0x00, 0x40,
                        0x00, 0x00, 0x0C, 0x83, 0xC5, 0x0A, 0x92};
const uint8_t kPps[] = {0x68, 0xCB, 0x83, 0xCB, 0x20};

bool IsParameterSet(uint8_t header)
{
    uint8_t type = header & 0x1F;
    return type == 7 || type == 15;
}

// True when the payload carries an SPS or subset SPS anywhere it could be
// decoded from.
bool CarriesParameterSet(const uint8_t *p, size_t n)
{
    if (n == 0)
        return false;
    uint8_t type = p[0] & 0x1F;
    if (type == 28)
        return n > 1 && IsParameterSet(p[1]);
    if (type != 24)
        return IsParameterSet(p[0]);
    for (size_t at = 1; at + 2 <= n;)
    {
        size_t size = (size_t)p[at] << 8 | p[at + 1];
        at += 2;
        if (size > 0 && at < n && IsParameterSet(p[at]))
            return true;
        at += size;
    }
    return false;
}

// The engine's decoder pool, built once: one worker, whose queue is empty
// between inputs.
ZelThreadPool *SharedPool()
{
    static ZelThreadPool pool;
    static const bool built = ZelThreadPoolConstruct(&pool, "decoder pool",
                                                     (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2, 0, 1,
                                                     256, ZelAllocatorGetDefault()) != nullptr;
    return built ? &pool : nullptr;
}

ZelCodecOwnerOps MakeOwnerOps(bool pooled)
{
    ZelCodecOwnerOps ops{};
    ops.deliverFrame = [](ZelCodecInstanceHead *, const ZelMediaSample *) {};
    ops.frameSkipped = [](ZelCodecInstanceHead *, ZelBool) {};
    ops.addBytes = [](ZelCodecInstanceHead *, ZelUint32, ZelUint32) {};
    ops.getThreadPool = pooled ? [](ZelCodecInstanceHead *) -> void * { return SharedPool(); }
                               : [](ZelCodecInstanceHead *) -> void * { return nullptr; };
    ops.requestIntra = [](ZelCodecInstanceHead *) {};
    ops.clearIntraRequest = [](ZelCodecInstanceHead *) {};
    ops.packetNeeded = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_TRUE; };
    ops.packetNotNeeded = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_TRUE; };
    ops.isPacketRequested = [](ZelCodecInstanceHead *, ZelUint16) -> ZelBool { return ZEL_FALSE; };
    ops.getPresentationTime = [](ZelCodecInstanceHead *, ZelUint32) -> ZelTime { return ZEL_TIME_INFINITE; };
    ops.getElapsedTime = [](ZelCodecInstanceHead *, ZelUint32) -> ZelTime { return 0; };
    return ops;
}

void Send(ZelCodecInstanceHead *head, ZelUint16 seq, ZelUint32 ts, const uint8_t *bytes, size_t n)
{
    ZelRtpHeader header{};
    header.sequenceNumber = seq;
    header.timestamp = ts;
    ZelMediaPayload payload;
    ZelMediaPayloadConstruct(&payload, ZelAllocatorGetDefault());
    ZelDataBuffer data;
    ZelDataBufferConstructWithBytes(&data, bytes, (ZelUint32)n, ZelAllocatorGetDefault());
    ZelMediaPayloadDescription d;
    ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, &data);
    ZelMediaPayloadInsert(&payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
    ZelMediaPayloadDescriptionDestruct(&d);
    ZelDataBufferDestruct(&data);
    ZelH264SvcDecoderPlugInGetOps()->decode(head, &header, &payload);
    ZelMediaPayloadDestruct(&payload);
    ZelSvcDecoderWaitIdle(&((ZelH264SvcDecoderPlugIn *)head)->decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 7 || size > 65536)
        return 0;
    static bool started = [] {
        ZelH264SvcPlugInInitialize();
        return true;
    }();
    (void)started;
    // Every input starts at the same time, as it does when replayed alone:
    // the instances and the pool hold no deadline between inputs.
    ZelTimeVirtualClockInstall(1000000000);
    static const ZelCodecOwnerOps ownerOps = MakeOwnerOps(false);
    static const ZelCodecOwnerOps pooledOps = MakeOwnerOps(true);

    const bool svc = (data[0] & 1) != 0;
    const bool screen = (data[0] & 0x10) != 0;
    const bool pooled = (data[0] & 0x20) != 0 && SharedPool() != nullptr;
    static ZelCodecInstanceHead *instances[2][2][2];
    ZelCodecInstanceHead *&head = instances[svc][screen][pooled];
    if (head == nullptr)
    {
        ZelSource source;
        ZelSourceConstruct(&source, screen ? 2 : 0, 5, ZelAllocatorGetDefault());
        ZelMedia media;
        ZelMediaConstruct(&media, 96, svc ? "H264-SVC" : "H264", ZelAllocatorGetDefault());
        media.clockRate = 90000;
        head = ZelH264SvcDecoderPlugInGetOps()->create(&source, &media, nullptr, 0, ZelAllocatorGetDefault());
        ZelMediaDestruct(&media);
        ZelSourceDestruct(&source);
        if (head == nullptr)
            return 0;
        head->ownerOps = pooled ? &pooledOps : &ownerOps;
    }
    ZelUint32 ts = 0;
    ZelUint16 first = (ZelUint16)(data[1] << 8 | data[2]);
    Send(head, (ZelUint16)(first - 2), ts, kSps, sizeof kSps);
    Send(head, (ZelUint16)(first - 1), ts, kPps, sizeof kPps);
    size_t at = 0;
    while (at + 7 <= size)
    {
        uint8_t control = data[at];
        ZelUint16 seq = (ZelUint16)(data[at + 1] << 8 | data[at + 2]);
        ts += (ZelUint32)(ZelInt32)(int16_t)(data[at + 3] << 8 | data[at + 4]);
        size_t n = (size_t)data[at + 5] << 8 | data[at + 6];
        at += 7;
        if (n > size - at)
            n = size - at;
        ZelTimeVirtualClockAdvance((ZelTime)((control >> 1) & 7) * 10000000);
        if (!CarriesParameterSet(data + at, n))
            Send(head, seq, ts, data + at, n);
        at += n;
    }
    // At the end of the input, not the start of the next: what the input
    // made is freed within it, so libFuzzer finds as many frees as
    // allocations and has no leak to look for.
    if (!ZelH264SvcDecoderPlugInReset((ZelH264SvcDecoderPlugIn *)head))
    {
        ZelAllocatorDeallocate(ZelAllocatorGetDefault(), head, sizeof(ZelH264SvcDecoderPlugIn));
        head = nullptr;
    }
    return 0;
}
