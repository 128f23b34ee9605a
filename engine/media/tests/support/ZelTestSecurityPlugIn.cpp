#include "ZelTestSecurityPlugIn.h"

#include <string.h>

namespace zeltest {

namespace {

struct TestSecuritySession
{
    ZelSecuritySession base;
    TestSecurityFactory *factory;
};

// The clear part: RTP's fixed header, CSRCs and extension (bounded by the
// packet), or RTCP's first 8 bytes.
size_t ClearLength(const std::string &p, bool rtcp)
{
    if (rtcp)
        return p.size() < 8 ? p.size() : 8;
    if (p.size() < 12)
        return p.size();
    const unsigned char *b = (const unsigned char *)p.data();
    size_t n = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && n + 4 <= p.size())
        n += 4 + 4 * (((size_t)b[n + 2] << 8) | b[n + 3]);
    return n < p.size() ? n : p.size();
}

TestSecurityFactory *FactoryOf(ZelSecuritySession *s) { return ((TestSecuritySession *)s)->factory; }

ZelBool Output(const std::string &bytes, ZelDataBuffer *output, ZelAllocator *allocator)
{
    return ZelDataBufferConstructWithBytes(output, bytes.data(), (ZelUint32)bytes.size(), allocator) != NULL;
}

ZelBool SetLocal(ZelSecuritySession *s, const ZelSrtp *srtp, const ZelEncryption *, const ZelAuthentication *,
                 const ZelEncryption *, const ZelAuthentication *)
{
    TestSecurityFactory *f = FactoryOf(s);
    f->localCryptoCalls++;
    if (srtp != NULL && ZelVectorSize(ZelMasterKey)(&srtp->keys) > 0)
    {
        f->lastSaltLength = ZelStringLength(&srtp->keys.begin[0].salt);
        f->lastKeyLength = ZelStringLength(&srtp->keys.begin[0].key);
    }
    return f->failSetLocal ? ZEL_FALSE : ZEL_TRUE;
}

ZelBool SetRemote(ZelSecuritySession *s, const ZelSrtp *, const ZelEncryption *, const ZelAuthentication *,
                  const ZelEncryption *, const ZelAuthentication *)
{
    TestSecurityFactory *f = FactoryOf(s);
    f->remoteCryptoCalls++;
    return f->failSetRemote ? ZEL_FALSE : ZEL_TRUE;
}

ZelBool AddSource(ZelSecuritySession *s, ZelUint32)
{
    FactoryOf(s)->sourcesAdded++;
    return ZEL_TRUE;
}
void RemoveLocal(ZelSecuritySession *s, ZelUint32) { FactoryOf(s)->localSourcesRemoved++; }
void RemoveRemote(ZelSecuritySession *s, ZelUint32) { FactoryOf(s)->remoteSourcesRemoved++; }

ZelBool EncryptRtp(ZelSecuritySession *s, const ZelGatherBuffer *buffers, ZelUint32 count, ZelDataBuffer *output,
                   ZelAllocator *allocator)
{
    if (FactoryOf(s)->failEncrypt)
        return ZEL_FALSE;
    std::string plain;
    for (ZelUint32 i = 0; i < count; i++)
        plain.append((const char *)buffers[i].data, buffers[i].length);
    return Output(TestSecurityProtect(plain, false), output, allocator);
}

ZelBool EncryptRtcp(ZelSecuritySession *s, const void *data, ZelUint32 length, ZelDataBuffer *output,
                    ZelAllocator *allocator)
{
    if (FactoryOf(s)->failEncrypt)
        return ZEL_FALSE;
    return Output(TestSecurityProtect(std::string((const char *)data, length), true), output, allocator);
}

ZelBool Decrypt(ZelSecuritySession *s, const ZelDataBuffer *input, ZelDataBuffer *output, ZelAllocator *allocator,
                bool rtcp)
{
    std::string wire((const char *)ZelDataBufferGetDataConst(input), ZelDataBufferGetLength(input));
    std::string plain;
    if (!TestSecurityUnprotect(wire, rtcp, &plain))
    {
        FactoryOf(s)->decryptFailures++;
        return ZEL_FALSE;
    }
    return Output(plain, output, allocator);
}

ZelBool DecryptRtp(ZelSecuritySession *s, const ZelDataBuffer *in, ZelDataBuffer *out, ZelAllocator *a)
{
    return Decrypt(s, in, out, a, false);
}
ZelBool DecryptRtcp(ZelSecuritySession *s, const ZelDataBuffer *in, ZelDataBuffer *out, ZelAllocator *a)
{
    return Decrypt(s, in, out, a, true);
}

const ZelSecuritySessionPlugIn kSessionTable = {SetLocal,   SetRemote,   AddSource,   RemoveLocal, RemoveRemote,
                                                EncryptRtp, EncryptRtcp, DecryptRtp, DecryptRtcp};

void FactoryDestruct(ZelSecurityFactory *) {}

ZelSecuritySession *CreateSession(ZelSecurityFactory *factory)
{
    TestSecurityFactory *f = (TestSecurityFactory *)factory;
    if (f->failCreate)
        return NULL;
    TestSecuritySession *s = new TestSecuritySession;
    s->base.plugIn = &kSessionTable;
    s->factory = f;
    f->sessionsMade++;
    return &s->base;
}

void DestroySession(ZelSecurityFactory *factory, ZelSecuritySession *session)
{
    ((TestSecurityFactory *)factory)->sessionsDestroyed++;
    delete (TestSecuritySession *)session;
}

const ZelSecurityFactoryPlugIn kFactoryTable = {FactoryDestruct, CreateSession, DestroySession};

}  // namespace

TestSecurityFactory::TestSecurityFactory() { base.plugIn = &kFactoryTable; }

std::string TestSecurityProtect(const std::string &plain, bool rtcp)
{
    std::string wire = plain;
    for (size_t i = ClearLength(plain, rtcp); i < wire.size(); i++)
        wire[i] = (char)~wire[i];
    wire.append(ZEL_TEST_SECURITY_TAG, ZEL_TEST_SECURITY_TAG_LENGTH);
    return wire;
}

bool TestSecurityUnprotect(const std::string &wire, bool rtcp, std::string *plain)
{
    if (wire.size() < ZEL_TEST_SECURITY_TAG_LENGTH ||
        memcmp(wire.data() + wire.size() - ZEL_TEST_SECURITY_TAG_LENGTH, ZEL_TEST_SECURITY_TAG,
               ZEL_TEST_SECURITY_TAG_LENGTH) != 0)
        return false;
    *plain = wire.substr(0, wire.size() - ZEL_TEST_SECURITY_TAG_LENGTH);
    for (size_t i = ClearLength(*plain, rtcp); i < plain->size(); i++)
        (*plain)[i] = (char)~(*plain)[i];
    return true;
}

}  // namespace zeltest
