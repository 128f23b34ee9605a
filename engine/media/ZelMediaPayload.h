// ZelMediaPayload: the pieces of one RTP packet, each under a four-character
// type code ("#PKT" the payload data, "#RXH" the extension data the sender's
// packet cache keeps, "#TFR", "#SSQ" and "#ENG" the received extension
// elements), carried between the RTP layer and the media layers.
//
// A payload is a hash map from the code to a description holding a counted
// reference to the piece's bytes; copies share the byte blocks. The receive
// path builds one per received packet (its nodes may come from a pool
// allocator); the packet cache keeps one per cached packet.
//
// Threads: none inside; one thread at a time uses a payload.
#ifndef ZEL_MEDIA_PAYLOAD_H
#define ZEL_MEDIA_PAYLOAD_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelList.h"
#include "ZelPair.h"
#include "ZelTypes.h"
#include "ZelUnordered.h"

// The four characters in text order as consecutive bytes read little-endian:
// the first character is the least significant byte.
#define ZEL_MEDIA_PAYLOAD_CODE(a, b, c, d) \
    ((ZelUint32)(ZelUint8)(a) | ((ZelUint32)(ZelUint8)(b) << 8) | ((ZelUint32)(ZelUint8)(c) << 16) | ((ZelUint32)(ZelUint8)(d) << 24))

#define ZEL_MEDIA_PAYLOAD_PKT ZEL_MEDIA_PAYLOAD_CODE('#', 'P', 'K', 'T')
#define ZEL_MEDIA_PAYLOAD_RXH ZEL_MEDIA_PAYLOAD_CODE('#', 'R', 'X', 'H')
#define ZEL_MEDIA_PAYLOAD_TFR ZEL_MEDIA_PAYLOAD_CODE('#', 'T', 'F', 'R')
#define ZEL_MEDIA_PAYLOAD_SSQ ZEL_MEDIA_PAYLOAD_CODE('#', 'S', 'S', 'Q')
#define ZEL_MEDIA_PAYLOAD_ENG ZEL_MEDIA_PAYLOAD_CODE('#', 'E', 'N', 'G')

typedef struct ZelMediaPayloadDescription
{
    ZelUint32 type;      // four-character code
    ZelDataBuffer data;  // counted reference to the piece's bytes
} ZelMediaPayloadDescription;

ZEL_PAIR_DECLARE(ZelUint32, ZelMediaPayloadDescription)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, ZelMediaPayloadDescription)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__ZelMediaPayloadDescription)
ZEL_UNORDERED_DECLARE(ZelUint32, ZelMediaPayloadDescription)

typedef struct ZelMediaPayload
{
    ZelUnordered_ZelUint32__ZelMediaPayloadDescription map;
    ZelAllocator *allocator;
} ZelMediaPayload;

// Takes a counted reference to data's block, data pointer and length. Cannot fail.
ZelMediaPayloadDescription *ZelMediaPayloadDescriptionConstruct(ZelMediaPayloadDescription *description,
                                                                ZelUint32 type, const ZelDataBuffer *data);
// A new block of length bytes, wholly used; length 0 gives an empty reference.
// Null when the block cannot be allocated.
ZelMediaPayloadDescription *ZelMediaPayloadDescriptionConstructAlloc(ZelMediaPayloadDescription *description,
                                                                     ZelUint32 type, ZelUint32 length,
                                                                     ZelAllocator *allocator);
void ZelMediaPayloadDescriptionDestruct(ZelMediaPayloadDescription *description);

// c0 + 2 c1 + 3 c2 + 4 c3 over the code's characters in text order.
ZelUint32 ZelMediaPayloadHash(const ZelUint32 *type);

// An empty payload with 2 buckets, or null.
ZelMediaPayload *ZelMediaPayloadConstruct(ZelMediaPayload *payload, ZelAllocator *allocator);
// A copy sharing source's byte blocks, or null.
ZelMediaPayload *ZelMediaPayloadConstructCopy(ZelMediaPayload *payload, const ZelMediaPayload *source);
// Replaces the contents by a copy of source's; false (payload unchanged) when memory runs out.
ZelBool ZelMediaPayloadAssign(ZelMediaPayload *payload, const ZelMediaPayload *source);
void ZelMediaPayloadDestruct(ZelMediaPayload *payload);
// Releases every description; the bucket count stays.
void ZelMediaPayloadClear(ZelMediaPayload *payload);
// Adds a copy of description under type when type is absent; false, changing
// nothing, when it is present or memory runs out. An insert never overwrites.
ZelBool ZelMediaPayloadInsert(ZelMediaPayload *payload, ZelUint32 type,
                              const ZelMediaPayloadDescription *description);
// The description stored under type, found through the buckets.
ZelMediaPayloadDescription *ZelMediaPayloadFind(const ZelMediaPayload *payload, ZelUint32 type);
// The description stored under type; null when absent or payload is null.
// Inline because every packet of the send and receive paths asks it.
static inline ZelMediaPayloadDescription *ZelMediaPayloadGet(const ZelMediaPayload *payload, ZelUint32 type)
{
    if (payload == NULL)
        return NULL;
    if (payload->map.size > 2)
        return ZelMediaPayloadFind(payload, type);
    // Most payloads hold one piece or two: walking them is cheaper than
    // hashing the code and finding its bucket. A node starts with its link.
    const ZelListLink *end = &payload->map.list.sentinel;
    for (const ZelListLink *at = end->next; at != end; at = at->next)
    {
        ZelListNode_ZelPair_ZelUint32__ZelMediaPayloadDescription *node =
            (ZelListNode_ZelPair_ZelUint32__ZelMediaPayloadDescription *)at;
        if (node->value.first == type)
            return &node->value.second;
    }
    return NULL;
}
// False when type is absent.
ZelBool ZelMediaPayloadRemove(ZelMediaPayload *payload, ZelUint32 type);
static inline ZelUint32 ZelMediaPayloadGetCount(const ZelMediaPayload *payload)
{
    return payload->map.size;
}

#endif  // ZEL_MEDIA_PAYLOAD_H
