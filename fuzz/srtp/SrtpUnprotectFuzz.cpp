// Arbitrary datagrams into SrtpSessionDecryptRtp and SrtpSessionDecryptRtcp.
//
// Input: a mode byte, then the datagram. Mode bits 0-2 pick the suite (of
// six), bit 3 RTCP rather than RTP, bit 7 "protect first": the datagram is
// taken as a plain packet, protected by a sender with the same keys, and,
// with bit 4, one bit of it (at the position the next byte gives) is flipped
// before the receiver sees it, so authenticated and decrypted paths are
// reached as well as the refusals.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ZelAllocator.h"
#include "ZelSrtpPlugIn.h"

namespace {

struct SuiteData
{
    ZelEncryption encryption;
    ZelAuthentication authentication;
    bool hasEncryption, hasAuthentication;
    ZelSrtp srtp;
};

SuiteData s_suites[6];
SrtpFactory s_factory;

bool Start()
{
    if (!SrtpPlugInInitialize())
        return false;
    ZelAllocator *a = ZelAllocatorGetDefault();
    SrtpFactoryConstruct(&s_factory, a);
    const struct
    {
        unsigned cipherBits, tagBits;
    } kinds[6] = {{128, 80}, {128, 32}, {256, 80}, {256, 32}, {128, 0}, {0, 80}};
    for (int i = 0; i < 6; i++)
    {
        SuiteData &d = s_suites[i];
        d.hasEncryption = kinds[i].cipherBits != 0;
        d.hasAuthentication = kinds[i].tagBits != 0;
        if (d.hasEncryption)
        {
            ZelEncryptionConstructCStr(&d.encryption, "AES", a);
            ZelEncryptionSetModeCStr(&d.encryption, "CM");
            ZelEncryptionSetKeyLength(&d.encryption, kinds[i].cipherBits);
        }
        if (d.hasAuthentication)
        {
            ZelAuthenticationConstructCStr(&d.authentication, "SHA-1", a);
            ZelAuthenticationSetModeCStr(&d.authentication, "HMAC");
            ZelAuthenticationSetKeyLength(&d.authentication, 160);
            ZelAuthenticationSetTagLength(&d.authentication, kinds[i].tagBits);
        }
        uint8_t key[32], salt[14];
        for (int k = 0; k < 32; k++)
            key[k] = (uint8_t)(i * 31 + k);
        for (int k = 0; k < 14; k++)
            salt[k] = (uint8_t)(0x80 + i + k);
        ZelSrtpConstruct(&d.srtp, a);
        ZelMasterKey master;
        ZelMasterKeyConstruct(&master, salt, 14, key, kinds[i].cipherBits == 256 ? 32 : 16, a);
        ZelSrtpAddMasterKey(&d.srtp, &master);
        ZelMasterKeyDestruct(&master);
    }
    return true;
}

ZelSecuritySession *Make(const SuiteData &d, bool local)
{
    ZelSecurityFactory *f = SrtpFactoryGetBase(&s_factory);
    ZelSecuritySession *s = f->plugIn->CreateSession(f);
    if (s == nullptr)
        abort();
    const ZelEncryption *e = d.hasEncryption ? &d.encryption : nullptr;
    const ZelAuthentication *au = d.hasAuthentication ? &d.authentication : nullptr;
    bool ok = local ? s->plugIn->SetLocalCryptoData(s, &d.srtp, e, au, e, au)
                    : s->plugIn->SetRemoteCryptoData(s, &d.srtp, e, au, e, au);
    if (!ok)
        abort();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = Start();
    if (!started)
        abort();
    if (size < 1 || size > 70000)
        return 0;
    ZelAllocator *allocator = ZelAllocatorGetDefault();
    uint8_t mode = data[0];
    const SuiteData &suite = s_suites[(mode & 7) % 6];
    bool rtcp = (mode & 8) != 0;
    data++;
    size--;

    ZelSecurityFactory *f = SrtpFactoryGetBase(&s_factory);
    ZelSecuritySession *receiver = Make(suite, false);
    ZelDataBuffer input;
    bool haveInput = false;
    if (mode & 0x80)
    {
        size_t flipAt = 0;
        if ((mode & 0x10) && size > 0)
        {
            flipAt = data[0];
            data++;
            size--;
        }
        ZelSecuritySession *sender = Make(suite, true);
        ZelGatherBuffer pieces[2] = {{data, (ZelUint32)(size < 12 ? size : 12)},
                                     {data + (size < 12 ? size : 12), (ZelUint32)(size < 12 ? 0 : size - 12)}};
        haveInput = rtcp ? sender->plugIn->EncryptRtcp(sender, data, (ZelUint32)size, &input, allocator)
                         : sender->plugIn->EncryptRtp(sender, pieces, 2, &input, allocator);
        f->plugIn->DestroySession(f, sender);
        if (haveInput && (mode & 0x10) && input.length > 0)
            input.data[flipAt % input.length] ^= (uint8_t)(1u << (flipAt % 8));
    }
    else
        haveInput = ZelDataBufferConstructWithBytes(&input, data, (ZelUint32)size, allocator) != nullptr;

    if (haveInput)
    {
        ZelDataBuffer output;
        bool ok = rtcp ? receiver->plugIn->DecryptRtcp(receiver, &input, &output, allocator)
                       : receiver->plugIn->DecryptRtp(receiver, &input, &output, allocator);
        if (ok)
        {
            // Unprotecting only ever takes bytes away.
            if (output.length > input.length)
                abort();
            if (output.length > 0)
                (void)output.data[output.length - 1];
            ZelDataBufferDestruct(&output);
        }
        // A second delivery of the same datagram is a replay and refused.
        if (ok && (rtcp ? receiver->plugIn->DecryptRtcp(receiver, &input, &output, allocator)
                        : receiver->plugIn->DecryptRtp(receiver, &input, &output, allocator)))
            abort();
        ZelDataBufferDestruct(&input);
    }
    f->plugIn->DestroySession(f, receiver);
    return 0;
}
