#include "ZelMediaPayload.h"

#include "ZelContainerOps.h"
#include "ZelUnorderedImpl.h"

namespace {

// Copies share the byte block; taking a reference cannot fail.
struct DescriptionOps
{
    static constexpr bool kPlain = false;
    static ZelMediaPayloadDescription *CopyConstruct(ZelMediaPayloadDescription *d,
                                                     const ZelMediaPayloadDescription *s)
    {
        d->type = s->type;
        ZelDataBufferConstructCopy(&d->data, &s->data);
        d->data.bitPos = s->data.bitPos;
        return d;
    }
    static ZelMediaPayloadDescription *Assign(ZelMediaPayloadDescription *d, const ZelMediaPayloadDescription *s)
    {
        d->type = s->type;
        ZelDataBufferAssign(&d->data, &s->data);
        d->data.bitPos = s->data.bitPos;
        return d;
    }
    static void Destruct(ZelMediaPayloadDescription *d) { ZelDataBufferDestruct(&d->data); }
};

}  // namespace

ZEL_PAIR_DEFINE(ZelUint32, ZelMediaPayloadDescription, ZelScalarOps<ZelUint32>, DescriptionOps)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, ZelMediaPayloadDescription, ZelScalarOps<ZelUint32>, DescriptionOps)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__ZelMediaPayloadDescription, ZelPairOps_ZelUint32__ZelMediaPayloadDescription)
ZEL_UNORDERED_DEFINE(ZelUint32, ZelMediaPayloadDescription, ZelScalarOps<ZelUint32>)

ZelMediaPayloadDescription *ZelMediaPayloadDescriptionConstruct(ZelMediaPayloadDescription *description,
                                                                ZelUint32 type, const ZelDataBuffer *data)
{
    description->type = type;
    ZelDataBufferConstructCopy(&description->data, data);
    return description;
}

ZelMediaPayloadDescription *ZelMediaPayloadDescriptionConstructAlloc(ZelMediaPayloadDescription *description,
                                                                     ZelUint32 type, ZelUint32 length,
                                                                     ZelAllocator *allocator)
{
    description->type = type;
    if (!ZelDataBufferConstruct(&description->data, length, allocator))
        return NULL;
    if (length != 0)
        ZelDataBufferSetLength(&description->data, length);
    return description;
}

void ZelMediaPayloadDescriptionDestruct(ZelMediaPayloadDescription *description)
{
    ZelDataBufferDestruct(&description->data);
}

ZelUint32 ZelMediaPayloadHash(const ZelUint32 *type)
{
    ZelUint32 t = *type;
    return (t & 0xFFu) + 2u * ((t >> 8) & 0xFFu) + 3u * ((t >> 16) & 0xFFu) + 4u * (t >> 24);
}

ZelMediaPayload *ZelMediaPayloadConstruct(ZelMediaPayload *payload, ZelAllocator *allocator)
{
    payload->allocator = allocator;
    if (!ZelUnorderedMapConstruct(ZelUint32, ZelMediaPayloadDescription)(&payload->map, ZelMediaPayloadHash, 2,
                                                                         allocator, allocator))
        return NULL;
    return payload;
}

ZelMediaPayload *ZelMediaPayloadConstructCopy(ZelMediaPayload *payload, const ZelMediaPayload *source)
{
    payload->allocator = source->allocator;
    if (!ZelUnorderedMapConstructCopy(ZelUint32, ZelMediaPayloadDescription)(&payload->map, &source->map))
        return NULL;
    return payload;
}

ZelBool ZelMediaPayloadAssign(ZelMediaPayload *payload, const ZelMediaPayload *source)
{
    if (payload == source)
        return ZEL_TRUE;
    return ZelUnorderedMapAssign(ZelUint32, ZelMediaPayloadDescription)(&payload->map, &source->map) ? ZEL_TRUE
                                                                                                    : ZEL_FALSE;
}

void ZelMediaPayloadDestruct(ZelMediaPayload *payload)
{
    ZelUnorderedMapDestruct(ZelUint32, ZelMediaPayloadDescription)(&payload->map);
}

void ZelMediaPayloadClear(ZelMediaPayload *payload)
{
    ZelUnorderedMapClear(ZelUint32, ZelMediaPayloadDescription)(&payload->map);
}

ZelBool ZelMediaPayloadInsert(ZelMediaPayload *payload, ZelUint32 type,
                              const ZelMediaPayloadDescription *description)
{
    ZelPair_ZelUint32__ZelMediaPayloadDescription pair;
    pair.first = type;
    pair.second = *description;  // borrowed: the map copies it, this shell is not destructed
    ZelBool inserted = ZEL_FALSE;
    if (!ZelUnorderedMapInsert(ZelUint32, ZelMediaPayloadDescription)(&payload->map, &pair, &inserted))
        return ZEL_FALSE;
    return inserted;
}

ZelMediaPayloadDescription *ZelMediaPayloadFind(const ZelMediaPayload *payload, ZelUint32 type)
{
    if (payload == NULL)
        return NULL;
    ZelListNode_ZelPair_ZelUint32__ZelMediaPayloadDescription *node =
        ZelUnorderedMapFind(ZelUint32, ZelMediaPayloadDescription)(&payload->map, &type);
    if (ZelUnorderedMapIteratorEqual(ZelUint32, ZelMediaPayloadDescription)(
            node, ZelUnorderedMapEnd(ZelUint32, ZelMediaPayloadDescription)(&payload->map)))
        return NULL;
    return &ZelUnorderedMapIteratorDeref(ZelUint32, ZelMediaPayloadDescription)(node)->second;
}

ZelBool ZelMediaPayloadRemove(ZelMediaPayload *payload, ZelUint32 type)
{
    return ZelUnorderedMapEraseKey(ZelUint32, ZelMediaPayloadDescription)(&payload->map, &type) != 0 ? ZEL_TRUE
                                                                                                     : ZEL_FALSE;
}
