// The portal data cache: windows of at most 100 entities over three paged
// portal searches (0 all contacts, 1 my contacts, 2 my rooms) and the full
// list of my contacts' entity IDs (3), kept in step with the portal page by
// page on the one thread "SarvoClientPortalCacheThread".
//
// The host drives it with private IN event 201100 (one request record), reads
// pages and summaries synchronously with private requests 302100 and 302102,
// toggles the debug dumps with 302101, and hears back through private OUT
// event 201000. Search pages are asked for through the requester installed
// with PortalDataCacheSetServices; its reply comes back through
// PortalDataCacheEventCallBack from the request's own thread.
//
// The wire records below are pointer-free and their sizes are fixed; the
// records that hold pointers are the engine's own and never leave it.
#ifndef PORTAL_DATA_CACHE_H
#define PORTAL_DATA_CACHE_H

#include <stddef.h>

#include "AppLogic.h"
#include "SarvoClientSoapInterface.h"
#include "SarvoClientSoapRecords.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE 201100u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE 201000u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE 302100u
#define SARVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG 302101u
#define SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY 302102u
#define APP_INTERNALEVENT_PORTALDATACACHE_THREADEND 12u

#define PORTAL_DATA_CACHE_MAX 100u
#define PORTAL_DATA_CACHE_PAGE 32u       // entities per portal page
#define PORTAL_DATA_CACHE_RETRIEVE 50u   // entities per host page
#define PORTAL_DATA_CACHE_QUEUE_CAPACITY 10u
#define PORTAL_DATA_CACHE_SEARCH_TEXT 128u

// Cache ids.
#define PORTAL_CACHE_ALL_CONTACTS 0u
#define PORTAL_CACHE_MY_CONTACTS 1u
#define PORTAL_CACHE_MY_ROOMS 2u
#define PORTAL_CACHE_ENTITY_IDS 3u

// Host request types (first word of the IN event's record).
#define PORTAL_CACHE_REQ_START 1u
#define PORTAL_CACHE_REQ_RETRIEVE 3u
#define PORTAL_CACHE_REQ_REFRESH 4u
#define PORTAL_CACHE_REQ_RANGE_REFRESH 5u
#define PORTAL_CACHE_REQ_CLEAR 6u
#define PORTAL_CACHE_REQ_STOP 7u
#define PORTAL_CACHE_REQ_SHIFT 8u
#define PORTAL_CACHE_REQ_MANAGE 9u
#define PORTAL_CACHE_REQ_PAUSE 10u
#define PORTAL_CACHE_REQ_RESUME 11u
// Answer type of the data-sync-complete status answer.
#define PORTAL_CACHE_ANS_SYNC_COMPLETE 2u

// Answer results.
#define PORTAL_CACHE_RESULT_OK 1u
#define PORTAL_CACHE_RESULT_FAILED 2u
#define PORTAL_CACHE_RESULT_NOT_NOW 3u

// Search reply types (and request types: 14 asks for my rooms, answered 13).
#define PORTAL_CACHE_SEARCH_ALL_CONTACTS 12u
#define PORTAL_CACHE_SEARCH_MY_ROOMS_REPLY 13u
#define PORTAL_CACHE_SEARCH_MY_ROOMS 14u
#define PORTAL_CACHE_SEARCH_MY_CONTACTS 16u
#define PORTAL_CACHE_SEARCH_ENTITY_IDS 17u
#define PORTAL_CACHE_SEARCH_REPLY_EVENT 200900u
#define PORTAL_CACHE_PORTAL_SUCCESS 1000u


// One slot of a window: the entity's position in the portal's full result
// and the entity (1,168 bytes).
typedef struct PortalDataCacheEntry
{
    ZelUint32 recordIndex;
    SarvoClientPortalEntity entity;
} PortalDataCacheEntry;

// A search the cache asks for (handed to the requester).
typedef struct PortalDataCacheSearchRequest
{
    ZelUint32 type;       // 12, 14, 16 or 17
    ZelUint32 requestId;  // echoed in the reply
    ZelUint8 paged;       // type 14: search by the own entity ID
    ZelUint8 pad[3];
    ZelUint32 start;
    ZelUint32 count;      // 1 to 32
    ZelUint32 reserved[2];
    char searchText[PORTAL_DATA_CACHE_SEARCH_TEXT];
} PortalDataCacheSearchRequest;

// A search reply (37,280 bytes).
typedef struct PortalDataCacheSearchReply
{
    ZelUint32 type;  // 12, 13, 16 or 17
    ZelUint32 transportError;
    ZelUint32 httpStatus;
    ZelUint32 requestId;
    ZelUint32 total;
    ZelUint32 start;
    ZelUint32 count;   // 0 to 32
    ZelUint32 result;  // 1000 success
    SarvoClientPortalEntity entities[PORTAL_DATA_CACHE_PAGE];
} PortalDataCacheSearchReply;

// The status answer (types 1, 2, 4, 5, 8; 36 bytes). In the start answer
// words 2 and 3 change places: the result comes first.
typedef struct PortalDataCacheStatusAnswer
{
    ZelUint32 type;
    ZelUint32 appReqId;
    ZelUint32 word2;  // cache id; the result in the start answer
    ZelUint32 word3;  // result; the cache id in the start answer
    ZelUint32 max;
    ZelUint32 portalRec;
    ZelUint32 cacheRec;
    ZelUint32 firstIndex;
    ZelUint32 lastIndex;
} PortalDataCacheStatusAnswer;

// The retrieve answer (type 3; 58,444 bytes).
typedef struct PortalDataCacheRetrieveAnswer
{
    ZelUint32 type;
    ZelUint32 appReqId;
    ZelUint32 cacheId;
    ZelUint32 start;
    ZelUint32 count;
    ZelUint32 zero;
    ZelUint32 result;
    ZelUint32 syncState;
    ZelUint32 max;
    ZelUint32 portalRec;
    ZelUint32 cacheRec;
    PortalDataCacheEntry entries[PORTAL_DATA_CACHE_RETRIEVE];
} PortalDataCacheRetrieveAnswer;

// The page record of request 302100 (58,436 bytes).
typedef struct PortalDataCachePage
{
    ZelUint32 cacheId;  // in
    ZelUint32 start;    // in/out
    ZelUint32 count;    // in/out
    ZelUint8 excludeDisabled;
    ZelUint8 excludeMyContacts;
    ZelUint8 excludeMyRooms;
    ZelUint8 pad;
    ZelUint32 result;  // out
    ZelUint32 syncState;
    ZelUint32 max;
    ZelUint32 portalRec;
    ZelUint32 cacheRec;
    PortalDataCacheEntry entries[PORTAL_DATA_CACHE_RETRIEVE];
} PortalDataCachePage;

// The summary record of request 302102 (160 bytes).
typedef struct PortalDataCacheSummary
{
    ZelUint32 cacheId;  // in
    ZelUint32 result;   // out
    char searchText[PORTAL_DATA_CACHE_SEARCH_TEXT];
    ZelUint32 state;
    ZelUint32 max;
    ZelUint32 portalRec;
    ZelUint32 cacheRec;
    ZelUint32 firstIndex;
    ZelUint32 lastIndex;
} PortalDataCacheSummary;

// Bytes queued per host request type (0: not a request the queue takes).
ZelUint32 PortalDataCacheRequestSize(ZelUint32 type);

// The reply callback every cache search hands to the requester: true when
// the reply was queued or dropped for good, false when the queue stayed full
// for its three tries (the caller retries 10 ms later).
bool PortalDataCacheEventCallBack(AppLogic *logic, uint32_t eventId, const void *data, uint32_t size);

// What the cache needs from the rest of the client: the search requester and
// the texts of the current sign-in (the password only for the request).
typedef void (*PortalDataCacheRequester)(AppLogic *logic, const PortalDataCacheSearchRequest *request,
                                         const char *portalAddress, const char *user, const char *password,
                                         SarvoClientSoapReplyCallback callback);
typedef struct PortalDataCacheSignIn
{
    char portalAddress[257];
    char user[257];
    char password[257];
    char selfEntityId[129];
} PortalDataCacheSignIn;
typedef void (*PortalDataCacheSignInSource)(AppLogic *logic, PortalDataCacheSignIn *texts);
// Null requester: the searches go out as portal requests
// (PortalDataCacheSoapRequester, the default). Null source: the logic's current sign-in.
void PortalDataCacheSetServices(PortalDataCacheRequester requester, PortalDataCacheSignInSource source);
void PortalDataCacheSoapRequester(AppLogic *logic, const PortalDataCacheSearchRequest *search,
                                  const char *portalAddress, const char *user, const char *password,
                                  SarvoClientSoapReplyCallback callback);

// Host requests: a record of size bytes (the IN event's copy). Queues it, or
// answers at once with result 2.
void PortalDataCacheProcessEvent(AppLogic *logic, const void *record, ZelUint32 size);
// Client logic requests: code 1 with id 3 starts the ID list, code 7 stops a
// cache while the thread exists.
void PortalDataCacheSendRequest(AppLogic *logic, ZelUint32 code, ZelUint32 cacheId);
// Add (1) or delete (2) an entity ID of cache 3, while the thread exists.
void PortalDataCacheManageCacheRequest(AppLogic *logic, ZelUint32 action, ZelUint32 cacheId, const char *entityId);

// The synchronous reads, on the caller's thread.
void PortalDataCacheRetrieveUserData(AppLogic *logic, PortalDataCachePage *page);
void PortalDataCacheRetrieveCacheSummay(AppLogic *logic, PortalDataCacheSummary *summary);
void PortalDataCacheToggleDebug(void);
void PortalDataCacheDebugOff(void);  // the state of every engine start
bool PortalDataCacheDebugIsOn(void);

// True while the cache thread's context exists.
bool PortalDataCacheThreadExists(void);
// Frees the records, stops the queue, joins the thread and frees the context.
void PortalDataCacheThreadDestruct(AppLogic *logic);
// The logic's stop ends a cache thread that outlived its wait by this name.
inline void PortalDataCacheForceEnd(AppLogic *logic) { PortalDataCacheThreadDestruct(logic); }
// Posts internal event 12 for the current thread to the logic; false when
// the post fails. The event ends only the thread it was posted for.
ZelBool AppLogicSendEventPortalDataCacheThreadDestruct(AppLogic *logic);

// The logic's hooks: registration of the IN event, the three requests and
// internal event 12 (at start), and the wind-down at stop (stop for caches 0
// to 3, up to 2 s for the thread to end, then its destruct).
void PortalDataCacheRegister(void);
void PortalDataCacheOnLogicStop(AppLogic *logic);

#endif  // PORTAL_DATA_CACHE_H
