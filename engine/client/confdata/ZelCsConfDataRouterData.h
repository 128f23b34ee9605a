// The router store ZelCsConfDataRouterData: the conference's routers, each
// with five on-join requests (VideoBlockOnJoin, AudioBlockOnJoin,
// ShareBlockOnJoin, VideoOffOnJoin, AudioOffOnJoin) that tell what happens
// to a participant's media when it joins. Across all routers the request set
// last wins: one max-heap per request kind, ordered by the time each
// router's request was set (received time minus its age, on the engine's
// monotonic clock), gives the router whose request is in force when its
// indication is Active. A request with indication DC has no heap node.
//
// Routers are keyed by RouterId. A node holds at most one router without a
// focusId, its local router; removing or changing a router needs the focusId
// it was stored with (none for the local router). Routers neither leave as
// endpoints nor are published, so those two events change nothing.
//
// Owned by the conference-data object, which serialises every call.
#ifndef ZEL_CS_CONF_DATA_ROUTER_DATA_H
#define ZEL_CS_CONF_DATA_ROUTER_DATA_H

#include "ZelCsConfDataMessage.h"
#include "ZelCsConfDataStore.h"
#include "ZelScalarVectors.h"

typedef struct ZelCsConfDataRouterEntry ZelCsConfDataRouterEntry;

typedef struct ZelCsConfDataOnJoinRequest
{
    ZelCsConfDataParserOnJoinType indication;
    ZelInt64 age;           // as received; a negative age is stored as 0
    ZelInt64 receivedTime;  // monotonic nanoseconds; a negative time is stored as 0
    ZelInt64 setTime;       // receivedTime - age
} ZelCsConfDataOnJoinRequest;

typedef struct ZelCsConfDataRouterHeapNode
{
    ZelUint32 position;  // index in its heap
    ZelInt64 setTime;
    ZelCsConfDataRouterEntry *entry;
    ZelAllocator *allocator;
} ZelCsConfDataRouterHeapNode;

// A binary max-heap of nodes on the set time.
typedef struct ZelCsConfDataRouterHeap
{
    ZelAllocator *allocator;
    ZelCsConfDataRouterHeapNode **nodes;
    ZelUint32 size;
    ZelUint32 capacity;
} ZelCsConfDataRouterHeap;

struct ZelCsConfDataRouterEntry
{
    ZelCsConfDataEntryHead head;  // key: the RouterId; focusId, cascadeId, bookkeeping
    ZelCsConfDataOnJoinRequest requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    ZelCsConfDataRouterHeapNode *nodes[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];  // null when not in the heap
};

typedef struct ZelCsConfDataRouterData
{
    ZelCsConfDataStore store;  // the local router is the one direct entry
    ZelCsConfDataRouterHeap heaps[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
} ZelCsConfDataRouterData;

// Life and queries, as for the camera store (ZelCsConfDataDeviceData.h).
ZelCsConfDataRouterData *ZelCsConfDataRouterDataConstruct(ZelCsConfDataRouterData *store, ZelAllocator *allocator);
void ZelCsConfDataRouterDataDestruct(ZelCsConfDataRouterData *store);
void ZelCsConfDataRouterDataClear(ZelCsConfDataRouterData *store);
ZelUint32 ZelCsConfDataRouterDataGetSize(const ZelCsConfDataRouterData *store);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataFind(const ZelCsConfDataRouterData *store, const ZelString *routerId);
ZelBool ZelCsConfDataRouterDataIsLocal(const ZelCsConfDataRouterData *store, const ZelCsConfDataRouterEntry *entry);
// Add items with all five requests (DC ones included) and their stored ages.
ZelUint32 ZelCsConfDataRouterDataAddAllToList(const ZelCsConfDataRouterData *store,
                                              ZelVector_ZelCsConfDataParserRouterType *list);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetFirst(const ZelCsConfDataRouterData *store);
ZelBool ZelCsConfDataRouterDataAppendEntries(const ZelCsConfDataRouterData *store, ZelVector_ZelVoidPtr *entries);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataFindAndUnlink(ZelCsConfDataRouterData *store,
                                                               const ZelString *routerId);
void ZelCsConfDataRouterDataDestroyEntry(ZelCsConfDataRouterEntry *entry);
const ZelString *ZelCsConfDataRouterEntryGetRouterId(const ZelCsConfDataRouterEntry *entry);

// The router whose request of that kind was set last; null when none holds
// one that is not DC.
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatest(const ZelCsConfDataRouterData *store, ZelUint32 request);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestVideoBlockOnJoin(const ZelCsConfDataRouterData *store);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestAudioBlockOnJoin(const ZelCsConfDataRouterData *store);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestShareBlockOnJoin(const ZelCsConfDataRouterData *store);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestVideoOffOnJoin(const ZelCsConfDataRouterData *store);
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestAudioOffOnJoin(const ZelCsConfDataRouterData *store);

// Updates. Requests are arrays of five (indication, age) pointer pairs in the
// order above. Add needs all ten pointers (false without a record
// otherwise); Change sets the requests whose indication is given (an absent
// age is 0). A Change whose heap nodes cannot be allocated answers false and
// changes nothing.
ZelBool ZelCsConfDataRouterDataAddWithResultList(ZelCsConfDataRouterData *store, const ZelString *routerId,
                                                 const ZelString *focusId, const ZelString *cascadeId,
                                                 const ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT],
                                                 ZelVector_ZelCsConfDataParserRouterType *result);
ZelBool ZelCsConfDataRouterDataRemoveWithResultList(ZelCsConfDataRouterData *store, const ZelString *focusId,
                                                    const ZelString *routerId,
                                                    ZelVector_ZelCsConfDataParserRouterType *result);
ZelBool ZelCsConfDataRouterDataChangeWithResultList(
    ZelCsConfDataRouterData *store, const ZelString *routerId,
    const ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT], const ZelString *focusId,
    ZelVector_ZelCsConfDataParserRouterType *result);
// False when no focusId is given.
ZelBool ZelCsConfDataRouterDataClearWithResultList(ZelCsConfDataRouterData *store, const ZelString *focusId,
                                                   ZelVector_ZelCsConfDataParserRouterType *result);

// Conference events, as for the camera store; EndpointLeft and RecvdPublish
// change nothing.
ZelBool ZelCsConfDataRouterDataEndpointAdded(ZelCsConfDataRouterData *store, ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataRouterDataEndpointLeft(ZelCsConfDataRouterData *store, const ZelString *participantUri,
                                            ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataRouterDataCascadeAdded(ZelCsConfDataRouterData *store, const ZelString *cascadeId,
                                            ZelCsConfDataMessage *result);
ZelBool ZelCsConfDataRouterDataCascadeLeft(ZelCsConfDataRouterData *store, const ZelString *focusId,
                                           ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataRouterDataRecvdNotify(ZelCsConfDataRouterData *store, const ZelCsConfDataMessage *message,
                                           const ZelString *focusId, const ZelString *cascadeId,
                                           ZelCsConfDataMessage *result, ZelBool *updated);
ZelBool ZelCsConfDataRouterDataRecvdPublish(ZelCsConfDataRouterData *store, const ZelCsConfDataMessage *message,
                                            const ZelString *participantUri, ZelCsConfDataMessage *result,
                                            ZelBool *updated);
// The node's own router: the five indications (no ages; null for absent).
ZelBool ZelCsConfDataRouterDataUpdate(
    ZelCsConfDataRouterData *store, ZelCsConfDataParserItemType infoType, const ZelString *routerId,
    const ZelCsConfDataParserOnJoinType *const indications[ZEL_CS_CONF_DATA_ON_JOIN_COUNT],
    ZelCsConfDataMessage *result, ZelBool *updated);

#endif  // ZEL_CS_CONF_DATA_ROUTER_DATA_H
