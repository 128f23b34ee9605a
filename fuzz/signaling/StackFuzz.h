// What the protocol stack fuzz targets share: a transport without a network
// (sends are dropped, connections are plain records) and a stack over it
// whose application answers every request. Building and starting a stack
// (its pools and threads) costs far more than an input, so one stack per
// transport kind is kept from input to input on the virtual clock; after
// each input its timers run out what the input left open (KeptTimers.h).
#ifndef STACK_FUZZ_H
#define STACK_FUZZ_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "../KeptTimers.h"
#include "ZelIpAddress.h"
#include "ZelProtocolStack.h"
#include "ZelSocketAddress.h"
#include "ZelStackConfig.h"
#include "ZelTimer.h"
#include "ZelTransportAddress.h"

// Destroyed connections stay allocated until the input ends, so that the
// feeding loop can see that the stack let go of one; the gate stands for
// the transports' wait for a callback in progress.
struct StackFuzzConnection
{
    ZelTransportConnection base;
    bool destroyed;
};

inline std::recursive_mutex &StackFuzzGate()
{
    static std::recursive_mutex gate;
    return gate;
}

// Kept on the heap and never destroyed, like the kept stacks: connections a
// stack still holds when the process ends stay reachable from here rather
// than from a vector that static destruction has already emptied.
inline std::vector<StackFuzzConnection *> &StackFuzzConnections()
{
    static std::vector<StackFuzzConnection *> *all = new std::vector<StackFuzzConnection *>;
    return *all;
}

// Frees the connections a stack let go of.
inline void StackFuzzFreeDestroyedConnections()
{
    std::lock_guard<std::recursive_mutex> lock(StackFuzzGate());
    std::vector<StackFuzzConnection *> &all = StackFuzzConnections();
    for (size_t i = 0; i < all.size();)
    {
        if (all[i]->destroyed)
        {
            delete all[i];
            all[i] = all.back();
            all.pop_back();
        }
        else
            i++;
    }
}

struct StackFuzzSocket
{
    ZelTransportSocket base;
    ZelTransportReceiver *receiver;
};

inline ZelBool StackFuzzSend(ZelTransportConnection *, const void *, ZelUint32)
{
    return ZEL_TRUE;
}

inline ZelBool StackFuzzSendMsg(ZelTransportConnection *, const ZelGatherBuffer *, ZelUint32)
{
    return ZEL_TRUE;
}

inline ZelUint32 StackFuzzRemoteText(ZelTransportConnection *, char *buffer, ZelUint32 size)
{
    if (size > 0)
        snprintf(buffer, size, "127.0.0.1:6000");
    return 14;
}

inline const ZelTransportConnectionPlugIn *StackFuzzConnectionTable()
{
    static const ZelTransportConnectionPlugIn table = {nullptr, nullptr, StackFuzzSend, StackFuzzSendMsg, nullptr,
                                                       nullptr, StackFuzzRemoteText, nullptr, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr, nullptr, nullptr};
    return &table;
}

inline ZelBool StackFuzzStart(ZelTransportSocket *s, ZelTransportReceiver *r)
{
    ((StackFuzzSocket *)s)->receiver = r;
    return ZEL_TRUE;
}

inline void StackFuzzStop(ZelTransportSocket *s)
{
    ((StackFuzzSocket *)s)->receiver = nullptr;
}

inline ZelTransportConnection *StackFuzzCreateConnection(ZelTransportSocket *, const ZelTransportAddress *, void *,
                                                         ZelInt32 *state)
{
    *state = ZEL_TRANSPORT_CONNECT_CONNECTED;
    StackFuzzConnection *c = new StackFuzzConnection{{StackFuzzConnectionTable()}, false};
    std::lock_guard<std::recursive_mutex> lock(StackFuzzGate());
    StackFuzzConnections().push_back(c);
    return &c->base;
}

inline void StackFuzzDestroyConnection(ZelTransportSocket *, ZelTransportConnection *c)
{
    std::lock_guard<std::recursive_mutex> lock(StackFuzzGate());
    ((StackFuzzConnection *)c)->destroyed = true;
}

inline ZelBool StackFuzzLocalAddress(ZelTransportSocket *, ZelTransportAddress *)
{
    return ZEL_FALSE;
}

inline ZelTransportSocket *StackFuzzCreateSocket(ZelTransport *, const ZelTransportAddress *)
{
    static const ZelTransportSocketPlugIn table = {
        StackFuzzStart, StackFuzzStop, StackFuzzCreateConnection, StackFuzzDestroyConnection, StackFuzzLocalAddress,
        nullptr,        nullptr,       nullptr,                   nullptr,                    nullptr,
        nullptr,        nullptr};
    StackFuzzSocket *s = new StackFuzzSocket{{&table}, nullptr};
    return &s->base;
}

inline void StackFuzzDestroySocket(ZelTransport *, ZelTransportSocket *s)
{
    delete (StackFuzzSocket *)s;
}

inline void StackFuzzOnRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *t, const ZelRequest *,
                               void *)
{
    ZelResponse response;
    ZelResponseConstructCStr(&response, "<ok/>", 0, ZelAllocatorGetDefault());
    ZelRemoteEntitySendResponse(remote, &response, t);
    ZelResponseDestruct(&response);
}

// One stack over a transport that is message-oriented or a stream.
class StackFuzzBench
{
public:
    // The kept stack for this kind of transport (never destroyed).
    static StackFuzzBench &Kept(bool messageOriented, bool reliable)
    {
        static StackFuzzBench *kept[2][2];
        StackFuzzBench *&bench = kept[messageOriented][reliable];
        if (bench == nullptr)
        {
            FuzzUseVirtualClock();
            bench = new StackFuzzBench(messageOriented, reliable);
        }
        return *bench;
    }

    // After an input: the stack's timers run out what it left, the remote
    // entities it released are deleted (libFuzzer takes memory freed after
    // an input for a possible leak and scans the whole heap for it), and
    // the connections the stack let go of are freed.
    void Finish()
    {
        FuzzExpireTimers(&timers_);
        ZelProtocolStackWaitForReleases(&stack_);
        StackFuzzFreeDestroyedConnections();
    }

    explicit StackFuzzBench(bool messageOriented, bool reliable)
    {
        static bool initialized = ZelProtocolStackInitialize();
        if (!initialized)
            std::abort();
        ZelTransportPlugInConstruct(&table_, StackFuzzCreateSocket, nullptr, StackFuzzDestroySocket, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, messageOriented ? "UDP" : "TCP",
                                    messageOriented ? 0 : 1, messageOriented ? 1 : 0, messageOriented ? 1 : 0);
        transport_.plugIn = &table_;
        if (ZelTimerManagerConstruct(&timers_, 16, 1, ZelAllocatorGetDefault()) == nullptr ||
            ZelProtocolStackConstruct(&stack_, &timers_, nullptr, ZelAllocatorGetDefault()) == nullptr)
            std::abort();
        ZelStackConfig config;
        if (reliable)
            ZelStackConfigConstructReliable(&config);
        else
            ZelStackConfigConstructUnreliable(&config);
        config.sendDelay = 0;
        ZelProtocolStackAddTransport(&stack_, &transport_, &config);
        ZelIpAddress ip;
        ZelIpAddressConstructFromCStr(&ip, "127.0.0.1");
        ZelSocketAddress local;
        ZelSocketAddressConstruct(&local, &ip, 5000);
        ZelTransportAddress address;
        ZelTransportAddressConstructFromSocketAddress(&address, &transport_, &local);
        socket_ = (StackFuzzSocket *)ZelProtocolStackAddListener(&stack_, "scxp:fuzz@127.0.0.1:5000", &transport_,
                                                                 &address);
        ZelTransportAddressDestruct(&address);
        ZelSocketAddressConstruct(&local, &ip, 6000);
        ZelTransportAddressConstructFromSocketAddress(&source_, &transport_, &local);
        ZelProtocolStackSetRequestHandler(&stack_, StackFuzzOnRequest);
        if (socket_ == nullptr || !ZelProtocolStackStart(&stack_))
            std::abort();
    }
    ~StackFuzzBench()
    {
        ZelProtocolStackDestruct(&stack_);
        for (StackFuzzConnection *c : StackFuzzConnections())
            delete c;
        StackFuzzConnections().clear();
        ZelTransportAddressDestruct(&source_);
        ZelTimerManagerDestruct(&timers_);
    }
    StackFuzzBench(const StackFuzzBench &) = delete;
    StackFuzzBench &operator=(const StackFuzzBench &) = delete;

    ZelTransportReceiver *receiver() { return socket_->receiver; }
    ZelTransportSocket *socket() { return &socket_->base; }
    ZelTransport *transport() { return &transport_; }
    const ZelTransportAddress *source() { return &source_; }
    ZelProtocolStack *stack() { return &stack_; }

private:
    ZelTransportPlugIn table_;
    ZelTransport transport_;
    ZelTimerManager timers_;
    ZelProtocolStack stack_;
    StackFuzzSocket *socket_ = nullptr;
    ZelTransportAddress source_;
};

#endif  // STACK_FUZZ_H
