// The cache's records, their slots and the two synchronous reads.
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "AppYcsoapClient.h"
#include "PortalDataCacheInternal.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"

// Holds the cache's windows in process-wide slots, counts the references to each one, builds the
// answers the host gets and serves two reads on the caller's own thread. The cache thread stores a
// record in a slot; a reader elsewhere takes a reference under the slot lock, lets that lock go
// and copies what it needs under the record's lock, so the two locks are not held together.
// Requests, replies and answers are handled as raw bytes at fixed offsets, which is why their
// layouts are pinned at compile time.
static_assert(sizeof(SarvoClientPortalEntity) == 1164, "portal entity");
static_assert(offsetof(SarvoClientPortalEntity, EntityType) == 260, "portal entity");
static_assert(offsetof(SarvoClientPortalEntity, ownerID) == 264, "portal entity");
static_assert(offsetof(SarvoClientPortalEntity, displayName) == 393, "portal entity");
static_assert(offsetof(SarvoClientPortalEntity, canJoinMeeting) == 857, "portal entity");
static_assert(offsetof(SarvoClientPortalEntity, roomURL) == 864, "portal entity");
static_assert(offsetof(SarvoClientPortalEntity, inMyContacts) == 1159, "portal entity");
// The record index comes on top of the entity: 4 + 1164 = 1168, so there is no padding between
// array elements.
static_assert(sizeof(PortalDataCacheEntry) == 1168, "cache entry");
// The 32-byte head leaves room for 32 entities: 32 + 32 * 1164 = 37280.
static_assert(sizeof(PortalDataCacheSearchReply) == 37280, "search reply");
static_assert(offsetof(PortalDataCacheSearchReply, entities) == 32, "search reply");
static_assert(sizeof(PortalDataCacheSearchRequest) == 156, "search request");
static_assert(sizeof(PortalDataCacheStatusAnswer) == 36, "status answer");
// There is room for 50 entries after the 44-byte head: 44 + 50 * 1168 = 58444. The page record
// below holds the same 50 after its 36 bytes, so a full answer fits when RetrieveUserData copies
// it over.
static_assert(sizeof(PortalDataCacheRetrieveAnswer) == 58444, "retrieve answer");
static_assert(offsetof(PortalDataCacheRetrieveAnswer, entries) == 44, "retrieve answer");
static_assert(sizeof(PortalDataCachePage) == 58436, "page record");
static_assert(offsetof(PortalDataCachePage, result) == 16, "page record");
static_assert(offsetof(PortalDataCachePage, entries) == 36, "page record");
static_assert(sizeof(PortalDataCacheSummary) == 160, "summary record");
static_assert(offsetof(PortalDataCacheSummary, state) == 136, "summary record");

PortalDataCache *g_portalCacheMain[3];
PortalDataCache *g_portalCacheShadow[3];
PortalDataCacheEntityId *g_portalCacheIds;

namespace {

// Guards the slot pointers and the step from reading a main slot to counting the new reference. It
// does not guard what a record holds; that is the record's own lock.
std::mutex s_slotLock;
// The dumps are for the host's debugging only: off until its debug request.
std::atomic<bool> s_debug{false};

void Release(PortalDataCache *cache)
{
    if (cache != nullptr) PortalDataCacheRelease(cache);
}

}  // namespace

ZelUint32 PortalDataCacheWord(const unsigned char *record, size_t offset)
{
    // Copied bytewise because a request is a plain byte buffer, which need not be aligned for a
    // 32-bit read. The caller checks the size first.
    ZelUint32 value;
    memcpy(&value, record + offset, sizeof(value));
    return value;
}

// The new record carries one reference, which belongs to the caller and passes to the slot when
// the record is stored with SetMain or SetShadow. Null when the allocator has no block.
PortalDataCache *PortalDataCacheConstruct(ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(PortalDataCache));
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(PortalDataCache));
    auto *cache = new (block) PortalDataCache;
    ZelMutexConstruct(&cache->lock);
    cache->allocator = allocator;
    cache->Max = PORTAL_DATA_CACHE_MAX;
    cache->refs.store(1);
    return cache;
}

// Gives back one reference and frees the record with the last one. The caller must have unlocked
// the record before, since the mutex may be destroyed here.
void PortalDataCacheRelease(PortalDataCache *cache)
{
    // fetch_sub returns the count before the subtraction, so 1 means that this was the last
    // reference.
    if (cache->refs.fetch_sub(1) != 1) return;
    // Read out first: the allocator pointer lies inside the block that is about to go.
    ZelAllocator *allocator = cache->allocator;
    ZelMutexDestruct(&cache->lock);
    cache->~PortalDataCache();
    ZelAllocatorDeallocate(allocator, cache, sizeof(PortalDataCache));
}

// Empties a window for a new search. PortalReqId stays, because a counter set back to 0 would hand
// out ids that replies still under way carry. The caller holds the record's lock, as a reader may
// be copying the entries.
void PortalDataCacheSetDefault(PortalDataCache *cache)
{
    cache->CacheRec = cache->PortalRec = cache->SIndex = cache->EIndex = cache->SyncStatus = 0;
    cache->OtherActivity = 0;
    cache->AppResp = 0;
    cache->AppReqId = 0;
    cache->ActivityType = 0;
    cache->NumEntries = cache->NextIndex = 0;
    memset(cache->SearchString, 0, sizeof(cache->SearchString));
    memset(cache->entries, 0, sizeof(cache->entries));
}

// An empty window gives 0, the same as a window that starts at record 0, so callers test CacheRec
// where the difference matters.
ZelUint32 PortalDataCacheFirstIndex(const PortalDataCache *cache)
{
    return cache->CacheRec != 0 ? cache->entries[cache->SIndex % PORTAL_DATA_CACHE_MAX].recordIndex : 0;
}

ZelUint32 PortalDataCacheLastIndex(const PortalDataCache *cache)
{
    return cache->CacheRec != 0 ? cache->entries[cache->EIndex % PORTAL_DATA_CACHE_MAX].recordIndex : 0;
}

// Maps a SyncStatus to the state number the host sees. A pause still pending counts as
// synchronising, because its page is still on the way.
ZelUint32 PortalDataCacheSyncState(ZelUint32 syncStatus)
{
    switch (syncStatus) {
    case SYNC_COMPLETE:
        return 3;
    case SYNC_RUNNING:
    case SYNC_PAUSE_PENDING:
        return 2;
    case SYNC_FAILED:
        return 4;
    case SYNC_PAUSED:
        return 5;
    default:
        return 1;
    }
}

PortalDataCacheEntityId *PortalDataCacheMyContactsEntityIdConstruct(ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(PortalDataCacheEntityId));
    if (block == nullptr) return nullptr;
    memset(block, 0, sizeof(PortalDataCacheEntityId));
    auto *list = new (block) PortalDataCacheEntityId;
    ZelMutexConstruct(&list->lock);
    list->allocator = allocator;
    return list;
}

// Frees at once. The list has no reference count, so no pointer to it may be used after this.
void PortalDataCacheEntityIdDestruct(PortalDataCacheEntityId *list)
{
    if (list == nullptr) return;
    ZelAllocator *allocator = list->allocator;
    list->entityIds.clear();
    ZelMutexDestruct(&list->lock);
    list->~PortalDataCacheEntityId();
    ZelAllocatorDeallocate(allocator, list, sizeof(PortalDataCacheEntityId));
}

// A linear search by exact, case-sensitive comparison. A missing list simply contains nothing.
bool PortalDataCacheEntityIdContains(const PortalDataCacheEntityId *list, const char *entityId)
{
    if (list == nullptr || entityId == nullptr) return false;
    return std::find(list->entityIds.begin(), list->entityIds.end(), entityId) != list->entityIds.end();
}

// Slots ------------------------------------------------------------------------------

void PortalDataCacheSetMain(ZelUint32 id, PortalDataCache *cache)
{
    // The slot takes over the caller's reference to the new record, and the reference it held on
    // the old one is given back. Null empties the slot.
    PortalDataCache *old;
    {
        std::lock_guard<std::mutex> hold(s_slotLock);
        old = g_portalCacheMain[id];
        g_portalCacheMain[id] = cache;
    }
    // Done after the slot lock is let go, so that freeing a record does not hold up readers.
    // Storing the record that is already there must not cost it the slot's reference.
    if (old != cache) Release(old);
}

void PortalDataCacheSetShadow(ZelUint32 id, PortalDataCache *cache)
{
    PortalDataCache *old;
    {
        std::lock_guard<std::mutex> hold(s_slotLock);
        old = g_portalCacheShadow[id];
        g_portalCacheShadow[id] = cache;
    }
    if (old != cache) Release(old);
}

void PortalDataCacheSwapShadow(ZelUint32 id)
{
    PortalDataCache *old;
    {
        // Both slots change under one lock, so a reader finds either the old window or the new
        // one, not an empty slot in between. The shadow's reference moves along with the pointer;
        // no count changes for it.
        std::lock_guard<std::mutex> hold(s_slotLock);
        old = g_portalCacheMain[id];
        g_portalCacheMain[id] = g_portalCacheShadow[id];
        g_portalCacheShadow[id] = nullptr;
    }
    // A reader that took the old window before the swap keeps it alive; otherwise it is freed
    // here.
    Release(old);
}

void PortalDataCacheSetIds(PortalDataCacheEntityId *list)
{
    PortalDataCacheEntityId *old = g_portalCacheIds;
    {
        std::lock_guard<std::mutex> hold(s_slotLock);
        g_portalCacheIds = list;
    }
    // The old list is destroyed here, so a caller must read whatever it still needs from it
    // beforehand, as StartEvent does with the request counter.
    if (old != list) PortalDataCacheEntityIdDestruct(old);
}

PortalDataCache *PortalDataCacheAcquireMain(ZelUint32 id)
{
    if (id > 2) return nullptr;
    std::lock_guard<std::mutex> hold(s_slotLock);
    PortalDataCache *cache = g_portalCacheMain[id];
    // Counted while the slot lock is held. Otherwise a swap or stop could drop the last reference
    // between reading the pointer and raising the count. The caller gives it back with
    // PortalDataCacheRelease.
    if (cache != nullptr) cache->refs.fetch_add(1);
    return cache;
}

// Answers ----------------------------------------------------------------------------

void PortalDataCacheSendStatus(AppLogic *logic, ZelUint32 type, ZelUint32 appReqId, ZelUint32 cacheId,
                               ZelUint32 result, const PortalDataCache *record)
{
    PortalDataCacheStatusAnswer answer = {};
    answer.type = type;
    answer.appReqId = appReqId;
    // A start answer carries the result before the cache id; the other types carry the cache id
    // first.
    answer.word2 = type == PORTAL_CACHE_REQ_START ? result : cacheId;
    answer.word3 = type == PORTAL_CACHE_REQ_START ? cacheId : result;
    // A failed answer leaves the counts at zero, except the sync-complete message, which reports
    // how much of the window was filled even when the sync failed.
    if (record != nullptr && (result == PORTAL_CACHE_RESULT_OK || type == PORTAL_CACHE_ANS_SYNC_COMPLETE)) {
        answer.max = record->Max;
        answer.portalRec = record->PortalRec;
        answer.cacheRec = record->CacheRec;
        answer.firstIndex = PortalDataCacheFirstIndex(record);
        answer.lastIndex = PortalDataCacheLastIndex(record);
    }
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, &answer, sizeof(answer));
}

void PortalDataCacheSendShort(AppLogic *logic, ZelUint32 type, ZelUint32 cacheId, ZelUint32 result,
                              ZelUint32 appReqId)
{
    ZelUint32 words[4] = {type, cacheId, result, appReqId};
    // Pause and resume answers are 16 bytes and end with the request id; the others stop after 12
    // and do not carry it.
    const bool withId = type == PORTAL_CACHE_REQ_PAUSE || type == PORTAL_CACHE_REQ_RESUME;
    AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, words, withId ? 16u : 12u);
}

void PortalDataCacheAnswerFailure(AppLogic *logic, const unsigned char *record, ZelUint32 size)
{
    // The type word must be there before it can be read, and the full request for that type before
    // the fields behind it.
    if (size < 4) return;
    const ZelUint32 type = PortalDataCacheWord(record, 0);
    if (size < PortalDataCacheRequestSize(type)) return;
    switch (type) {
    case PORTAL_CACHE_REQ_START:
        // A start of the entity-ID list has no answer in the normal course either, so its failure
        // is not reported.
        if (PortalDataCacheWord(record, 8) != PORTAL_CACHE_ENTITY_IDS)
            PortalDataCacheSendStatus(logic, type, PortalDataCacheWord(record, 4), PortalDataCacheWord(record, 8),
                                      PORTAL_CACHE_RESULT_FAILED, nullptr);
        break;
    case PORTAL_CACHE_REQ_RETRIEVE: {
        std::unique_ptr<PortalDataCacheRetrieveAnswer> answer(new PortalDataCacheRetrieveAnswer());
        PortalDataCacheCreateRetrieveResponse(answer.get(), PortalDataCacheWord(record, 4), PORTAL_CACHE_RESULT_FAILED,
                                              nullptr, PortalDataCacheWord(record, 16), 0, 0, 0, 0, "");
        // CreateRetrieveResponse does not fill in the request id; each caller that sends the
        // answer adds it.
        answer->appReqId = PortalDataCacheWord(record, 8);
        AppLogicSendOutEvent(logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, answer.get(), sizeof(*answer));
        break;
    }
    case PORTAL_CACHE_REQ_REFRESH:
    case PORTAL_CACHE_REQ_RANGE_REFRESH:
    case PORTAL_CACHE_REQ_SHIFT:
        PortalDataCacheSendStatus(logic, type, PortalDataCacheWord(record, 4), PortalDataCacheWord(record, 8),
                                  PORTAL_CACHE_RESULT_FAILED, nullptr);
        break;
    case PORTAL_CACHE_REQ_CLEAR:
    case PORTAL_CACHE_REQ_STOP:
        PortalDataCacheSendShort(logic, type, PortalDataCacheWord(record, 4), PORTAL_CACHE_RESULT_FAILED, 0);
        break;
    case PORTAL_CACHE_REQ_PAUSE:
    case PORTAL_CACHE_REQ_RESUME:
        PortalDataCacheSendShort(logic, type, PortalDataCacheWord(record, 4), PORTAL_CACHE_RESULT_FAILED,
                                 PortalDataCacheWord(record, 8));
        break;
    case PORTAL_CACHE_REQ_MANAGE: {
        char entityId[130] = {};
        memcpy(entityId, record + 16, 129);
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send data manage request for %u for entityId = %s",
                         PortalDataCacheWord(record, 12), PortalDataCacheLogForm(entityId));
        break;
    }
    default:
        break;
    }
}

// Reads ------------------------------------------------------------------------------

void PortalDataCacheCreateRetrieveResponse(PortalDataCacheRetrieveAnswer *answer, ZelUint32 cacheId,
                                           ZelUint32 result, const PortalDataCache *record, ZelUint32 start,
                                           ZelUint32 count, ZelUint8 excludeDisabled, ZelUint8 excludeMyContacts,
                                           ZelUint8 excludeMyRooms, const char *selfEntityId)
{
    // The head is set before the first return, so that a failed or empty answer still names its
    // cache and start. The remaining fields keep the zeros the callers allocate the answer with.
    answer->type = PORTAL_CACHE_REQ_RETRIEVE;
    answer->cacheId = cacheId;
    answer->result = result;
    answer->start = start;
    answer->count = 0;
    if (result != PORTAL_CACHE_RESULT_OK || record == nullptr) return;
    count = std::min(count, PORTAL_DATA_CACHE_RETRIEVE);
    answer->max = record->Max;
    answer->portalRec = record->PortalRec;
    answer->cacheRec = record->CacheRec;
    if (record->CacheRec == 0) {
        answer->syncState = PortalDataCacheSyncState(record->SyncStatus);
        return;
    }
    const ZelUint32 first = PortalDataCacheFirstIndex(record), last = PortalDataCacheLastIndex(record);
    // A start below the window is moved up to it, and the answer's start tells the caller where
    // the entries begin.
    if (start < first) start = first;
    // Entries from start to the window's last record index, at most.
    const ZelUint32 available = start > last ? 0 : last - start + 1;
    count = std::min(count, available);
    answer->start = start;
    answer->syncState = PortalDataCacheSyncState(record->SyncStatus);
    // Example with 100 slots, where SIndex is 32 and the window holds records 32 to 131: start 120
    // gives slot (32 + 88) % 100 = 20, with 131 - 120 + 1 = 12 entries available.
    ZelUint32 slot = (record->SIndex + (start - first)) % PORTAL_DATA_CACHE_MAX;
    ZelUint32 copied = 0;
    const bool filtered = excludeDisabled || excludeMyContacts || excludeMyRooms;
    bool roomsFilter = excludeMyRooms != 0;
    if (roomsFilter && (selfEntityId == nullptr || selfEntityId[0] == '\0')) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR,
                         "Invalid entityID - excluding my rooms from search result retrieve will not work.");
        roomsFilter = false;
    }
    // Bounded by what the window has, not by count, so a skipped entry is made up for by a later
    // one. With filters on, the next page therefore starts after the recordIndex of the last
    // entry, not at start + count.
    for (ZelUint32 scanned = 0; scanned < available && copied < count; ++scanned) {
        const PortalDataCacheEntry &entry = record->entries[slot];
        slot = (slot + 1) % PORTAL_DATA_CACHE_MAX;
        if (filtered) {
            const char *reason = nullptr;
            if (excludeMyContacts && entry.entity.inMyContacts == 1) {
                reason = "Skipping user %s from all contacts as it is in my contacts.";
            } else if (excludeDisabled && entry.entity.canJoinMeeting == 0) {
                reason = "Skipping user %s from all contacts as it is disabled.";
            } else if (roomsFilter && strncmp(selfEntityId, entry.entity.ownerID, sizeof(entry.entity.ownerID)) == 0) {
                reason = "Skipping user %s from all contacts as it is in my rooms.";
            }
            if (reason != nullptr) {
                char name[128];
                // One byte longer than the field and zeroed, so the name is terminated even if it
                // fills the field.
                char display[sizeof(entry.entity.displayName) + 1] = {};
                memcpy(display, entry.entity.displayName, sizeof(entry.entity.displayName));
                ZelClientUtilsGetUnreadableCharInCharOut(display, name, sizeof(name), ZelAllocatorGetDefault());
                PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, reason, name);
                continue;
            }
        }
        answer->entries[copied++] = entry;
    }
    answer->count = copied;
}

void PortalDataCacheRetrieveUserData(AppLogic *logic, PortalDataCachePage *page)
{
    if (page == nullptr) return;
    if (logic == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramter");
        page->result = PORTAL_CACHE_RESULT_FAILED;
        return;
    }
    char self[129] = {};
    // Fetched before the record is locked, so the cache thread does not wait on this lookup.
    if (page->excludeMyRooms) PortalDataCacheSelfEntityId(logic, self);
    std::unique_ptr<PortalDataCacheRetrieveAnswer> answer(new PortalDataCacheRetrieveAnswer());
    PortalDataCache *record = PortalDataCacheAcquireMain(page->cacheId);
    if (record != nullptr) {
        ZelMutexLock(&record->lock);
        PortalDataCacheCreateRetrieveResponse(answer.get(), page->cacheId, PORTAL_CACHE_RESULT_OK, record, page->start,
                                              page->count, page->excludeDisabled, page->excludeMyContacts,
                                              page->excludeMyRooms, self);
        // Unlocked before the reference is given back, because that may free the record together
        // with its lock.
        ZelMutexUnlock(&record->lock);
        PortalDataCacheRelease(record);
    } else {
        // No window, or an id above 2, is an OK result with no entries here. The retrieve event in
        // PortalDataCacheSync.cpp answers failure instead.
        PortalDataCacheCreateRetrieveResponse(answer.get(), page->cacheId, PORTAL_CACHE_RESULT_OK, nullptr,
                                              page->start, page->count, 0, 0, 0, self);
    }
    page->start = answer->start;
    page->count = answer->count;
    page->result = answer->result;
    page->syncState = answer->syncState;
    page->max = answer->max;
    page->portalRec = answer->portalRec;
    page->cacheRec = answer->cacheRec;
    // Entries behind count are left as the caller passed them.
    memcpy(page->entries, answer->entries, answer->count * sizeof(PortalDataCacheEntry));
}

void PortalDataCacheRetrieveCacheSummay(AppLogic *logic, PortalDataCacheSummary *summary)
{
    if (summary == nullptr) return;
    if (logic == nullptr) {
        summary->result = PORTAL_CACHE_RESULT_FAILED;
        return;
    }
    const ZelUint32 id = summary->cacheId;
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramter cache id = %d", (int)id);
        summary->result = PORTAL_CACHE_RESULT_FAILED;
        return;
    }
    memset(summary->searchText, 0, sizeof(summary->searchText));
    summary->result = PORTAL_CACHE_RESULT_OK;
    PortalDataCache *record = PortalDataCacheAcquireMain(id);
    if (record == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "No data in cache");
        // A missing window reads as one that never started, with its capacity still given.
        summary->state = 1;
        summary->max = PORTAL_DATA_CACHE_MAX;
        summary->portalRec = summary->cacheRec = summary->firstIndex = summary->lastIndex = 0;
        return;
    }
    ZelMutexLock(&record->lock);
    summary->cacheRec = record->CacheRec;
    summary->firstIndex = PortalDataCacheFirstIndex(record);
    summary->lastIndex = PortalDataCacheLastIndex(record);
    summary->portalRec = record->PortalRec;
    memcpy(summary->searchText, record->SearchString, sizeof(summary->searchText));
    summary->searchText[sizeof(summary->searchText) - 1] = '\0';
    summary->max = record->Max;
    switch (record->SyncStatus) {
    case SYNC_COMPLETE:
        summary->state = 3;
        break;
    case SYNC_RUNNING:
        summary->state = 2;
        break;
    case SYNC_FAILED:
        summary->state = 4;
        break;
    // Pause pending and paused both come out as 1 here, while a retrieve answer gives 2 and 5 for
    // them.
    default:
        summary->state = 1;
        break;
    }
    ZelMutexUnlock(&record->lock);
    PortalDataCacheRelease(record);
}

void PortalDataCacheToggleDebug(void) { s_debug.store(!s_debug.load()); }
void PortalDataCacheDebugOff(void) { s_debug.store(false); }
bool PortalDataCacheDebugIsOn(void) { return s_debug.load(); }

const char *PortalDataCacheLogForm(const char *identifier)
{
    return identifier == nullptr || identifier[0] == '\0' ? "" : "***";
}
