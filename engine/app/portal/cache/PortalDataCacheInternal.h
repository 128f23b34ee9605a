// The cache's records and what its source files share. Only the
// cache thread creates, changes, swaps and frees records; a reader on another
// thread takes a reference to the record under the slot lock and reads it
// under the record's own lock, so a record it holds outlives a swap or stop.
//
// State map of a window (SyncStatus), one record:
//
//   0 never started --start--> 1 synchronising --last page--> 2 complete
//   1 --pause--> 5 pause pending --page, more to fetch--> 6 paused
//   5 --resume/same start--> 1;  6 --resume/same start--> 1 (next page asked)
//   1, 5 --failed reply--> 3 failed;  any --start, other text--> 1 (page 0)
//   any --clear--> 0
//   shadow (shift, range refresh): 4 --all pages--> 2, swapped in as main
//                                   4 --failed reply--> 3, freed
//
// OtherActivity of a main window is 0, or the shadow work under way (1
// refresh, 2 range refresh, 3 shift) until that work is finished; while it
// is not 0 every reply of the cache goes to the shadow.
#ifndef PORTAL_DATA_CACHE_INTERNAL_H
#define PORTAL_DATA_CACHE_INTERNAL_H

#include <atomic>
#include <string>
#include <vector>

#include "PortalDataCache.h"
#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelQueue.h"
#include "ZelThread.h"

enum PortalSyncStatus : ZelUint32
{
    SYNC_NONE = 0,
    SYNC_RUNNING = 1,
    SYNC_COMPLETE = 2,
    SYNC_FAILED = 3,
    SYNC_SHADOW = 4,
    SYNC_PAUSE_PENDING = 5,
    SYNC_PAUSED = 6,
};

enum PortalOtherActivity : ZelInt32
{
    OTHER_NONE = 0,
    OTHER_REFRESH = 1,
    OTHER_RANGE_REFRESH = 2,
    OTHER_SHIFT = 3,
};

enum PortalActivityType : ZelInt32
{
    ACTIVITY_INITIAL = 0,
    ACTIVITY_SHIFT_FORWARD = 1,
    ACTIVITY_SHIFT_BACKWARD = 2,
    ACTIVITY_REFRESH = 3,
    ACTIVITY_RANGE_REFRESH = 4,
};

typedef struct PortalDataCache
{
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelUint32 Max;
    ZelUint32 CacheRec;
    ZelUint32 PortalRec;
    ZelUint32 SIndex;
    ZelUint32 EIndex;
    ZelUint32 SyncStatus;
    ZelInt32 OtherActivity;
    ZelUint8 AppResp;
    ZelUint32 AppReqId;
    ZelInt32 PortalReqId;
    ZelInt32 ActivityType;
    ZelUint32 NumEntries;
    ZelUint32 NextIndex;
    char SearchString[PORTAL_DATA_CACHE_SEARCH_TEXT];
    PortalDataCacheEntry entries[PORTAL_DATA_CACHE_MAX];
    std::atomic<ZelInt32> refs;  // the slot's and each reader's
} PortalDataCache;

typedef struct PortalDataCacheEntityId
{
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelUint32 SyncStatus;
    ZelUint32 CacheRec;
    ZelUint32 PortalRec;
    ZelUint32 AppReqId;
    ZelInt32 PortalReqId;
    char SearchString[PORTAL_DATA_CACHE_SEARCH_TEXT];
    std::vector<std::string> entityIds;
} PortalDataCacheEntityId;

typedef struct PortalDataCacheQueueEvent
{
    ZelUint32 source;  // 1 host request, 2 search reply
    void *data;
    ZelUint32 size;
} PortalDataCacheQueueEvent;

#define PORTAL_CACHE_SOURCE_APP 1u
#define PORTAL_CACHE_SOURCE_SOAP 2u
#define PORTAL_CACHE_START_SIZE 140u

typedef struct PortalDataCacheThreadContext
{
    ZelAllocator *allocator;
    ZelThread thread;
    ZelQueue queue;
    std::atomic<ZelUint8> stopping;
    AppLogic *logic;
    unsigned char firstStart[PORTAL_CACHE_START_SIZE];
    ZelUint32 firstStartSize;
    std::atomic<ZelUint32> pushers;  // pushes under way
    ZelUint32 serial;  // this context's number, carried by its end events
} PortalDataCacheThreadContext;

// Records.
PortalDataCache *PortalDataCacheConstruct(ZelAllocator *allocator);
void PortalDataCacheRelease(PortalDataCache *cache);
void PortalDataCacheSetDefault(PortalDataCache *cache);  // keeps Max and PortalReqId
ZelUint32 PortalDataCacheFirstIndex(const PortalDataCache *cache);
ZelUint32 PortalDataCacheLastIndex(const PortalDataCache *cache);
ZelUint32 PortalDataCacheSyncState(ZelUint32 syncStatus);
PortalDataCacheEntityId *PortalDataCacheMyContactsEntityIdConstruct(ZelAllocator *allocator);
void PortalDataCacheEntityIdDestruct(PortalDataCacheEntityId *list);
bool PortalDataCacheEntityIdContains(const PortalDataCacheEntityId *list, const char *entityId);

// Slots (process-wide). The cache thread reads them without the slot lock;
// every change goes through these.
extern PortalDataCache *g_portalCacheMain[3];
extern PortalDataCache *g_portalCacheShadow[3];
extern PortalDataCacheEntityId *g_portalCacheIds;
void PortalDataCacheSetMain(ZelUint32 id, PortalDataCache *cache);
void PortalDataCacheSetShadow(ZelUint32 id, PortalDataCache *cache);
void PortalDataCacheSwapShadow(ZelUint32 id);  // the shadow becomes the main record
void PortalDataCacheSetIds(PortalDataCacheEntityId *list);
PortalDataCache *PortalDataCacheAcquireMain(ZelUint32 id);  // a reference, or null

// The retrieve answer from record (null: none).
void PortalDataCacheCreateRetrieveResponse(PortalDataCacheRetrieveAnswer *answer, ZelUint32 cacheId,
                                           ZelUint32 result, const PortalDataCache *record, ZelUint32 start,
                                           ZelUint32 count, ZelUint8 excludeDisabled, ZelUint8 excludeMyContacts,
                                           ZelUint8 excludeMyRooms, const char *selfEntityId);

// Answers.
void PortalDataCacheSendStatus(AppLogic *logic, ZelUint32 type, ZelUint32 appReqId, ZelUint32 cacheId,
                               ZelUint32 result, const PortalDataCache *record);
void PortalDataCacheSendShort(AppLogic *logic, ZelUint32 type, ZelUint32 cacheId, ZelUint32 result,
                              ZelUint32 appReqId);
// The answer a request gets when it is not carried out (result 2).
void PortalDataCacheAnswerFailure(AppLogic *logic, const unsigned char *record, ZelUint32 size);

// The cache thread's handlers.
void PortalDataCacheProcessAppEvent(PortalDataCacheThreadContext *context, const unsigned char *record,
                                    ZelUint32 size);
void PortalDataCacheProcessSoapEvent(PortalDataCacheThreadContext *context, const unsigned char *reply,
                                     ZelUint32 size);
void PortalDataCacheFreeAll(AppLogic *logic);

ZelUint32 PortalDataCacheWord(const unsigned char *record, size_t offset);
// What the log shows of a contact's entity id or a search text: the user's
// contacts and searches stay out of the log, that there was one does not.
const char *PortalDataCacheLogForm(const char *identifier);
PortalDataCacheRequester PortalDataCacheGetRequester(void);
void PortalDataCacheSignInTexts(PortalDataCacheThreadContext *context, PortalDataCacheSignIn *texts);
void PortalDataCacheSelfEntityId(AppLogic *logic, char (&buffer)[129]);

#define PORTAL_CACHE_LOG(level, ...) \
    ZEL_LOG_PRINTF((level), AppYcsoapClientGetLogCategory(), __VA_ARGS__)

#endif  // PORTAL_DATA_CACHE_INTERNAL_H
