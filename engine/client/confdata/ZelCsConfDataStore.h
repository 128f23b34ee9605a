// The shape that the four conference-data stores (cameras, recorders,
// participants, routers) share: entries held under ownership rules in an
// entries map keyed by the entry's identity, with every entry also in exactly
// one of two indexes: the direct index (by ParticipantUri) when it was
// published straight to this node, the focus index (by focusId) when it was
// learned through another node's Notify. Participants are also indexed,
// uniquely, by EndpointId.
//
// Each store operation reports every change it applied as one item of a
// caller's result list; the event operations put such lists into a result
// message as the store's table.
//
// The stores' own headers (ZelCsConfDataDeviceData.h,
// ZelCsConfDataParticipantData.h, ZelCsConfDataRouterData.h) give the
// operations; this header gives the parts of their records.
//
// Threads: none inside; the owner serialises every call on a store.
#ifndef ZEL_CS_CONF_DATA_STORE_H
#define ZEL_CS_CONF_DATA_STORE_H

#include "ZelAllocator.h"
#include "ZelStringMap.h"
#include "ZelTypes.h"

typedef struct ZelCsConfDataStoreKind ZelCsConfDataStoreKind;
typedef struct ZelCsConfDataStore ZelCsConfDataStore;
typedef ZelListNode_ZelPair_ZelString__ZelVoidPtr ZelCsConfDataStorePosition;

// The part every stored entry begins with.
typedef struct ZelCsConfDataEntryHead
{
    // The entries map's key. Cameras and recorders key by (AltId, device id)
    // as a pair: the two lengths and texts are joined so that no two
    // different pairs share a key, as "a-b"/"c" and "a"/"b-c" would when
    // joined by a hyphen.
    ZelString key;
    ZelString participantUri;  // empty for routers
    ZelString endpointId;      // participants only
    ZelString focusId;         // empty when none
    ZelString cascadeId;       // the cascade link the entry came through; empty when none
    ZelAllocator *allocator;   // made the entry and its texts
    // Bookkeeping: the holding store (null while in none) and the entry's
    // positions in its maps (null where it is not present).
    ZelCsConfDataStore *owner;
    ZelCsConfDataStorePosition *entryPosition;
    ZelCsConfDataStorePosition *endpointPosition;
    ZelCsConfDataStorePosition *directPosition;
    ZelCsConfDataStorePosition *focusPosition;
} ZelCsConfDataEntryHead;

struct ZelCsConfDataStore
{
    ZelUnordered_ZelString__ZelVoidPtr entries;
    ZelUnordered_ZelString__ZelVoidPtr directIndex;
    ZelUnordered_ZelString__ZelVoidPtr focusIndex;
    ZelUnordered_ZelString__ZelVoidPtr endpointIndex;  // built for participants only
    ZelAllocator *allocator;
    const ZelCsConfDataStoreKind *kind;
};

// Turns the stores' invariant checks after every operation on or off (on by
// default in builds with assertions of the debug kind); the checks abort the
// process on a broken invariant. Tests and the fuzz target turn them on.
void ZelCsConfDataSetInvariantChecks(ZelBool on);

#endif  // ZEL_CS_CONF_DATA_STORE_H
