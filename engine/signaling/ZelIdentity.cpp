#include "ZelIdentity.h"

#include "ZelVectorImpl.h"

namespace {

struct IdentityOps
{
    static constexpr bool kPlain = false;
    static ZelIdentity *CopyConstruct(ZelIdentity *d, const ZelIdentity *s) { return ZelIdentityConstructCopy(d, s); }
    static ZelIdentity *Assign(ZelIdentity *d, const ZelIdentity *s) { return ZelIdentityAssign(d, s); }
    static void Destruct(ZelIdentity *e) { ZelIdentityDestruct(e); }
    static ZelBool Equal(const ZelIdentity *a, const ZelIdentity *b) { return ZelIdentityEqual(a, b); }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelIdentity, IdentityOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelIdentity)

ZelIdentity *ZelIdentityConstruct(ZelIdentity *identity, const char *name, const char *version,
                                  ZelAllocator *allocator)
{
    identity->allocator = allocator;
    if (ZelStringConstructCStr(&identity->name, name != NULL ? name : "", allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&identity->version, version != NULL ? version : "", allocator) == NULL)
    {
        ZelStringDestruct(&identity->name);
        return NULL;
    }
    return identity;
}

ZelIdentity *ZelIdentityConstructCopy(ZelIdentity *identity, const ZelIdentity *source)
{
    return ZelIdentityConstruct(identity, ZelStringCStr(&source->name), ZelStringCStr(&source->version),
                                source->allocator);
}

ZelIdentity *ZelIdentityAssign(ZelIdentity *identity, const ZelIdentity *source)
{
    if (identity == source)
        return identity;
    ZelIdentity copy;
    if (ZelIdentityConstruct(&copy, ZelStringCStr(&source->name), ZelStringCStr(&source->version),
                             identity->allocator) == NULL)
        return NULL;
    ZelStringSwap(&identity->name, &copy.name);
    ZelStringSwap(&identity->version, &copy.version);
    ZelIdentityDestruct(&copy);
    return identity;
}

void ZelIdentityDestruct(ZelIdentity *identity)
{
    ZelStringDestruct(&identity->name);
    ZelStringDestruct(&identity->version);
}

const char *ZelIdentityGetNameCStr(const ZelIdentity *identity)
{
    return identity != NULL ? ZelStringCStr(&identity->name) : NULL;
}

const char *ZelIdentityGetVersionCStr(const ZelIdentity *identity)
{
    return identity != NULL ? ZelStringCStr(&identity->version) : NULL;
}

ZelBool ZelIdentityEqual(const ZelIdentity *a, const ZelIdentity *b)
{
    return ZelStringEqual(&a->name, &b->name) && ZelStringEqual(&a->version, &b->version) ? ZEL_TRUE : ZEL_FALSE;
}
