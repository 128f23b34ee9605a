// What the media benchmarks share: a loopback sink for the engine's packets
// and the connection descriptions of both ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "ZelAllocator.h"
#include "ZelMediaConnection.h"
#include "ZelTransport.h"

namespace mediabench {

// A UDP socket bound to an ephemeral loopback port, which *port receives.
inline int BoundLoopbackSocket(int *port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd, (sockaddr *)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A bound UDP socket that nobody reads: what it cannot hold the kernel drops.
struct Sink
{
    int fd = -1;
    int port = 0;
    Sink()
    {
        fd = BoundLoopbackSocket(&port);
    }
    ~Sink() { close(fd); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
};

inline void PushAddress(ZelVector_ZelTransportAddress *list, ZelTransport *t, const std::string &text)
{
    ZelTransportAddress a;
    ZelTransportAddressConstructFromString(&a, t, text.data(), (ZelUint32)text.size());
    ZelVectorPushBack(ZelTransportAddress)(list, &a);
    ZelTransportAddressDestruct(&a);
}

// A connection of RTP and RTCP components at the two address texts; with
// extensions, the engine's own header-extension elements are offered too.
inline void Describe(ZelConnection *c, ZelTransport *t, const std::string &rtp, const std::string &rtcp,
                     ZelUint32 type, ZelUint32 profile, bool extensions)
{
    ZelConnectionConstruct(c, 1, type, profile, ZelAllocatorGetDefault());
    for (ZelUint32 component = 0; component < 2; component++)
    {
        ZelVector_ZelTransportAddress list;
        ZelVectorConstructDefault(ZelTransportAddress)(&list, ZelAllocatorGetDefault());
        PushAddress(&list, t, component == 0 ? rtp : rtcp);
        ZelComponent k;
        ZelComponentConstruct(&k, component, &list, ZelAllocatorGetDefault());
        ZelConnectionAddComponent(c, &k);
        ZelComponentDestruct(&k);
        ZelVectorDestruct(ZelTransportAddress)(&list);
    }
    if (extensions)
        ZelMediaConnectionAddLocalExtensionHeaders(c, ZelAllocatorGetDefault());
}

}  // namespace mediabench
