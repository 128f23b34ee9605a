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

ZelIdentity *ZelIdentityConstruct(ZelIdentity *identity, const ZelString *name, const ZelString *version,
                                  ZelAllocator *allocator)
{
    return ZelIdentityConstructCStr(identity, ZelStringCStr(name), ZelStringCStr(version), allocator);
}

ZelIdentity *ZelIdentityConstructCStr(ZelIdentity *identity, const char *name, const char *version,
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

ZelIdentity *ZelIdentityConstructDefault(ZelIdentity *identity, ZelAllocator *allocator)
{
    identity->allocator = allocator;
    ZelStringConstructDefault(&identity->name, allocator);
    ZelStringConstructDefault(&identity->version, allocator);
    return identity;
}

ZelIdentity *ZelIdentityConstructCopy(ZelIdentity *identity, const ZelIdentity *source)
{
    return ZelIdentityConstructCStr(identity, ZelStringCStr(&source->name), ZelStringCStr(&source->version),
                                    source->allocator);
}

ZelIdentity *ZelIdentityAssign(ZelIdentity *identity, const ZelIdentity *source)
{
    if (identity == source)
        return identity;
    ZelIdentity copy;
    if (ZelIdentityConstructCopy(&copy, source) == NULL)
        return NULL;
    ZelIdentityDestruct(identity);
    *identity = copy;
    return identity;
}

void ZelIdentityDestruct(ZelIdentity *identity)
{
    ZelStringDestruct(&identity->name);
    ZelStringDestruct(&identity->version);
}

const ZelString *ZelIdentityGetName(const ZelIdentity *identity)
{
    return identity != NULL ? &identity->name : NULL;
}

const ZelString *ZelIdentityGetVersion(const ZelIdentity *identity)
{
    return identity != NULL ? &identity->version : NULL;
}

const char *ZelIdentityGetNameCStr(const ZelIdentity *identity)
{
    return identity != NULL ? ZelStringCStr(&identity->name) : NULL;
}

const char *ZelIdentityGetVersionCStr(const ZelIdentity *identity)
{
    return identity != NULL ? ZelStringCStr(&identity->version) : NULL;
}

ZelBool ZelIdentitySetName(ZelIdentity *identity, const ZelString *name)
{
    return ZelStringAssign(&identity->name, name) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelIdentitySetVersion(ZelIdentity *identity, const ZelString *version)
{
    return ZelStringAssign(&identity->version, version) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

static const char *ZelIdentitySetText(ZelIdentity *identity, ZelString *target, const char *text)
{
    ZelString tmp;
    if (ZelStringConstructCStr(&tmp, text, identity->allocator) == NULL)
        return NULL;
    const char *result = ZelStringAssign(target, &tmp) != NULL ? ZelStringCStr(target) : NULL;
    ZelStringDestruct(&tmp);
    return result;
}

const char *ZelIdentitySetNameCStr(ZelIdentity *identity, const char *name)
{
    return ZelIdentitySetText(identity, &identity->name, name);
}

const char *ZelIdentitySetVersionCStr(ZelIdentity *identity, const char *version)
{
    return ZelIdentitySetText(identity, &identity->version, version);
}

ZelBool ZelIdentityEqual(const ZelIdentity *a, const ZelIdentity *b)
{
    return ZelStringEqual(&a->name, &b->name) && ZelStringEqual(&a->version, &b->version) ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelIdentityLess(const ZelIdentity *a, const ZelIdentity *b)
{
    int c = ZelStringCompare(&a->name, &b->name);
    if (c == 0)
        c = ZelStringCompare(&a->version, &b->version);
    return c < 0 ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelIdentityListContains(const ZelVector_ZelIdentity *list, const ZelIdentity *identity)
{
    for (const ZelIdentity *e = list->begin; e != list->end; ++e)
        if (ZelIdentityEqual(e, identity))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelIdentityListRemove(ZelVector_ZelIdentity *list, const ZelIdentity *identity)
{
    for (ZelIdentity *e = list->begin; e != list->end; ++e)
    {
        if (ZelIdentityEqual(e, identity))
        {
            ZelVector_ZelIdentityErase(list, e);
            break;
        }
    }
    return ZEL_TRUE;
}

ZelBool ZelIdentityListAddUnique(ZelVector_ZelIdentity *list, const ZelIdentity *identity)
{
    if (ZelIdentityListContains(list, identity))
        return ZEL_TRUE;
    return ZelVector_ZelIdentityPushBack(list, identity);
}
