// Arbitrary datagrams into the host candidate's endpoint of a stream that
// is checking, from one of the peer's signalled addresses and from an
// unknown one: requests (validated, answered, triggering checks and
// learning peer-reflexive candidates), responses and media. Answers go to
// 127.0.0.1 only. The stream lives across inputs, as a real one does
// across datagrams.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelIceMediaStream.h"
#include "ZelIceMultimediaSession.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTime.h"
#include "ZelUdpTransport.h"

namespace {

struct World
{
    ZelTimerManager timers;
    ZelSocketTimerLoop loop;
    ZelUdpTransport udp;
    ZelIceMultimediaSession session;
    ZelIceMediaStream stream;
    ZelTransportAddress known;
    ZelTransportAddress unknown;
    bool ok = false;
};

void OnPacket(ZelIceMediaStream *, ZelUint32, const ZelUint8 *, ZelUint32, ZelUintPtr) {}
void OnGathering(ZelIceMediaStream *, ZelBool, ZelBool, void *) {}
void OnChecking(ZelIceMediaStream *, ZelBool, void *) {}

bool Address(World *w, const char *text, ZelTransportAddress *out)
{
    return ZelTransportAddressConstructFromString(out, ZelUdpTransportGetTransport(&w->udp), text,
                                                  (ZelUint32)strlen(text)) != NULL;
}

bool StartChecking(World *w);

World *Build()
{
    static World w;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    if (!ZelIceInitialize())
        return &w;
    ZelTimeVirtualClockInstall(5 * ZEL_TIME_NS_PER_SEC);
    if (ZelTimerManagerConstruct(&w.timers, 32, 1, allocator) == NULL ||
        ZelSocketTimerLoopConstruct(&w.loop, "Media Socket/Timer loop", 0, allocator) == NULL ||
        ZelUdpTransportConstruct(&w.udp, ZelSocketTimerLoopGetSocketEngine(&w.loop), allocator) == NULL ||
        ZelIceMultimediaSessionConstruct(&w.session, &w.timers, allocator) == NULL)
        return &w;
    // The credentials of the RFC 5769 sample request, so that seeds built
    // from it pass validation.
    ZelStringAssignCStr(&w.session.localUfrag, "evtj");
    ZelStringAssignCStr(&w.session.localPassword, "VOkJxbRl1RmTxUk/WvJxBt");
    ZelIceMultimediaSessionSetControlling(&w.session, ZEL_TRUE);
    ZelVector_ZelTransportAddress locals;
    ZelVectorConstructDefault(ZelTransportAddress)(&locals, allocator);
    ZelTransportAddress local;
    if (!Address(&w, "127.0.0.1:0", &local))
        return &w;
    ZelVectorPushBack(ZelTransportAddress)(&locals, &local);
    ZelTransportAddressDestruct(&local);
    bool made = ZelIceMediaStreamConstruct(&w.stream, 1, &w.session, &locals, OnPacket, NULL, NULL, allocator) != NULL;
    ZelVectorDestruct(ZelTransportAddress)(&locals);
    // The peer's candidate is a discard-port address on loopback: answers
    // and checks go nowhere but stay on this host.
    if (!made || !Address(&w, "127.0.0.1:9", &w.known) || !Address(&w, "127.0.0.2:9", &w.unknown))
        return &w;
    ZelTransportAddressSetFoundation(&w.known, "H0", allocator);
    ZelTransportAddressSetPriority(&w.known, 0x7EFFFFFF);
    w.ok = StartChecking(&w);
    return &w;
}

// Gathering, the peer's credentials and candidate, and checking, from
// startup.
bool StartChecking(World *w)
{
    if (!ZelIceMediaStreamStartAddressGathering(&w->stream, OnGathering, NULL) ||
        !ZelIceMediaStreamSetRemoteIceState(&w->stream, "h6vY", "remotePasswordOf22Chars", ZEL_FALSE))
        return false;
    ZelVector_ZelTransportAddress remote;
    ZelVectorConstructDefault(ZelTransportAddress)(&remote, ZelAllocatorGetDefault());
    ZelVectorPushBack(ZelTransportAddress)(&remote, &w->known);
    ZelIceMediaStreamSetRemoteAddresses(&w->stream, 1, &remote);
    ZelVectorDestruct(ZelTransportAddress)(&remote);
    return ZelIceMediaStreamStartConnectivityChecking(&w->stream, OnChecking, NULL) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static World *w = Build();
    if (!w->ok || size > 2000)
        return 0;
    ZelIceLocalCandidate *host = w->stream.components[0].localCandidates;
    if (host == NULL)
    {
        // Ten seconds after checking ended without a selected pair every
        // candidate was released: the stream starts over, as a new call
        // would.
        if (!ZelIceMediaStreamReset(&w->stream) || !StartChecking(w))
        {
            w->ok = false;
            return 0;
        }
        host = w->stream.components[0].localCandidates;
        if (host == NULL)
            return 0;
    }
    const ZelTransportAddress *source = size % 2 == 0 ? &w->known : &w->unknown;
    ZelTransportReceiverProcessPacket(&host->endpoint.receiver, host->socket, data, (ZelUint32)size,
                                      ZelUdpTransportGetTransport(&w->udp), source, NULL);
    // Let pacing, nomination and retransmission timers run now and then.
    ZelTimeVirtualClockAdvance(7 * ZEL_TIME_NS_PER_MS);
    ZelTimerManagerExecute(&w->timers, 0);
    return 0;
}
