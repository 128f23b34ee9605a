#include "ZelMedia.h"

#include <string.h>

#include "ZelAssert.h"
#include "ZelStr.h"
#include "ZelVectorImpl.h"

namespace {

struct PropertyOps
{
    static constexpr bool kPlain = false;
    static ZelProperty *CopyConstruct(ZelProperty *d, const ZelProperty *s) { return ZelPropertyConstructCopy(d, s); }
    static ZelProperty *Assign(ZelProperty *d, const ZelProperty *s) { return ZelPropertyAssign(d, s); }
    static void Destruct(ZelProperty *e) { ZelPropertyDestruct(e); }
    static ZelBool Equal(const ZelProperty *a, const ZelProperty *b) { return ZelPropertyEqual(a, b); }
};

struct FeedbackMessageOps
{
    static constexpr bool kPlain = false;
    static ZelFeedbackMessage *CopyConstruct(ZelFeedbackMessage *d, const ZelFeedbackMessage *s)
    {
        return ZelFeedbackMessageConstructCopy(d, s);
    }
    static ZelFeedbackMessage *Assign(ZelFeedbackMessage *d, const ZelFeedbackMessage *s)
    {
        return ZelFeedbackMessageAssign(d, s);
    }
    static void Destruct(ZelFeedbackMessage *e) { ZelFeedbackMessageDestruct(e); }
    static ZelBool Equal(const ZelFeedbackMessage *a, const ZelFeedbackMessage *b)
    {
        return ZelFeedbackMessageEqual(a, b);
    }
};

struct MediaOps
{
    static constexpr bool kPlain = false;
    static ZelMedia *CopyConstruct(ZelMedia *d, const ZelMedia *s) { return ZelMediaConstructCopy(d, s); }
    static ZelMedia *Assign(ZelMedia *d, const ZelMedia *s) { return ZelMediaAssign(d, s); }
    static void Destruct(ZelMedia *e) { ZelMediaDestruct(e); }
    // A list of formats equals another when the formats match in order.
    static ZelBool Equal(const ZelMedia *a, const ZelMedia *b) { return ZelMediaIsSameFormat(a, b); }
};

// Erases, in one walk from the front, the entries the predicate picks; the
// later entries move up and the walk goes on at the same position.
template <class V, class T, class Pick>
void EraseWhere(V *list, T *(*erase)(V *, T *), Pick pick)
{
    T *at = list->begin;
    while (at != list->end)
    {
        if (pick(at))
            at = erase(list, at);
        else
            ++at;
    }
}

}  // namespace

ZEL_VECTOR_DEFINE(ZelProperty, PropertyOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelProperty)
ZEL_VECTOR_DEFINE(ZelFeedbackMessage, FeedbackMessageOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelFeedbackMessage)
ZEL_VECTOR_DEFINE(ZelMedia, MediaOps)
ZEL_VECTOR_DEFINE_EQUAL(ZelMedia)

// Property ------------------------------------------------------------------------

ZelProperty *ZelPropertyConstruct(ZelProperty *p, const ZelString *name, const ZelString *value)
{
    ZEL_ASSERT(p && name && value);
    return ZelPropertyConstructCStr(p, ZelStringCStr(name), ZelStringCStr(value), ZelStringGetAllocator(name));
}

ZelProperty *ZelPropertyConstructCStr(ZelProperty *p, const char *name, const char *value, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&p->name, name, allocator) == NULL)
        return NULL;
    if (ZelStringConstructCStr(&p->value, value, allocator) == NULL)
    {
        ZelStringDestruct(&p->name);
        return NULL;
    }
    return p;
}

ZelProperty *ZelPropertyConstructCopy(ZelProperty *p, const ZelProperty *source)
{
    if (ZelStringConstructCopy(&p->name, &source->name) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&p->value, &source->value) == NULL)
    {
        ZelStringDestruct(&p->name);
        return NULL;
    }
    return p;
}

ZelProperty *ZelPropertyAssign(ZelProperty *p, const ZelProperty *source)
{
    if (p == source)
        return p;
    ZelProperty copy;
    if (ZelPropertyConstructCopy(&copy, source) == NULL)
        return NULL;
    ZelPropertyDestruct(p);
    *p = copy;
    return p;
}

void ZelPropertyDestruct(ZelProperty *p)
{
    ZelStringDestruct(&p->name);
    ZelStringDestruct(&p->value);
}

ZelBool ZelPropertyEqual(const ZelProperty *a, const ZelProperty *b)
{
    return ZelStringEqual(&a->name, &b->name) && ZelStringEqual(&a->value, &b->value) ? ZEL_TRUE : ZEL_FALSE;
}

// Feedback message ------------------------------------------------------------------

ZelFeedbackMessage *ZelFeedbackMessageConstructCStr(ZelFeedbackMessage *m, const char *name, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&m->name, name, allocator) == NULL)
        return NULL;
    ZelVector_ZelPropertyConstructDefault(&m->attributes, allocator);
    m->allocator = allocator;
    return m;
}

ZelFeedbackMessage *ZelFeedbackMessageConstructCopy(ZelFeedbackMessage *m, const ZelFeedbackMessage *source)
{
    if (ZelStringConstructCopy(&m->name, &source->name) == NULL)
        return NULL;
    if (ZelVector_ZelPropertyConstructCopy(&m->attributes, &source->attributes) == NULL)
    {
        ZelStringDestruct(&m->name);
        return NULL;
    }
    m->allocator = source->allocator;
    return m;
}

ZelFeedbackMessage *ZelFeedbackMessageAssign(ZelFeedbackMessage *m, const ZelFeedbackMessage *source)
{
    if (m == source)
        return m;
    ZelFeedbackMessage copy;
    if (ZelFeedbackMessageConstructCopy(&copy, source) == NULL)
        return NULL;
    ZelFeedbackMessageDestruct(m);
    *m = copy;
    return m;
}

void ZelFeedbackMessageDestruct(ZelFeedbackMessage *m)
{
    ZelStringDestruct(&m->name);
    ZelVector_ZelPropertyDestruct(&m->attributes);
}

ZelBool ZelFeedbackMessageSetAttributes(ZelFeedbackMessage *m, const ZelVector_ZelProperty *attributes)
{
    return ZelVector_ZelPropertyAssign(&m->attributes, attributes) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelFeedbackMessageEqual(const ZelFeedbackMessage *, const ZelFeedbackMessage *)
{
    return ZEL_FALSE;
}

ZelBool ZelFeedbackMessageListContainsName(const ZelVector_ZelFeedbackMessage *list, const ZelFeedbackMessage *m)
{
    for (const ZelFeedbackMessage *e = list->begin; e != list->end; ++e)
        if (ZelStrCaseCmp(ZelStringCStr(&e->name), ZelStringCStr(&m->name)) == 0)
            return ZEL_TRUE;
    return ZEL_FALSE;
}

void ZelFeedbackMessageListRetain(ZelVector_ZelFeedbackMessage *list, const ZelVector_ZelFeedbackMessage *reference)
{
    EraseWhere(list, ZelVector_ZelFeedbackMessageErase,
               [&](const ZelFeedbackMessage *e) { return !ZelFeedbackMessageListContainsName(reference, e); });
}

// Payload format --------------------------------------------------------------------

ZelMedia *ZelMediaConstruct(ZelMedia *m, ZelUint32 payloadType, const char *name, ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&m->name, name, allocator) == NULL)
        return NULL;
    m->payloadType = payloadType;
    m->apt = 0;
    m->clockRate = 0;
    m->channels = 1;
    ZelVector_ZelUint32ConstructDefault(&m->bindings, allocator);
    ZelVector_ZelFeedbackMessageConstructDefault(&m->feedbackMessages, allocator);
    ZelVector_ZelPropertyConstructDefault(&m->parameters, allocator);
    m->bindingsPresent = 0;
    m->aptPresent = 0;
    m->noRetransmission = 0;
    m->allocator = allocator;
    return m;
}

void ZelMediaDestruct(ZelMedia *m)
{
    ZelStringDestruct(&m->name);
    ZelVector_ZelFeedbackMessageDestruct(&m->feedbackMessages);
    ZelVector_ZelUint32Destruct(&m->bindings);
    ZelVector_ZelPropertyDestruct(&m->parameters);
}

static void ZelMediaCopyNumbers(ZelMedia *m, const ZelMedia *source)
{
    m->payloadType = source->payloadType;
    m->apt = source->apt;
    m->clockRate = source->clockRate;
    m->channels = source->channels;
    m->aptPresent = source->aptPresent;
    m->noRetransmission = source->noRetransmission;
    m->allocator = source->allocator;
}

ZelMedia *ZelMediaConstructCopy(ZelMedia *m, const ZelMedia *source)
{
    if (ZelStringConstructCopy(&m->name, &source->name) == NULL)
        return NULL;
    if (ZelVector_ZelFeedbackMessageConstructCopy(&m->feedbackMessages, &source->feedbackMessages) == NULL)
        goto failName;
    if (ZelVector_ZelUint32ConstructCopy(&m->bindings, &source->bindings) == NULL)
        goto failFeedback;
    if (ZelVector_ZelPropertyConstructCopy(&m->parameters, &source->parameters) == NULL)
        goto failBindings;
    ZelMediaCopyNumbers(m, source);
    m->bindingsPresent = source->bindingsPresent;
    return m;
failBindings:
    ZelVector_ZelUint32Destruct(&m->bindings);
failFeedback:
    ZelVector_ZelFeedbackMessageDestruct(&m->feedbackMessages);
failName:
    ZelStringDestruct(&m->name);
    return NULL;
}

ZelMedia *ZelMediaConstructCopyWithoutLists(ZelMedia *m, const ZelMedia *source)
{
    if (ZelStringConstructCopy(&m->name, &source->name) == NULL)
        return NULL;
    ZelVector_ZelUint32ConstructDefault(&m->bindings, source->allocator);
    ZelVector_ZelFeedbackMessageConstructDefault(&m->feedbackMessages, source->allocator);
    ZelVector_ZelPropertyConstructDefault(&m->parameters, source->allocator);
    ZelMediaCopyNumbers(m, source);
    m->bindingsPresent = 0;
    return m;
}

ZelMedia *ZelMediaAssign(ZelMedia *m, const ZelMedia *source)
{
    if (m == source)
        return m;
    ZelMedia copy;
    if (ZelMediaConstructCopy(&copy, source) == NULL)
        return NULL;
    ZelMediaDestruct(m);
    *m = copy;
    return m;
}

ZelBool ZelMediaIsSameFormat(const ZelMedia *a, const ZelMedia *b)
{
    return ZelStringEqual(&a->name, &b->name) && a->clockRate == b->clockRate && a->channels == b->channels
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelMediaLess(const ZelMedia *a, const ZelMedia *b)
{
    int c = ZelStringCompare(&a->name, &b->name);
    if (c != 0)
        return c < 0 ? ZEL_TRUE : ZEL_FALSE;
    return a->clockRate < b->clockRate ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 ZelMediaHash(const ZelMedia *m)
{
    return ZelStringHash(&m->name) + m->clockRate + m->channels;
}

ZelBool ZelMediaHasBinding(const ZelMedia *m, ZelUint32 value)
{
    if (!m->bindingsPresent)
        return ZEL_FALSE;
    return ZelVector_ZelUint32Contains(&m->bindings, &value);
}

ZelBool ZelMediaListContainsMatch(const ZelVector_ZelMedia *list, const void *argument, ZelMediaPredicate predicate)
{
    for (const ZelMedia *e = list->begin; e != list->end; ++e)
        if (predicate(e, argument))
            return ZEL_TRUE;
    return ZEL_FALSE;
}

ZelBool ZelMediaIsUlpfec(const ZelMedia *m)
{
    return ZelStringEqualCStr(&m->name, "ulpfec");
}

ZelMedia *ZelMediaConstructUlpfec(ZelMedia *m, ZelUint32 payloadType, ZelUint32 clockRate, ZelAllocator *allocator)
{
    if (ZelMediaConstruct(m, payloadType, "ulpfec", allocator) == NULL)
        return NULL;
    m->clockRate = clockRate;
    return m;
}

ZelMedia *ZelMediaConstructRtx(ZelMedia *m, ZelUint32 payloadType, ZelUint32 clockRate, ZelUint32 apt,
                               ZelAllocator *allocator)
{
    if (ZelMediaConstruct(m, payloadType, "rtx", allocator) == NULL)
        return NULL;
    m->apt = apt;
    m->aptPresent = 1;
    m->clockRate = clockRate;
    return m;
}

static ZelBool ZelMediaListFindFirst(const ZelVector_ZelMedia *list, ZelMedia *out, bool (*pick)(const ZelMedia *, ZelUint32),
                                     ZelUint32 argument)
{
    for (const ZelMedia *e = list->begin; e != list->end; ++e)
    {
        if (!pick(e, argument))
            continue;
        if (out != NULL)
            ZelMediaConstructCopy(out, e);
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

ZelBool ZelMediaListFindUlpfec(const ZelVector_ZelMedia *list, ZelMedia *out)
{
    return ZelMediaListFindFirst(
        list, out, [](const ZelMedia *e, ZelUint32) { return ZelStringEqualCStr(&e->name, "ulpfec") != 0; }, 0);
}

ZelBool ZelMediaListFindRtx(const ZelVector_ZelMedia *list, ZelUint32 apt, ZelMedia *out)
{
    return ZelMediaListFindFirst(
        list, out,
        [](const ZelMedia *e, ZelUint32 a) {
            return ZelStringEqualCStr(&e->name, "rtx") != 0 && e->aptPresent && e->apt == a;
        },
        apt);
}

void ZelMediaListRemoveUlpfecAndRtx(ZelVector_ZelMedia *list)
{
    EraseWhere(list, ZelVector_ZelMediaErase, [](const ZelMedia *e) {
        return ZelStrCaseCmp(ZelStringCStr(&e->name), "ulpfec") == 0 || ZelStrCaseCmp(ZelStringCStr(&e->name), "rtx") == 0;
    });
}

void ZelMediaListRemoveRtx(ZelVector_ZelMedia *list)
{
    EraseWhere(list, ZelVector_ZelMediaErase,
               [](const ZelMedia *e) { return ZelStrCaseCmp(ZelStringCStr(&e->name), "rtx") == 0; });
}

static bool ZelMediaListHasFormat(const ZelVector_ZelMedia *list, const ZelMedia *m)
{
    for (const ZelMedia *e = list->begin; e != list->end; ++e)
        if (ZelMediaIsSameFormat(e, m))
            return true;
    return false;
}

void ZelMediaListCompare(const ZelVector_ZelMedia *first, const ZelVector_ZelMedia *second,
                         ZelVector_ZelMedia *onlyInSecond, ZelVector_ZelMedia *onlyInFirst,
                         ZelVector_ZelMedia *inBoth)
{
    // A failed append skips that entry: the caller gets the best lists memory allows.
    if (onlyInFirst != NULL || inBoth != NULL)
    {
        for (const ZelMedia *e = first->begin; e != first->end; ++e)
        {
            ZelVector_ZelMedia *to = ZelMediaListHasFormat(second, e) ? inBoth : onlyInFirst;
            if (to != NULL)
                ZelVector_ZelMediaPushBack(to, e);
        }
    }
    if (onlyInSecond != NULL)
    {
        for (const ZelMedia *e = second->begin; e != second->end; ++e)
            if (!ZelMediaListHasFormat(first, e))
                ZelVector_ZelMediaPushBack(onlyInSecond, e);
    }
}
