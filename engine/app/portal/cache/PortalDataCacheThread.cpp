// The cache thread, its queue and the ways into it: host requests from the
// logic's event thread, search replies from the request threads, and the
// synchronous reads and the debug switch on the host's threads.
//
// The context is reached under the context lock only: a pusher takes it and
// counts itself in before it leaves the lock, and the destruct forgets the
// context under that lock, stops the queue and waits for the pushers that
// are still in before it joins the thread and frees anything.
//
// A stopping thread posts its end event after every event it still takes,
// so more than one may be queued; each carries the context's serial, and
// only an end event of the current context ends it. A late one of a context
// already gone leaves alone the thread a later start has made.
#include <string.h>

#include <mutex>
#include <new>
#include <thread>

#include "AppLogicCommands.h"
#include "AppLogicEvents.h"
#include "AppLogicPortalAccount.h"
#include "AppYcsoapClient.h"
#include "PortalDataCacheInternal.h"
#include "SarvoClientSoapInterface.h"
#include "ZelLog.h"
#include "ZelTime.h"

namespace {

std::mutex s_contextLock;
PortalDataCacheThreadContext *s_context;
std::atomic<PortalDataCacheRequester> s_requester{&PortalDataCacheSoapRequester};
std::atomic<PortalDataCacheSignInSource> s_signIn{nullptr};
ZelUint32 s_lastSerial;  // under s_contextLock

constexpr ZelUint32 kRequestSizes[] = {0, 140, 0, 24, 12, 20, 8, 8, 20, 148, 12, 12};
constexpr int kPushTries = 3;
constexpr ZelTime kPushRetryWait = 10 * ZEL_TIME_NS_PER_MS;
constexpr ZelTime kStopPollStep = 25 * ZEL_TIME_NS_PER_MS;
constexpr int kStopPollSteps = 80;  // 2 s

void FreeEvent(ZelAllocator *allocator, PortalDataCacheQueueEvent *event)
{
    if (event == nullptr) return;
    if (event->data != nullptr) ZelAllocatorDeallocate(allocator, event->data, event->size);
    ZelAllocatorDeallocate(allocator, event, sizeof(*event));
}

// A host request that is dropped unhandled still gets its answer.
void AnswerDropped(PortalDataCacheThreadContext *context, PortalDataCacheQueueEvent *event)
{
    if (event != nullptr && event->source == PORTAL_CACHE_SOURCE_APP && event->data != nullptr)
        PortalDataCacheAnswerFailure(context->logic, static_cast<const unsigned char *>(event->data), event->size);
}

bool Push(PortalDataCacheThreadContext *context, ZelUint32 source, const void *data, ZelUint32 size, bool *stopped)
{
    *stopped = false;
    auto *event = static_cast<PortalDataCacheQueueEvent *>(
        ZelAllocatorAllocate(context->allocator, sizeof(PortalDataCacheQueueEvent)));
    if (event == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate event");
        return false;
    }
    event->source = source;
    event->data = nullptr;
    event->size = 0;
    if (data != nullptr && size != 0) {
        event->data = ZelAllocatorAllocate(context->allocator, size);
        if (event->data == nullptr) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() could not allocate data!");
            FreeEvent(context->allocator, event);
            return false;
        }
        memcpy(event->data, data, size);
        event->size = size;
    }
    for (int attempt = 1; attempt <= kPushTries; ++attempt) {
        if (ZelQueueTryPush(&context->queue, event)) return true;
        if (ZelQueueIsStopped(&context->queue)) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_WARNING, "ZelQueueTryPush() failed, queue stopped!");
            *stopped = true;
            break;
        }
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueTryPush() failed, queue probably full!");
        ZelThreadSleep(kPushRetryWait);
    }
    FreeEvent(context->allocator, event);
    return false;
}

// The context with this caller counted in, or null.
PortalDataCacheThreadContext *EnterContext()
{
    std::lock_guard<std::mutex> hold(s_contextLock);
    if (s_context != nullptr) s_context->pushers.fetch_add(1);
    return s_context;
}

void LeaveContext(PortalDataCacheThreadContext *context) { context->pushers.fetch_sub(1); }

// Internal event 12 for the context of serial; false when the post fails.
ZelBool PostThreadEnd(AppLogic *logic, ZelUint32 serial)
{
    return AppLogicSendInternalEvent(APP_INTERNALEVENT_PORTALDATACACHE_THREADEND, &serial, sizeof(serial), logic);
}

// The context and its thread end, unless the context of serial is gone already.
void DestructContext(AppLogic *logic, ZelUint32 serial);

ZelInt32 PortalDataCacheThreadEntry(ZelThread *, void *argument)
{
    auto *context = static_cast<PortalDataCacheThreadContext *>(argument);
    if (context == nullptr || context->logic == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramter");
        return 0;
    }
    if (context->firstStartSize != 0) {
        PortalDataCacheProcessAppEvent(context, context->firstStart, context->firstStartSize);
        context->firstStartSize = 0;
    }
    for (;;) {
        void *item = nullptr;
        const ZelQueueStatus status = ZelQueuePop(&context->queue, &item);
        auto *event = static_cast<PortalDataCacheQueueEvent *>(item);
        if (status == ZEL_QUEUE_OK) {
            if (!context->stopping.load()) {
                const auto *data = static_cast<const unsigned char *>(event->data);
                if (event->source == PORTAL_CACHE_SOURCE_APP) {
                    PortalDataCacheProcessAppEvent(context, data, event->size);
                } else if (event->source == PORTAL_CACHE_SOURCE_SOAP) {
                    PortalDataCacheProcessSoapEvent(context, data, event->size);
                } else {
                    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown event type in portal data cache thread Queue");
                }
            } else {
                AnswerDropped(context, event);
            }
            FreeEvent(context->allocator, event);
            if (context->stopping.load() && !PostThreadEnd(context->logic, context->serial))
                PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR,
                                 "AppLogicSendEventPortalDataCacheThreadDestruct() returned error!");
            continue;
        }
        if (status == ZEL_QUEUE_STOPPED) {
            AnswerDropped(context, event);
            FreeEvent(context->allocator, event);
            break;
        }
        if (status == ZEL_QUEUE_STOPPED_AND_EMPTY) break;
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueuePop() returned unknown status of %u!", (unsigned)status);
        break;
    }
    return 0;
}

// Creates the context and its thread, which handles record first. False
// (undone, logged) on failure.
bool CreateContext(AppLogic *logic, const unsigned char *record)
{
    auto *context = static_cast<PortalDataCacheThreadContext *>(
        ZelAllocatorAllocate(logic->allocator, sizeof(PortalDataCacheThreadContext)));
    if (context == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelAllocatorAllocate() returned error!");
        return false;
    }
    memset(static_cast<void *>(context), 0, sizeof(*context));
    new (&context->stopping) std::atomic<ZelUint8>(0);
    new (&context->pushers) std::atomic<ZelUint32>(0);
    context->allocator = logic->allocator;
    context->logic = logic;
    if (++s_lastSerial == 0) ++s_lastSerial;  // 0 is no context's
    context->serial = s_lastSerial;
    memcpy(context->firstStart, record, PORTAL_CACHE_START_SIZE);
    context->firstStartSize = PORTAL_CACHE_START_SIZE;
    const ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    if (ZelThreadConstruct(&context->thread, "SarvoClientPortalCacheThread", priority, 0, PortalDataCacheThreadEntry,
                           context) == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadConstruct() returned error!");
        ZelAllocatorDeallocate(logic->allocator, context, sizeof(*context));
        return false;
    }
    if (ZelQueueConstruct(&context->queue, PORTAL_DATA_CACHE_QUEUE_CAPACITY, logic->allocator) == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelQueueConstruct() returned error");
        ZelThreadDestruct(&context->thread);
        ZelAllocatorDeallocate(logic->allocator, context, sizeof(*context));
        return false;
    }
    if (!ZelThreadStart(&context->thread)) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "ZelThreadStart() returned error!");
        ZelQueueStop(&context->queue);
        ZelQueueDestruct(&context->queue);
        ZelThreadDestruct(&context->thread);
        ZelAllocatorDeallocate(logic->allocator, context, sizeof(*context));
        return false;
    }
    s_context = context;
    return true;
}

// Queues a host request; false when there is no thread or the push failed.
bool PortalDataCacheSendAppInEvent(const unsigned char *record, ZelUint32 size)
{
    PortalDataCacheThreadContext *context = EnterContext();
    if (context == nullptr) return false;
    bool stopped = false;
    const bool pushed = Push(context, PORTAL_CACHE_SOURCE_APP, record, size, &stopped);
    if (!pushed) PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send request to Portal Data Cache thread");
    LeaveContext(context);
    return pushed;
}

void ProcessPortalDataCacheStart(AppLogic *logic, const unsigned char *record)
{
    {
        // Creation and the test for an existing thread under one lock: two
        // first starts make one thread.
        std::lock_guard<std::mutex> hold(s_contextLock);
        if (s_context == nullptr) {
            if (!CreateContext(logic, record)) PortalDataCacheAnswerFailure(logic, record, PORTAL_CACHE_START_SIZE);
            return;
        }
    }
    if (!PortalDataCacheSendAppInEvent(record, PORTAL_CACHE_START_SIZE)) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send start request to Portal Data Cache thread");
        PortalDataCacheAnswerFailure(logic, record, PORTAL_CACHE_START_SIZE);
    }
}

ZelBool InPortalDataCache(AppLogic *logic, const void *block, ZelUint32 size)
{
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Received portal data cache request");
    PortalDataCacheProcessEvent(logic, block, block != nullptr ? size : 0);
    return ZEL_TRUE;
}

ZelUint32 RequestPage(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < sizeof(PortalDataCachePage)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    PortalDataCacheRetrieveUserData(logic, static_cast<PortalDataCachePage *>(block));
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestDebug(AppLogic *, void *, ZelUint32, ZelUint32)
{
    PortalDataCacheToggleDebug();
    return SARVO_CLIENT_REQUEST_OK;
}

ZelUint32 RequestSummary(AppLogic *logic, void *block, ZelUint32 size, ZelUint32)
{
    if (block == nullptr || size < sizeof(PortalDataCacheSummary)) return SARVO_CLIENT_REQUEST_WRONG_SIZE;
    PortalDataCacheRetrieveCacheSummay(logic, static_cast<PortalDataCacheSummary *>(block));
    return SARVO_CLIENT_REQUEST_OK;
}

void OnThreadEnd(AppLogic *logic, const void *data, ZelUint32 size)
{
    ZelUint32 serial = 0;
    if (data != nullptr && size >= sizeof(serial)) memcpy(&serial, data, sizeof(serial));
    DestructContext(logic, serial);
}

}  // namespace

ZelUint32 PortalDataCacheRequestSize(ZelUint32 type)
{
    return type < sizeof(kRequestSizes) / sizeof(kRequestSizes[0]) ? kRequestSizes[type] : 0;
}

void PortalDataCacheSetServices(PortalDataCacheRequester requester, PortalDataCacheSignInSource source)
{
    s_requester.store(requester != nullptr ? requester : &PortalDataCacheSoapRequester);
    s_signIn.store(source);
}

PortalDataCacheRequester PortalDataCacheGetRequester(void) { return s_requester.load(); }

void PortalDataCacheSignInTexts(PortalDataCacheThreadContext *context, PortalDataCacheSignIn *texts)
{
    memset(texts, 0, sizeof(*texts));
    const PortalDataCacheSignInSource source = s_signIn.load();
    if (source != nullptr) source(context != nullptr ? context->logic : nullptr, texts);
    else if (context != nullptr) AppLogicGetCacheSignIn(context->logic, texts);
    texts->portalAddress[sizeof(texts->portalAddress) - 1] = '\0';
    texts->user[sizeof(texts->user) - 1] = '\0';
    texts->password[sizeof(texts->password) - 1] = '\0';
    texts->selfEntityId[sizeof(texts->selfEntityId) - 1] = '\0';
}

void PortalDataCacheSelfEntityId(AppLogic *logic, char (&buffer)[129])
{
    PortalDataCacheSignIn texts = {};
    const PortalDataCacheSignInSource source = s_signIn.load();
    // Without a source of its own the cache asks the logic.
    if (source != nullptr) source(logic, &texts);
    else AppLogicGetSelfEntityId(logic, texts.selfEntityId, sizeof texts.selfEntityId);
    memset(texts.password, 0, sizeof(texts.password));
    memcpy(buffer, texts.selfEntityId, sizeof(buffer));
    buffer[sizeof(buffer) - 1] = '\0';
}

void PortalDataCacheProcessEvent(AppLogic *logic, const void *data, ZelUint32 size)
{
    const auto *record = static_cast<const unsigned char *>(data);
    if (logic == nullptr || record == nullptr || size < 4) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramters");
        return;
    }
    const ZelUint32 type = PortalDataCacheWord(record, 0);
    const ZelUint32 need = PortalDataCacheRequestSize(type);
    if (need == 0) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown request type = %d", (int)type);
        return;
    }
    if (size < need) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Request type %u needs %u bytes, %u given", type, need, size);
        return;
    }
    if (type == PORTAL_CACHE_REQ_START) {
        const ZelUint32 id = PortalDataCacheWord(record, 8);
        if (id > PORTAL_CACHE_ENTITY_IDS) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Unknown chache id = %d", (int)id);
            PortalDataCacheAnswerFailure(logic, record, need);
            return;
        }
        ProcessPortalDataCacheStart(logic, record);
        return;
    }
    if (!PortalDataCacheSendAppInEvent(record, need)) PortalDataCacheAnswerFailure(logic, record, need);
}

void PortalDataCacheSendRequest(AppLogic *logic, ZelUint32 code, ZelUint32 cacheId)
{
    unsigned char record[PORTAL_CACHE_START_SIZE] = {};
    if (code == PORTAL_CACHE_REQ_START) {
        if (cacheId != PORTAL_CACHE_ENTITY_IDS) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Unexpected cache id = %u", cacheId);
            return;
        }
        memcpy(record, &code, 4);
        memcpy(record + 8, &cacheId, 4);
        PortalDataCacheProcessEvent(logic, record, PORTAL_CACHE_START_SIZE);
        return;
    }
    if (code == PORTAL_CACHE_REQ_STOP) {
        if (cacheId > PORTAL_CACHE_ENTITY_IDS) {
            PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Invalid cache id = %u", cacheId);
            return;
        }
        if (!PortalDataCacheThreadExists()) return;
        memcpy(record, &code, 4);
        memcpy(record + 4, &cacheId, 4);
        PortalDataCacheProcessEvent(logic, record, 8);
        return;
    }
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Request %u is not handled", code);
}

void PortalDataCacheManageCacheRequest(AppLogic *logic, ZelUint32 action, ZelUint32 cacheId, const char *entityId)
{
    if (action != 1 && action != 2) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Action type %u is not handled", action);
        return;
    }
    if (cacheId != PORTAL_CACHE_ENTITY_IDS) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_INFO, "Cache id = %u is invalid for this request.", cacheId);
        return;
    }
    if (!PortalDataCacheThreadExists() || entityId == nullptr) return;
    unsigned char record[148] = {};
    const ZelUint32 type = PORTAL_CACHE_REQ_MANAGE;
    memcpy(record, &type, 4);
    memcpy(record + 8, &cacheId, 4);
    memcpy(record + 12, &action, 4);
    strncpy(reinterpret_cast<char *>(record + 16), entityId, 128);
    PortalDataCacheProcessEvent(logic, record, sizeof(record));
}

bool PortalDataCacheEventCallBack(AppLogic *logic, uint32_t, const void *data, uint32_t size)
{
    if (logic == nullptr || data == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Paramater error - not sending msg to Portal Data cache thread");
        return true;
    }
    PortalDataCacheThreadContext *context = EnterContext();
    if (context == nullptr) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "Portal Data cache thread terminated - msg ignored");
        return true;
    }
    bool stopped = false;
    const bool pushed = Push(context, PORTAL_CACHE_SOURCE_SOAP, data, size, &stopped);
    LeaveContext(context);
    if (!pushed && !stopped)
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to send SOAP response to Portal Data Cache thread");
    // A stopped queue takes nothing more: the reply is dropped for good.
    return pushed || stopped;
}

bool PortalDataCacheThreadExists(void)
{
    std::lock_guard<std::mutex> hold(s_contextLock);
    return s_context != nullptr;
}

namespace {

void DestructContext(AppLogic *logic, ZelUint32 serial)
{
    PortalDataCacheThreadContext *context;
    bool other = false;
    {
        std::lock_guard<std::mutex> hold(s_contextLock);
        context = s_context;
        if (context != nullptr && context->serial != serial) {
            other = true;
            context = nullptr;
        }
        if (context != nullptr) s_context = nullptr;
    }
    if (other) PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_DEBUG, "End event of an earlier portal data cache thread ignored");
    if (context == nullptr) return;
    ZelQueueStop(&context->queue);
    while (context->pushers.load() != 0) std::this_thread::yield();
    ZelThreadDestruct(&context->thread);  // joins
    void *item = nullptr;
    ZelQueueStatus status;
    while ((status = ZelQueueTryPop(&context->queue, &item)) == ZEL_QUEUE_OK || status == ZEL_QUEUE_STOPPED) {
        auto *event = static_cast<PortalDataCacheQueueEvent *>(item);
        AnswerDropped(context, event);
        FreeEvent(context->allocator, event);
        item = nullptr;
    }
    PortalDataCacheFreeAll(logic);
    ZelQueueDestruct(&context->queue);
    ZelAllocatorDeallocate(context->allocator, context, sizeof(*context));
}

}  // namespace

void PortalDataCacheThreadDestruct(AppLogic *logic)
{
    ZelUint32 serial;
    {
        std::lock_guard<std::mutex> hold(s_contextLock);
        if (s_context == nullptr) return;
        serial = s_context->serial;
    }
    DestructContext(logic, serial);
}

ZelBool AppLogicSendEventPortalDataCacheThreadDestruct(AppLogic *logic)
{
    ZelUint32 serial;
    {
        std::lock_guard<std::mutex> hold(s_contextLock);
        serial = s_context != nullptr ? s_context->serial : 0;
    }
    return PostThreadEnd(logic, serial);
}

void PortalDataCacheRegister(void)
{
    // Every run starts with the dumps off; the host's debug request turns
    // them on.
    PortalDataCacheDebugOff();
    AppLogicSetInEventOperation(SARVO_CLIENT_PRIVATE_IN_EVENT_PORTAL_DATA_CACHE, &InPortalDataCache);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE, &RequestPage);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_SET_PORTAL_DATA_CACHE_DEBUG, &RequestDebug);
    AppLogicSetRequestOperation(SARVO_CLIENT_PRIVATE_REQUEST_GET_PORTAL_DATA_CACHE_SUMMARY, &RequestSummary);
    AppLogicSetEventHandler(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_PORTALDATACACHE_THREADEND, &OnThreadEnd);
}

void PortalDataCacheOnLogicStop(AppLogic *logic)
{
    if (!PortalDataCacheThreadExists()) return;
    PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_WARNING, "Portal data cache is not idle at vc stop");
    for (ZelUint32 id = 0; id <= PORTAL_CACHE_ENTITY_IDS; ++id)
        PortalDataCacheSendRequest(logic, PORTAL_CACHE_REQ_STOP, id);
    for (int step = 0; step < kStopPollSteps && PortalDataCacheThreadExists(); ++step) ZelThreadSleep(kStopPollStep);
    if (PortalDataCacheThreadExists()) {
        PORTAL_CACHE_LOG(ZEL_LOG_LEVEL_WARNING, "Portal data cache is not idle at vc stop even after wait");
        PortalDataCacheForceEnd(logic);
    }
}
