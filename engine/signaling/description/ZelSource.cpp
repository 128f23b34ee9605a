#include "ZelSource.h"

#include "ZelVectorImpl.h"

namespace {

struct SourceOps
{
    static constexpr bool kPlain = false;
    static ZelSource *CopyConstruct(ZelSource *d, const ZelSource *s) { return ZelSourceConstructCopy(d, s); }
    static ZelSource *Assign(ZelSource *d, const ZelSource *s) { return ZelSourceAssign(d, s); }
    static void Destruct(ZelSource *e) { ZelSourceDestruct(e); }
};

}  // namespace

ZEL_VECTOR_DEFINE(ZelSource, SourceOps)

ZelSource *ZelSourceConstruct(ZelSource *s, ZelUint32 type, ZelUint32 id, ZelAllocator *allocator)
{
    s->id = id;
    s->secondaryId = 0;
    s->secondaryIdPresent = 0;
    ZelStringConstructDefault(&s->name, allocator);
    s->type = type;
    s->enabled = 0;
    ZelVector_ZelPropertyConstructDefault(&s->properties, allocator);
    ZelStringConstructDefault(&s->label, allocator);
    s->allocator = allocator;
    return s;
}

ZelSource *ZelSourceConstructCopy(ZelSource *s, const ZelSource *from)
{
    if (ZelStringConstructCopy(&s->name, &from->name) == NULL)
        return NULL;
    if (ZelStringConstructCopy(&s->label, &from->label) == NULL)
    {
        ZelStringDestruct(&s->name);
        return NULL;
    }
    if (ZelVector_ZelPropertyConstructCopy(&s->properties, &from->properties) == NULL)
    {
        ZelStringDestruct(&s->label);
        ZelStringDestruct(&s->name);
        return NULL;
    }
    s->allocator = from->allocator;
    s->type = from->type;
    s->id = from->id;
    s->secondaryId = from->secondaryId;
    s->secondaryIdPresent = from->secondaryIdPresent;
    s->enabled = from->enabled;
    return s;
}

ZelSource *ZelSourceAssign(ZelSource *s, const ZelSource *from)
{
    if (s == from)
        return s;
    ZelSource copy;
    if (ZelSourceConstructCopy(&copy, from) == NULL)
        return NULL;
    ZelSourceDestruct(s);
    *s = copy;
    return s;
}

void ZelSourceDestruct(ZelSource *s)
{
    ZelStringDestruct(&s->name);
    ZelStringDestruct(&s->label);
    ZelVector_ZelPropertyDestruct(&s->properties);
}

ZelBool ZelSourceEqual(const ZelSource *a, const ZelSource *b)
{
    if (a->id != b->id || a->secondaryIdPresent != b->secondaryIdPresent)
        return ZEL_FALSE;
    if (a->secondaryIdPresent && a->secondaryId != b->secondaryId)
        return ZEL_FALSE;
    if (a->type != b->type || a->enabled != b->enabled)
        return ZEL_FALSE;
    if (!ZelStringEqual(&a->name, &b->name) || !ZelStringEqual(&a->label, &b->label))
        return ZEL_FALSE;
    return ZelVector_ZelPropertyEqual(&a->properties, &b->properties);
}

void ZelSourceSwap(ZelSource *a, ZelSource *b)
{
    ZelSource t = *a;
    *a = *b;
    *b = t;
}

void ZelSourceListSortById(ZelSource *first, ZelSource *end)
{
    // Quick sort with the middle element as pivot; the loop takes the back
    // part so that the recursion only goes into the front part.
    while (end - first > 1)
    {
        ZelUint32 count = (ZelUint32)(end - first);
        ZelSource *last = end - 1;
        if (count > 2)
            ZelSourceSwap(first + count / 2, last);
        ZelUint32 pivot = last->id;
        ZelSource *store = first;
        for (ZelSource *at = first; at != last; ++at)
        {
            if (at->id < pivot)
            {
                if (at != store)
                    ZelSourceSwap(at, store);
                ++store;
            }
        }
        if (store != last)
            ZelSourceSwap(store, last);
        ZelSourceListSortById(first, store);
        first = store + 1;
    }
}

ZelBool ZelSourceListSameIds(const ZelVector_ZelSource *a, const ZelVector_ZelSource *b)
{
    if (a->end - a->begin != b->end - b->begin)
        return ZEL_FALSE;
    for (const ZelSource *x = a->begin, *y = b->begin; x != a->end; ++x, ++y)
        if (x->id != y->id)
            return ZEL_FALSE;
    return ZEL_TRUE;
}

static bool ZelSourceListAppendRange(ZelVector_ZelSource *to, const ZelSource *first, const ZelSource *end)
{
    for (; first != end; ++first)
        if (!ZelVector_ZelSourcePushBack(to, first))
            return false;
    return true;
}

ZelBool ZelSourceListCompare(const ZelVector_ZelSource *first, const ZelVector_ZelSource *second,
                             ZelVector_ZelSource *onlyInFirst, ZelVector_ZelSource *changed,
                             ZelVector_ZelSource *onlyInSecond)
{
    if (second == NULL)
        return ZelVector_ZelSourceAssign(onlyInFirst, first) != NULL ? ZEL_TRUE : ZEL_FALSE;
    ZelVector_ZelSource a, b;
    if (ZelVector_ZelSourceConstructCopy(&a, first) == NULL)
        return ZEL_FALSE;
    if (ZelVector_ZelSourceConstructCopy(&b, second) == NULL)
    {
        ZelVector_ZelSourceDestruct(&a);
        return ZEL_FALSE;
    }
    ZelSourceListSortById(a.begin, a.end);
    ZelSourceListSortById(b.begin, b.end);
    ZelUint32 na = (ZelUint32)(a.end - a.begin), nb = (ZelUint32)(b.end - b.begin);
    bool ok = ZelVector_ZelSourceReserve(onlyInFirst, ZelVector_ZelSourceSize(onlyInFirst) + na) &&
              ZelVector_ZelSourceReserve(changed, ZelVector_ZelSourceSize(changed) + (na > nb ? na : nb)) &&
              ZelVector_ZelSourceReserve(onlyInSecond, ZelVector_ZelSourceSize(onlyInSecond) + nb);
    const ZelSource *x = a.begin, *y = b.begin;
    while (ok && x != a.end && y != b.end)
    {
        if (x->id < y->id)
            ok = ZelVector_ZelSourcePushBack(onlyInFirst, x++);
        else if (y->id < x->id)
            ok = ZelVector_ZelSourcePushBack(onlyInSecond, y++);
        else
        {
            if (!ZelSourceEqual(x, y))
                ok = ZelVector_ZelSourcePushBack(changed, x);
            ++x;
            ++y;
        }
    }
    ok = ok && ZelSourceListAppendRange(onlyInFirst, x, a.end) && ZelSourceListAppendRange(onlyInSecond, y, b.end);
    ZelVector_ZelSourceDestruct(&a);
    ZelVector_ZelSourceDestruct(&b);
    return ok ? ZEL_TRUE : ZEL_FALSE;
}
