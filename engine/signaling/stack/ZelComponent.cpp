#include "ZelComponent.h"

#include <new>

#include "ZelAssert.h"
#include "ZelVectorImpl.h"

namespace {

struct ComponentOps
{
    static constexpr bool kPlain = false;
    static ZelComponent *CopyConstruct(ZelComponent *d, const ZelComponent *s) { return ZelComponentConstructCopy(d, s); }
    static ZelComponent *Assign(ZelComponent *d, const ZelComponent *s) { return ZelComponentAssign(d, s); }
    static void Destruct(ZelComponent *e) { ZelComponentDestruct(e); }
    static ZelBool Equal(const ZelComponent *a, const ZelComponent *b) { return ZelComponentEqual(a, b); }
};

struct MasterKeyOps
{
    static constexpr bool kPlain = false;
    static ZelMasterKey *CopyConstruct(ZelMasterKey *d, const ZelMasterKey *s) { return ZelMasterKeyConstructCopy(d, s); }
    static ZelMasterKey *Assign(ZelMasterKey *d, const ZelMasterKey *s) { return ZelMasterKeyAssign(d, s); }
    static void Destruct(ZelMasterKey *e) { ZelMasterKeyDestruct(e); }
    static ZelBool Equal(const ZelMasterKey *a, const ZelMasterKey *b) { return ZelMasterKeyEqual(a, b); }
};

// Copy-and-swap assignment: the destination changes only when the whole copy
// succeeded, so a failed assignment leaves it as it was and safe to destruct.
template <class T>
T *AssignByCopy(T *d, const T *s, T *(*copy)(T *, const T *), void (*destruct)(T *))
{
    if (d == s)
        return d;
    T tmp;
    if (copy(&tmp, s) == NULL)
        return NULL;
    destruct(d);
    *d = tmp;
    return d;
}

// Replaces a string's text; true when stored.
bool SetText(ZelString *s, const char *text)
{
    return ZelStringAssignCStr(s, text) != NULL;
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelComponent, ComponentOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelComponent)
ZEL_VECTOR_DEFINE(ZelMasterKey, MasterKeyOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelMasterKey)

// Encryption ---------------------------------------------------------------------

ZelEncryption *ZelEncryptionConstructCStr(ZelEncryption *e, const char *method, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&e->method, method, allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&e->mode, allocator);
    e->modePresent = 0;
    e->keyLength = 0;
    e->allocator = allocator;
    return e;
}

ZelEncryption *ZelEncryptionConstruct(ZelEncryption *e, const ZelString *method, ZelAllocator *allocator)
{
    return ZelEncryptionConstructCStr(e, ZelStringCStr(method), allocator);
}

ZelEncryption *ZelEncryptionConstructCopy(ZelEncryption *e, const ZelEncryption *source)
{
    if (ZelStringConstructCopy(&e->method, &source->method) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&e->mode, &source->mode) == NULL)
    {
        ZelStringDestruct(&e->method);
        return NULL;
    }
    e->modePresent = source->modePresent;
    e->keyLength = source->keyLength;
    e->allocator = source->allocator;
    return e;
}

ZelEncryption *ZelEncryptionAssign(ZelEncryption *e, const ZelEncryption *source)
{
    return AssignByCopy(e, source, ZelEncryptionConstructCopy, ZelEncryptionDestruct);
}

void ZelEncryptionDestruct(ZelEncryption *e)
{
    ZelStringDestruct(&e->method);
    ZelStringDestruct(&e->mode);
    e->modePresent = 0;
}

ZelBool ZelEncryptionSetMethod(ZelEncryption *e, const ZelString *method)
{
    return ZelStringAssign(&e->method, method) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelEncryptionSetMethodCStr(ZelEncryption *e, const char *method)
{
    return SetText(&e->method, method) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelEncryptionSetMode(ZelEncryption *e, const ZelString *mode)
{
    if (ZelStringAssign(&e->mode, mode) == NULL)
        return ZEL_FALSE;
    e->modePresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelEncryptionSetModeCStr(ZelEncryption *e, const char *mode)
{
    if (!SetText(&e->mode, mode))
        return ZEL_FALSE;
    e->modePresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelEncryptionSetKeyLength(ZelEncryption *e, ZelUint32 bits)
{
    e->keyLength = bits;
    return ZEL_TRUE;
}

const ZelString *ZelEncryptionGetMethod(const ZelEncryption *e) { return &e->method; }
const char *ZelEncryptionGetMethodCStr(const ZelEncryption *e) { return ZelStringCStr(&e->method); }
const ZelString *ZelEncryptionGetMode(const ZelEncryption *e) { return e->modePresent ? &e->mode : NULL; }
const char *ZelEncryptionGetModeCStr(const ZelEncryption *e) { return e->modePresent ? ZelStringCStr(&e->mode) : NULL; }
ZelUint32 ZelEncryptionGetKeyLength(const ZelEncryption *e) { return e->keyLength; }

// Authentication -----------------------------------------------------------------

ZelAuthentication *ZelAuthenticationConstructCStr(ZelAuthentication *a, const char *method, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&a->method, method, allocator) == NULL)
        return NULL;
    ZelStringConstructDefault(&a->mode, allocator);
    a->modePresent = 0;
    a->keyLength = 0;
    a->tagLength = 0;
    a->allocator = allocator;
    return a;
}

ZelAuthentication *ZelAuthenticationConstruct(ZelAuthentication *a, const ZelString *method, ZelAllocator *allocator)
{
    return ZelAuthenticationConstructCStr(a, ZelStringCStr(method), allocator);
}

ZelAuthentication *ZelAuthenticationConstructCopy(ZelAuthentication *a, const ZelAuthentication *source)
{
    if (ZelStringConstructCopy(&a->method, &source->method) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&a->mode, &source->mode) == NULL)
    {
        ZelStringDestruct(&a->method);
        return NULL;
    }
    a->modePresent = source->modePresent;
    a->keyLength = source->keyLength;
    a->tagLength = source->tagLength;
    a->allocator = source->allocator;
    return a;
}

ZelAuthentication *ZelAuthenticationAssign(ZelAuthentication *a, const ZelAuthentication *source)
{
    return AssignByCopy(a, source, ZelAuthenticationConstructCopy, ZelAuthenticationDestruct);
}

void ZelAuthenticationDestruct(ZelAuthentication *a)
{
    ZelStringDestruct(&a->method);
    ZelStringDestruct(&a->mode);
    a->modePresent = 0;
    a->keyLength = 0;
    a->tagLength = 0;
}

ZelBool ZelAuthenticationSetMethod(ZelAuthentication *a, const ZelString *method)
{
    return ZelStringAssign(&a->method, method) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAuthenticationSetMethodCStr(ZelAuthentication *a, const char *method)
{
    return SetText(&a->method, method) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelAuthenticationSetMode(ZelAuthentication *a, const ZelString *mode)
{
    if (ZelStringAssign(&a->mode, mode) == NULL)
        return ZEL_FALSE;
    a->modePresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelAuthenticationSetModeCStr(ZelAuthentication *a, const char *mode)
{
    if (!SetText(&a->mode, mode))
        return ZEL_FALSE;
    a->modePresent = 1;
    return ZEL_TRUE;
}

ZelBool ZelAuthenticationSetKeyLength(ZelAuthentication *a, ZelUint32 bits)
{
    a->keyLength = bits;
    return ZEL_TRUE;
}

ZelBool ZelAuthenticationSetTagLength(ZelAuthentication *a, ZelUint32 bits)
{
    a->tagLength = bits;
    return ZEL_TRUE;
}

const ZelString *ZelAuthenticationGetMethod(const ZelAuthentication *a) { return &a->method; }
const char *ZelAuthenticationGetMethodCStr(const ZelAuthentication *a) { return ZelStringCStr(&a->method); }
const ZelString *ZelAuthenticationGetMode(const ZelAuthentication *a) { return &a->mode; }
const char *ZelAuthenticationGetModeCStr(const ZelAuthentication *a) { return ZelStringCStr(&a->mode); }
ZelUint32 ZelAuthenticationGetKeyLength(const ZelAuthentication *a) { return a->keyLength; }
ZelUint32 ZelAuthenticationGetTagLength(const ZelAuthentication *a) { return a->tagLength; }

// Component ------------------------------------------------------------------------

template <class T>
static T *AllocateRecord(ZelAllocator *allocator)
{
    return static_cast<T *>(ZelAllocatorAllocate(allocator, sizeof(T)));
}

template <class T>
static void FreeRecord(ZelAllocator *allocator, T *record, void (*destruct)(T *))
{
    if (record == NULL)
        return;
    destruct(record);
    ZelAllocatorDeallocate(allocator, record, sizeof(T));
}

ZelComponent *ZelComponentConstruct(ZelComponent *c, ZelUint32 type, const ZelVector_ZelTransportAddress *addresses,
                                    ZelAllocator *allocator)
{
    c->type = type;
    c->authentication = NULL;
    c->encryption = NULL;
    c->allocator = allocator;
    if (addresses == NULL)
    {
        ZelVector_ZelTransportAddressConstructDefault(&c->addresses, allocator);
        return c;
    }
    // The list takes the component's allocator, not the given list's.
    if (ZelVector_ZelTransportAddressConstructRange(&c->addresses, addresses->begin, addresses->end, allocator) == NULL)
        return NULL;
    return c;
}

void ZelComponentDestruct(ZelComponent *c)
{
    ZEL_ASSERT(c);
    FreeRecord(c->allocator, c->authentication, ZelAuthenticationDestruct);
    c->authentication = NULL;
    FreeRecord(c->allocator, c->encryption, ZelEncryptionDestruct);
    c->encryption = NULL;
    ZelVector_ZelTransportAddressDestruct(&c->addresses);
}

ZelComponent *ZelComponentConstructCopy(ZelComponent *c, const ZelComponent *source)
{
    ZelAllocator *allocator = source->allocator;
    c->allocator = allocator;
    c->type = source->type;
    c->authentication = NULL;
    c->encryption = NULL;
    if (ZelVector_ZelTransportAddressConstructCopy(&c->addresses, &source->addresses) == NULL)
        return NULL;
    if (source->authentication != NULL)
    {
        c->authentication = AllocateRecord<ZelAuthentication>(allocator);
        if (c->authentication == NULL || ZelAuthenticationConstructCopy(c->authentication, source->authentication) == NULL)
        {
            if (c->authentication != NULL)
                ZelAllocatorDeallocate(allocator, c->authentication, sizeof(ZelAuthentication));
            c->authentication = NULL;
            ZelComponentDestruct(c);
            return NULL;
        }
    }
    if (source->encryption != NULL)
    {
        c->encryption = AllocateRecord<ZelEncryption>(allocator);
        if (c->encryption == NULL || ZelEncryptionConstructCopy(c->encryption, source->encryption) == NULL)
        {
            if (c->encryption != NULL)
                ZelAllocatorDeallocate(allocator, c->encryption, sizeof(ZelEncryption));
            c->encryption = NULL;
            ZelComponentDestruct(c);
            return NULL;
        }
    }
    return c;
}

ZelComponent *ZelComponentAssign(ZelComponent *c, const ZelComponent *source)
{
    return AssignByCopy(c, source, ZelComponentConstructCopy, ZelComponentDestruct);
}

ZelBool ZelComponentEqual(const ZelComponent *a, const ZelComponent *b)
{
    // Transport addresses are not comparable: two address lists are equal
    // only when both are empty.
    return a->type == b->type && a->addresses.begin == a->addresses.end && b->addresses.begin == b->addresses.end
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelComponentSetAddressList(ZelComponent *c, const ZelVector_ZelTransportAddress *addresses)
{
    return ZelVector_ZelTransportAddressAssign(&c->addresses, addresses) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelComponentAddAddress(ZelComponent *c, const ZelTransportAddress *address)
{
    return ZelVector_ZelTransportAddressPushBack(&c->addresses, address);
}

ZelBool ZelComponentSetEncryptionCStr(ZelComponent *c, const char *method, const char *mode, ZelUint32 keyLength)
{
    bool stored;
    if (c->encryption == NULL)
    {
        ZelEncryption *e = AllocateRecord<ZelEncryption>(c->allocator);
        if (e == NULL)
            return ZEL_FALSE;
        if (ZelEncryptionConstructCStr(e, method, c->allocator) == NULL)
        {
            ZelAllocatorDeallocate(c->allocator, e, sizeof(ZelEncryption));
            return ZEL_FALSE;
        }
        c->encryption = e;
        stored = true;
    }
    else
    {
        stored = SetText(&c->encryption->method, method);
    }
    if (mode != NULL)
        ZelEncryptionSetModeCStr(c->encryption, mode);
    c->encryption->keyLength = keyLength;
    return stored ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelComponentSetEncryption(ZelComponent *c, const ZelString *method, const ZelString *mode,
                                  ZelUint32 keyLength)
{
    return ZelComponentSetEncryptionCStr(c, ZelStringCStr(method), mode != NULL ? ZelStringCStr(mode) : NULL,
                                         keyLength);
}

ZelBool ZelComponentSetAuthenticationCStr(ZelComponent *c, const char *method, const char *mode,
                                          ZelUint32 keyLength, ZelUint32 tagLength)
{
    bool stored;
    if (c->authentication == NULL)
    {
        ZelAuthentication *a = AllocateRecord<ZelAuthentication>(c->allocator);
        if (a == NULL)
            return ZEL_FALSE;
        if (ZelAuthenticationConstructCStr(a, method, c->allocator) == NULL)
        {
            ZelAllocatorDeallocate(c->allocator, a, sizeof(ZelAuthentication));
            return ZEL_FALSE;
        }
        c->authentication = a;
        stored = true;
    }
    else
    {
        stored = SetText(&c->authentication->method, method);
    }
    c->authentication->keyLength = keyLength;
    c->authentication->tagLength = tagLength;
    if (mode != NULL)
        ZelAuthenticationSetModeCStr(c->authentication, mode);
    return stored ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelComponentSetAuthentication(ZelComponent *c, const ZelString *method, const ZelString *mode,
                                      ZelUint32 keyLength, ZelUint32 tagLength)
{
    return ZelComponentSetAuthenticationCStr(c, ZelStringCStr(method), mode != NULL ? ZelStringCStr(mode) : NULL,
                                             keyLength, tagLength);
}

// Master key -----------------------------------------------------------------------

ZelMasterKey *ZelMasterKeyConstruct(ZelMasterKey *k, const void *salt, ZelUint32 saltLength, const void *key,
                                    ZelUint32 keyLength, ZelAllocator *allocator)
{
    if (ZelStringConstructCStrLen(&k->salt, static_cast<const char *>(salt), saltLength, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStrLen(&k->key, static_cast<const char *>(key), keyLength, allocator) == NULL)
    {
        ZelStringDestruct(&k->salt);
        return NULL;
    }
    ZelStringConstructDefault(&k->mki, allocator);
    k->saltLength = saltLength;
    k->keyLength = keyLength;
    k->keyDerivationRate = 0;
    k->mkiPresent = 0;
    k->mkiLength = 0;
    k->replayWindowSize = 0;
    k->lifeTime = 0;
    k->allocator = allocator;
    return k;
}

ZelMasterKey *ZelMasterKeyConstructCopy(ZelMasterKey *k, const ZelMasterKey *source)
{
    if (ZelStringConstructCopy(&k->salt, &source->salt) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&k->key, &source->key) == NULL)
    {
        ZelStringDestruct(&k->salt);
        return NULL;
    }
    if (ZelStringConstructCopy(&k->mki, &source->mki) == NULL)
    {
        ZelStringDestruct(&k->key);
        ZelStringDestruct(&k->salt);
        return NULL;
    }
    k->saltLength = source->saltLength;
    k->keyLength = source->keyLength;
    k->keyDerivationRate = source->keyDerivationRate;
    k->mkiPresent = source->mkiPresent;
    k->mkiLength = source->mkiLength;
    k->replayWindowSize = source->replayWindowSize;
    k->lifeTime = source->lifeTime;
    k->allocator = source->allocator;
    return k;
}

ZelMasterKey *ZelMasterKeyAssign(ZelMasterKey *k, const ZelMasterKey *source)
{
    return AssignByCopy(k, source, ZelMasterKeyConstructCopy, ZelMasterKeyDestruct);
}

void ZelMasterKeyDestruct(ZelMasterKey *k)
{
    ZelStringDestruct(&k->salt);
    ZelStringDestruct(&k->key);
    ZelStringDestruct(&k->mki);
    k->saltLength = 0;
    k->keyLength = 0;
    k->mkiPresent = 0;
    k->mkiLength = 0;
    k->keyDerivationRate = 0;
    k->lifeTime = 0;
}

ZelBool ZelMasterKeyEqual(const ZelMasterKey *a, const ZelMasterKey *b)
{
    return ZelStringEqual(&a->salt, &b->salt) && ZelStringEqual(&a->key, &b->key) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelMasterKeySetSalt(ZelMasterKey *k, const void *bytes, ZelUint32 length)
{
    return ZelStringAssignCStrLen(&k->salt, static_cast<const char *>(bytes), length) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelMasterKeySetKey(ZelMasterKey *k, const void *bytes, ZelUint32 length)
{
    return ZelStringAssignCStrLen(&k->key, static_cast<const char *>(bytes), length) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelMasterKeySetMki(ZelMasterKey *k, const char *mki, ZelUint32 mkiLength)
{
    k->mkiLength = mkiLength;
    k->mkiPresent = 1;
    return SetText(&k->mki, mki) ? ZEL_TRUE : ZEL_FALSE;
}

// SRTP ----------------------------------------------------------------------------

ZelSrtp *ZelSrtpConstruct(ZelSrtp *s, ZelAllocator *allocator)
{
    ZelVector_ZelMasterKeyConstructDefault(&s->keys, allocator);
    s->allocator = allocator;
    return s;
}

ZelSrtp *ZelSrtpConstructCopy(ZelSrtp *s, const ZelSrtp *source)
{
    if (ZelVector_ZelMasterKeyConstructCopy(&s->keys, &source->keys) == NULL)
        return NULL;
    s->allocator = source->allocator;
    return s;
}

ZelSrtp *ZelSrtpAssign(ZelSrtp *s, const ZelSrtp *source)
{
    return AssignByCopy(s, source, ZelSrtpConstructCopy, ZelSrtpDestruct);
}

void ZelSrtpDestruct(ZelSrtp *s)
{
    ZelVector_ZelMasterKeyDestruct(&s->keys);
}

ZelBool ZelSrtpAddMasterKey(ZelSrtp *s, const ZelMasterKey *key)
{
    return ZelVector_ZelMasterKeyPushBack(&s->keys, key);
}
