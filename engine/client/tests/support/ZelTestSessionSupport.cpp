#include "ZelTestSessionSupport.h"

#include "ZelMediaConnection.h"
#include "ZelTransportAddress.h"

namespace zeltest {

namespace {

// A description of the type with RTP and RTCP components on 127.0.0.1 (no
// address without a transport) receiving formats; false (nothing held) on
// failure.
bool MakeDescription(ZelConnection *c, ZelTransport *transport, ZelUint32 sourceType,
                     const std::vector<TestFormat> &formats, ZelAllocator *allocator,
                     ZelUint32 profile = ZEL_PROFILE_AVP, ZelUint16 rtpPort = 0, ZelUint16 rtcpPort = 0,
                     const TestCrypto &crypto = {})
{
    if (ZelConnectionConstruct(c, 1, sourceType, profile, allocator) == nullptr)
        return false;
    bool ok = true;
    for (ZelUint32 type = 0; type < 2 && ok; type++)
    {
        ZelVector_ZelTransportAddress addresses;
        ZelVectorConstructDefault(ZelTransportAddress)(&addresses, allocator);
        if (transport != nullptr)
        {
            std::string text = "127.0.0.1:" + std::to_string(type == 0 ? rtpPort : rtcpPort);
            ZelTransportAddress a;
            ok = ZelTransportAddressConstructFromString(&a, transport, text.data(), (ZelUint32)text.size()) != nullptr;
            if (ok)
            {
                ok = ZelVectorPushBack(ZelTransportAddress)(&addresses, &a);
                ZelTransportAddressDestruct(&a);
            }
        }
        ZelComponent k;
        ok = ok && ZelComponentConstruct(&k, type, &addresses, allocator) != nullptr;
        if (ok && crypto.tagBits != 0)
        {
            ZelComponentSetEncryptionCStr(&k, "AES", "CM", 128);
            ZelComponentSetAuthenticationCStr(&k, "SHA-1", "HMAC", 160, crypto.tagBits);
        }
        if (ok)
        {
            ok = ZelConnectionAddComponent(c, &k);
            ZelComponentDestruct(&k);
        }
        ZelVectorDestruct(ZelTransportAddress)(&addresses);
    }
    if (ok && crypto.keyAndSalt.size() == 30)
    {
        ZelSrtp srtp;
        ZelSrtpConstruct(&srtp, allocator);
        ZelMasterKey master;
        ok = ZelMasterKeyConstruct(&master, crypto.keyAndSalt.data() + 16, 14, crypto.keyAndSalt.data(), 16,
                                   allocator) != nullptr;
        if (ok)
        {
            ok = ZelSrtpAddMasterKey(&srtp, &master) && ZelConnectionSetSrtp(c, &srtp) != nullptr;
            ZelMasterKeyDestruct(&master);
        }
        ZelSrtpDestruct(&srtp);
    }
    ZelVector_ZelMedia list;
    ZelVectorConstructDefault(ZelMedia)(&list, allocator);
    for (const TestFormat &f : formats)
    {
        if (!ok)
            break;
        ZelMedia m;
        if (f.apt >= 0)
            ok = ZelMediaConstructRtx(&m, f.payloadType, f.clockRate, (ZelUint32)f.apt, allocator) != nullptr;
        else
        {
            ok = ZelMediaConstruct(&m, f.payloadType, f.name.c_str(), allocator) != nullptr;
            if (ok)
                m.clockRate = f.clockRate;
            if (ok && !f.bindings.empty())
            {
                m.bindingsPresent = 1;
                for (ZelUint32 b : f.bindings)
                    ok = ok && ZelVector_ZelUint32PushBack(&m.bindings, &b);
            }
        }
        if (ok)
        {
            ok = ZelVectorPushBack(ZelMedia)(&list, &m);
            ZelMediaDestruct(&m);
        }
    }
    ok = ok && ZelConnectionSetReceiveMedia(c, &list);
    ZelVectorDestruct(ZelMedia)(&list);
    if (!ok)
        ZelConnectionDestruct(c);
    return ok;
}

}  // namespace

std::vector<TestFormat> StandardTestFormats()
{
    return {{96, "TEST"}, {97, "TEST"}, {98, "rtx", 96}, {99, "rtx", 97}, {100, "ulpfec"}};
}

TestTransport::TestTransport()
{
    ZelAllocator *a = ZelAllocatorGetDefault();
    if (ZelSocketTimerLoopConstruct(&loop, "Media Socket/Timer loop", 0, a) == nullptr)
        return;
    ok = ZelUdpTransportConstruct(&udp, ZelSocketTimerLoopGetSocketEngine(&loop), a) != nullptr;
    if (!ok)
    {
        ZelSocketTimerLoopStop(&loop);
        ZelSocketTimerLoopDestruct(&loop);
    }
}

TestTransport::~TestTransport()
{
    if (!ok)
        return;
    ZelSocketTimerLoopStop(&loop);
    ZelUdpTransportDestruct(&udp);
    ZelSocketTimerLoopDestruct(&loop);
}

ZelMediaConnection *AddTestConnection(ZelClientMediaSession *session, TestTransport *transport, ZelUint32 sourceType,
                                      const std::vector<TestFormat> &formats, ZelUint32 profile,
                                      const TestCrypto &crypto)
{
    if (transport == nullptr || !transport->ok)
        return nullptr;
    ZelConnection description;
    if (!MakeDescription(&description, transport->Get(), sourceType, formats, session->allocator, profile, 0, 0,
                         crypto))
        return nullptr;
    ZelMediaConnection *mc = ZelClientMediaSessionAddMediaConnection(session, &description);
    ZelConnectionDestruct(&description);
    return mc;
}

bool SetPeerFormats(ZelClientMediaSession *session, ZelUint32 sourceType, const std::vector<TestFormat> &formats)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    if (mc == nullptr)
        return false;
    ZelConnection description;
    if (!MakeDescription(&description, nullptr, sourceType, formats, session->allocator))
        return false;
    bool ok = true;
    ZelMutexLock(&mc->lock);
    if (mc->remoteDescription != nullptr)
        ok = ZelConnectionAssign(mc->remoteDescription, &description) != nullptr;
    else
    {
        auto *copy = static_cast<ZelConnection *>(ZelAllocatorAllocate(mc->allocator, sizeof(ZelConnection)));
        ok = copy != nullptr && ZelConnectionConstructCopy(copy, &description) != nullptr;
        if (ok)
            mc->remoteDescription = copy;
        else if (copy != nullptr)
            ZelAllocatorDeallocate(mc->allocator, copy, sizeof(ZelConnection));
    }
    ZelMutexUnlock(&mc->lock);
    ZelConnectionDestruct(&description);
    return ok;
}

ZelUint16 TestConnectionPort(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 channel)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    ZelTransportAddress address;
    if (mc == nullptr || !ZelRtpSessionGetLocalAddress(&mc->rtpSession, channel, &address))
        return 0;
    ZelUint16 port = ZelTransportAddressGetSocketAddress(&address)->port;
    ZelTransportAddressDestruct(&address);
    return port;
}

bool AimTestConnection(ZelClientMediaSession *session, TestTransport *transport, ZelUint32 sourceType,
                       ZelUint16 rtpPort, ZelUint16 rtcpPort, const std::vector<TestFormat> &formats,
                       ZelUint32 profile, const TestCrypto &crypto)
{
    ZelConnection remote;
    if (transport == nullptr || !transport->ok ||
        !MakeDescription(&remote, transport->Get(), sourceType, formats, session->allocator, profile, rtpPort,
                         rtcpPort, crypto))
        return false;
    ZelVector_ZelConnection peer;
    ZelVectorConstructDefault(ZelConnection)(&peer, session->allocator);
    bool ok = ZelVectorPushBack(ZelConnection)(&peer, &remote);
    ZelConnectionDestruct(&remote);
    if (ok)
        ZelClientMediaSessionUpdateConnections(session, &peer, ZEL_FALSE);
    ZelVectorDestruct(ZelConnection)(&peer);
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return ok && mc != nullptr && mc->remoteDescription != nullptr;
}

std::string TestConnectionKeyAndSalt(ZelClientMediaSession *session, ZelUint32 sourceType)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    if (mc == nullptr)
        return "";
    std::string bytes;
    ZelMutexLock(&mc->lock);
    const ZelSrtp *srtp = ZelConnectionGetSrtp(&mc->description);
    if (srtp != nullptr && ZelVectorSize(ZelMasterKey)(&srtp->keys) > 0)
    {
        const ZelMasterKey *k = srtp->keys.begin;
        bytes.assign(ZelStringCStr(&k->key), ZelStringLength(&k->key));
        bytes.append(ZelStringCStr(&k->salt), ZelStringLength(&k->salt));
    }
    ZelMutexUnlock(&mc->lock);
    return bytes;
}

}  // namespace zeltest
