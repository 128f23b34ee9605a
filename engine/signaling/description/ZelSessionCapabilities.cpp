#include "ZelSessionCapabilities.h"

#include <string.h>

#include "ZelStringOps.h"
#include "ZelUnorderedImpl.h"

namespace {

struct HandlerOps
{
    static constexpr bool kPlain = false;
    static ZelGenericCommandHandler *CopyConstruct(ZelGenericCommandHandler *d, const ZelGenericCommandHandler *s)
    {
        return ZelGenericCommandHandlerConstructCopy(d, s);
    }
    static ZelGenericCommandHandler *Assign(ZelGenericCommandHandler *d, const ZelGenericCommandHandler *s)
    {
        return ZelGenericCommandHandlerAssign(d, s);
    }
    static void Destruct(ZelGenericCommandHandler *e) { ZelGenericCommandHandlerDestruct(e); }
    static ZelBool Equal(const ZelGenericCommandHandler *a, const ZelGenericCommandHandler *b)
    {
        return ZelGenericCommandHandlerEqual(a, b);
    }
};

ZelUint32 HashString(const ZelString *s)
{
    return ZelStringHash(s);
}

}  // namespace

ZEL_PAIR_DEFINE(ZelString, ZelGenericCommandHandler, ZelStringOps, HandlerOps)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelString, ZelGenericCommandHandler, ZelStringOps, HandlerOps)
ZEL_LIST_DEFINE(ZelPair_ZelString__ZelGenericCommandHandler, ZelPairOps_ZelString__ZelGenericCommandHandler)
ZEL_UNORDERED_DEFINE(ZelString, ZelGenericCommandHandler, ZelStringOps)

// Capabilities -------------------------------------------------------------------------

ZelSessionCapabilities *ZelSessionCapabilitiesConstructDefault(ZelSessionCapabilities *c, ZelAllocator *allocator)
{
    ZelVector_ZelSourceConstructDefault(&c->sources, allocator);
    ZelVector_ZelConnectionConstructDefault(&c->connections, allocator);
    ZelVector_ZelStringConstructDefault(&c->extensions, allocator);
    c->sourcesPresent = 0;
    c->connectionsPresent = 0;
    c->extensionsPresent = 0;
    c->bandwidth = 0;
    c->focus = 0;
    c->valid = 0;
    return c;
}

ZelSessionCapabilities *ZelSessionCapabilitiesConstruct(ZelSessionCapabilities *c, const ZelVector_ZelSource *sources,
                                                        const ZelVector_ZelConnection *connections,
                                                        ZelUint32 bandwidth, ZelBool focus, ZelAllocator *allocator)
{
    ZelSessionCapabilitiesConstructDefault(c, allocator);
    if (sources != NULL)
    {
        if (ZelVector_ZelSourceAssign(&c->sources, sources) == NULL)
            return NULL;
        c->sourcesPresent = 1;
    }
    if (connections != NULL)
    {
        if (ZelVector_ZelConnectionAssign(&c->connections, connections) == NULL)
        {
            ZelVector_ZelSourceDestruct(&c->sources);
            return NULL;
        }
        c->connectionsPresent = 1;
    }
    c->bandwidth = bandwidth;
    c->focus = focus ? 1 : 0;
    return c;
}

void ZelSessionCapabilitiesDestruct(ZelSessionCapabilities *c)
{
    ZelVector_ZelSourceDestruct(&c->sources);
    ZelVector_ZelConnectionDestruct(&c->connections);
    ZelVector_ZelStringDestruct(&c->extensions);
}

ZelSessionCapabilities *ZelSessionCapabilitiesConstructCopy(ZelSessionCapabilities *c,
                                                            const ZelSessionCapabilities *from)
{
    if (ZelVector_ZelSourceConstructCopy(&c->sources, &from->sources) == NULL)
        return NULL;
    if (ZelVector_ZelConnectionConstructCopy(&c->connections, &from->connections) == NULL)
    {
        ZelVector_ZelSourceDestruct(&c->sources);
        return NULL;
    }
    if (ZelVector_ZelStringConstructCopy(&c->extensions, &from->extensions) == NULL)
    {
        ZelVector_ZelConnectionDestruct(&c->connections);
        ZelVector_ZelSourceDestruct(&c->sources);
        return NULL;
    }
    c->sourcesPresent = from->sourcesPresent;
    c->connectionsPresent = from->connectionsPresent;
    c->extensionsPresent = from->extensionsPresent;
    c->bandwidth = from->bandwidth;
    c->focus = from->focus;
    c->valid = from->valid;
    return c;
}

ZelSessionCapabilities *ZelSessionCapabilitiesAssign(ZelSessionCapabilities *c, const ZelSessionCapabilities *from)
{
    if (c == from)
        return c;
    ZelSessionCapabilities copy;
    if (ZelSessionCapabilitiesConstructCopy(&copy, from) == NULL)
        return NULL;
    ZelSessionCapabilitiesDestruct(c);
    *c = copy;
    return c;
}

ZelBool ZelSessionCapabilitiesEqual(const ZelSessionCapabilities *a, const ZelSessionCapabilities *b)
{
    if (a->bandwidth != b->bandwidth || a->sourcesPresent != b->sourcesPresent ||
        a->connectionsPresent != b->connectionsPresent || a->extensionsPresent != b->extensionsPresent ||
        a->valid != b->valid)
        return ZEL_FALSE;
    return ZelSourceListSameIds(&a->sources, &b->sources) &&
                   ZelVector_ZelConnectionEqual(&a->connections, &b->connections) &&
                   ZelVector_ZelStringEqual(&a->extensions, &b->extensions)
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelBool ZelSessionCapabilitiesSetSources(ZelSessionCapabilities *c, const ZelVector_ZelSource *sources)
{
    if (sources == NULL)
    {
        ZelVector_ZelSourceClear(&c->sources);
        c->sourcesPresent = 0;
        return ZEL_TRUE;
    }
    if (ZelVector_ZelSourceAssign(&c->sources, sources) == NULL)
        return ZEL_FALSE;
    c->sourcesPresent = sources->begin != sources->end ? 1 : 0;
    return ZEL_TRUE;
}

// Generic-command handlers ----------------------------------------------------------------

ZelGenericCommandHandler *ZelGenericCommandHandlerConstructCStr(ZelGenericCommandHandler *h, const char *protocol,
                                                                ZelGenericCommandCallback callback, void *userData,
                                                                ZelAllocator *allocator)
{
    if (ZelStringConstructCStr(&h->protocol, protocol, allocator) == NULL)
        return NULL;
    h->callback = callback;
    h->userData = userData;
    h->allocator = allocator;
    return h;
}

ZelGenericCommandHandler *ZelGenericCommandHandlerConstructCopy(ZelGenericCommandHandler *h,
                                                                const ZelGenericCommandHandler *source)
{
    if (ZelStringConstructCopy(&h->protocol, &source->protocol) == NULL)
        return NULL;
    h->callback = source->callback;
    h->userData = source->userData;
    h->allocator = source->allocator;
    return h;
}

ZelGenericCommandHandler *ZelGenericCommandHandlerAssign(ZelGenericCommandHandler *h,
                                                         const ZelGenericCommandHandler *source)
{
    if (ZelStringAssign(&h->protocol, &source->protocol) == NULL)
        return NULL;
    h->callback = source->callback;
    h->userData = source->userData;
    h->allocator = source->allocator;
    return h;
}

void ZelGenericCommandHandlerDestruct(ZelGenericCommandHandler *h)
{
    ZelStringDestruct(&h->protocol);
}

ZelBool ZelGenericCommandHandlerEqual(const ZelGenericCommandHandler *a, const ZelGenericCommandHandler *b)
{
    return ZelStringEqual(&a->protocol, &b->protocol) && a->callback == b->callback && a->userData == b->userData
               ? ZEL_TRUE
               : ZEL_FALSE;
}

ZelGenericCommandHandlerTable *ZelGenericCommandHandlerTableConstruct(ZelGenericCommandHandlerTable *t,
                                                                      ZelAllocator *bucketAllocator,
                                                                      ZelAllocator *nodeAllocator)
{
    return ZelUnordered_ZelString__ZelGenericCommandHandlerConstruct(t, HashString, 0, bucketAllocator,
                                                                      nodeAllocator);
}

void ZelGenericCommandHandlerTableDestruct(ZelGenericCommandHandlerTable *t)
{
    ZelUnordered_ZelString__ZelGenericCommandHandlerDestruct(t);
}

// Looks up a protocol given as text; the entry or the end. Sets found.
template <class Map, class Node, class Find>
static Node *FindText(Map *m, const char *text, Find find, bool *ok)
{
    ZelString key;
    ZelString *k = ZelStringConstructInBuffer(&key, const_cast<char *>(text), (ZelUint32)strlen(text),
                                              (ZelUint32)strlen(text) + 1, NULL);
    *ok = k != NULL;
    return k != NULL ? find(m, k) : NULL;
}

static ZelListNode_ZelPair_ZelString__ZelGenericCommandHandler *FindHandler(const ZelGenericCommandHandlerTable *t,
                                                                            const char *protocol, bool *ok)
{
    return FindText<const ZelGenericCommandHandlerTable, ZelListNode_ZelPair_ZelString__ZelGenericCommandHandler>(
        t, protocol, ZelUnordered_ZelString__ZelGenericCommandHandlerFind, ok);
}

ZelUint32 ZelGenericCommandHandlerTableAdd(ZelGenericCommandHandlerTable *t, const char *protocol,
                                           ZelGenericCommandCallback callback, void *userData)
{
    ZelAllocator *allocator = t->list.allocator;
    ZelPair_ZelString__ZelGenericCommandHandler pair;
    if (ZelStringConstructCStr(&pair.first, protocol, allocator) == NULL)
        return ZEL_TABLE_FAILED;
    if (ZelGenericCommandHandlerConstructCStr(&pair.second, protocol, callback, userData, allocator) == NULL)
    {
        ZelStringDestruct(&pair.first);
        return ZEL_TABLE_FAILED;
    }
    ZelBool inserted = ZEL_FALSE;
    bool made = ZelUnordered_ZelString__ZelGenericCommandHandlerInsert(t, &pair, &inserted) != NULL;
    ZelPair_ZelString__ZelGenericCommandHandlerDestruct(&pair);
    if (!made)
        return ZEL_TABLE_FAILED;
    return inserted ? ZEL_TABLE_DONE : ZEL_TABLE_EXISTS;
}

ZelUint32 ZelGenericCommandHandlerTableReplace(ZelGenericCommandHandlerTable *t, const char *protocol,
                                               ZelGenericCommandCallback callback, void *userData)
{
    bool ok;
    ZelListNode_ZelPair_ZelString__ZelGenericCommandHandler *node = FindHandler(t, protocol, &ok);
    if (!ok || node == ZelUnordered_ZelString__ZelGenericCommandHandlerEnd(t))
        return ZEL_TABLE_FAILED;
    ZelUnordered_ZelString__ZelGenericCommandHandlerErase(t, node);
    return ZelGenericCommandHandlerTableAdd(t, protocol, callback, userData) == ZEL_TABLE_DONE ? ZEL_TABLE_DONE
                                                                                              : ZEL_TABLE_FAILED;
}

ZelUint32 ZelGenericCommandHandlerTableRemove(ZelGenericCommandHandlerTable *t, const char *protocol)
{
    bool ok;
    ZelListNode_ZelPair_ZelString__ZelGenericCommandHandler *node = FindHandler(t, protocol, &ok);
    if (!ok || node == ZelUnordered_ZelString__ZelGenericCommandHandlerEnd(t))
        return ZEL_TABLE_FAILED;
    ZelUnordered_ZelString__ZelGenericCommandHandlerErase(t, node);
    return ZEL_TABLE_DONE;
}

ZelBool ZelGenericCommandHandlerTableDispatch(ZelGenericCommandHandlerTable *t, const char *protocol,
                                              const char *content, ZelUint32 length, void *owner)
{
    bool ok;
    ZelListNode_ZelPair_ZelString__ZelGenericCommandHandler *node = FindHandler(t, protocol, &ok);
    if (!ok || node == ZelUnordered_ZelString__ZelGenericCommandHandlerEnd(t))
        return ZEL_FALSE;
    const ZelGenericCommandHandler *h = &node->value.second;
    if (h->callback == NULL)
        return ZEL_TRUE;
    return h->callback(protocol, content, length, h->userData, owner);
}

ZelBool ZelGenericCommandHandlerTableGetProtocols(const ZelGenericCommandHandlerTable *t, ZelVector_ZelString *names)
{
    for (ZelListNode_ZelPair_ZelString__ZelGenericCommandHandler *n = ZelUnordered_ZelString__ZelGenericCommandHandlerBegin(t);
         n != ZelUnordered_ZelString__ZelGenericCommandHandlerEnd(t);
         n = ZelUnordered_ZelString__ZelGenericCommandHandlerIteratorNext(n))
        ZelVector_ZelStringPushBack(names, &n->value.first);
    return ZEL_TRUE;
}

// Set of names ----------------------------------------------------------------------------

ZelStringSet *ZelStringSetConstruct(ZelStringSet *s, ZelAllocator *bucketAllocator, ZelAllocator *nodeAllocator)
{
    return ZelUnordered_ZelString__ZelVoidPtrConstruct(s, HashString, 0, bucketAllocator, nodeAllocator);
}

void ZelStringSetDestruct(ZelStringSet *s)
{
    ZelUnordered_ZelString__ZelVoidPtrDestruct(s);
}

static ZelListNode_ZelPair_ZelString__ZelVoidPtr *FindName(const ZelStringSet *s, const char *text, bool *ok)
{
    return FindText<const ZelStringSet, ZelListNode_ZelPair_ZelString__ZelVoidPtr>(
        s, text, ZelUnordered_ZelString__ZelVoidPtrFind, ok);
}

ZelBool ZelStringSetContains(const ZelStringSet *s, const char *text)
{
    bool ok;
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = FindName(s, text, &ok);
    return ok && node != ZelUnordered_ZelString__ZelVoidPtrEnd(s) ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 ZelStringSetInsert(ZelStringSet *s, const char *text)
{
    ZelPair_ZelString__ZelVoidPtr pair;
    if (ZelStringConstructCStr(&pair.first, text, s->list.allocator) == NULL)
        return ZEL_TABLE_FAILED;
    pair.second = NULL;
    ZelBool inserted = ZEL_FALSE;
    bool made = ZelUnordered_ZelString__ZelVoidPtrInsert(s, &pair, &inserted) != NULL;
    ZelStringDestruct(&pair.first);
    if (!made)
        return ZEL_TABLE_FAILED;
    return inserted ? ZEL_TABLE_DONE : ZEL_TABLE_EXISTS;
}

ZelUint32 ZelStringSetReplace(ZelStringSet *s, const char *text)
{
    if (ZelStringSetRemove(s, text) != ZEL_TABLE_DONE)
        return ZEL_TABLE_FAILED;
    return ZelStringSetInsert(s, text) == ZEL_TABLE_DONE ? ZEL_TABLE_DONE : ZEL_TABLE_FAILED;
}

ZelUint32 ZelStringSetRemove(ZelStringSet *s, const char *text)
{
    bool ok;
    ZelListNode_ZelPair_ZelString__ZelVoidPtr *node = FindName(s, text, &ok);
    if (!ok || node == ZelUnordered_ZelString__ZelVoidPtrEnd(s))
        return ZEL_TABLE_FAILED;
    ZelUnordered_ZelString__ZelVoidPtrErase(s, node);
    return ZEL_TABLE_DONE;
}
