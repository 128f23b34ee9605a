// Helpers of the web-proxy transport tests: the outside peers run as child
// processes (the scripted CONNECT proxy and echo service of
// testpeers/webproxy, tinyproxy and socat through its runner), the owner
// that records what the transport reports, and a loop with a TCP transport
// under one web-proxy transport.
#ifndef ZEL_CS_WEB_PROXY_TEST_PEERS_H
#define ZEL_CS_WEB_PROXY_TEST_PEERS_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ZelBase64.h"
#include "ZelCsTlsTestProcess.h"
#include "ZelCsWebProxyTransport.h"
#include "ZelSocketTimerLoop.h"
#include "ZelTcpTransport.h"
#include "ZelTransportTestSupport.h"

namespace zelwebproxytest {

// Debian's interpreter (the python3 package), not whatever a PATH shim
// would start.
static const char kPython[] = "/usr/bin/python3";

// The folder is a macro that the build has to define as a string literal.
inline std::string PeerScript(const char *name) { return std::string(QUORVEL_WEBPROXY_PEERS) + "/" + name; }

// RFC 4648 Base64 of bytes.
inline std::string Base64(const std::string &bytes)
{
    // The encoded size counts a terminating null, which the resize below cuts off so that the text
    // compares equal to a token on the wire. For "leg-1" the eight characters bGVnLTE= remain.
    std::string out(ZEL_BASE64_ENCODED_SIZE(bytes.size()), '\0');
    ZelBase64Encode(bytes.data(), (ZelUint32)bytes.size(), &out[0]);
    out.resize(out.size() - 1);
    return out;
}

// The web-proxy module started for one scope.
class WebProxyModuleScope
{
public:
    // A constructor cannot report failure by a result, so it is kept in ok_ for the user to check.
    WebProxyModuleScope() { ok_ = ZelCsWebProxyInitialize(); }
    ~WebProxyModuleScope()
    {
        // Shuts down only what was started: a failed initialization is not paired with an
        // uninitialize.
        if (ok_)
            ZelCsWebProxyUninitialize();
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// A peer that prints {"<key>": port} once it listens.
class Peer
{
public:
    // argv holds the program first and then its arguments.
    explicit Peer(const std::vector<std::string> &argv) : process_(argv) {}
    // The port printed under key, or 0 when none came.
    int Port(const std::string &key)
    {
        // The key is matched together with the opening brace, the quotes and one space after the
        // colon. A line {"echo": 40001} gives 40001 for the key "echo", while the same key further
        // inside an object is not found.
        return process_.WaitForNumberAfter("{\"" + key + "\": ");
    }
    std::string Output() { return process_.Output(); }
    bool WaitFor(const std::string &text) { return process_.WaitFor(text); }
    bool Write(const std::string &text) { return process_.Write(text); }

private:
    zeltlstest::ChildProcess process_;
};

// A private temporary folder, removed with the object.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/zel-webproxy-XXXXXX";
        const char *made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        // The path is empty when mkdtemp failed, and there is then no folder to remove.
        if (!path_.empty())
            system(("rm -rf '" + path_ + "'").c_str());
    }
    std::string Write(const std::string &name, const std::string &text)
    {
        std::string file = path_ + "/" + name;
        // The stream is a temporary that is closed at the end of this statement, so the text is in
        // the file before its name is passed to a child process. An existing file of that name is
        // overwritten.
        std::ofstream(file) << text;
        return file;
    }

private:
    std::string path_;
};

// The owner of web-proxy sockets: records what the transport reports, in order.
struct Owner
{
    // Has to stay the first member: Of casts the receiver pointer that the transport hands back
    // straight to an Owner.
    ZelTransportReceiver base;
    // Guards data, events and incoming, which callbacks fill while a test reads them. The counters
    // are atomic so that a test can poll them without the lock.
    std::mutex mutex;
    std::string data;
    std::vector<std::string> events;
    std::atomic<int> succeeded{0}, failed{0}, closed{0};
    std::atomic<bool> accept{false};  // NewConnection takes incoming connections
    std::vector<ZelTransportConnection *> incoming;
    static Owner *Of(ZelTransportReceiver *r) { return reinterpret_cast<Owner *>(r); }
    std::string Data()
    {
        // Returns a copy made under the lock, so the caller can compare it while more data
        // arrives.
        std::lock_guard<std::mutex> lock(mutex);
        return data;
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    void Reset()
    {
        // Belongs before Connect, since a later call could wipe an outcome that has already been
        // recorded. The accept flag and the incoming list are left as they are.
        std::lock_guard<std::mutex> lock(mutex);
        data.clear();
        events.clear();
        succeeded = failed = closed = 0;
    }
    void Note(const std::string &event)
    {
        // Takes the lock itself, and std::mutex is not recursive, so a caller must not hold it.
        // OwnerProcessData does hold it and therefore appends its event directly.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
};

inline void *OwnerNewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *c,
                                ZelTransport *)
{
    Owner *self = Owner::Of(r);
    // A null result turns the connection down. An accepted one gets the owner as its context, the
    // same pointer that Connect passes for outgoing ones.
    if (!self->accept)
        return nullptr;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->incoming.push_back(c);
    return self;
}
inline void OwnerConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *, void *, ZelBool success)
{
    Owner *self = Owner::Of(r);
    // The event is recorded before the counter is raised, so a test that has seen the counter
    // change also finds the event in the list.
    self->Note(success ? "complete" : "failed");
    (success ? self->succeeded : self->failed)++;
}
inline void OwnerConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *, void *)
{
    Owner::Of(r)->Note("closed");
    Owner::Of(r)->closed++;
}
inline void OwnerProcessData(ZelTransportReceiver *r, ZelTransportConnection *, void *, const ZelUint8 *data,
                             ZelUint32 length, ZelUint32, ZelUint32)
{
    Owner *self = Owner::Of(r);
    // One lock covers both the bytes and the event, so no reader sees the one without the other.
    std::lock_guard<std::mutex> lock(self->mutex);
    self->data.append((const char *)data, length);
    self->events.push_back("data");
}
inline const ZelTransportReceiverPlugIn *OwnerTable()
{
    // A static table outlives any Owner that points to it. Each call fills it again with the same
    // functions.
    static ZelTransportReceiverPlugIn table;
    ZelTransportReceiverPlugInConstruct(&table, OwnerNewConnection, OwnerConnectComplete, OwnerConnectionClosed,
                                        OwnerProcessData, nullptr);
    return &table;
}

struct Str
{
    Str(const std::string &text)
    {
        // The length is passed along, so the text need not end at its first null byte.
        ZelStringConstructCStrLen(&s, text.data(), (ZelUint32)text.size(), ZelAllocatorGetDefault());
    }
    ~Str() { ZelStringDestruct(&s); }
    ZelString s;
};

// A loop, a TCP transport and one web-proxy transport over it, with one
// started socket; connections made through it are destroyed at the end.
class Stack
{
public:
    Stack() = default;
    ~Stack() { Stop(); }

    // False when a part could not be made.
    bool Start(const std::string &proxy, const char *authInfo, bool useTls = false, const char *caList = nullptr)
    {
        // The steps run from the bottom up, and each sets its flag as soon as it has succeeded. If
        // the web-proxy transport cannot be made, for example, loopMade and tcpMade are true and
        // webMade is false, and Stop takes down just those two.
        owner.base.plugIn = OwnerTable();
        if (ZelSocketTimerLoopConstruct(&loop, "Socket/Timer loop", 0, ZelAllocatorGetDefault()) == nullptr)
            return false;
        loopMade = true;
        if (ZelTcpTransportConstruct(&tcp, ZelSocketTimerLoopGetSocketEngine(&loop), ZelAllocatorGetDefault()) ==
            nullptr)
            return false;
        tcpMade = true;
        Str address(proxy);
        // Null stays null and is not turned into an empty string, so a test can start the
        // transport with no credentials at all.
        std::unique_ptr<Str> auth(authInfo != nullptr ? new Str(authInfo) : nullptr);
        std::unique_ptr<Str> ca(caList != nullptr ? new Str(caList) : nullptr);
        if (ZelCsWebProxyTransportConstruct(&web, nullptr, ZelTcpTransportGetTransport(&tcp), useTls,
                                            ca ? &ca->s : nullptr, &address.s, auth ? &auth->s : nullptr,
                                            ZelAllocatorGetDefault()) == nullptr)
            return false;
        webMade = true;
        ZelTransportAddress local;
        if (ZelTransportAddressConstructDefault(&local, transport()) == nullptr)
            return false;
        socket = ZelTransportCreateSocket(transport(), &local);
        ZelTransportAddressDestruct(&local);
        // Only a started socket counts as success. If starting fails, the socket pointer is still
        // set and Stop destroys it.
        return socket != nullptr && ZelTransportSocketStart(socket, &owner.base);
    }
    ZelTransport *transport() { return ZelCsWebProxyTransportGetTransport(&web); }

    // An outgoing connection to destination (host and port text).
    ZelTransportConnection *Connect(const std::string &destination, ZelInt32 *state = nullptr)
    {
        ZelTransportAddress remote;
        if (ZelTransportAddressConstructFromString(&remote, transport(), destination.c_str(),
                                                   (ZelUint32)destination.size()) == nullptr)
            return nullptr;
        // Has a defined value even when the call below does not set it.
        ZelInt32 connectState = -1;
        ZelTransportConnection *c = ZelTransportSocketCreateConnection(socket, &remote, &owner, &connectState);
        ZelTransportAddressDestruct(&remote);
        if (state != nullptr)
            *state = connectState;
        // Remembered so that Stop can destroy it. Null reaches the caller both when the
        // destination text gives no address and when no connection could be created.
        if (c != nullptr)
            connections.push_back(c);
        return c;
    }
    void Destroy(ZelTransportConnection *c)
    {
        // Taken off the list before it is destroyed, or Stop would destroy it a second time.
        for (size_t i = 0; i < connections.size(); i++)
            if (connections[i] == c)
                connections.erase(connections.begin() + (long)i);
        ZelTransportSocketDestroyConnection(socket, c);
    }

    void Stop()
    {
        // The loop is stopped first so that it does not call into objects that are being taken
        // down. The rest goes in reverse order of Start: connections, socket, web-proxy transport,
        // TCP transport and finally the loop itself, whose socket engine the TCP transport uses.
        if (loopMade)
            ZelSocketTimerLoopStop(&loop);
        for (ZelTransportConnection *c : connections)
            ZelTransportSocketDestroyConnection(socket, c);
        connections.clear();
        if (socket != nullptr)
            ZelTransportDestroySocket(transport(), socket);
        socket = nullptr;
        if (webMade)
            ZelCsWebProxyTransportDestruct(&web);
        webMade = false;
        if (tcpMade)
            ZelTcpTransportDestruct(&tcp);
        tcpMade = false;
        if (loopMade)
            ZelSocketTimerLoopDestruct(&loop);
        // Every flag and pointer is cleared on the way, so the destructor does nothing more after
        // an explicit Stop.
        loopMade = false;
    }

    // The callbacks write into this member, so it has to live as long as the transport parts. The
    // destructor runs Stop before any member goes away.
    Owner owner;
    ZelSocketTimerLoop loop;
    ZelTcpTransport tcp;
    ZelCsWebProxyTransport web;
    ZelTransportSocket *socket = nullptr;
    std::vector<ZelTransportConnection *> connections;
    bool loopMade = false, tcpMade = false, webMade = false;
};

}  // namespace zelwebproxytest

#endif  // ZEL_CS_WEB_PROXY_TEST_PEERS_H
