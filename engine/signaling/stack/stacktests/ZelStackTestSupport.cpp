// The fake transport and the stack fixture of the protocol stack tests.
#include "ZelStackTestSupport.h"

#include <algorithm>

namespace zelstacktest {

static std::string AddressText(const ZelTransportAddress *address)
{
    const ZelSocketAddress *s = address != nullptr ? ZelTransportAddressGetSocketAddress(address) : nullptr;
    if (s == nullptr)
        return "";
    ZelString text;
    ZelStringConstructDefault(&text, ZelAllocatorGetDefault());
    ZelSocketAddressAppendToString(s, &text);
    std::string result(ZelStringCStr(&text), ZelStringLength(&text));
    ZelStringDestruct(&text);
    return result;
}

static FakeTransport *Owner(ZelTransport *t)
{
    return (FakeTransport *)t;
}

static ZelUint32 GetAddressAsStr(ZelTransport *, const ZelTransportAddress *address, char *buffer, ZelUint32 size)
{
    std::string text = AddressText(address);
    if (size > 0)
        snprintf(buffer, size, "%s", text.c_str());
    return (ZelUint32)text.size();
}

static ZelBool Record(FakeConnection *c, const std::string &bytes)
{
    FakeTransport *t = c->owner;
    std::lock_guard<std::mutex> lock(t->mutex);
    if (t->failSends)
        return ZEL_FALSE;
    t->sent.push_back({c->remote, bytes, ZelTimeGetCurrentMonotonicTime()});
    return ZEL_TRUE;
}

static ZelBool ConnSend(ZelTransportConnection *c, const void *data, ZelUint32 length)
{
    return Record((FakeConnection *)c, std::string((const char *)data, length));
}

static ZelBool ConnSendMsg(ZelTransportConnection *c, const ZelGatherBuffer *buffers, ZelUint32 count)
{
    std::string bytes;
    for (ZelUint32 i = 0; i < count; i++)
        bytes.append((const char *)buffers[i].data, buffers[i].length);
    return Record((FakeConnection *)c, bytes);
}

static ZelUint32 ConnRemoteText(ZelTransportConnection *c, char *buffer, ZelUint32 size)
{
    FakeConnection *f = (FakeConnection *)c;
    if (size > 0)
        snprintf(buffer, size, "%s", f->remote.c_str());
    return (ZelUint32)f->remote.size();
}

static ZelInt32 ConnState(ZelTransportConnection *c)
{
    return ((FakeConnection *)c)->owner->connectState;
}

static const ZelTransportConnectionPlugIn kConnectionTable = {
    ConnState, nullptr, ConnSend, ConnSendMsg, nullptr, nullptr, ConnRemoteText, nullptr,
    nullptr,   nullptr, nullptr,  nullptr,     nullptr, nullptr, nullptr};

static ZelBool SocketStart(ZelTransportSocket *s, ZelTransportReceiver *receiver)
{
    ((FakeSocket *)s)->receiver = receiver;
    return ZEL_TRUE;
}

static void SocketStop(ZelTransportSocket *s)
{
    ((FakeSocket *)s)->receiver = nullptr;
}

static ZelTransportConnection *SocketCreateConnection(ZelTransportSocket *s, const ZelTransportAddress *remote,
                                                      void *userData, ZelInt32 *state)
{
    FakeTransport *t = ((FakeSocket *)s)->owner;
    *state = t->connectState;
    if (t->connectState == ZEL_TRANSPORT_CONNECT_FAILED)
        return nullptr;
    FakeConnection *c = new FakeConnection{{&kConnectionTable}, t, AddressText(remote), userData, false};
    std::lock_guard<std::mutex> lock(t->mutex);
    t->connections.push_back(c);
    return &c->base;
}

static void SocketDestroyConnection(ZelTransportSocket *, ZelTransportConnection *c)
{
    FakeConnection *f = (FakeConnection *)c;
    if (f->owner->onDestroyConnection)
        f->owner->onDestroyConnection(f);
    std::lock_guard<std::recursive_mutex> callbacks(f->owner->callbackLock);
    std::lock_guard<std::mutex> lock(f->owner->mutex);
    f->destroyed = true;
}

static ZelBool SocketLocalAddress(ZelTransportSocket *, ZelTransportAddress *)
{
    return ZEL_FALSE;
}

static const ZelTransportSocketPlugIn kSocketTable = {
    SocketStart, SocketStop, SocketCreateConnection, SocketDestroyConnection, SocketLocalAddress, nullptr, nullptr,
    nullptr,     nullptr,    nullptr,                nullptr,                 nullptr};

static ZelTransportSocket *CreateSocket(ZelTransport *transport, const ZelTransportAddress *)
{
    FakeTransport *t = Owner(transport);
    FakeSocket *s = new FakeSocket{{&kSocketTable}, t, nullptr};
    t->sockets.push_back(s);
    return &s->base;
}

static void DestroySocket(ZelTransport *transport, ZelTransportSocket *socket)
{
    FakeTransport *t = Owner(transport);
    t->sockets.erase(std::remove(t->sockets.begin(), t->sockets.end(), (FakeSocket *)socket), t->sockets.end());
    delete (FakeSocket *)socket;
}

FakeTransport::FakeTransport(bool messageOriented, const char *name)
{
    ZelTransportPlugInConstruct(&table, CreateSocket, nullptr, DestroySocket, nullptr, nullptr, nullptr, nullptr,
                                nullptr, GetAddressAsStr, name, messageOriented ? 0 : 1, messageOriented ? 1 : 0,
                                messageOriented ? 1 : 0);
    base.plugIn = &table;
}

FakeTransport::~FakeTransport()
{
    for (FakeConnection *c : connections)
        delete c;
    for (FakeSocket *s : sockets)
        delete s;
}

std::string Unframe(const std::string &bytes)
{
    std::string out;
    size_t i = 0;
    while (i + 8 <= bytes.size())
    {
        ZelUint32 n = ((ZelUint8)bytes[i + 4] << 24) | ((ZelUint8)bytes[i + 5] << 16) | ((ZelUint8)bytes[i + 6] << 8) |
                      (ZelUint8)bytes[i + 7];
        out += bytes.substr(i + 8, n);
        i += 8 + n;
    }
    return out;
}

std::string Frame(const std::string &text, bool last)
{
    std::string h = {'Q', 'Z', '\0', last ? '\0' : '\1'};
    ZelUint32 n = (ZelUint32)text.size();
    h += (char)(n >> 24);
    h += (char)(n >> 16);
    h += (char)(n >> 8);
    h += (char)n;
    return h + text;
}

static std::atomic<int> gRandomByte{-1};

static ZelBool FixedBytes(void *, void *buffer, ZelUint32 count)
{
    memset(buffer, gRandomByte.load(), count);
    return ZEL_TRUE;
}

void FixRandomByte(ZelUint8 value)
{
    gRandomByte = value;
    ZelRandomSetHook(FixedBytes, nullptr);
}

void ReleaseRandomByte()
{
    ZelRandomSetHook(nullptr, nullptr);
}

void StackFixture::SetUp()
{
    ASSERT_TRUE(ZelProtocolStackInitialize());
    ZelTimeVirtualClockInstall(kStart);
    log_ = new zeltest::CapturingListener();
    ASSERT_NE(ZelTimerManagerConstruct(&timers_, 64, 1, ZelAllocatorGetDefault()), nullptr);
}

void StackFixture::TearDown()
{
    DestroyStack();
    ZelTimerManagerDestruct(&timers_);
    delete log_;
    log_ = nullptr;
    ReleaseRandomByte();
    ZelTimeVirtualClockUninstall();
    ZelProtocolStackUninitialize();
}

void StackFixture::Build(FakeTransport *transport, const ZelStackConfig &config, const char *localUri, const char *ip,
                         ZelUint16 port)
{
    ASSERT_NE(ZelProtocolStackConstruct(&stack_, &timers_, this, ZelAllocatorGetDefault()), nullptr);
    stackBuilt_ = true;
    ASSERT_TRUE(ZelProtocolStackAddTransport(&stack_, transport->get(), &config));
    Address local(transport->get(), ip, port);
    ASSERT_NE(ZelProtocolStackAddListener(&stack_, localUri, transport->get(), local.get()), nullptr);
    ASSERT_TRUE(ZelProtocolStackStart(&stack_));
}

void StackFixture::DestroyStack()
{
    if (!stackBuilt_)
        return;
    ZelProtocolStackDestruct(&stack_);
    stackBuilt_ = false;
}

void StackFixture::Advance(ZelTime by)
{
    ZelTime target = Now() + by;
    for (;;)
    {
        ZelTime next = ZelTimerManagerExecute(&timers_, 0);
        if (next > target)
            break;
        if (next > Now())
            ZelTimeVirtualClockAdvance(next - Now());
    }
    if (target > Now())
        ZelTimeVirtualClockAdvance(target - Now());
    RunTimers();
}

void StackFixture::Deliver(FakeTransport *transport, const std::string &text, const char *ip, ZelUint16 port)
{
    Address source(transport->get(), ip, port);
    FakeSocket *s = transport->socket();
    ASSERT_NE(s->receiver, nullptr);
    std::lock_guard<std::recursive_mutex> callbacks(transport->callbackLock);
    s->receiver->plugIn->ProcessPacket(s->receiver, &s->base, (const ZelUint8 *)text.data(), (ZelUint32)text.size(),
                                       transport->get(), source.get(), nullptr);
}

}  // namespace zelstacktest
