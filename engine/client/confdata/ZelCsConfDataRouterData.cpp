// The router store over the shared store pattern, with one heap per on-join
// request kind.
//
// Heap nodes are allocated before anything changes: an Add's nodes before
// the entry is linked, a Change's new nodes before the change is reported or
// applied. So when an allocation fails the operation answers false with the
// store as it was, and a request that is stored is always in its heap (unless
// it is DC).
#include "ZelCsConfDataRouterData.h"

#include <stdio.h>
#include <string.h>

#include "ZelAssert.h"
#include "ZelCsConfDataInternal.h"
#include "ZelCsConfDataStoreCore.h"
#include "ZelTime.h"

namespace
{

// Keeps the routers of a conference, each with five on-join requests, and answers which router set
// a given kind of request most recently. Adds, removes and changes arrive from a notify through
// RouterNotifyItem, from a local call through ZelCsConfDataRouterDataUpdate, or from the
// WithResultList functions, and all of them end in RouterAdd, RouterRemove or RouterChange. Those
// work through the shared store code, which reaches the router-specific steps through kRouterKind.
// An entry and its heap nodes point at each other, so both sides have to change together.
// GetLatest then only reads the top of one heap.
const char *const kRequestNames[ZEL_CS_CONF_DATA_ON_JOIN_COUNT] = {
    "VideoBlockOnJoin", "AudioBlockOnJoin", "ShareBlockOnJoin", "VideoOffOnJoin", "AudioOffOnJoin"};

// These casts, and the one in RouterStore, hold only while the head is the first member of the
// entry and the shared store is the first member of the router store.
ZelCsConfDataRouterEntry *RouterEntry(ZelCsConfDataEntryHead *head) { return (ZelCsConfDataRouterEntry *)head; }
const ZelCsConfDataRouterEntry *RouterEntry(const ZelCsConfDataEntryHead *head)
{
    return (const ZelCsConfDataRouterEntry *)head;
}
ZelCsConfDataRouterData *RouterStore(ZelCsConfDataStore *store) { return (ZelCsConfDataRouterData *)store; }

ZEL_CS_CONF_DATA_DEFINE_LIST_GLUE(Router)

// Heaps ---------------------------------------------------------------------------

void HeapPlace(ZelCsConfDataRouterHeap *heap, ZelUint32 i, ZelCsConfDataRouterHeapNode *node)
{
    // Slot and position are written together here, and the sift, push and remove functions store
    // nodes only through this function. HeapRemove relies on position to find a node without
    // searching.
    heap->nodes[i] = node;
    node->position = i;
}

// A node rises only above nodes set earlier, so of equal set times the one
// already there stays on top.
void HeapSiftUp(ZelCsConfDataRouterHeap *heap, ZelUint32 i)
{
    // The moving node is held aside while smaller parents drop into the gap, and it is written
    // once at the end. With set times 90, 50, 70 and a new 80 at index 3, parent 1 (50) moves down
    // to 3, parent 0 (90) stops the climb, and 80 lands at index 1.
    ZelCsConfDataRouterHeapNode *node = heap->nodes[i];
    while (i > 0)
    {
        ZelUint32 parent = (i - 1) / 2;
        if (heap->nodes[parent]->setTime >= node->setTime)
            break;
        HeapPlace(heap, i, heap->nodes[parent]);
        i = parent;
    }
    HeapPlace(heap, i, node);
}

// Moves a node down until neither child was set later. The larger child is the one pulled up,
// because it becomes the parent of the other; lifting the smaller one would break the order
// between the siblings.
void HeapSiftDown(ZelCsConfDataRouterHeap *heap, ZelUint32 i)
{
    ZelCsConfDataRouterHeapNode *node = heap->nodes[i];
    for (;;)
    {
        ZelUint32 child = 2 * i + 1;
        if (child >= heap->size)
            break;
        // The right child exists only when child + 1 is still inside the heap. With an even size
        // the last parent has a left child alone, and the size test keeps the comparison from
        // reading past the end.
        if (child + 1 < heap->size && heap->nodes[child + 1]->setTime > heap->nodes[child]->setTime)
            ++child;
        if (heap->nodes[child]->setTime <= node->setTime)
            break;
        HeapPlace(heap, i, heap->nodes[child]);
        i = child;
    }
    HeapPlace(heap, i, node);
}

// Makes room for n nodes without changing the order or the size, so the positions stored in the
// nodes remain right. On failure the old array is still in place and in use.
bool HeapReserve(ZelCsConfDataRouterHeap *heap, ZelUint32 n)
{
    if (heap->capacity >= n)
        return true;
    // Takes the largest of twice the old capacity, n and 2. Growing one node at a time gives
    // capacities 2, 4, 8: from 0 with n = 1 the result is 2, and from 2 with n = 3 it is 4.
    ZelUint32 capacity = heap->capacity * 2 > n ? heap->capacity * 2 : (n > 2 ? n : 2);
    ZelCsConfDataRouterHeapNode **nodes = (ZelCsConfDataRouterHeapNode **)ZelAllocatorAllocate(
        heap->allocator, capacity * (ZelUint32)sizeof(ZelCsConfDataRouterHeapNode *));
    if (nodes == NULL)
        return false;
    // A heap that has never held a node has a null array, which must not be passed to memcpy even
    // for zero bytes.
    if (heap->size != 0)
        memcpy(nodes, heap->nodes, heap->size * sizeof(ZelCsConfDataRouterHeapNode *));
    // The allocator is told the size of the block it gets back, so the old capacity must still be
    // in the heap at this point; it is overwritten only afterwards.
    if (heap->nodes != NULL)
        ZelAllocatorDeallocate(heap->allocator, heap->nodes,
                               heap->capacity * (ZelUint32)sizeof(ZelCsConfDataRouterHeapNode *));
    heap->nodes = nodes;
    heap->capacity = capacity;
    return true;
}

// Capacity must have been reserved.
void HeapPush(ZelCsConfDataRouterHeap *heap, ZelCsConfDataRouterHeapNode *node)
{
    // Pushing cannot fail, which lets callers do all their allocation first. The node's set time
    // must be filled in before the call, since the sift compares it.
    ZEL_ASSERT(heap->size < heap->capacity);
    HeapPlace(heap, heap->size++, node);
    HeapSiftUp(heap, node->position);
}

// The last node takes the removed node's place and moves to where its set
// time belongs.
void HeapRemove(ZelCsConfDataRouterHeap *heap, ZelCsConfDataRouterHeapNode *node)
{
    // Only takes the node out of the array; the caller still owns it and has to free it and clear
    // the entry's pointer to it.
    ZelUint32 i = node->position;
    ZEL_ASSERT(i < heap->size && heap->nodes[i] == node);
    ZelUint32 last = --heap->size;
    // The removed node was in the last slot, so shrinking the size was enough. This also covers a
    // heap of one node, which has nothing left to move.
    if (i == last)
        return;
    ZelCsConfDataRouterHeapNode *moved = heap->nodes[last];
    HeapPlace(heap, i, moved);
    // Both directions are needed because the last node may come from another branch. In 100, 50,
    // 90, 40, 45, 80, 85, removing 40 at index 3 puts 85 there, below 50, so it has to rise to
    // index 1. If the node sank instead, its new parent was set later and the second call leaves
    // it in place.
    HeapSiftDown(heap, i);
    HeapSiftUp(heap, moved->position);
}

void NodeFree(ZelCsConfDataRouterHeapNode *node)
{
    if (node != NULL)
        ZelAllocatorDeallocate(node->allocator, node, sizeof(*node));
}

// New nodes for the requests marked in wanted, with the heaps' room for them
// reserved; false, with nothing allocated, when any allocation fails (failed
// then names the request).
bool NodesPrepare(ZelCsConfDataRouterData *routers, ZelCsConfDataRouterEntry *entry, const bool wanted[],
                  ZelCsConfDataRouterHeapNode *nodes[], int *failed)
{
    // Every slot is cleared first, so after success a null slot tells the caller that this kind
    // gets no new node.
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        nodes[k] = NULL;
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
    {
        if (!wanted[k])
            continue;
        ZelAllocator *allocator = routers->store.allocator;
        nodes[k] = (ZelCsConfDataRouterHeapNode *)ZelAllocatorAllocate(allocator, sizeof(ZelCsConfDataRouterHeapNode));
        // Room for one more than the present size is enough for a Change too: it removes the
        // kind's old node, if there is one, before pushing the new one. Room reserved before a
        // later failure stays reserved, but the heap's contents do not change.
        if (nodes[k] == NULL || !HeapReserve(&routers->heaps[k], routers->heaps[k].size + 1))
        {
            // This node is freed directly because its allocator field is not set yet, and NodeFree
            // reads that field. The earlier nodes are complete, and NodeFree skips the null slots
            // of kinds that were not wanted. The caller must not use the array after a failure, as
            // it still holds the freed pointers.
            if (nodes[k] != NULL)
                ZelAllocatorDeallocate(allocator, nodes[k], sizeof(ZelCsConfDataRouterHeapNode));
            nodes[k] = NULL;
            for (int j = 0; j < k; ++j)
                NodeFree(nodes[j]);
            *failed = k;
            return false;
        }
        nodes[k]->allocator = allocator;
        nodes[k]->entry = entry;
        nodes[k]->position = 0;
        nodes[k]->setTime = 0;
    }
    return true;
}

// Puts a new entry's requests into the heaps. All nodes are obtained before the first push, so a
// failure on the fifth kind cannot leave the entry in four heaps. A request that is DC gets no
// node and can never be the latest.
ZelBool RouterLinked(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *head)
{
    ZelCsConfDataRouterData *routers = RouterStore(store);
    ZelCsConfDataRouterEntry *entry = RouterEntry(head);
    bool wanted[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        wanted[k] = entry->requests[k].indication != ZELCSCONFDATAPARSERONJOINTYPE_DC;
    ZelCsConfDataRouterHeapNode *nodes[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    int failed;
    if (!NodesPrepare(routers, entry, wanted, nodes, &failed))
        return ZEL_FALSE;
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        if (nodes[k] != NULL)
        {
            nodes[k]->setTime = entry->requests[k].setTime;
            HeapPush(&routers->heaps[k], nodes[k]);
            entry->nodes[k] = nodes[k];
        }
    return ZEL_TRUE;
}

// Undoes RouterLinked and any later Change. The node pointers are cleared after freeing, so an
// entry that leaves the store keeps no link into its heaps.
void RouterUnlinked(ZelCsConfDataStore *store, ZelCsConfDataEntryHead *head)
{
    ZelCsConfDataRouterData *routers = RouterStore(store);
    ZelCsConfDataRouterEntry *entry = RouterEntry(head);
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        if (entry->nodes[k] != NULL)
        {
            HeapRemove(&routers->heaps[k], entry->nodes[k]);
            NodeFree(entry->nodes[k]);
            entry->nodes[k] = NULL;
        }
}

// Asserts the agreement of entries and heaps from both sides. The first pass counts the requests
// that should have a node; the second checks that each heap has exactly that many and that each
// node and its entry point at each other. Together they rule out stray, missing and doubled nodes.
void RouterCheck(const ZelCsConfDataStore *store)
{
    const ZelCsConfDataRouterData *routers = (const ZelCsConfDataRouterData *)store;
    ZelUint32 expected[ZEL_CS_CONF_DATA_ON_JOIN_COUNT] = {0, 0, 0, 0, 0};
    for (ZelCsConfDataStorePosition *p = ZelUnordered_ZelString__ZelVoidPtrBegin(&store->entries);
         p != ZelUnordered_ZelString__ZelVoidPtrEnd(&store->entries);
         p = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(p))
    {
        const ZelCsConfDataRouterEntry *entry = (const ZelCsConfDataRouterEntry *)p->value.second;
        for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        {
            bool inHeap = entry->requests[k].indication != ZELCSCONFDATAPARSERONJOINTYPE_DC;
            ZEL_ASSERT((entry->nodes[k] != NULL) == inHeap);
            ZEL_ASSERT(entry->requests[k].setTime == entry->requests[k].receivedTime - entry->requests[k].age);
            ZEL_ASSERT(entry->requests[k].age >= 0 && entry->requests[k].receivedTime >= 0);
            if (inHeap)
                ++expected[k];
        }
    }
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
    {
        const ZelCsConfDataRouterHeap *heap = &routers->heaps[k];
        ZEL_ASSERT(heap->size == expected[k] && heap->size <= heap->capacity);
        for (ZelUint32 i = 0; i < heap->size; ++i)
        {
            const ZelCsConfDataRouterHeapNode *node = heap->nodes[i];
            ZEL_ASSERT(node->position == i && node->entry->nodes[k] == node);
            ZEL_ASSERT(node->entry->head.owner == store && node->setTime == node->entry->requests[k].setTime);
            // Comparing each node with its parent is enough to prove that the top has the greatest
            // set time.
            ZEL_ASSERT(i == 0 || heap->nodes[(i - 1) / 2]->setTime >= node->setTime);
        }
    }
}

void DestructRouterFields(ZelCsConfDataEntryHead *head) { (void)head; }

void DescribeRouter(const ZelCsConfDataEntryHead *head, char *text, size_t size)
{
    // The id goes through a format of its own, so a percent sign in it is printed as it stands. An
    // id longer than the buffer is cut short.
    snprintf(text, size, "%s", ZelStringCStr(&head->key));
}

ZelBool ReportRouter(const ZelCsConfDataEntryHead *head, ZelCsConfDataParserItemType infoType,
                     ZelCsConfDataAnyList *list)
{
    const ZelCsConfDataRouterEntry *entry = RouterEntry(head);
    // Only an Add carries the requests; for other item types the router id alone identifies the
    // entry.
    if (infoType != ZELCSCONFDATAPARSERITEMTYPE_Add)
        return ZelCsConfDataMessageRouterListAdd(RouterV(list), infoType, &head->key, NULL);
    ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
    {
        // These point into the entry itself, so no copies are made for the report.
        requests[k].indication = &entry->requests[k].indication;
        requests[k].age = &entry->requests[k].age;
    }
    return ZelCsConfDataMessageRouterListAdd(RouterV(list), infoType, &head->key, requests);
}

// Turns an age into a point on this node's monotonic clock, so requests received at different
// times can be compared. An absent or negative age counts as 0, and a negative clock value is
// stored as 0. Received at 1000 with age 300, a request was set at 700. The set time may be
// negative when the age exceeds the clock value.
void SetRequest(ZelCsConfDataOnJoinRequest *request, ZelCsConfDataParserOnJoinType indication, const ZelInt64 *age,
                ZelTime now)
{
    request->indication = indication;
    request->age = age != NULL && *age > 0 ? *age : 0;
    request->receivedTime = now > 0 ? now : 0;
    request->setTime = request->receivedTime - request->age;
}

ZelBool RouterAdd(ZelCsConfDataStore *store, const ZelString *routerId, const ZelString *focusId,
                  const ZelString *cascadeId, const ZelCsConfDataOnJoinRef requests[], ZelCsConfDataAnyList *result)
{
    if (routerId == NULL || requests == NULL)
        return ZEL_FALSE;
    // An Add must give all five requests, each with an indication and an age. A kind without a
    // request is passed as DC, not left absent.
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        if (requests[k].indication == NULL || requests[k].age == NULL)
            return ZEL_FALSE;
    // The clock is read once, so the five requests share one receipt time and differ in set time
    // only by their ages.
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelCsConfDataEntryHead *head = ZelCsConfDataEntryCreate(store, routerId, NULL, NULL, focusId, cascadeId);
    if (head == NULL)
    {
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataRouterDataAddWithResultList: Error creating router object for: %s.",
                               ZelStringCStr(routerId));
        return ZEL_FALSE;
    }
    // The requests have to be complete before the entry is handed to the store, because
    // RouterLinked decides from the indication which nodes to make and orders them by the set
    // time.
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        SetRequest(&RouterEntry(head)->requests[k], *requests[k].indication, requests[k].age, now);
    if (!ZelCsConfDataStoreAddEntry(store, head, result))
        return ZEL_FALSE;
    ZEL_CS_CONF_DATA_DEBUG("ZelCsConfDataRouterDataAddWithResultList: Router added: %s at %lld", ZelStringCStr(routerId),
                           (long long)now);
    return ZEL_TRUE;
}

ZelBool RouterRemove(ZelCsConfDataStore *store, const ZelString *focusId, const ZelString *routerId,
                     ZelCsConfDataAnyList *result)
{
    // Routers answer only to the focus they were stored with: direct-only.
    return ZelCsConfDataStoreRemove(store, routerId, routerId != NULL ? ZelStringCStr(routerId) : "NULL", NULL,
                                    focusId, ZEL_TRUE, result);
}

// Changes only the requests whose indication is given; the others keep their values and their heap
// nodes. A given request is set anew even if its indication is the same as before, so repeating it
// can make this router the latest.
ZelBool RouterChange(ZelCsConfDataStore *store, const ZelString *routerId, const ZelCsConfDataOnJoinRef requests[],
                     const ZelString *focusId, ZelCsConfDataAnyList *result)
{
    const char *description = routerId != NULL ? ZelStringCStr(routerId) : "NULL";
    ZelCsConfDataEntryHead *head = ZelCsConfDataStoreChangeTarget(store, routerId, description, NULL, focusId, ZEL_TRUE);
    if (head == NULL)
        return ZEL_FALSE;
    ZelCsConfDataRouterData *routers = RouterStore(store);
    ZelCsConfDataRouterEntry *entry = RouterEntry(head);
    bool wanted[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    // Only kinds that will be in a heap afterwards need a node. A change to DC needs none: the old
    // node is removed below and nothing replaces it.
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
        wanted[k] = requests != NULL && requests[k].indication != NULL &&
                    *requests[k].indication != ZELCSCONFDATAPARSERONJOINTYPE_DC;
    ZelCsConfDataRouterHeapNode *nodes[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    int failed = 0;
    if (!NodesPrepare(routers, entry, wanted, nodes, &failed))
    {
        // The failed index picks the name, so kRequestNames must stay in the order of the request
        // constants.
        ZEL_CS_CONF_DATA_ERROR("ConfDataRouterDataChangeWithResultList: ZelCsConfDataRouterTableUpdate%s failed, %s may "
                               "be incorrect",
                               kRequestNames[failed], kRequestNames[failed]);
        return ZEL_FALSE;
    }
    if (!ZelCsConfDataMessageRouterListAdd(RouterV(result), ZELCSCONFDATAPARSERITEMTYPE_Change, routerId, requests))
    {
        ZEL_CS_CONF_DATA_ERROR("ConfDataRouterDataChangeWithResultList: Error adding router to result list: %s",
                               description);
        // The nodes are not in any heap yet, so freeing them is all that is needed to back out.
        for (ZelCsConfDataRouterHeapNode *node : nodes)
            NodeFree(node);
        return ZEL_FALSE;
    }
    // Nothing from here on can fail: the nodes exist and the heaps have room. Any new step that
    // can fail belongs above this point, or a Change could be reported and then only partly
    // applied.
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
    {
        if (requests == NULL || requests[k].indication == NULL)
            continue;
        // The entry's set time may be overwritten while the old node is still in the heap, because
        // the node carries its own copy and the heap compares only that.
        SetRequest(&entry->requests[k], *requests[k].indication, requests[k].age, now);
        if (entry->nodes[k] != NULL)
        {
            // The old node is removed and a new one pushed, instead of altering the set time in
            // place, which would leave the heap out of order.
            HeapRemove(&routers->heaps[k], entry->nodes[k]);
            NodeFree(entry->nodes[k]);
            entry->nodes[k] = NULL;
        }
        if (nodes[k] != NULL)
        {
            nodes[k]->setTime = entry->requests[k].setTime;
            HeapPush(&routers->heaps[k], nodes[k]);
            entry->nodes[k] = nodes[k];
        }
        ZEL_CS_CONF_DATA_DEBUG("ConfDataRouterDataChangeWithResultList: Router %s updated: %s to %d at %lld",
                               kRequestNames[k], description, (int)entry->requests[k].indication, (long long)now);
    }
    // The check must wait until all five requests are done, since an entry and its nodes disagree
    // in the middle of the loop.
    ZelCsConfDataStoreCheck(store);
    return ZEL_TRUE;
}

// Applies one item of a notify's router list. Each kind of failure has its own outcome, so the
// caller can tell a failed Remove, Change or Add from an item that could not be read or has an
// unknown type.
ZelCsConfDataItemOutcome RouterNotifyItem(ZelCsConfDataStore *store, const ZelCsConfDataAnyList *items,
                                          ZelUint32 index, const ZelString *focusId, const ZelString *cascadeId,
                                          ZelCsConfDataAnyList *result)
{
    ZelCsConfDataParserItemType infoType;
    const ZelString *routerId;
    ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    if (!ZelCsConfDataMessageRouterListGet(RouterV(items), index, &infoType, &routerId, requests))
        return ZEL_CS_CONF_DATA_ITEM_UNREADABLE;
    switch (infoType)
    {
    case ZELCSCONFDATAPARSERITEMTYPE_Remove:
        return RouterRemove(store, focusId, routerId, result) ? ZEL_CS_CONF_DATA_ITEM_APPLIED
                                                              : ZEL_CS_CONF_DATA_ITEM_REMOVE_FAILED;
    case ZELCSCONFDATAPARSERITEMTYPE_Change:
        return RouterChange(store, routerId, requests, focusId, result) ? ZEL_CS_CONF_DATA_ITEM_APPLIED
                                                                        : ZEL_CS_CONF_DATA_ITEM_CHANGE_FAILED;
    case ZELCSCONFDATAPARSERITEMTYPE_Add:
        return RouterAdd(store, routerId, focusId, cascadeId, requests, result) ? ZEL_CS_CONF_DATA_ITEM_APPLIED
                                                                                : ZEL_CS_CONF_DATA_ITEM_ADD_FAILED;
    default:
        return ZEL_CS_CONF_DATA_ITEM_UNKNOWN_TYPE;
    }
}

// The values are positional and must follow the field order of ZelCsConfDataStoreKind. The size
// has to be that of the whole router entry, since RouterAdd casts the head it gets from the shared
// code to that type.
const ZelCsConfDataStoreKind kRouterKind = {
    "Router", "router", "routers", ZEL_FALSE, ZEL_TRUE, ZEL_TRUE, ZEL_FALSE, ZEL_FALSE, ",", "with NULL focusId",
    sizeof(ZelCsConfDataRouterEntry), DestructRouterFields, RouterLinked, RouterUnlinked, DescribeRouter, ReportRouter,
    RouterCheck, RouterListConstruct, RouterListDestruct, RouterListSize, RouterListEraseLast, RouterTableAdd,
    RouterTableGet, ZelCsConfDataMessageGetRouterTableFull, RouterNotifyItem, NULL};

ZelCsConfDataAnyList *RouterAny(ZelVector_ZelCsConfDataParserRouterType *list) { return (ZelCsConfDataAnyList *)list; }

}  // namespace

ZelCsConfDataRouterData *ZelCsConfDataRouterDataConstruct(ZelCsConfDataRouterData *store, ZelAllocator *allocator)
{
    if (store == NULL)
        return NULL;
    // Zeroing leaves each heap with no array and a capacity of 0; HeapReserve allocates the first
    // array when a request needs it.
    memset(store, 0, sizeof(*store));
    if (!ZelCsConfDataStoreConstruct(&store->store, allocator, &kRouterKind))
        return NULL;
    for (ZelCsConfDataRouterHeap &heap : store->heaps)
        heap.allocator = allocator;
    return store;
}

void ZelCsConfDataRouterDataDestruct(ZelCsConfDataRouterData *store)
{
    if (store == NULL)
        return;
    for (ZelCsConfDataRouterHeap &heap : store->heaps)
    {
        if (heap.nodes != NULL)
            ZelAllocatorDeallocate(heap.allocator, heap.nodes,
                                   heap.capacity * (ZelUint32)sizeof(ZelCsConfDataRouterHeapNode *));
        heap.nodes = NULL;
        heap.size = heap.capacity = 0;
    }
    ZelCsConfDataStoreDestruct(&store->store);
}

void ZelCsConfDataRouterDataClear(ZelCsConfDataRouterData *store)
{
    if (store != NULL)
        ZelCsConfDataStoreClear(&store->store);
}

ZelUint32 ZelCsConfDataRouterDataGetSize(const ZelCsConfDataRouterData *store)
{
    return store != NULL ? ZelCsConfDataStoreSize(&store->store) : 0;
}

ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataFind(const ZelCsConfDataRouterData *store, const ZelString *routerId)
{
    return store != NULL ? (ZelCsConfDataRouterEntry *)ZelCsConfDataStoreFind(&store->store, routerId) : NULL;
}

// The owner test comes first, so an entry of another store is never called local here, whatever
// its direct position.
ZelBool ZelCsConfDataRouterDataIsLocal(const ZelCsConfDataRouterData *store, const ZelCsConfDataRouterEntry *entry)
{
    return store != NULL && entry != NULL && entry->head.owner == &store->store && entry->head.directPosition != NULL;
}

ZelUint32 ZelCsConfDataRouterDataAddAllToList(const ZelCsConfDataRouterData *store,
                                              ZelVector_ZelCsConfDataParserRouterType *list)
{
    return store != NULL ? ZelCsConfDataStoreAddAllToList(&store->store, RouterAny(list)) : 0;
}

ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetFirst(const ZelCsConfDataRouterData *store)
{
    return store != NULL ? (ZelCsConfDataRouterEntry *)ZelCsConfDataStoreFirst(&store->store) : NULL;
}

ZelBool ZelCsConfDataRouterDataAppendEntries(const ZelCsConfDataRouterData *store, ZelVector_ZelVoidPtr *entries)
{
    return store != NULL && ZelCsConfDataStoreAppendEntries(&store->store, entries);
}

ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataFindAndUnlink(ZelCsConfDataRouterData *store,
                                                               const ZelString *routerId)
{
    return store != NULL ? (ZelCsConfDataRouterEntry *)ZelCsConfDataStoreFindAndUnlink(&store->store, routerId) : NULL;
}

// Takes no store, so it suits an entry that ZelCsConfDataRouterDataFindAndUnlink has already taken
// out.
void ZelCsConfDataRouterDataDestroyEntry(ZelCsConfDataRouterEntry *entry)
{
    ZelCsConfDataEntryDestroy(&kRouterKind, &entry->head);
}

const ZelString *ZelCsConfDataRouterEntryGetRouterId(const ZelCsConfDataRouterEntry *entry) { return &entry->head.key; }

// The top of the heap is the request set last, not the one received last. If one router's request
// came at 1000 with age 300 (set at 700) and another's at 900 with age 50 (set at 850), the second
// is returned. Null means that no router has a request of this kind other than DC, or that the
// kind is out of range.
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatest(const ZelCsConfDataRouterData *store, ZelUint32 request)
{
    if (store == NULL || request >= ZEL_CS_CONF_DATA_ON_JOIN_COUNT || store->heaps[request].size == 0)
        return NULL;
    return store->heaps[request].nodes[0]->entry;
}

ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestVideoBlockOnJoin(const ZelCsConfDataRouterData *store)
{
    return ZelCsConfDataRouterDataGetLatest(store, ZEL_CS_CONF_DATA_VIDEO_BLOCK_ON_JOIN);
}
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestAudioBlockOnJoin(const ZelCsConfDataRouterData *store)
{
    return ZelCsConfDataRouterDataGetLatest(store, ZEL_CS_CONF_DATA_AUDIO_BLOCK_ON_JOIN);
}
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestShareBlockOnJoin(const ZelCsConfDataRouterData *store)
{
    return ZelCsConfDataRouterDataGetLatest(store, ZEL_CS_CONF_DATA_SHARE_BLOCK_ON_JOIN);
}
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestVideoOffOnJoin(const ZelCsConfDataRouterData *store)
{
    return ZelCsConfDataRouterDataGetLatest(store, ZEL_CS_CONF_DATA_VIDEO_OFF_ON_JOIN);
}
ZelCsConfDataRouterEntry *ZelCsConfDataRouterDataGetLatestAudioOffOnJoin(const ZelCsConfDataRouterData *store)
{
    return ZelCsConfDataRouterDataGetLatest(store, ZEL_CS_CONF_DATA_AUDIO_OFF_ON_JOIN);
}

ZelBool ZelCsConfDataRouterDataAddWithResultList(ZelCsConfDataRouterData *store, const ZelString *routerId,
                                                 const ZelString *focusId, const ZelString *cascadeId,
                                                 const ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT],
                                                 ZelVector_ZelCsConfDataParserRouterType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return RouterAdd(&store->store, routerId, focusId, cascadeId, requests, RouterAny(result));
}

ZelBool ZelCsConfDataRouterDataRemoveWithResultList(ZelCsConfDataRouterData *store, const ZelString *focusId,
                                                    const ZelString *routerId,
                                                    ZelVector_ZelCsConfDataParserRouterType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return RouterRemove(&store->store, focusId, routerId, RouterAny(result));
}

ZelBool ZelCsConfDataRouterDataChangeWithResultList(
    ZelCsConfDataRouterData *store, const ZelString *routerId,
    const ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT], const ZelString *focusId,
    ZelVector_ZelCsConfDataParserRouterType *result)
{
    if (store == NULL || result == NULL)
        return ZEL_FALSE;
    return RouterChange(&store->store, routerId, requests, focusId, RouterAny(result));
}

ZelBool ZelCsConfDataRouterDataClearWithResultList(ZelCsConfDataRouterData *store, const ZelString *focusId,
                                                   ZelVector_ZelCsConfDataParserRouterType *result)
{
    // A focus is required here. A null focus is what ZelCsConfDataRouterDataUpdate uses for local
    // routers, and this call does not accept it.
    if (store == NULL || focusId == NULL || result == NULL)
        return ZEL_FALSE;
    return ZelCsConfDataStoreClearWithResultList(&store->store, NULL, focusId, RouterAny(result));
}

ZelBool ZelCsConfDataRouterDataEndpointAdded(ZelCsConfDataRouterData *store, ZelCsConfDataMessage *result)
{
    return store != NULL && ZelCsConfDataStoreEndpointAdded(&store->store, result);
}

ZelBool ZelCsConfDataRouterDataEndpointLeft(ZelCsConfDataRouterData *store, const ZelString *participantUri,
                                            ZelCsConfDataMessage *result, ZelBool *updated)
{
    (void)store;
    (void)participantUri;
    (void)result;
    (void)updated;
    // Routers are stored without a participant, so a leaving endpoint takes none with it. The
    // updated flag is left as the caller set it.
    return ZEL_TRUE;
}

ZelBool ZelCsConfDataRouterDataCascadeAdded(ZelCsConfDataRouterData *store, const ZelString *cascadeId,
                                            ZelCsConfDataMessage *result)
{
    return store != NULL && ZelCsConfDataStoreCascadeAdded(&store->store, cascadeId, result);
}

ZelBool ZelCsConfDataRouterDataCascadeLeft(ZelCsConfDataRouterData *store, const ZelString *focusId,
                                           ZelCsConfDataMessage *result, ZelBool *updated)
{
    return store != NULL && ZelCsConfDataStoreCascadeLeft(&store->store, focusId, result, updated);
}

ZelBool ZelCsConfDataRouterDataRecvdNotify(ZelCsConfDataRouterData *store, const ZelCsConfDataMessage *message,
                                           const ZelString *focusId, const ZelString *cascadeId,
                                           ZelCsConfDataMessage *result, ZelBool *updated)
{
    return store != NULL && ZelCsConfDataStoreRecvdNotify(&store->store, message, focusId, cascadeId, result, updated);
}

ZelBool ZelCsConfDataRouterDataRecvdPublish(ZelCsConfDataRouterData *store, const ZelCsConfDataMessage *message,
                                            const ZelString *participantUri, ZelCsConfDataMessage *result,
                                            ZelBool *updated)
{
    (void)store;
    (void)message;
    (void)participantUri;
    (void)result;
    (void)updated;
    // Endpoints do not publish routers: the message is not read, and the answer is success even
    // for a null store.
    return ZEL_TRUE;
}

// Applies one local change, using a null focus throughout. An Add, Remove or Change that is
// refused is only logged and the answer is still true; false means a null argument or a result
// message that could not be filled. The updated flag is only ever raised, so the caller has to
// clear it beforehand.
ZelBool ZelCsConfDataRouterDataUpdate(
    ZelCsConfDataRouterData *store, ZelCsConfDataParserItemType infoType, const ZelString *routerId,
    const ZelCsConfDataParserOnJoinType *const indications[ZEL_CS_CONF_DATA_ON_JOIN_COUNT],
    ZelCsConfDataMessage *result, ZelBool *updated)
{
    if (store == NULL || result == NULL || updated == NULL)
        return ZEL_FALSE;
    const char *id = routerId != NULL ? ZelStringCStr(routerId) : "NULL";
    static const ZelInt64 kNoAge = 0;
    ZelCsConfDataOnJoinRef requests[ZEL_CS_CONF_DATA_ON_JOIN_COUNT];
    for (int k = 0; k < ZEL_CS_CONF_DATA_ON_JOIN_COUNT; ++k)
    {
        requests[k].indication = indications != NULL ? indications[k] : NULL;
        // A Change accepts an absent age and treats it as 0, so the request counts as set now.
        // RouterAdd insists on an age, so the Add case below points each one at a shared zero.
        requests[k].age = NULL;
    }
    ZelCsConfDataAnyList list;
    RouterListConstruct(&list);
    switch (infoType)
    {
    case ZELCSCONFDATAPARSERITEMTYPE_Remove:
        ZEL_CS_CONF_DATA_INFO("ZelCsConfDataRouterDataUpdate: Removing router %s from table.", id);
        if (!RouterRemove(&store->store, NULL, routerId, &list))
            ZEL_CS_CONF_DATA_WARNING("ZelCsConfDataRouterDataUpdate: Could not remove router %s from table, skipping.", id);
        break;
    case ZELCSCONFDATAPARSERITEMTYPE_Change:
        ZEL_CS_CONF_DATA_INFO("ZelCsConfDataRouterDataUpdate: Updating router %s in table.", id);
        if (!RouterChange(&store->store, routerId, requests, NULL, &list))
            ZEL_CS_CONF_DATA_WARNING(
                "ZelCsConfDataRouterDataUpdate: Could not change router %s information in table, skipping.", id);
        break;
    case ZELCSCONFDATAPARSERITEMTYPE_Add:
        ZEL_CS_CONF_DATA_INFO("ZelCsConfDataRouterDataUpdate: Adding router %s to table.", id);
        for (ZelCsConfDataOnJoinRef &request : requests)
            request.age = &kNoAge;
        if (!RouterAdd(&store->store, routerId, NULL, NULL, requests, &list))
            ZEL_CS_CONF_DATA_WARNING("ZelCsConfDataRouterDataUpdate: Could not add router %s to table, skipping.", id);
        break;
    default:
        ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataRouterDataUpdate: Unknown item type in router %s information, skipping.", id);
        break;
    }
    ZelBool ok = ZEL_TRUE;
    // An empty list means that nothing was applied, so there is nothing to report. When the list
    // cannot be added to the message, the change already made to the store stays, so false does
    // not mean the store is as it was.
    if (RouterListSize(&list) != 0)
    {
        ok = RouterTableAdd(result, 0, &list);
        if (ok)
            *updated = ZEL_TRUE;
        else
            ZEL_CS_CONF_DATA_ERROR("ZelCsConfDataRouterDataUpdate: Error adding router info to resultMessage.");
    }
    // Every case of the switch falls through to this point, so the list is released once; an early
    // return added above would skip it.
    RouterListDestruct(&list);
    return ok;
}
