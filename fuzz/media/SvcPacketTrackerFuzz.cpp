// Feeds the SVC packet tracker arbitrary packet sequences (sequence steps,
// PACSI fields, scalability and layers-not-present SEI presence) and checks
// that every withdrawal answers an outstanding request and that destruction
// withdraws all that remain.
#include <stdint.h>
#include <stdlib.h>

#include <set>

#include "ZelAllocator.h"
#include "ZelH264Rtp.h"
#include "ZelH264SvcPacketTracker.h"
#include "ZelRtp.h"

namespace {

std::multiset<uint16_t> *g_requested;

ZelBool Needed(ZelH264SvcPacketTracker *, ZelUint16 sequence)
{
    if (g_requested->count(sequence))
        abort();  // asked twice without a withdrawal between
    g_requested->insert(sequence);
    return ZEL_TRUE;
}

void NotNeeded(ZelH264SvcPacketTracker *, ZelUint16 sequence, ZelH264SvcPacketState reason)
{
    auto it = g_requested->find(sequence);
    if (it == g_requested->end() || reason < ZEL_SVC_PACKET_RECEIVED || reason > ZEL_SVC_PACKET_TRACKER_DESTRUCTED)
        abort();
    g_requested->erase(it);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = ZelRtpInitialize() && ZelH264RtpInitialize();
    if (!started)
        abort();
    if (size < 1 || size > 6 * 4096)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    std::multiset<uint16_t> requested;
    g_requested = &requested;

    // A small ring reaches the wrap and the resets quickly; 0 picks the
    // decoder's 1024.
    ZelUint32 ringSize = data[0] == 0 ? 1024 : 1 + data[0] % 64;
    ZelH264SvcPacketTracker tracker;
    if (!ZelH264SvcPacketTrackerConstruct(&tracker, ringSize, Needed, NotNeeded, nullptr, allocator))
        return 0;
    ZelH264ScalabilityInfo ssei;
    if (!ZelH264ScalabilityInfoConstruct(&ssei, 6, allocator))
        abort();
    ZelH264Pacsi pacsi;
    ZelH264PacsiConstruct(&pacsi, allocator);

    ZelUint16 sequence = 0;
    for (size_t i = 1; i + 6 <= size; i += 6)
    {
        const uint8_t *r = data + i;
        sequence = (ZelUint16)(sequence + (int8_t)r[0]);
        if (r[0] == 0x80)
            sequence = (ZelUint16)(sequence + 2000);
        uint8_t flags = r[1];
        pacsi.header.idrFlag = flags & 1;
        pacsi.s = (flags >> 1) & 1;
        pacsi.e = (flags >> 2) & 1;
        pacsi.header.temporalId = r[2] & 7;
        pacsi.header.dependencyId = (r[2] >> 3) & 7;
        pacsi.header.qualityId = r[3] & 15;
        pacsi.tl0PicIdx = r[4];
        pacsi.idrPicId = r[5] & 3;
        // The SEI announces six layers; the fuzzer may move them around.
        for (ZelUint32 k = 0; k < 6; k++)
        {
            ssei.entries[k]->temporal_id = (ZelUint8)(k % 3);
            ssei.entries[k]->dependency_id = (ZelUint8)((k / 3 + (r[3] >> 4)) & 7);
            ssei.entries[k]->quality_id = 0;
            ssei.entries[k]->layer_id = (ZelUint16)(k + (r[3] >> 6));
        }
        ZelH264LayersNotPresent lnp;
        ZelUint16 ids[2] = {(ZelUint16)(r[5] >> 2 & 7), (ZelUint16)(r[5] >> 5)};
        ZelH264LayersNotPresentInit(&lnp, (flags >> 5) & 2, ids);
        ZelBool duplicate = ZEL_FALSE;
        ZelH264SvcPacketTrackerPacketReceived(&tracker, sequence, &pacsi, (flags & 8) ? &ssei : nullptr,
                                              (flags & 16) ? &lnp : nullptr, &duplicate);
        ZelH264SvcPacketTrackerGetState(&tracker, (ZelUint16)(sequence - r[4]));
    }
    ZelH264SvcPacketTrackerDestruct(&tracker);
    if (!requested.empty())
        abort();  // a request outlived the tracker
    ZelH264PacsiDestruct(&pacsi);
    ZelH264ScalabilityInfoClear(&ssei);
    return 0;
}
