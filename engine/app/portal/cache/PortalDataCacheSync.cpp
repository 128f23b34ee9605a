// The cache thread's handlers: the host's requests, the search replies, the
// paging of the windows with their shadows, and the entity-ID list. The
// state map is in PortalDataCacheInternal.h; after each transition the
// window's invariants are asserted.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>

#include "AppYcsoapClient.h"
#include "PortalDataCacheInternal.h"
#include "ZelAssert.h"
#include "ZelClientUtils.h"
#include "ZelLog.h"

namespace {

// Runs the cache thread's side: host requests start, pause, refresh or move a window, each search
// asks for one page, and each reply is stored before the next page is asked for. A refresh, range
// refresh or shift builds its result in a shadow record while the main one stays readable, then
// swaps it in. The request counter ties a reply to the latest search of its record and makes older
// replies stale. Since this thread alone changes records, it reads them without a lock and locks
// when it changes what other threads may read.
const char *const kCacheNames[] = {"all contacts", "my contacts", "my rooms"};

constexpr ZelUint32 kMax = PORTAL_DATA_CACHE_MAX;

void Lock(PortalDataCache *cache) { ZelMutexLock(&cache->lock); }
void Unlock(PortalDataCache *cache) { ZelMutexUnlock(&cache->lock); }

// The window's invariants: counts within the ring, the ring in record-index
// order from SIndex to EIndex. Checked after every transition in every build:
// a hundred slots at a few pages a second.
void CheckInvariants(const PortalDataCache *cache)
{
    if (cache == nullptr) return;
    ZEL_ASSERT(cache->Max == kMax);
    ZEL_ASSERT(cache->CacheRec <= kMax);
    ZEL_ASSERT(cache->SIndex < kMax && cache->EIndex < kMax);
    ZEL_ASSERT(cache->SyncStatus <= SYNC_PAUSED);
    // An empty window is not checked further: the span below is at least 1 and could not equal 0.
    if (cache->CacheRec == 0) return;
    // The number of slots from SIndex to EIndex, going round the end. With 100 slots, SIndex 32
    // and EIndex 31 give (31 + 100 - 32) % 100 + 1 = 100, a full ring.
    const ZelUint32 span = (cache->EIndex + kMax - cache->SIndex) % kMax + 1;
    ZEL_ASSERT(span == cache->CacheRec);
    ZelUint32 slot = cache->SIndex;
    for (ZelUint32 i = 1; i < span; ++i) {
        const ZelUint32 next = (slot + 1) % kMax;
        ZEL_ASSERT(cache->entries[next].recordIndex == cache->entries[slot].recordIndex + 1);
        slot = next;
    }
}

void LogName(const char *format, ZelUint32 recordIndex, const SarvoClientPortalEntity &entity)
{
    // Each copy is one byte longer than its field, so a field filled to the end is still
    // terminated.
    char id[sizeof(entity.entityID) + 1] = {}, display[sizeof(entity.displayName) + 1] = {}, name[128];
    memcpy(id, entity.entityID, sizeof(entity.entityID));
    memcpy(display, entity.displayName, sizeof(entity.displayName));
    ZelClientUtilsGetUnreadableCharInCharOut(display, name, sizeof(name), ZelAllocatorGetDefault());
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, format, (int)recordIndex, PortalDataCacheLogForm(id), name);
}

void PortalDataCacheDumpCache(ZelUint32 id, const PortalDataCache *cache)
{
    if (!PortalDataCacheDebugIsOn() || cache == nullptr) return;
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCache - Cache Dump Start");
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Cache ID = %d, Max = %d, CacheRec = %d, PortalRec = %d, AppReqId = %d",
                     (int)id, (int)cache->Max, (int)cache->CacheRec, (int)cache->PortalRec, (int)cache->AppReqId);
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG,
                     "S-Index = %d, E-index = %d, SyncStatus = %d, AppResp = %d, Other Activity = %d",
                     (int)cache->SIndex, (int)cache->EIndex, (int)cache->SyncStatus, (int)cache->AppResp,
                     (int)cache->OtherActivity);
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalReqId= %d, ActivityType = %d, NumEntries = %d, SearchString = %s",
                     (int)cache->PortalReqId, (int)cache->ActivityType, (int)cache->NumEntries,
                     PortalDataCacheLogForm(cache->SearchString));
    // Goes through the slots from 0, so after a shift the indexes in the log do not begin with the
    // window's first record.
    for (ZelUint32 slot = 0; slot < cache->CacheRec && slot < kMax; ++slot)
        LogName("Rec Index = %d, Entity = %s, Name = %s", cache->entries[slot].recordIndex,
                cache->entries[slot].entity);
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCache - Cache Dump End");
}

void PortalDataCacheEntityIdDumpCache(const PortalDataCacheEntityId *list)
{
    if (!PortalDataCacheDebugIsOn() || list == nullptr) return;
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCacheEntityId - Cache Dump Start");
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Cache ID = %d, CacheRec = %d, PortalRec = %d, SyncStatus = %d",
                     (int)PORTAL_CACHE_ENTITY_IDS, (int)list->entityIds.size(), (int)list->PortalRec,
                     (int)list->SyncStatus);
    for (size_t i = 0; i < list->entityIds.size(); ++i)
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Rec Index = %d, Entity Id = %s", (int)i,
                         PortalDataCacheLogForm(list->entityIds[i].c_str()));
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCacheEntityId - Cache Dump End");
}

void PortalDataCacheDumpShiftRequest(ZelUint32 id, ZelUint32 type, ZelUint32 n)
{
    if (!PortalDataCacheDebugIsOn()) return;
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCache - Shift Dump Start");
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Cache ID = %d, Shift Type = %d, NumEntries = %d", (int)id, (int)type, (int)n);
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCache - Shift Dump End");
}

void PortalDataCacheDumpSoapRequest(ZelUint32 id, const PortalDataCacheSearchRequest &request)
{
    if (!PortalDataCacheDebugIsOn()) return;
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCache - Soap Request Dump Start");
    if (request.searchText[0] != '\0') {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Cache ID = %d, Start = %d, NumEntries = %d, SearchString = %s", (int)id,
                         (int)request.start, (int)request.count, PortalDataCacheLogForm(request.searchText));
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Search all entries for Cache ID = %d, Start = %d, NumEntries = %d",
                         (int)id, (int)request.start, (int)request.count);
    }
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "PortalDataCache - Soap Request Dump End");
}

void PortalDataCacheDumpSoapSearchResponse(ZelUint32 id, const PortalDataCacheSearchReply &reply)
{
    if (!PortalDataCacheDebugIsOn()) return;
    static const char *const kNames[][2] = {
        {"PortalDataCache - All Contacts Soap Resp Dump Start", "PortalDataCache - All Contacts Soap Resp Dump End"},
        {"PortalDataCache - My Contacts Soap Resp Dump Start", "PortalDataCache - My Contacts Soap Resp Dump End"},
        {"PortalDataCache - My Rooms Soap Resp Dump Start", "PortalDataCache - My Rooms Soap Resp Dump End"},
        {"PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump Start",
         "PortalDataCacheEnityId - Entity ID of My Contacts Soap Resp Dump End"},
    };
    // The names are in cache id order, with the entity-ID list as the fourth.
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "%s", kNames[id][0]);
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Total = %d, Start = %d, NumEntries = %d, result = %d", (int)reply.total,
                     (int)reply.start, (int)reply.count, (int)reply.result);
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "%s", kNames[id][1]);
}

// Asks for count entities at start for cache id; the request id is the
// record's counter, raised first.
void SendSearch(PortalDataCacheThreadContext *context, ZelUint32 id, ZelInt32 *portalReqId, ZelUint32 start,
                ZelUint32 count, const char *text)
{
    // Indexed by cache id, with the entity-ID list last; the order must match the ids.
    static const ZelUint32 kTypes[] = {PORTAL_CACHE_SEARCH_ALL_CONTACTS, PORTAL_CACHE_SEARCH_MY_CONTACTS,
                                       PORTAL_CACHE_SEARCH_MY_ROOMS, PORTAL_CACHE_SEARCH_ENTITY_IDS};
    // A reply is accepted only if it carries the counter's current value, so raising it here also
    // makes the reply to any earlier search of this record stale.
    ++*portalReqId;
    PortalDataCacheSearchRequest request = {};
    request.type = kTypes[id];
    request.requestId = static_cast<ZelUint32>(*portalReqId);
    request.paged = id == PORTAL_CACHE_MY_ROOMS ? 1 : 0;
    request.start = start;
    // A reply has room for one page, so 0 or a larger count becomes a full page.
    request.count = count == 0 || count > PORTAL_DATA_CACHE_PAGE ? PORTAL_DATA_CACHE_PAGE : count;
    // Copies at most one byte less than the field; the request was zeroed, so the text stays
    // terminated.
    strncpy(request.searchText, text != nullptr ? text : "", sizeof(request.searchText) - 1);
    const PortalDataCacheRequester requester = PortalDataCacheGetRequester();
    if (requester == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_WARNING, "No portal search requester - search for cache id = %u not sent", id);
    } else {
        PortalDataCacheSignIn texts;
        PortalDataCacheSignInTexts(context, &texts);
        requester(context->logic, &request, texts.portalAddress, texts.user, texts.password,
                  &PortalDataCacheEventCallBack);
        memset(texts.password, 0, sizeof(texts.password));
    }
    PortalDataCacheDumpSoapRequest(id, request);
}

// The request type under which finished or failed shadow work is answered. 0 means there is none,
// and callers then send nothing.
ZelUint32 AnswerTypeOf(ZelInt32 otherActivity)
{
    switch (otherActivity) {
    case OTHER_REFRESH:
        return PORTAL_CACHE_REQ_REFRESH;
    case OTHER_RANGE_REFRESH:
        return PORTAL_CACHE_REQ_RANGE_REFRESH;
    case OTHER_SHIFT:
        return PORTAL_CACHE_REQ_SHIFT;
    default:
        return 0;
    }
}

// Frees the shadow of id; its owed answer, if any, carries result 2. The
// main record keeps the higher request counter, so no later request reuses
// an id a late reply of the shadow still carries.
void AbandonShadow(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *main)
{
    // A missing shadow leaves main untouched, its OtherActivity included.
    PortalDataCache *shadow = g_portalCacheShadow[id];
    if (shadow == nullptr) return;
    if (main != nullptr) {
        if (shadow->AppResp == 1 && AnswerTypeOf(main->OtherActivity) != 0)
            PortalDataCacheSendStatus(context->logic, AnswerTypeOf(main->OtherActivity), shadow->AppReqId, id,
                                      PORTAL_CACHE_RESULT_FAILED, nullptr);
        // Example: main at 5 and the shadow at 8 leaves main at 8, so its next search is 9 and a
        // late reply with 6 to 8 does not match.
        main->PortalReqId = std::max(main->PortalReqId, shadow->PortalReqId);
        main->OtherActivity = OTHER_NONE;
    }
    // Last, because the lines above still read the shadow, which is freed here.
    PortalDataCacheSetShadow(id, nullptr);
}

// Copies every field and entry but the lock, the allocator, AppReqId and
// the reference count.
void PortalDataCacheCopyCache(PortalDataCache *to, const PortalDataCache *from)
{
    // Locks only the target. The source is read by the one thread that changes it, so it cannot
    // move underneath. The target's PortalReqId is overwritten too; callers work out the counter
    // they want before the copy and set it again afterwards.
    Lock(to);
    to->CacheRec = from->CacheRec;
    to->PortalRec = from->PortalRec;
    to->SIndex = from->SIndex;
    to->EIndex = from->EIndex;
    to->SyncStatus = from->SyncStatus;
    to->OtherActivity = from->OtherActivity;
    to->AppResp = from->AppResp;
    to->PortalReqId = from->PortalReqId;
    to->ActivityType = from->ActivityType;
    to->NumEntries = from->NumEntries;
    to->NextIndex = from->NextIndex;
    memcpy(to->SearchString, from->SearchString, sizeof(to->SearchString));
    memcpy(to->entries, from->entries, sizeof(to->entries));
    Unlock(to);
}

void PortalDataCacheStartSyncContacts(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *cache, const char *text,
                       ZelUint32 appReqId, bool shadow);
void PortalDataCacheContinueSync(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *cache);

// Puts a paused or pausing window back to running. continueSync is true when no page is under way
// and the next one has to be asked for. While a page is still out it is false, since that page's
// reply carries the sync on and a second search would make it stale.
void ResumeRunning(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *cache, bool continueSync)
{
    Lock(cache);
    cache->SyncStatus = SYNC_RUNNING;
    Unlock(cache);
    if (continueSync) PortalDataCacheContinueSync(context, id, cache);
}

// Starts a search or joins the one the record already has. The same text does not search again
// while there is a window to show or a first page on the way; anything else wipes the record and
// asks for page 0. With shadow set, cache is itself the shadow, and AbandonShadow must then be
// skipped because it would free the very record being started.
void PortalDataCacheStartSyncContacts(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *cache, const char *text,
                       ZelUint32 appReqId, bool shadow)
{
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Start PortalDataCache for cacheid = %u is invalid", id);
        PortalDataCacheSendStatus(context->logic, PORTAL_CACHE_REQ_START, appReqId, id, PORTAL_CACHE_RESULT_FAILED,
                                  nullptr);
        return;
    }
    char wanted[PORTAL_DATA_CACHE_SEARCH_TEXT] = {};
    strncpy(wanted, text, sizeof(wanted) - 1);
    // Compared without regard to case, so "Ann" joins the window of "ann". Both texts are cut to
    // the same length.
    const bool same = strcasecmp(wanted, cache->SearchString) == 0;
    const ZelUint32 status = cache->SyncStatus;
    // Something can be shown at once: the host gets its start answer now, and sync complete as
    // well if there are no more pages to come.
    if (same && (status == SYNC_COMPLETE || cache->CacheRec != 0)) {
        PortalDataCacheSendStatus(context->logic, PORTAL_CACHE_REQ_START, appReqId, id, PORTAL_CACHE_RESULT_OK, cache);
        if (status == SYNC_COMPLETE)
            PortalDataCacheSendStatus(context->logic, PORTAL_CACHE_ANS_SYNC_COMPLETE, appReqId, id,
                                      PORTAL_CACHE_RESULT_OK, cache);
        // Answers for pages still to come go out under the new request's id.
        cache->AppReqId = appReqId;
        if (status == SYNC_PAUSE_PENDING || status == SYNC_PAUSED) ResumeRunning(context, id, cache, true);
        return;
    }
    // The first page is still out and no answer was sent yet, so the request only puts its id in
    // place of the earlier one. The page's reply then answers the new id.
    if (same && cache->CacheRec == 0 && cache->AppResp == 1) {
        cache->AppReqId = appReqId;
        if (status == SYNC_PAUSE_PENDING || status == SYNC_PAUSED) ResumeRunning(context, id, cache, false);
        return;
    }
    // A fresh start: shadow work of the old search ends here.
    if (!shadow) AbandonShadow(context, id, cache);
    // The wipe and the new text go in under one lock, so a reader sees the old window or the new
    // empty one, not old entries beside the new text.
    Lock(cache);
    PortalDataCacheSetDefault(cache);
    cache->AppResp = 1;
    cache->SyncStatus = SYNC_RUNNING;
    memcpy(cache->SearchString, wanted, sizeof(cache->SearchString));
    cache->AppReqId = appReqId;
    Unlock(cache);
    // The counter outlived the wipe and goes up here, so a page of the previous text that arrives
    // later is dropped.
    SendSearch(context, id, &cache->PortalReqId, 0, PORTAL_DATA_CACHE_PAGE, cache->SearchString);
    CheckInvariants(cache);
}

// Asks for the next page, if there is one. It runs after a page has been stored and when a paused
// window is resumed; one page at a time is under way, and where the next starts follows from what
// the window holds by then.
void PortalDataCacheContinueSync(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *cache)
{
    // A pause takes effect here, after the page that was out has been stored. Nothing more is
    // asked for until a resume or a start with the same text.
    if (cache->SyncStatus == SYNC_PAUSE_PENDING) {
        Lock(cache);
        cache->SyncStatus = SYNC_PAUSED;
        Unlock(cache);
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Data sync for cache %u is paused.", id);
        return;
    }
    // Range refresh and shift shadows have status 4, while a refresh shadow runs as 1 like a first
    // sync. Both go on paging.
    if (cache->SyncStatus != SYNC_RUNNING && cache->SyncStatus != SYNC_SHADOW) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Portal Data Sync is complete or failed. Not need to continue");
        return;
    }
    ZelUint32 start = 0, count = PORTAL_DATA_CACHE_PAGE;
    // These two fill a window that begins at record 0, until it holds everything there is or every
    // slot is used.
    if (cache->ActivityType == ACTIVITY_INITIAL || cache->ActivityType == ACTIVITY_REFRESH) {
        if (cache->CacheRec == cache->PortalRec || cache->CacheRec == kMax) return;
        // Slot number and record index are the same in such a window, so EIndex + 1 is the next
        // record: after records 0 to 31 the next page starts at 32.
        start = cache->CacheRec == 0 ? 0 : cache->EIndex + 1;
    } else {
        if (cache->NumEntries == 0) return;
        count = std::min(cache->NumEntries, PORTAL_DATA_CACHE_PAGE);
        // NumEntries is what is left to ask for after this page. Since it drops when a page is
        // requested, 0 on a reply means that this was the last page.
        cache->NumEntries -= count;
        if (cache->ActivityType == ACTIVITY_RANGE_REFRESH) {
            // A range does not move the window's bounds, so its position is kept apart in
            // NextIndex.
            start = cache->NextIndex;
            cache->NextIndex += count;
        } else if (cache->ActivityType == ACTIVITY_SHIFT_FORWARD) {
            start = PortalDataCacheLastIndex(cache) + 1;
        } else {
            const ZelUint32 first = PortalDataCacheFirstIndex(cache);
            // A backward page must end right below the window's first record. With first 8 and 8
            // entries left this asks for records 0 to 7; the limit keeps first - count from going
            // below zero.
            if (count > first) count = first;
            start = first - count;
            if (count == 0) {
                cache->NumEntries = 0;
                return;
            }
        }
    }
    SendSearch(context, id, &cache->PortalReqId, start, count, cache->SearchString);
}

// Stores one entity under its record index. The caller holds the record's lock.
void SetEntity(PortalDataCache *cache, ZelUint32 slot, ZelUint32 recordIndex, const SarvoClientPortalEntity &entity,
               ZelUint32 id)
{
    PortalDataCacheEntry &entry = cache->entries[slot % kMax];
    entry.recordIndex = recordIndex;
    entry.entity = entity;
    if (id == PORTAL_CACHE_ALL_CONTACTS) {
        char entityId[sizeof(entity.entityID) + 1] = {};
        memcpy(entityId, entity.entityID, sizeof(entity.entityID));
        // The mark is set when an entity is stored. A later change to the entity-ID list does not
        // reach entries already in a window; they get the new mark when a refresh fetches them
        // again.
        if (PortalDataCacheEntityIdContains(g_portalCacheIds, entityId)) entry.entity.inMyContacts = 1;
    }
}

// Stores a page where the record's activity says. A page that does not join on to the window is
// dropped whole, since a gap would break the rule that indexes rise by one from slot to slot. The
// total changes on a first sync or refresh, not on a shift or range refresh.
void PortalDataCacheCopyDataFromResponse(PortalDataCache *cache, ZelUint32 id, const PortalDataCacheSearchReply &reply,
                          ZelUint32 count)
{
    if (count == 0) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Number of entries to be added is 0.");
        return;
    }
    const ZelUint32 start = reply.start;
    Lock(cache);
    switch (cache->ActivityType) {
    case ACTIVITY_INITIAL:
    case ACTIVITY_REFRESH: {
        // A page that would leave a gap in the window is not stored either.
        if (start >= cache->Max || start > cache->CacheRec) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Portal data cache index error can crash client. Ignoring message");
            // Leaves the switch, not the function, so that the unlock at the end still runs. The
            // same goes for the breaks in the other cases.
            break;
        }
        ZelUint32 stored = 0, last = 0;
        for (ZelUint32 i = 0; i < count; ++i) {
            const ZelUint32 r = start + i;
            // Stops at the portal's total and at the last slot. With 100 slots, a page of 32 from
            // 96 stores records 96 to 99 and drops the rest.
            if (r >= reply.total || r >= cache->Max) break;
            SetEntity(cache, r, r, reply.entities[i], id);
            last = r;
            ++stored;
        }
        cache->PortalRec = reply.total;
        // A page with nothing to store leaves the window's bounds as they were.
        if (stored == 0) break;
        // The window starts at 0 and has no gaps, so its last index also gives its size: last 44
        // means 45 records.
        cache->EIndex = last;
        cache->CacheRec = last + 1;
        break;
    }
    case ACTIVITY_SHIFT_FORWARD: {
        // A forward page has to begin right after the last record held.
        if (start != PortalDataCacheLastIndex(cache) + 1) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Portal data cache index error can crash client. Ignoring message");
            break;
        }
        ZelUint32 slot = cache->EIndex;
        for (ZelUint32 i = 0; i < count; ++i) {
            // Each new record overwrites the oldest one. Example with 100 slots and records 0 to
            // 99: records 100 to 131 go to slots 0 to 31, and then EIndex is 31, SIndex is 32 and
            // the window is 32 to 131.
            slot = (slot + 1) % kMax;
            SetEntity(cache, slot, start + i, reply.entities[i], id);
        }
        cache->EIndex = slot;
        // The slot after the newest holds the oldest record only in a full ring, which ShiftEvent
        // makes sure of. CacheRec therefore does not change.
        cache->SIndex = (slot + 1) % kMax;
        break;
    }
    case ACTIVITY_SHIFT_BACKWARD: {
        // A backward page has to end right before the first record. A page that came back short
        // fails this test, because it would leave a gap.
        if (start + count != PortalDataCacheFirstIndex(cache)) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Portal data cache index error can crash client. Ignoring message");
            break;
        }
        // Steps SIndex back by count round the ring; kMax is added first because the values are
        // unsigned. With SIndex 32 and a page of 32 the new SIndex is 0.
        const ZelUint32 sIndex = (cache->SIndex + kMax - count % kMax) % kMax;
        for (ZelUint32 i = 0; i < count; ++i) SetEntity(cache, (sIndex + i) % kMax, start + i, reply.entities[i], id);
        cache->SIndex = sIndex;
        // The ring is full, so the newest record kept lies in the slot just before the new first
        // one. The records that followed it have been overwritten.
        cache->EIndex = (sIndex + kMax - 1) % kMax;
        break;
    }
    case ACTIVITY_RANGE_REFRESH: {
        // Replaces records where they lie; the window's bounds stay as they are.
        const ZelUint32 first = PortalDataCacheFirstIndex(cache), last = PortalDataCacheLastIndex(cache);
        for (ZelUint32 i = 0; i < count; ++i) {
            const ZelUint32 r = start + i;
            if (r < first || r > last) continue;  // outside the window: nowhere to go
            SetEntity(cache, (cache->SIndex + (r - first)) % kMax, r, reply.entities[i], id);
        }
        break;
    }
    default:
        break;
    }
    Unlock(cache);
}

// The store for my rooms: the first entity of the page whose EntityType is 1 goes to the front of
// that page, and the others follow in their order. The order within the page changes, so a
// record's index is its place here and not the one the portal gave it. That is why shift and range
// refresh are refused for this cache.
void PortalDataCacheCopyDataFromResponseSorted(PortalDataCache *cache, ZelUint32 id, const PortalDataCacheSearchReply &reply,
                                ZelUint32 count)
{
    if (cache->ActivityType != ACTIVITY_INITIAL && cache->ActivityType != ACTIVITY_REFRESH) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Function doesn't support parameter activityType = %u",
                         (unsigned)cache->ActivityType);
        return;
    }
    if (count == 0) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Number of entries to be added is 0.");
        return;
    }
    const ZelUint32 start = reply.start;
    if (start >= cache->Max || start > cache->CacheRec) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Portal data cache index error can crash client. Ignoring message");
        return;
    }
    // The number of entities to store: those below both the portal's total and the window's
    // capacity.
    ZelUint32 limit = 0;
    while (limit < count && start + limit < reply.total && start + limit < cache->Max) ++limit;
    Lock(cache);
    cache->PortalRec = reply.total;
    if (limit != 0) {
        // limit serves as "none found", as no entity has that position.
        ZelUint32 member = limit;
        for (ZelUint32 i = 0; i < limit; ++i)
            if (reply.entities[i].EntityType == 1) {
                member = i;
                break;
            }
        // Slot and record index run together from start. A page A, B, C, D at 0 in which C is the
        // first with type 1 is stored as C, A, B, D under the indexes 0 to 3.
        ZelUint32 slot = start;
        if (member != limit) SetEntity(cache, slot++, start, reply.entities[member], id);
        for (ZelUint32 i = 0; i < limit; ++i) {
            if (i == member) continue;
            SetEntity(cache, slot, slot, reply.entities[i], id);
            ++slot;
        }
        cache->entries[start].recordIndex = start;
        // slot stands one past the last record stored, so it is also the window's new size.
        cache->EIndex = slot - 1;
        cache->CacheRec = slot;
    }
    Unlock(cache);
}

// Ends the work of a shadow. A complete one becomes the main record and its request is answered
// with the new counts; a failed one is freed and the old window stays in use. Either way the
// higher request counter lives on in the record that remains, so ids are not used twice.
void PortalDataCacheProcessShadowDataSyncComplete(PortalDataCacheThreadContext *context, ZelUint32 id)
{
    PortalDataCache *shadow = g_portalCacheShadow[id];
    PortalDataCache *main = g_portalCacheMain[id];
    if (shadow == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Shadow cache is freed - can not swap cache");
        return;
    }
    if (main == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Main cache is freed - can not swap cache");
        PortalDataCacheSetShadow(id, nullptr);
        return;
    }
    if (shadow->SyncStatus != SYNC_COMPLETE) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to complete operation on shadow cache - can not swap cache");
        main->PortalReqId = std::max(main->PortalReqId, shadow->PortalReqId);
        PortalDataCacheSetShadow(id, nullptr);
        if (main->AppResp == 1) {
            if (AnswerTypeOf(main->OtherActivity) != 0)
                PortalDataCacheSendStatus(context->logic, AnswerTypeOf(main->OtherActivity), main->AppReqId, id,
                                          PORTAL_CACHE_RESULT_FAILED, nullptr);
            else
                PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected on going activity code in cache");
        }
        main->OtherActivity = OTHER_NONE;
        return;
    }
    // Read before the swap, which may free main.
    const ZelInt32 activity = main->OtherActivity;
    Lock(main);
    Lock(shadow);
    // The record is about to serve as a main window, so what belongs to the shadow work is
    // cleared. Left set, OtherActivity would send later replies to a shadow that is not there, and
    // ActivityType would make them be stored as a page of a shift or range.
    shadow->AppResp = 0;
    shadow->OtherActivity = OTHER_NONE;
    shadow->ActivityType = ACTIVITY_INITIAL;
    shadow->NumEntries = 0;
    shadow->NextIndex = 0;
    shadow->PortalReqId = std::max(main->PortalReqId, shadow->PortalReqId);
    Unlock(shadow);
    Unlock(main);
    shadow->refs.fetch_add(1);  // held until the answer is out
    // Swapped before the answer goes out, so a host that reads the window on getting the answer
    // finds the new one.
    PortalDataCacheSwapShadow(id);
    if (AnswerTypeOf(activity) != 0)
        PortalDataCacheSendStatus(context->logic, AnswerTypeOf(activity), shadow->AppReqId, id, PORTAL_CACHE_RESULT_OK,
                                  shadow);
    else
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected on going activity code in cache");
    CheckInvariants(shadow);
    PortalDataCacheRelease(shadow);
}

// Takes one reply for the record it was routed to: drops it if stale, ends the sync on failure,
// and otherwise stores the page, tells the host and either finishes or asks for the next page.
// target is the shadow when shadow is set, and finishing then hands it over or frees it, so it is
// not touched after that call.
void ProcessSearchResponse(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *target, bool shadow,
                           const PortalDataCacheSearchReply &reply)
{
    AppLogic *logic = context->logic;
    // The counter has moved on since this search was sent, through a newer search, a clear or work
    // taken over. The window stays as it is.
    if (static_cast<ZelInt32>(reply.requestId) != target->PortalReqId) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Unexpected search response received for cacheId %u - request id missmatch",
                         id);
        return;
    }
    // The count comes from the reply; the limit keeps reads inside its array of entities.
    const ZelUint32 count = std::min(reply.count, PORTAL_DATA_CACHE_PAGE);
    bool done = false;
    if (reply.result != PORTAL_CACHE_PORTAL_SUCCESS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Search response received with result = %d for cacheID = %u",
                         (int)reply.result, id);
        // AppResp is 1 while the request is unanswered. A first sync is answered with its first
        // page, so a failure on page 2 sends just the sync-complete message below. Shadow work is
        // not answered until its end, so a failure on any of its pages is answered here.
        if (target->AppResp == 1) {
            switch (target->ActivityType) {
            case ACTIVITY_INITIAL:
                PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_START, target->AppReqId, id,
                                          PORTAL_CACHE_RESULT_FAILED, nullptr);
                break;
            case ACTIVITY_REFRESH:
                PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_REFRESH, target->AppReqId, id,
                                          PORTAL_CACHE_RESULT_FAILED, nullptr);
                target->NumEntries = 0;
                break;
            case ACTIVITY_RANGE_REFRESH:
                PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_RANGE_REFRESH, target->AppReqId, id,
                                          PORTAL_CACHE_RESULT_FAILED, nullptr);
                target->NumEntries = 0;
                break;
            default:
                PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_SHIFT, target->AppReqId, id,
                                          PORTAL_CACHE_RESULT_FAILED, nullptr);
                target->NumEntries = 0;
                break;
            }
            target->AppResp = 0;
        }
        Lock(target);
        target->SyncStatus = SYNC_FAILED;
        Unlock(target);
        PortalDataCacheDumpCache(id, target);
        if (shadow) {
            // Status 3 makes this free the shadow, so target is gone when it returns.
            PortalDataCacheProcessShadowDataSyncComplete(context, id);
        } else {
            // Sent with the record, so the host learns how many entries arrived before the
            // failure.
            PortalDataCacheSendStatus(logic, PORTAL_CACHE_ANS_SYNC_COMPLETE, target->AppReqId, id,
                                      PORTAL_CACHE_RESULT_FAILED, target);
        }
        return;
    }
    if (reply.type == PORTAL_CACHE_SEARCH_MY_ROOMS_REPLY)
        PortalDataCacheCopyDataFromResponseSorted(target, id, reply, count);
    else
        PortalDataCacheCopyDataFromResponse(target, id, reply, count);
    bool startAnswered = false;
    // A first sync or refresh is finished by the window's contents, the other activities by the
    // number of entries still to ask for.
    if (target->ActivityType == ACTIVITY_INITIAL || target->ActivityType == ACTIVITY_REFRESH) {
        if (target->ActivityType == ACTIVITY_INITIAL && target->AppResp == 1) {
            PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_START, target->AppReqId, id, PORTAL_CACHE_RESULT_OK,
                                      target);
            target->AppResp = 0;
            startAnswered = true;
        }
        // Any of three ends the paging: a page that is not full, everything held, or no free slot.
        // An empty page counts as not full, so a total that is too high cannot keep it going.
        if (count < PORTAL_DATA_CACHE_PAGE || target->CacheRec == reply.total || target->CacheRec == kMax) {
            done = true;
            Lock(target);
            // Also replaces a pending pause: if the last page comes in while a pause waits, the
            // window ends complete, not paused.
            target->SyncStatus = SYNC_COMPLETE;
            // The portal sent fewer contacts than its total promised, so the total is lowered to
            // what is held: 45 held of 50 promised gives 45. A full window keeps the larger total,
            // which a later shift relies on.
            if (id == PORTAL_CACHE_MY_CONTACTS && target->CacheRec != reply.total && target->CacheRec != kMax)
                target->PortalRec = target->CacheRec;
            Unlock(target);
            if (!shadow)
                PortalDataCacheSendStatus(logic, PORTAL_CACHE_ANS_SYNC_COMPLETE, target->AppReqId, id,
                                          PORTAL_CACHE_RESULT_OK, target);
        }
    } else if (count < PORTAL_DATA_CACHE_PAGE || target->NumEntries == 0) {
        // The answer is still owed at this point; it goes out with the swap and takes its type
        // from main's OtherActivity.
        done = true;
        Lock(target);
        target->SyncStatus = SYNC_COMPLETE;
        target->AppResp = 0;
        target->NumEntries = 0;
        Unlock(target);
    }
    CheckInvariants(target);
    PortalDataCacheDumpCache(id, target);
    if (done) {
        if (shadow) PortalDataCacheProcessShadowDataSyncComplete(context, id);
        return;
    }
    // Each middle page repeats the start answer with the new counts. With pages of 32 and 80
    // records the host gets a start answer at 32 and at 64 and sync complete at 80; a window of
    // one page gets both messages at once.
    if (!startAnswered && target->ActivityType == ACTIVITY_INITIAL)
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_START, target->AppReqId, id, PORTAL_CACHE_RESULT_OK, target);
    // Last, since this raises the counter and may turn a pending pause into a paused window.
    PortalDataCacheContinueSync(context, id, target);
}

// The entity-ID list ------------------------------------------------------------------

void PortalDataCacheAddEntity(PortalDataCacheEntityId *list, const char *entityId)
{
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received request to add entity %s to my contacts entity ID list.",
                     PortalDataCacheLogForm(entityId));
    // Keeps the user's additions free of duplicates. The test needs no lock, as this thread is the
    // one that changes the list.
    if (!PortalDataCacheEntityIdContains(list, entityId)) {
        ZelMutexLock(&list->lock);
        list->entityIds.emplace_back(entityId);
        // Both counts move with the list, so held and total stay in step after the sync is
        // complete.
        ++list->CacheRec;
        ++list->PortalRec;
        ZelMutexUnlock(&list->lock);
    }
    PortalDataCacheEntityIdDumpCache(list);
}

void PortalDataCacheDeleteEntity(PortalDataCacheEntityId *list, const char *entityId)
{
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received request to delete entity %s from my contacts entity ID list.",
                     PortalDataCacheLogForm(entityId));
    ZelMutexLock(&list->lock);
    auto found = std::find(list->entityIds.begin(), list->entityIds.end(), entityId);
    // An id that is not in the list changes nothing, and the counts stay too.
    if (found != list->entityIds.end()) {
        list->entityIds.erase(found);
        --list->CacheRec;
        --list->PortalRec;
    }
    ZelMutexUnlock(&list->lock);
    PortalDataCacheEntityIdDumpCache(list);
}

// Puts the user's own entity ID into the list, so the user's own entry is marked as a contact when
// all contacts are stored, and the filter for my contacts leaves it out. Without a known id
// nothing is added.
void AddSelf(PortalDataCacheThreadContext *context, PortalDataCacheEntityId *list)
{
    char self[129] = {};
    PortalDataCacheSelfEntityId(context->logic, self);
    if (self[0] != '\0') PortalDataCacheAddEntity(list, self);
}

// Asks for the first page of a list StartEvent has just created. Unlike a window, the list sends
// the host no start or completion message.
void PortalDataCacheStartSyncEntityId(PortalDataCacheThreadContext *context, PortalDataCacheEntityId *list, const char *text,
                       ZelUint32 appReqId)
{
    ZelMutexLock(&list->lock);
    list->SyncStatus = SYNC_RUNNING;
    snprintf(list->SearchString, sizeof(list->SearchString), "%s", text);
    list->AppReqId = appReqId;
    ZelMutexUnlock(&list->lock);
    SendSearch(context, PORTAL_CACHE_ENTITY_IDS, &list->PortalReqId, 0, PORTAL_DATA_CACHE_PAGE, list->SearchString);
}

// The next page starts after the IDs already held.
void PortalDataCacheEntityIdContinueSync(PortalDataCacheThreadContext *context, PortalDataCacheEntityId *list)
{
    if (list->SyncStatus == SYNC_RUNNING) {
        SendSearch(context, PORTAL_CACHE_ENTITY_IDS, &list->PortalReqId, list->CacheRec, PORTAL_DATA_CACHE_PAGE,
                   list->SearchString);
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG,
                         "Portal Data Cache for entity id Sync is complete or failed. Not need to continue");
    }
}

// Appends one page of IDs to the list and goes on until the portal has no more. The list has no
// fixed capacity and no shadow.
void ProcessSearchResponseEntityId(PortalDataCacheThreadContext *context, const PortalDataCacheSearchReply &reply)
{
    PortalDataCacheEntityId *list = g_portalCacheIds;
    if (list == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "My Contacts search response for entity id received after cache is released.");
        return;
    }
    // StartEvent hands the counter on from list to list, so a page asked for by the replaced list
    // ends here.
    if (static_cast<ZelInt32>(reply.requestId) != list->PortalReqId) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Unexpected search response received for cacheId %u - request id missmatch",
                         PORTAL_CACHE_ENTITY_IDS);
        return;
    }
    if (reply.result != PORTAL_CACHE_PORTAL_SUCCESS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Search response received with result = %d for cacheID = %u",
                         (int)reply.result, PORTAL_CACHE_ENTITY_IDS);
        ZelMutexLock(&list->lock);
        list->SyncStatus = SYNC_FAILED;
        ZelMutexUnlock(&list->lock);
        PortalDataCacheEntityIdDumpCache(list);
        // The user's own ID is wanted even when the search failed; the IDs of earlier pages stay
        // in the list as well.
        AddSelf(context, list);
        return;
    }
    const ZelUint32 count = std::min(reply.count, PORTAL_DATA_CACHE_PAGE);
    ZelMutexLock(&list->lock);
    for (ZelUint32 i = 0; i < count; ++i) {
        // One byte more than the field, so that an ID filling it is still terminated.
        char id[sizeof(reply.entities[i].entityID) + 1] = {};
        memcpy(id, reply.entities[i].entityID, sizeof(reply.entities[i].entityID));
        list->entityIds.emplace_back(id);
    }
    list->PortalRec = reply.total;
    // Taken from the list itself, because the next page starts at this number.
    list->CacheRec = static_cast<ZelUint32>(list->entityIds.size());
    // A page that is not full ends the sync whatever the total says, so an empty page cannot lead
    // to another request.
    const bool complete = count < PORTAL_DATA_CACHE_PAGE || list->CacheRec == reply.total;
    if (complete) list->SyncStatus = SYNC_COMPLETE;
    ZelMutexUnlock(&list->lock);
    // Runs after the unlock, because AddEntity takes the same lock. It comes after the last page,
    // so the extra ID does not shift the start of a page still to be asked for.
    if (complete) AddSelf(context, list);
    PortalDataCacheEntityIdDumpCache(list);
    if (complete) return;
    PortalDataCacheEntityIdContinueSync(context, list);
}

// Host requests -----------------------------------------------------------------------

void StartEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    // ProcessAppEvent has checked the size for the request type, so the handlers read their fixed
    // offsets directly.
    const ZelUint32 appReqId = PortalDataCacheWord(record, 4), id = PortalDataCacheWord(record, 8);
    char text[PORTAL_DATA_CACHE_SEARCH_TEXT] = {};
    // The last byte of the zeroed buffer is left alone, so the text ends even if the request's
    // field has no terminator.
    memcpy(text, record + 12, sizeof(text) - 1);
    static const char *const kLines[] = {"Received initial data sync start event for all contacts",
                                         "Received initial data sync start event for my contacts",
                                         "Received initial data sync start event for my rooms"};
    if (id <= 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "%s", kLines[id]);
        PortalDataCache *cache = g_portalCacheMain[id];
        // A window's record is created by its first start and kept through later ones, which wipe
        // it instead. That way the record's request counter goes on.
        if (cache == nullptr) {
            cache = PortalDataCacheConstruct(context->allocator);
            if (cache == nullptr) {
                PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "PortalDataCacheConstruct() failed");
                PortalDataCacheSendStatus(context->logic, PORTAL_CACHE_REQ_START, appReqId, id,
                                          PORTAL_CACHE_RESULT_FAILED, nullptr);
                return;
            }
            PortalDataCacheSetMain(id, cache);
        }
        PortalDataCacheStartSyncContacts(context, id, cache, text, appReqId, false);
    } else if (id == PORTAL_CACHE_ENTITY_IDS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received initial data sync start event for my contacts entity id");
        PortalDataCacheEntityId *old = g_portalCacheIds;
        // Saved first: SetIds frees the old list.
        const ZelInt32 counter = old != nullptr ? old->PortalReqId : 0;
        PortalDataCacheSetIds(nullptr);
        PortalDataCacheEntityId *list = PortalDataCacheMyContactsEntityIdConstruct(context->allocator);
        if (list == nullptr) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "PortalDataCacheMyContactsEntityIdConstruct() failed");
            return;
        }
        // The new list goes on counting, so a late page of the old one is stale.
        list->PortalReqId = counter;
        PortalDataCacheSetIds(list);
        // The list is in its slot before the search goes out, because the reply handler looks for
        // it there.
        PortalDataCacheStartSyncEntityId(context, list, text, appReqId);
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown cache id %d", (int)id);
    }
}

// Answers from the main record, also while a shadow is being built, so the host keeps seeing the
// old window until the swap. A cache without a window is answered with failure.
void RetrieveEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 id = PortalDataCacheWord(record, 4), appReqId = PortalDataCacheWord(record, 8);
    std::unique_ptr<PortalDataCacheRetrieveAnswer> answer(new PortalDataCacheRetrieveAnswer());
    PortalDataCache *cache = nullptr;
    ZelUint32 result = PORTAL_CACHE_RESULT_FAILED;
    if (id <= 2) {
        cache = g_portalCacheMain[id];
        result = cache != nullptr ? PORTAL_CACHE_RESULT_OK : PORTAL_CACHE_RESULT_FAILED;
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Retrieve is not valid for cache id = %u", id);
    }
    char self[129] = {};
    // The user's own ID is needed just for the filter on my rooms, so it is not looked up without
    // that flag.
    if (record[14]) PortalDataCacheSelfEntityId(context->logic, self);
    PortalDataCacheCreateRetrieveResponse(answer.get(), id, result, cache, PortalDataCacheWord(record, 16),
                                          PortalDataCacheWord(record, 20), record[12], record[13], record[14], self);
    answer->appReqId = appReqId;
    AppLogicSendOutEvent(context->logic, SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE, answer.get(),
                         sizeof(*answer));
}

// Frees one cache and answers. When the last of the four is gone, the thread is told to stop.
void StopEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 id = PortalDataCacheWord(record, 4);
    static const char *const kLines[] = {"Received cache stop event for all contacts",
                                         "Received cache stop event for my contacts",
                                         "Received cache stop event for my rooms"};
    if (id <= 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "%s", kLines[id]);
        // Comes before the main record goes, because the type of an answer still owed is read from
        // it.
        AbandonShadow(context, id, g_portalCacheMain[id]);
        // A reader that holds a reference can finish its copy; the record goes with the last
        // reference.
        PortalDataCacheSetMain(id, nullptr);
    } else if (id == PORTAL_CACHE_ENTITY_IDS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received cache stop event for my contacts entity id");
        PortalDataCacheSetIds(nullptr);
    }
    PortalDataCacheSendShort(context->logic, PORTAL_CACHE_REQ_STOP, id, PORTAL_CACHE_RESULT_OK, 0);
    // The three windows and the entity-ID list must all be gone. The stop answer has been sent by
    // then.
    if (g_portalCacheMain[0] == nullptr && g_portalCacheMain[1] == nullptr && g_portalCacheMain[2] == nullptr &&
        g_portalCacheIds == nullptr)
        context->stopping.store(1);
}

// Empties a window but keeps its record, and with it the request counter. A cache without a window
// is answered OK as well, since there is nothing left to clear.
void ClearEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 id = PortalDataCacheWord(record, 4);
    static const char *const kLines[] = {"Received cache clear event for all contacts",
                                         "Received cache clear event for my contacts",
                                         "Received cache clear event for my rooms"};
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Clear is not valid for cache id = %u", id);
        PortalDataCacheSendShort(context->logic, PORTAL_CACHE_REQ_CLEAR, id, PORTAL_CACHE_RESULT_FAILED, 0);
        return;
    }
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "%s", kLines[id]);
    PortalDataCache *cache = g_portalCacheMain[id];
    if (cache != nullptr) {
        // Shadow work was copied from, or searches for, what is now being cleared; its request is
        // answered as failed and its counter carried over before the next step raises it.
        AbandonShadow(context, id, cache);
        Lock(cache);
        PortalDataCacheSetDefault(cache);
        // A page asked for before the clear is stale from now on.
        ++cache->PortalReqId;
        Unlock(cache);
    } else if (id == PORTAL_CACHE_MY_CONTACTS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Cache for my contacts do not exist");
    } else if (id == PORTAL_CACHE_MY_ROOMS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Cache for my rooms do not exist");
    }
    PortalDataCacheSendShort(context->logic, PORTAL_CACHE_REQ_CLEAR, id, PORTAL_CACHE_RESULT_OK, 0);
}

// Adds (1) or deletes (2) one ID in the entity-ID list. There is no answer, and without a list the
// request has no effect.
void ManageEvent(PortalDataCacheThreadContext *, const unsigned char *record)
{
    const ZelUint32 id = PortalDataCacheWord(record, 8), action = PortalDataCacheWord(record, 12);
    if (id != PORTAL_CACHE_ENTITY_IDS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received manage cache event for unexpected cache id = %u", id);
        return;
    }
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received cache manage event for my contacts entity ID");
    // Zeroed and one byte longer than the copied field, so the ID is terminated.
    char entityId[130] = {};
    memcpy(entityId, record + 16, 129);
    PortalDataCacheEntityId *list = g_portalCacheIds;
    if (action == 1) {
        if (list != nullptr) PortalDataCacheAddEntity(list, entityId);
    } else if (action == 2) {
        if (list != nullptr) PortalDataCacheDeleteEntity(list, entityId);
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received manage cache event with unknown action type = %u", action);
    }
}

// Marks a running sync for pausing. The page under way is still stored when it arrives, and
// ContinueSync then stops instead of asking for the next. An OK answer therefore does not mean
// that the window has stopped changing.
void PauseEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 id = PortalDataCacheWord(record, 4), appReqId = PortalDataCacheWord(record, 8);
    static const char *const kLines[] = {"Received cache pause event for all contacts",
                                         "Received cache pause event for my contacts",
                                         "Received cache pause event for my rooms"};
    ZelUint32 result = PORTAL_CACHE_RESULT_FAILED;
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Pause event is not valid for cache id = %u", id);
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "%s", kLines[id]);
        PortalDataCache *cache = g_portalCacheMain[id];
        if (cache == nullptr || cache->SyncStatus == SYNC_NONE) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Pause event is not valid for a null cache");
        } else if (cache->OtherActivity != OTHER_NONE) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Pause event is not valid when a shadow activity (%d) is ongoing",
                             (int)cache->OtherActivity);
        } else if (cache->SyncStatus == SYNC_RUNNING) {
            Lock(cache);
            // Locked because a reader on another thread takes its sync state from this field.
            cache->SyncStatus = SYNC_PAUSE_PENDING;
            Unlock(cache);
            result = PORTAL_CACHE_RESULT_OK;
        } else if (cache->SyncStatus == SYNC_COMPLETE || cache->SyncStatus == SYNC_FAILED ||
                   cache->SyncStatus == SYNC_PAUSE_PENDING) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO,
                             "Pause event is not valid when sync is completed or another pause request is pending");
            // Nothing is changed: no further page would be asked for in these states anyway, so
            // the request counts as met.
            result = PORTAL_CACHE_RESULT_OK;
        } else {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Pause event is not valid when no sync is ongoing");
        }
    }
    PortalDataCacheSendShort(context->logic, PORTAL_CACHE_REQ_PAUSE, id, result, appReqId);
}

// Undoes a pause. What it takes depends on whether the page that was out at the time of the pause
// has come in yet.
void ResumeEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 id = PortalDataCacheWord(record, 4), appReqId = PortalDataCacheWord(record, 8);
    static const char *const kLines[] = {"Received cache resume event for all contacts",
                                         "Received cache resume event for my contacts",
                                         "Received cache resume event for my rooms"};
    ZelUint32 result = PORTAL_CACHE_RESULT_FAILED;
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Resume event is not valid for cache id = %u", id);
    } else {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "%s", kLines[id]);
        PortalDataCache *cache = g_portalCacheMain[id];
        if (cache != nullptr && cache->SyncStatus == SYNC_PAUSE_PENDING) {
            // That page is still on its way and its reply will ask for the next one, so the status
            // is all that changes.
            ResumeRunning(context, id, cache, false);
            result = PORTAL_CACHE_RESULT_OK;
        } else if (cache != nullptr && cache->SyncStatus == SYNC_PAUSED) {
            result = PORTAL_CACHE_RESULT_OK;
            // Answered before the next search goes out, and the return below keeps it from being
            // answered a second time.
            PortalDataCacheSendShort(context->logic, PORTAL_CACHE_REQ_RESUME, id, result, appReqId);
            ResumeRunning(context, id, cache, true);
            return;
        } else {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR,
                             "Resume event is not valid for a null cache or when sync was not paused");
        }
    }
    PortalDataCacheSendShort(context->logic, PORTAL_CACHE_REQ_RESUME, id, result, appReqId);
}

// A shadow for id: the existing one (keeping its request counter) or a new
// one stored in its slot; null after the construct failed (logged).
PortalDataCache *ShadowFor(PortalDataCacheThreadContext *context, ZelUint32 id, PortalDataCache *main, bool reuse)
{
    // Reuse is for work being taken over. A shadow left in the slot otherwise is dropped, so that
    // its contents cannot mix with the new work.
    PortalDataCache *shadow = reuse ? g_portalCacheShadow[id] : nullptr;
    if (shadow != nullptr) return shadow;
    if (g_portalCacheShadow[id] != nullptr) PortalDataCacheSetShadow(id, nullptr);
    shadow = PortalDataCacheConstruct(context->allocator);
    if (shadow == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "PortalDataCacheConstruct() failed");
        return nullptr;
    }
    // Counting goes on from main, so that replies to main's own earlier searches do not match the
    // shadow's.
    shadow->PortalReqId = main->PortalReqId;
    PortalDataCacheSetShadow(id, shadow);
    return shadow;
}

// A refresh or range refresh takes over the shadow of a shift under way;
// that shift is answered 2. True when there is such a shadow to reuse.
bool TakeOverShiftShadow(AppLogic *logic, ZelUint32 id, PortalDataCache *main)
{
    if (main->OtherActivity != OTHER_SHIFT) return false;
    PortalDataCache *shadow = g_portalCacheShadow[id];
    if (shadow == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache activity is ongoing with no shadow cache");
        // The mark without a shadow would send every reply nowhere, so it is cleared and the
        // caller builds a new shadow.
        main->OtherActivity = OTHER_NONE;
        return false;
    }
    if (shadow->AppResp == 1)
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_SHIFT, shadow->AppReqId, id, PORTAL_CACHE_RESULT_FAILED,
                                  nullptr);
    return true;
}

// Fetches the window again from record 0 into a shadow, with the text of the main record. Readers
// keep the old window until the last page is in. The new window starts at 0 even if the old one
// had been shifted.
void RefreshEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 appReqId = PortalDataCacheWord(record, 4), id = PortalDataCacheWord(record, 8);
    AppLogic *logic = context->logic;
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Refresh event is not valid for cache id = %u", id);
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_REFRESH, appReqId, id, PORTAL_CACHE_RESULT_FAILED, nullptr);
        return;
    }
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received cache refresh event for %s", kCacheNames[id]);
    PortalDataCache *main = g_portalCacheMain[id];
    // There is either no window to refresh, or its own first sync is still paging.
    if (main == nullptr || main->SyncStatus == SYNC_NONE || main->SyncStatus == SYNC_RUNNING) {
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_REFRESH, appReqId, id, PORTAL_CACHE_RESULT_FAILED, nullptr);
        return;
    }
    if (main->OtherActivity == OTHER_REFRESH || main->OtherActivity == OTHER_RANGE_REFRESH) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Another refresh is ongoing - ignoring new request");
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_REFRESH, appReqId, id, PORTAL_CACHE_RESULT_FAILED, nullptr);
        return;
    }
    const bool reuse = TakeOverShiftShadow(logic, id, main);
    PortalDataCache *shadow = ShadowFor(context, id, main, reuse);
    if (shadow == nullptr) {
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_REFRESH, appReqId, id, PORTAL_CACHE_RESULT_FAILED, nullptr);
        return;
    }
    // A shadow taken over from a shift has counted further than main. Going on from the higher
    // value makes the shift's outstanding page stale.
    const ZelInt32 counter = std::max(shadow->PortalReqId, main->PortalReqId);
    Lock(shadow);
    PortalDataCacheSetDefault(shadow);
    shadow->PortalReqId = counter;
    shadow->ActivityType = ACTIVITY_REFRESH;
    Unlock(shadow);
    main->OtherActivity = OTHER_REFRESH;
    // The wipe inside gives the shadow status 1 and resets its activity. The last argument keeps
    // it from abandoning the shadow it is working on.
    PortalDataCacheStartSyncContacts(context, id, shadow, main->SearchString, appReqId, true);
    // Set again because the start has just reset it to a first sync, and page failures would then
    // be answered as a start. This is in time, as replies are handled by this same thread after
    // this event.
    shadow->ActivityType = ACTIVITY_REFRESH;
}

// Fetches part of the window again. The shadow begins as a copy of main and the pages replace
// single records in it, so everything outside the range survives the swap.
void RangeRefreshEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 appReqId = PortalDataCacheWord(record, 4), id = PortalDataCacheWord(record, 8);
    const ZelUint32 start = PortalDataCacheWord(record, 12);
    ZelUint32 n = PortalDataCacheWord(record, 16);
    AppLogic *logic = context->logic;
    auto refuse = [&](ZelUint32 result) {
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_RANGE_REFRESH, appReqId, id, result, nullptr);
    };
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Range refresh event is not valid for cache id = %u", id);
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO,
                     "Received cache range refresh event for %s. Start Index = %u & numEntries = %u", kCacheNames[id],
                     start, n);
    if (id == PORTAL_CACHE_MY_ROOMS) {
        // The sorted store of my rooms cannot place a range.
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Range refresh is not possible for my rooms");
        refuse(PORTAL_CACHE_RESULT_NOT_NOW);
        return;
    }
    PortalDataCache *main = g_portalCacheMain[id];
    if (n == 0) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Range refresh for zero number of entries is not valid");
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    if (main == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Range refresh cache is not present");
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    const ZelUint32 first = PortalDataCacheFirstIndex(main), last = PortalDataCacheLastIndex(main);
    // The range must begin inside the window; its end is cut to fit further down. CacheRec is
    // tested as well because an empty window reports 0 for both bounds.
    if (main->CacheRec == 0 || start < first || start > last) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR,
                         "Start index for range refresh is not valid. Cache startIndex = %u & refresh startIndex = %u",
                         first, start);
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    // Example: a window ending at 99, a start of 90 and 50 wanted give min(50, 99 - 90 + 1) = 10.
    n = std::min(n, last - start + 1);
    const ZelUint32 count = std::min(n, PORTAL_DATA_CACHE_PAGE);
    if (main->SyncStatus == SYNC_NONE || main->SyncStatus == SYNC_RUNNING) {
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    if (main->OtherActivity == OTHER_REFRESH || main->OtherActivity == OTHER_RANGE_REFRESH) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Another refresh is ongoing - ignoring new request");
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    const bool reuse = TakeOverShiftShadow(logic, id, main);
    PortalDataCache *shadow = ShadowFor(context, id, main, reuse);
    if (shadow == nullptr) {
        refuse(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    // Worked out before the copy, which overwrites the shadow's counter with main's.
    const ZelInt32 counter = std::max(shadow->PortalReqId, main->PortalReqId);
    PortalDataCacheCopyCache(shadow, main);
    Lock(shadow);
    shadow->AppResp = 0;
    shadow->AppReqId = appReqId;
    shadow->PortalReqId = counter;
    // Example with pages of 32: 80 records from 10 ask for 10 to 41 now and leave 48 with
    // NextIndex 42; the next pages are 32 from 42 and 16 from 74.
    shadow->NumEntries = n - count;
    shadow->NextIndex = start + count;
    shadow->ActivityType = ACTIVITY_RANGE_REFRESH;
    shadow->AppResp = 1;
    // The copy brought main's status along; status 4 is what lets ContinueSync go on paging for
    // this shadow.
    shadow->SyncStatus = SYNC_SHADOW;
    shadow->OtherActivity = OTHER_NONE;
    Unlock(shadow);
    // From here the replies for this cache go to the shadow, so it is set before the search is
    // sent.
    main->OtherActivity = OTHER_RANGE_REFRESH;
    SendSearch(context, id, &shadow->PortalReqId, start, count, shadow->SearchString);
}

// Moves a full window over a longer result by fetching the records next to it and overwriting
// those at the other end. The work is done on a copy of main, page by page, and swapped in when
// all pages are stored. A shift type of 1 moves forward; any other value moves backward.
void ShiftEvent(PortalDataCacheThreadContext *context, const unsigned char *record)
{
    const ZelUint32 appReqId = PortalDataCacheWord(record, 4), id = PortalDataCacheWord(record, 8);
    const ZelUint32 shiftType = PortalDataCacheWord(record, 12);
    ZelUint32 n = PortalDataCacheWord(record, 16);
    AppLogic *logic = context->logic;
    PortalDataCacheDumpShiftRequest(id, shiftType, n);
    auto answer = [&](ZelUint32 result) {
        PortalDataCacheSendStatus(logic, PORTAL_CACHE_REQ_SHIFT, appReqId, id, result, nullptr);
    };
    if (id > 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is invalid for cache id = %u.", id);
        answer(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    if (id == PORTAL_CACHE_MY_ROOMS) {
        // The sorted store of my rooms cannot move its window.
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is not possible for my rooms");
        answer(PORTAL_CACHE_RESULT_NOT_NOW);
        return;
    }
    PortalDataCache *main = g_portalCacheMain[id];
    if (main == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is invalid when cache is empty.");
        answer(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    // The ring arithmetic for shifts needs every slot in use, and there has to be something
    // outside the window to move to.
    if (main->CacheRec != main->Max || main->PortalRec <= main->CacheRec) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is invalid when cache is not full.");
        answer(PORTAL_CACHE_RESULT_NOT_NOW);
        return;
    }
    if (main->SyncStatus == SYNC_NONE || main->SyncStatus == SYNC_RUNNING) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is invalid when cache sync is ongoing or sync never started.");
        answer(PORTAL_CACHE_RESULT_NOT_NOW);
        return;
    }
    const ZelInt32 activity = shiftType == 1 ? ACTIVITY_SHIFT_FORWARD : ACTIVITY_SHIFT_BACKWARD;
    PortalDataCache *existing = main->OtherActivity != OTHER_NONE ? g_portalCacheShadow[id] : nullptr;
    // A second shift the same way is turned down while the first runs. A shift the other way, or
    // one during a refresh, takes over the shadow and starts again from main.
    if (main->OtherActivity == OTHER_SHIFT && existing != nullptr && existing->ActivityType == activity) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO,
                         "Another cache shift is ongoing - Ignoring new request while waiting previous request to complete");
        answer(PORTAL_CACHE_RESULT_NOT_NOW);
        return;
    }
    const ZelUint32 first = PortalDataCacheFirstIndex(main), last = PortalDataCacheLastIndex(main);
    ZelUint32 count, start;
    if (activity == ACTIVITY_SHIFT_FORWARD) {
        // What lies beyond the window; the test keeps the unsigned subtraction from wrapping. With
        // last 99 and a total of 250, 150 records are available, so a request for 200 becomes 150:
        // the first page of 32 starts at 100 and 118 are left.
        const ZelUint32 available = main->PortalRec > last + 1 ? main->PortalRec - (last + 1) : 0;
        n = std::min(n, available);
        if (n == 0) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is not possible");
            answer(PORTAL_CACHE_RESULT_FAILED);
            return;
        }
        count = std::min(n, PORTAL_DATA_CACHE_PAGE);
        start = last + 1;
    } else {
        if (first == 0) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is not possible");
            answer(PORTAL_CACHE_RESULT_NOT_NOW);
            return;
        }
        // The window cannot go below record 0. With first 40, a request for 60 becomes 40.
        n = std::min(n, first);
        if (n == 0) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Cache shift is not possible");
            answer(PORTAL_CACHE_RESULT_FAILED);
            return;
        }
        count = std::min(n, PORTAL_DATA_CACHE_PAGE);
        // The page right below the window comes first, because pages must join on to it. In that
        // example, with pages of 32, records 8 to 39 come now and 0 to 7 with the next page.
        start = first - count;
    }
    // The work whose shadow this shift takes over is answered 2.
    if (existing != nullptr && existing->AppResp == 1 && AnswerTypeOf(main->OtherActivity) != 0)
        PortalDataCacheSendStatus(logic, AnswerTypeOf(main->OtherActivity), existing->AppReqId, id,
                                  PORTAL_CACHE_RESULT_FAILED, nullptr);
    // An existing shadow is reused, so this can fail only when none was there. The mark is then
    // cleared, since no shadow remains to take replies.
    PortalDataCache *shadow = ShadowFor(context, id, main, existing != nullptr);
    if (shadow == nullptr) {
        main->OtherActivity = OTHER_NONE;
        answer(PORTAL_CACHE_RESULT_FAILED);
        return;
    }
    const ZelInt32 counter = std::max(shadow->PortalReqId, main->PortalReqId);
    // Starts over from main, so pages the earlier work had already stored in the shadow are
    // dropped.
    PortalDataCacheCopyCache(shadow, main);
    Lock(shadow);
    shadow->PortalReqId = counter;
    // Main may still carry the mark of the work taken over, and the copy brought it along.
    shadow->OtherActivity = OTHER_NONE;
    shadow->NumEntries = n - count;
    shadow->ActivityType = activity;
    shadow->AppResp = 1;
    shadow->SyncStatus = SYNC_SHADOW;
    shadow->AppReqId = appReqId;
    Unlock(shadow);
    // Marks main before the search goes out, so that the reply is routed to the shadow.
    main->OtherActivity = OTHER_SHIFT;
    SendSearch(context, id, &shadow->PortalReqId, start, count, shadow->SearchString);
}

}  // namespace

// Checks a host request and passes it to its handler. A request refused here gets a log line and
// no answer.
void PortalDataCacheProcessAppEvent(PortalDataCacheThreadContext *context, const unsigned char *record,
                                    ZelUint32 size)
{
    if (context == nullptr || record == nullptr || size < 4) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Invalid paramters");
        return;
    }
    const ZelUint32 type = PortalDataCacheWord(record, 0);
    // A size of 0 stands for a type that is not known. A longer request than needed is accepted, a
    // shorter one is not, as the handlers read at fixed offsets.
    if (PortalDataCacheRequestSize(type) == 0 || size < PortalDataCacheRequestSize(type)) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected message from application");
        return;
    }
    switch (type) {
    case PORTAL_CACHE_REQ_START:
        StartEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_RETRIEVE:
        RetrieveEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_REFRESH:
        RefreshEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_RANGE_REFRESH:
        RangeRefreshEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_CLEAR:
        ClearEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_STOP:
        StopEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_SHIFT:
        ShiftEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_MANAGE:
        ManageEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_PAUSE:
        PauseEvent(context, record);
        break;
    case PORTAL_CACHE_REQ_RESUME:
        ResumeEvent(context, record);
        break;
    default:
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected message from application");
        break;
    }
    // Checks all the windows, not just the one addressed; the slots are read afresh because the
    // handler may have replaced or freed records.
    for (ZelUint32 id = 0; id < 3; ++id) {
        CheckInvariants(g_portalCacheMain[id]);
        CheckInvariants(g_portalCacheShadow[id]);
    }
}

// Takes a search reply and routes it by its type to the entity-ID list, to a main window or to
// that window's shadow. Replies for a cache that has been stopped are dropped.
void PortalDataCacheProcessSoapEvent(PortalDataCacheThreadContext *context, const unsigned char *data, ZelUint32 size)
{
    // The size must match exactly, since the whole record is copied out below.
    if (context == nullptr || data == nullptr || size != sizeof(PortalDataCacheSearchReply)) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected message from SOAP thread");
        return;
    }
    // On the heap because the record is over 37,000 bytes, and copied so that its fields are
    // aligned whatever the event's buffer is.
    std::unique_ptr<PortalDataCacheSearchReply> reply(new PortalDataCacheSearchReply);
    memcpy(reply.get(), data, sizeof(*reply));
    ZelUint32 id;
    switch (reply->type) {
    case PORTAL_CACHE_SEARCH_ALL_CONTACTS:
        id = PORTAL_CACHE_ALL_CONTACTS;
        break;
    case PORTAL_CACHE_SEARCH_MY_CONTACTS:
        id = PORTAL_CACHE_MY_CONTACTS;
        break;
    // The reply for my rooms has a type of its own, different from that of its search; the other
    // searches come back with the type they were sent with.
    case PORTAL_CACHE_SEARCH_MY_ROOMS_REPLY:
        id = PORTAL_CACHE_MY_ROOMS;
        break;
    case PORTAL_CACHE_SEARCH_ENTITY_IDS:
        PortalDataCacheDumpSoapSearchResponse(PORTAL_CACHE_ENTITY_IDS, *reply);
        ProcessSearchResponseEntityId(context, *reply);
        return;
    default:
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unexpected message from SOAP thread");
        return;
    }
    PortalDataCacheDumpSoapSearchResponse(id, *reply);
    PortalDataCache *main = g_portalCacheMain[id];
    if (main == nullptr) {
        if (id == PORTAL_CACHE_ALL_CONTACTS)
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Search response received after main cache is released");
        else if (id == PORTAL_CACHE_MY_CONTACTS)
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "My Contacts search response received after cache is released");
        else
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "My Rooms search response received after cache is released");
        return;
    }
    // While shadow work runs, a late page of main itself comes here too; its request id does not
    // match the shadow's counter, and it is dropped there.
    if (main->OtherActivity != OTHER_NONE) {
        PortalDataCache *shadow = g_portalCacheShadow[id];
        if (shadow == nullptr) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Search response received after shadow cache is released");
            return;
        }
        ProcessSearchResponse(context, id, shadow, true, *reply);
    } else {
        ProcessSearchResponse(context, id, main, false, *reply);
    }
    // Read from the slots again: after a swap, main points to a record that may have been freed.
    CheckInvariants(g_portalCacheMain[id]);
    CheckInvariants(g_portalCacheShadow[id]);
}

// Empties every slot without sending answers, even for shadow work still owed one. A record a
// reader holds is freed when that reader gives back its reference.
void PortalDataCacheFreeAll(AppLogic *)
{
    for (ZelUint32 id = 0; id < 3; ++id) {
        PortalDataCacheSetMain(id, nullptr);
        PortalDataCacheSetShadow(id, nullptr);
    }
    PortalDataCacheSetIds(nullptr);
}
