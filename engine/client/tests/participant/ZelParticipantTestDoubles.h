// In-process stand-ins for what the local participant and the client
// conference talk to: the SCXP stack's interface, its sessions and the
// router membership. Each records the calls made on it; a test drives the
// participant's listener operations itself, so every ordering is chosen by
// the test and nothing waits on a socket.
#ifndef ZEL_PARTICIPANT_TEST_DOUBLES_H
#define ZEL_PARTICIPANT_TEST_DOUBLES_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ZelCmcpMembership.h"
#include "ZelScxpSession.h"
#include "ZelScxpSignalingStack.h"
#include "ZelSessionCapabilities.h"

namespace zeltest {

// A session the participant holds through the real handle functions: a
// zeroed session record whose reference header and interface are the
// double's.
struct FakeSession
{
    ZelScxpSession record;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> released{0};
    bool initiateOk = true;
    bool terminateSends = false;
    bool acceptOk = true;
    bool sendOk = true;
    // Runs inside every generic-data send, before it answers. Held by
    // pointer: a std::function member would take the record's place at the
    // start of a standard-layout object, which From() relies on.
    std::function<void()> *onSend = nullptr;
    bool focus = false;
    std::vector<std::string> peerNames;      // announced generic-data names
    std::vector<ZelUint32> peerSourceIds;    // announced sources (video)
    std::string remoteUri = "scxp:peer@127.0.0.1:5071";
    std::string remoteName = "Peer";
    ZelAllocator *allocator;

    explicit FakeSession(ZelAllocator *a);
    ~FakeSession() = default;
    ZelScxpSessionHandle Handle() { return &record.interface; }
    int Refs() const { return record.refCount.refCount; }
    void Call(const std::string &c)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(c);
    }
    int Count(const std::string &prefix)
    {
        std::lock_guard<std::mutex> g(mutex);
        int n = 0;
        for (const std::string &c : calls)
            n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    static FakeSession *From(ZelScxpSessionHandle h)
    {
        ZelScxpSession *s = ZelScxpSessionFromHandle(h);
        return reinterpret_cast<FakeSession *>(reinterpret_cast<char *>(s) - offsetof(FakeSession, record));
    }
};

// A membership reached through its handle's header and operations.
struct FakeMembership
{
    ZelRefCounted header;
    ZelCmcpMembershipInterface handle;
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<int> released{0};
    bool joinOk = true;
    bool leaveOk = true;
    ZelCmcpMembershipListener *listener = nullptr;

    FakeMembership();
    ZelCmcpMembershipHandle Handle() { return &handle; }
    void Call(const std::string &c)
    {
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(c);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
    static FakeMembership *From(ZelCmcpMembershipHandle h)
    {
        return reinterpret_cast<FakeMembership *>(reinterpret_cast<char *>(h) - offsetof(FakeMembership, handle));
    }
};

// The stack: its listener URIs, the next sessions and membership to hand
// out, and the listeners registered with it.
struct FakeStack
{
    const ZelScxpSignalingStackInterface *interface;
    ZelAllocator *allocator;
    std::vector<std::string> listenerUris{"scxp:me@127.0.0.1:5070"};
    std::vector<FakeSession *> nextSessions;  // handed out in order; empty: null
    FakeMembership *nextMembership = nullptr;
    std::string membershipConference;
    void *membershipTunnel = nullptr;
    std::vector<std::string> listenerCalls;
    // As the real stack, listener calls in flight end before a listener is
    // cleared, and none starts after: the threads that stand in for the
    // stack's enter and leave here.
    std::mutex gateMutex;
    std::condition_variable gateIdle;
    int inFlight = 0;
    bool closed = false;
    bool Enter()
    {
        std::lock_guard<std::mutex> g(gateMutex);
        if (closed)
            return false;
        inFlight++;
        return true;
    }
    void Leave()
    {
        std::lock_guard<std::mutex> g(gateMutex);
        if (--inFlight == 0)
            gateIdle.notify_all();
    }

    explicit FakeStack(ZelAllocator *a);
    ZelScxpSignalingStackHandle Handle() { return &interface; }
};

}  // namespace zeltest

#endif  // ZEL_PARTICIPANT_TEST_DOUBLES_H
