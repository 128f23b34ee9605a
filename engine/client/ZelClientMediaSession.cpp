#include "ZelClientMediaSession.h"

#include <cstring>

#include "ZelClientLog.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientStatistics.h"
#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelMediaPayload.h"
#include "ZelRtpExtensionHeader.h"
#include "ZelTime.h"
#include "ZelUnorderedImpl.h"

// The receiver is the next layer up; the session reaches it only through
// these, so that the registry, the maps and the cache stand without it. An
// absent receiver layer means that no remote source can be registered.
__attribute__((weak)) ZelClientReceiver *ZelClientReceiverCreate(const ZelSource *source,
                                                                 ZelClientMediaSession *session,
                                                                 ZelRemoteSource *remoteSourceRef,
                                                                 ZelAllocator *allocator);
__attribute__((weak)) void ZelClientReceiverAddReference(ZelClientReceiver *receiver);
__attribute__((weak)) ZelBool ZelClientReceiverRemoveReference(ZelClientReceiver *receiver);
__attribute__((weak)) const ZelSource *ZelClientReceiverGetSource(const ZelClientReceiver *receiver);
__attribute__((weak)) ZelBool ZelClientReceiverGetName(ZelClientReceiver *receiver, ZelString *name);
__attribute__((weak)) void ZelClientReceiverReleaseDecoder(ZelClientReceiver *receiver);
__attribute__((weak)) ZelBool ZelClientReceiverGetStatistics(ZelClientReceiver *receiver,
                                                            ZelClientReceiverStatistics *statistics);
__attribute__((weak)) ZelBool ZelClientReceiverGetMedia(ZelClientReceiver *receiver, ZelMedia *media);

__attribute__((weak)) void ZelClientReceiverReceivePacket(ZelClientReceiver *receiver, const ZelRtpHeader *header,
                                                          const ZelMediaPayload *payload);
__attribute__((weak)) void ZelClientReceiverProcessSenderReport(ZelClientReceiver *receiver,
                                                               const ZelClientSenderReport *report);


ZEL_PAIR_DEFINE(ZelUint32, ZelClientRemoteEntryPtr, ZelScalarOps<ZelUint32>, ZelScalarOps<ZelClientRemoteEntryPtr>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, ZelClientRemoteEntryPtr, ZelScalarOps<ZelUint32>,
                          ZelScalarOps<ZelClientRemoteEntryPtr>)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__ZelClientRemoteEntryPtr, ZelPairOps_ZelUint32__ZelClientRemoteEntryPtr)
ZEL_UNORDERED_DEFINE(ZelUint32, ZelClientRemoteEntryPtr, ZelScalarOps<ZelUint32>)

#define REMOTE_MAP(op) ZelUnorderedMap##op(ZelUint32, ZelClientRemoteEntryPtr)
typedef ZelListNode_ZelPair_ZelUint32__ZelClientRemoteEntryPtr RemoteNode;

namespace {

const ZelUint32 kNoDscp = 0xFFFFFFFFu;
const ZelUint32 kInitialBandwidth = 100000000u;
const ZelUint32 kMinSocketBuffer = 65536u;
const ZelTime kReceiveRateWindow = 1000000000;

ZelUint32 HashId(const ZelUint32 *id) { return *id; }

// Video and application packets are paced; the other types have no shaper.
void FillShaperConfig(ZelRateShaperConfig config[ZEL_CLIENT_MEDIA_TYPE_COUNT])
{
    static const ZelUint32 kVideo[13] = {2000, kNoDscp, kNoDscp, 200, 150, 120, 100, 80, 60, 0, 2, 2000, 1};
    static const ZelUint32 kData[13] = {4000, kNoDscp, kNoDscp, 2500, 2000, 1800, 1600, 1200, 800, 1, 2, 10000, 1};
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        const ZelUint32 *v = t == ZEL_CLIENT_MEDIA_TYPE_VIDEO         ? kVideo
                             : t == ZEL_CLIENT_MEDIA_TYPE_APPLICATION ? kData
                                                                      : nullptr;
        ZelRateShaperConfig *c = &config[t];
        *c = ZelRateShaperConfig{};
        if (v == nullptr)
            continue;
        c->maxPackets = v[0];
        for (ZelUint32 i = 0; i < ZEL_RATE_SHAPER_NUM_CATEGORIES; i++)
            c->dropThreshold[i] = v[1 + i];
        c->dropEnabled = (ZelUint8)v[9];
        c->minFrames = v[10];
        c->maxPDelay = v[11];
        c->statsEnabled = (ZelUint8)v[12];
    }
}

void ReleaseReceiver(ZelClientReceiver *receiver)
{
    if (receiver != nullptr && ZelClientReceiverRemoveReference != nullptr)
        ZelClientReceiverRemoveReference(receiver);
}

// Under the remote lock.
void LruUnlink(ZelClientMediaSessionState *state, ZelClientRemoteEntry *entry)
{
    if (entry->lruPrevious != nullptr)
        entry->lruPrevious->lruNext = entry->lruNext;
    else
        state->lruFirst = entry->lruNext;
    if (entry->lruNext != nullptr)
        entry->lruNext->lruPrevious = entry->lruPrevious;
    else
        state->lruLast = entry->lruPrevious;
    entry->lruPrevious = entry->lruNext = nullptr;
}

void LruAppend(ZelClientMediaSessionState *state, ZelClientRemoteEntry *entry)
{
    entry->lruPrevious = state->lruLast;
    entry->lruNext = nullptr;
    if (state->lruLast != nullptr)
        state->lruLast->lruNext = entry;
    else
        state->lruFirst = entry;
    state->lruLast = entry;
}

ZelClientRemoteEntry *FindEntry(ZelClientMediaSessionState *state, ZelUint32 id)
{
    RemoteNode *node = REMOTE_MAP(Find)(&state->remoteSources, &id);
    if (REMOTE_MAP(IteratorEqual)(node, REMOTE_MAP(End)(&state->remoteSources)))
        return nullptr;
    return REMOTE_MAP(IteratorDeref)(node)->second;
}

void FreePlugIns(ZelClientMediaSession *session)
{
    ZelClientMediaSessionState *state = session->state;
    for (ZelUint32 i = 0; i < state->plugInCount; i++)
    {
        ZelStringDestruct(&state->plugIns[i]->mime);
        ZelAllocatorDeallocate(session->allocator, state->plugIns[i], sizeof(ZelClientPlugInEntry));
    }
    if (state->plugIns != nullptr)
        ZelAllocatorDeallocate(session->allocator, state->plugIns,
                               state->plugInCapacity * (ZelUint32)sizeof(ZelClientPlugInEntry *));
    state->plugIns = nullptr;
    state->plugInCount = state->plugInCapacity = 0;
}

}  // namespace

// Construction and life ------------------------------------------------------------------

ZelClientMediaSession *ZelClientMediaSessionConstruct_(ZelAllocator *allocator, ZelClientMediaSession *session,
                                                       const ZelString *cname, const ZelString *name, ZelBool useIce,
                                                       const ZelString *stunServer, ZelTimerManager *timerManager,
                                                       ZelSrtpSessionFactory *srtpFactory, void *userData)
{
    if (allocator == nullptr || session == nullptr || timerManager == nullptr)
        return nullptr;
    session->allocator = allocator;
    session->useIce = useIce ? 1 : 0;
    session->state = nullptr;

    auto *state =
        static_cast<ZelClientMediaSessionState *>(ZelAllocatorAllocate(allocator, sizeof(ZelClientMediaSessionState)));
    if (state == nullptr)
        return nullptr;
    *state = ZelClientMediaSessionState{};
    if (useIce)
    {
        if (ZelIceMultimediaSessionConstruct(&state->ice, timerManager, allocator) == nullptr)
        {
            ZelAllocatorDeallocate(allocator, state, sizeof(ZelClientMediaSessionState));
            return nullptr;
        }
        if (stunServer != nullptr && !ZelIceMultimediaSessionSetStunServer(&state->ice, ZelStringCStr(stunServer), 0))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Bad stun server name");
            ZelIceMultimediaSessionDestruct(&state->ice);
            ZelAllocatorDeallocate(allocator, state, sizeof(ZelClientMediaSessionState));
            return nullptr;
        }
        ZelMutexLock(&state->ice.lock);
        state->ice.interfaceFirst = ZEL_TRUE;
        state->ice.nat64Discovery = ZEL_TRUE;
        ZelMutexUnlock(&state->ice.lock);
    }
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        state->slotOfType[t] = t;
        for (ZelUint32 c = 0; c < ZEL_CLIENT_QOS_CATEGORIES; c++)
            state->qos[t][c] = -1;
    }
    FillShaperConfig(state->shaperConfig);

    // Each step undoes its predecessors in reverse on failure.
    int built = 0;
    ZelBool ok = ZelRateShaperSetConstruct(&state->shaperSet, allocator, timerManager, session,
                                           ZelClientMediaSessionSendShaped, ZelClientMediaSessionDropShaped,
                                           state->shaperConfig) != nullptr;
    if (ok)
    {
        built = 1;
        ZelRateShaperSetLabel(&state->shaperSet, ZEL_CLIENT_MEDIA_TYPE_VIDEO, "Video");
        ZelRateShaperSetLabel(&state->shaperSet, ZEL_CLIENT_MEDIA_TYPE_APPLICATION, "Data");
        ZelMutexConstruct(&state->localLock);
        ZelMutexConstruct(&state->remoteLock);
        ok = REMOTE_MAP(Construct)(&state->remoteSources, HashId, 0, allocator, allocator) != nullptr;
    }
    if (ok)
    {
        built = 2;
        ok = ZelStringConstructCopy(&state->cname, cname) != nullptr;
    }
    if (ok)
    {
        built = 3;
        ok = ZelStringConstructCopy(&state->name, name) != nullptr;
    }
    if (ok)
    {
        built = 4;
        ok = ZelEnergyRankerConstruct(&state->localEnergyRanker, allocator) != nullptr;
    }
    if (ok)
    {
        built = 5;
        ok = ZelEnergyRankerConstruct(&state->remoteEnergyRanker, allocator) != nullptr;
    }
    if (ok)
    {
        built = 6;
        ok = ZelAbaConstruct(&state->aba, ZelClientMediaSessionSendAbaFeedback, &state->name, session, allocator) != nullptr;
    }
    if (ok)
    {
        built = 7;
        ok = ZelRateTrackerConstruct(&state->receiveRateTracker, kReceiveRateWindow, allocator) != nullptr;
    }
    if (ok)
    {
        built = 8;
        ok = ZelRecursiveGuardConstruct(&state->callbackGuard, ZEL_TRUE, allocator) != nullptr;
    }
    if (ok)
    {
        built = 9;
        state->srtpFactory = srtpFactory;
        session->state = state;  // the media half reads it
        ok = ZelClientMediaSessionMediaConstruct(session, timerManager);
        session->state = nullptr;
    }
    if (!ok)
    {
        switch (built)
        {
        case 9: ZelRecursiveGuardDestruct(&state->callbackGuard); [[fallthrough]];
        case 8: ZelRateTrackerDestruct(&state->receiveRateTracker); [[fallthrough]];
        case 7: ZelAbaDestruct(&state->aba); [[fallthrough]];
        case 6: ZelEnergyRankerDestruct(&state->remoteEnergyRanker); [[fallthrough]];
        case 5: ZelEnergyRankerDestruct(&state->localEnergyRanker); [[fallthrough]];
        case 4: ZelStringDestruct(&state->name); [[fallthrough]];
        case 3: ZelStringDestruct(&state->cname); [[fallthrough]];
        case 2: REMOTE_MAP(Destruct)(&state->remoteSources); [[fallthrough]];
        case 1:
            ZelMutexDestruct(&state->remoteLock);
            ZelMutexDestruct(&state->localLock);
            ZelRateShaperSetDestruct(&state->shaperSet);
            [[fallthrough]];
        default: break;
        }
        if (useIce)
            ZelIceMultimediaSessionDestruct(&state->ice);
        ZelAllocatorDeallocate(allocator, state, sizeof(ZelClientMediaSessionState));
        return nullptr;
    }

    state->userData = userData;
    state->srtpFactory = srtpFactory;
    state->maxSendBandwidth = state->maxReceiveBandwidth = state->peerBandwidth = kInitialBandwidth;
    state->minSocketBuffer = kMinSocketBuffer;
    session->state = state;
    return session;
}

ZelClientMediaSession *ZelClientMediaSessionConstruct(ZelAllocator *allocator, ZelClientMediaSession *session,
                                                      const ZelString *cname, const ZelString *name, ZelBool useIce,
                                                      const ZelString *stunServer, ZelTimerManager *timerManager,
                                                      void *userData)
{
    return ZelClientMediaSessionConstruct_(allocator, session, cname, name, useIce, stunServer, timerManager, nullptr,
                                           userData);
}

ZelClientMediaSession *ZelClientMediaSessionConstructWithSrtp(ZelClientMediaSession *session, const ZelString *cname,
                                                              const ZelString *name, ZelBool useIce,
                                                              const ZelString *stunServer,
                                                              ZelTimerManager *timerManager,
                                                              ZelSrtpSessionFactory *srtpFactory,
                                                              ZelAllocator *allocator, void *userData)
{
    return ZelClientMediaSessionConstruct_(allocator, session, cname, name, useIce, stunServer, timerManager,
                                           srtpFactory, userData);
}

void ZelClientMediaSessionDestruct(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    state->destroying = 1;
    ZelRecursiveGuardStopAndWait(&state->callbackGuard);

    ZelClientMediaSessionUnregisterAllRemoteSources(session);
    ZelClientMediaSessionMediaStop(session);

    ZelRateShaperSetStop(&state->shaperSet, ZEL_RATE_SHAPER_SET_ALL);
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
        ZelRateShaperSetStopAndFlush(&state->shaperSet, t);

    // The connections count into the tracker and send through the ABA.
    ZelClientMediaSessionMediaDestruct(session);
    ZelRateTrackerDestruct(&state->receiveRateTracker);
    ZelAbaDestruct(&state->aba);
    ZelEnergyRankerDestruct(&state->remoteEnergyRanker);
    ZelEnergyRankerDestruct(&state->localEnergyRanker);
    ZelStringDestruct(&state->name);
    ZelStringDestruct(&state->cname);
    FreePlugIns(session);
    REMOTE_MAP(Destruct)(&state->remoteSources);
    ZelMutexDestruct(&state->remoteLock);
    ZelMutexDestruct(&state->localLock);
    ZelRateShaperSetDestruct(&state->shaperSet);
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        if (state->fecMedia[t] != nullptr)
        {
            ZelMediaDestruct(state->fecMedia[t]);
            ZelAllocatorDeallocate(session->allocator, state->fecMedia[t], sizeof(ZelMedia));
        }
    }
    if (session->useIce)
        ZelIceMultimediaSessionDestruct(&state->ice);
    ZelRecursiveGuardDestruct(&state->callbackGuard);
    ZelAllocatorDeallocate(session->allocator, state, sizeof(ZelClientMediaSessionState));
    session->state = nullptr;
}

// Remote sources -------------------------------------------------------------------------

ZelClientReceiver *ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession *session, const ZelSource *source,
                                                             ZelRemoteSource *remoteSourceRef)
{
    if (session == nullptr || session->state == nullptr || source == nullptr || ZelClientReceiverCreate == nullptr)
        return nullptr;
    ZelClientMediaSessionState *state = session->state;
    ZelClientReceiver *receiver = ZelClientReceiverCreate(source, session, remoteSourceRef, session->allocator);
    if (receiver == nullptr)
        return nullptr;
    auto *entry =
        static_cast<ZelClientRemoteEntry *>(ZelAllocatorAllocate(session->allocator, sizeof(ZelClientRemoteEntry)));
    if (entry == nullptr)
    {
        ReleaseReceiver(receiver);
        return nullptr;
    }
    *entry = ZelClientRemoteEntry{};
    entry->receiver = receiver;
    entry->sourceId = source->id;
    entry->secondaryId = source->secondaryId;
    entry->secondaryIdPresent = source->secondaryIdPresent;
    entry->sourceType = source->type;

    // The secondary identifier goes in with the primary one or not at all,
    // so that the map never names a receiver under one of them only.
    enum { kRegistered, kDuplicate, kSecondaryTaken, kNoMemory } outcome = kRegistered;
    ZelMutexLock(&state->remoteLock);
    ZelPair_ZelUint32__ZelClientRemoteEntryPtr pair = {source->id, entry};
    ZelBool inserted = ZEL_FALSE;
    RemoteNode *primary = REMOTE_MAP(Insert)(&state->remoteSources, &pair, &inserted);
    if (primary == nullptr)
        outcome = kNoMemory;
    else if (!inserted)
        outcome = kDuplicate;
    else if (source->secondaryIdPresent)
    {
        ZelPair_ZelUint32__ZelClientRemoteEntryPtr secondPair = {source->secondaryId, entry};
        ZelBool secondInserted = ZEL_FALSE;
        RemoteNode *secondary = REMOTE_MAP(Insert)(&state->remoteSources, &secondPair, &secondInserted);
        if (secondary == nullptr || !secondInserted)
        {
            REMOTE_MAP(Erase)(&state->remoteSources, primary);
            outcome = secondary == nullptr ? kNoMemory : kSecondaryTaken;
        }
    }
    ZelMutexUnlock(&state->remoteLock);

    switch (outcome)
    {
    case kRegistered:
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Remote source %u registered.", source->id);
        return receiver;
    case kDuplicate:
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Remote source %u already registered.",
                       source->id);
        break;
    case kSecondaryTaken:
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Remote source %u already registered.",
                       source->secondaryId);
        break;
    case kNoMemory:
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "ZelUnorderedMapInsert() returned error!");
        break;
    }
    ZelAllocatorDeallocate(session->allocator, entry, sizeof(ZelClientRemoteEntry));
    ReleaseReceiver(receiver);
    return nullptr;
}

void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    if (session == nullptr || session->state == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->remoteLock);
    ZelClientRemoteEntry *entry = FindEntry(state, sourceId);
    // An entry is removed by its primary identifier only.
    if (entry == nullptr || entry->sourceId != sourceId)
    {
        ZelMutexUnlock(&state->remoteLock);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientLogCategory, "Cannot unregister remote source %u. Not found.",
                       sourceId);
        return;
    }
    REMOTE_MAP(EraseKey)(&state->remoteSources, &sourceId);
    if (entry->inCache)
    {
        LruUnlink(state, entry);
        state->decoderCacheLength--;
    }
    if (entry->secondaryIdPresent)
        REMOTE_MAP(EraseKey)(&state->remoteSources, &entry->secondaryId);
    ZelMutexUnlock(&state->remoteLock);

    if (entry->secondaryIdPresent)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Remote secondary source %u unregistered.",
                       entry->secondaryId);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Remote source %u unregistered.", sourceId);
    ReleaseReceiver(entry->receiver);
    ZelAllocatorDeallocate(session->allocator, entry, sizeof(ZelClientRemoteEntry));
}

void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelUnordered_ZelUint32__ZelClientRemoteEntryPtr taken;
    if (REMOTE_MAP(Construct)(&taken, HashId, 0, session->allocator, session->allocator) == nullptr)
        return;
    ZelMutexLock(&state->remoteLock);
    REMOTE_MAP(Swap)(&taken, &state->remoteSources);
    for (ZelClientRemoteEntry *e = state->lruFirst; e != nullptr; e = e->lruNext)
        e->inCache = 0;
    state->lruFirst = state->lruLast = nullptr;
    state->decoderCacheLength = 0;
    ZelMutexUnlock(&state->remoteLock);

    RemoteNode *end = REMOTE_MAP(End)(&taken);
    for (RemoteNode *node = REMOTE_MAP(Begin)(&taken); !REMOTE_MAP(IteratorEqual)(node, end);
         node = REMOTE_MAP(IteratorNext)(node))
    {
        ZelPair_ZelUint32__ZelClientRemoteEntryPtr *pair = REMOTE_MAP(IteratorDeref)(node);
        ZelClientRemoteEntry *entry = pair->second;
        if (pair->first != entry->sourceId)
            continue;  // the secondary identifier's node; goes with the primary one
        // Its node is dropped before the entry is freed, so that the walk
        // never meets the freed entry; this node stays valid for the step.
        if (entry->secondaryIdPresent)
            REMOTE_MAP(EraseKey)(&taken, &entry->secondaryId);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Remote source %u unregistered.",
                       entry->sourceId);
        ReleaseReceiver(entry->receiver);
        ZelAllocatorDeallocate(session->allocator, entry, sizeof(ZelClientRemoteEntry));
    }
    REMOTE_MAP(Destruct)(&taken);
}

static ZelClientReceiver *FindReceiver(ZelClientMediaSession *session, ZelUint32 sourceId, ZelBool primaryOnly,
                                       ZelBool *isSecondary)
{
    if (isSecondary != nullptr)
        *isSecondary = ZEL_FALSE;
    if (session == nullptr || session->state == nullptr || ZelClientReceiverAddReference == nullptr)
        return nullptr;
    ZelClientMediaSessionState *state = session->state;
    ZelClientReceiver *receiver = nullptr;
    ZelMutexLock(&state->remoteLock);
    ZelClientRemoteEntry *entry = FindEntry(state, sourceId);
    if (entry != nullptr)
    {
        if (primaryOnly && entry->sourceId != sourceId)
        {
            if (isSecondary != nullptr)
                *isSecondary = ZEL_TRUE;
        }
        else
        {
            receiver = entry->receiver;
            ZelClientReceiverAddReference(receiver);
        }
    }
    ZelMutexUnlock(&state->remoteLock);
    return receiver;
}

ZelClientReceiver *ZelClientMediaSessionFindReceiver(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    return FindReceiver(session, sourceId, ZEL_FALSE, nullptr);
}

ZelClientReceiver *ZelClientMediaSessionFindPrimaryReceiver(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                            ZelBool *isSecondary)
{
    return FindReceiver(session, sourceId, ZEL_TRUE, isSecondary);
}

ZelBool ZelClientMediaSessionGetReceiverStatistics(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                   ZelClientReceiverStatistics *statistics)
{
    if (statistics == nullptr || ZelClientReceiverGetStatistics == nullptr)
        return ZEL_FALSE;
    ZelClientReceiver *receiver = FindReceiver(session, sourceId, ZEL_TRUE, nullptr);
    if (receiver == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZelClientReceiverGetStatistics(receiver, statistics);
    ReleaseReceiver(receiver);
    return ok;
}

ZelBool ZelClientMediaSessionGetReceiverMedia(ZelClientMediaSession *session, ZelUint32 sourceId, ZelMedia *media)
{
    if (media == nullptr || ZelClientReceiverGetMedia == nullptr)
        return ZEL_FALSE;
    ZelClientReceiver *receiver = FindReceiver(session, sourceId, ZEL_TRUE, nullptr);
    if (receiver == nullptr)
        return ZEL_FALSE;
    ZelBool ok = ZelClientReceiverGetMedia(receiver, media);
    ReleaseReceiver(receiver);
    return ok;
}

ZelBool ZelClientMediaSessionReleaseDecoder(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    ZelClientReceiver *receiver = FindReceiver(session, sourceId, ZEL_FALSE, nullptr);
    if (receiver == nullptr)
        return ZEL_FALSE;
    if (ZelClientReceiverReleaseDecoder != nullptr)
        ZelClientReceiverReleaseDecoder(receiver);
    ReleaseReceiver(receiver);
    return ZEL_TRUE;
}

// Plug-in registry -----------------------------------------------------------------------

ZelClientPlugInEntry *ZelClientMediaSessionFindPlugInEntry(ZelClientMediaSession *session, const char *mime,
                                                           ZelBool create)
{
    if (session == nullptr || session->state == nullptr || mime == nullptr)
        return nullptr;
    ZelClientMediaSessionState *state = session->state;
    for (ZelUint32 i = 0; i < state->plugInCount; i++)
    {
        if (ZelStringCompareCStr(&state->plugIns[i]->mime, mime) == 0)
            return state->plugIns[i];
    }
    if (!create)
        return nullptr;
    if (state->plugInCount == state->plugInCapacity)
    {
        ZelUint32 capacity = state->plugInCapacity == 0 ? 4 : state->plugInCapacity * 2;
        auto *grown = static_cast<ZelClientPlugInEntry **>(
            ZelAllocatorAllocate(session->allocator, capacity * (ZelUint32)sizeof(ZelClientPlugInEntry *)));
        if (grown == nullptr)
            return nullptr;
        for (ZelUint32 i = 0; i < state->plugInCount; i++)
            grown[i] = state->plugIns[i];
        if (state->plugIns != nullptr)
            ZelAllocatorDeallocate(session->allocator, state->plugIns,
                                   state->plugInCapacity * (ZelUint32)sizeof(ZelClientPlugInEntry *));
        state->plugIns = grown;
        state->plugInCapacity = capacity;
    }
    auto *entry =
        static_cast<ZelClientPlugInEntry *>(ZelAllocatorAllocate(session->allocator, sizeof(ZelClientPlugInEntry)));
    if (entry == nullptr)
        return nullptr;
    *entry = ZelClientPlugInEntry{};
    if (ZelStringConstructCStr(&entry->mime, mime, session->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(session->allocator, entry, sizeof(ZelClientPlugInEntry));
        return nullptr;
    }
    state->plugIns[state->plugInCount++] = entry;
    return entry;
}

ZelClientPlugInEntry *ZelClientMediaSessionRegisterEncoderPlugIn(ZelClientMediaSession *session, const char *mime,
                                                                 const ZelEncoderPlugInOps *ops, ZelUint32 data)
{
    ZelClientPlugInEntry *entry = ZelClientMediaSessionFindPlugInEntry(session, mime, ZEL_TRUE);
    if (entry != nullptr)
    {
        entry->encoder = ops;
        entry->encoderData = data;
    }
    return entry;
}

ZelClientPlugInEntry *ZelClientMediaSessionRegisterDecoderPlugIn(ZelClientMediaSession *session, const char *mime,
                                                                 const ZelDecoderPlugInOps *ops, ZelUint32 data)
{
    ZelClientPlugInEntry *entry = ZelClientMediaSessionFindPlugInEntry(session, mime, ZEL_TRUE);
    if (entry != nullptr)
    {
        entry->decoder = ops;
        entry->decoderData = data;
    }
    return entry;
}

const ZelEncoderPlugInOps *ZelClientMediaSessionGetEncoderPlugInByMimeType(ZelClientMediaSession *session,
                                                                           const char *mime, ZelUint32 *data)
{
    ZelClientPlugInEntry *entry = ZelClientMediaSessionFindPlugInEntry(session, mime, ZEL_FALSE);
    if (entry == nullptr || entry->encoder == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "No encoder plug-in registered for codec %s",
                       mime != nullptr ? mime : "");
        return nullptr;
    }
    if (data != nullptr)
        *data = entry->encoderData;
    return entry->encoder;
}

ZelBool ZelClientMediaSessionSetFecMedia(ZelClientMediaSession *session, ZelUint32 sourceType, const ZelMedia *media)
{
    if (session == nullptr || session->state == nullptr || media == nullptr ||
        sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    ZelBool ok;
    ZelMutexLock(&state->remoteLock);
    if (state->fecMedia[sourceType] != nullptr)
        ok = ZelMediaAssign(state->fecMedia[sourceType], media) != nullptr;
    else
    {
        auto *copy = static_cast<ZelMedia *>(ZelAllocatorAllocate(session->allocator, sizeof(ZelMedia)));
        ok = copy != nullptr && ZelMediaConstructCopy(copy, media) != nullptr;
        if (ok)
            state->fecMedia[sourceType] = copy;
        else if (copy != nullptr)
            ZelAllocatorDeallocate(session->allocator, copy, sizeof(ZelMedia));
    }
    ZelMutexUnlock(&state->remoteLock);
    return ok;
}

const ZelMedia *ZelClientMediaSessionGetFecMedia(ZelClientMediaSession *session, ZelUint32 sourceType)
{
    if (session == nullptr || session->state == nullptr || sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return nullptr;
    ZelMutexLock(&session->state->remoteLock);
    const ZelMedia *media = session->state->fecMedia[sourceType];
    ZelMutexUnlock(&session->state->remoteLock);
    return media;
}

// Retransmission formats -----------------------------------------------------------------

ZelBool ZelClientMediaSessionAddRtxFormatsToList(ZelClientMediaSession *session, ZelVector_ZelMedia *list)
{
    if (session == nullptr || session->state == nullptr || list == nullptr)
        return ZEL_FALSE;
    const ZelUint32 count = ZelVector_ZelMediaSize(list);
    ZelUint32 usedDynamic = 0;  // bit n: payload type 96 + n
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelUint32 pt = ZelVector_ZelMediaAt(list, i)->payloadType;
        if (pt >= 96 && pt <= 127)
            usedDynamic |= 1u << (pt - 96);
    }
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelMedia *format = ZelVector_ZelMediaAt(list, i);
        if (ZelStringCompareCStr(&format->name, "rtx") == 0 || format->noRetransmission ||
            ZelMediaListFindRtx(list, format->payloadType, nullptr))
            continue;
        ZelClientPlugInEntry *entry = ZelClientMediaSessionFindPlugInEntry(session, ZelStringCStr(&format->name),
                                                                           ZEL_FALSE);
        if (entry == nullptr || entry->encoder == nullptr || entry->encoder->isScalable == nullptr ||
            !entry->encoder->isScalable(format))
            continue;
        if (usedDynamic == 0xFFFFFFFFu)
        {
            // Every dynamic type is taken: the format goes without
            // retransmission rather than with a type that is not one.
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory,
                           "No free dynamic payload type for the retransmission of payload type %u",
                           format->payloadType);
            continue;
        }
        ZelUint32 bit = 0;
        while (usedDynamic & (1u << bit))
            bit++;
        ZelMedia rtx;
        if (ZelMediaConstructRtx(&rtx, 96 + bit, format->clockRate, format->payloadType, list->allocator) ==
            nullptr)
        {
            ok = ZEL_FALSE;
            continue;
        }
        if (ZelVector_ZelMediaPushBack(list, &rtx))
            usedDynamic |= 1u << bit;
        else
            ok = ZEL_FALSE;
        ZelMediaDestruct(&rtx);
    }
    return ok;
}

// Decoder cache --------------------------------------------------------------------------

void ZelClientMediaSessionUpdateDecoderLruCache(ZelClientMediaSession *session, ZelClientReceiver *receiver)
{
    if (session == nullptr || session->state == nullptr || receiver == nullptr ||
        ZelClientReceiverGetSource == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    const ZelSource *source = ZelClientReceiverGetSource(receiver);
    if (source == nullptr ||
        (source->type != ZEL_CLIENT_MEDIA_TYPE_VIDEO && source->type != ZEL_CLIENT_MEDIA_TYPE_APPLICATION))
        return;

    ZelClientReceiver *evicted = nullptr;
    ZelUint32 capacity;
    ZelMutexLock(&state->remoteLock);
    capacity = state->decoderCacheSize;
    ZelClientRemoteEntry *entry = capacity != 0 ? FindEntry(state, source->id) : nullptr;
    // A receiver no longer registered keeps out of the cache.
    if (entry != nullptr && entry->receiver == receiver)
    {
        if (entry->inCache)
            LruUnlink(state, entry);
        else
        {
            // The capacity may have been lowered: evict down to it.
            while (state->decoderCacheLength >= capacity && state->lruFirst != nullptr && evicted == nullptr)
            {
                ZelClientRemoteEntry *oldest = state->lruFirst;
                LruUnlink(state, oldest);
                oldest->inCache = 0;
                state->decoderCacheLength--;
                evicted = oldest->receiver;
                ZelClientReceiverAddReference(evicted);
            }
            state->decoderCacheLength++;
            entry->inCache = 1;
        }
        LruAppend(state, entry);
    }
    ZelMutexUnlock(&state->remoteLock);

    if (evicted == nullptr)
        return;
    ZelString name;
    ZelBool named = ZelStringConstructDefault(&name, session->allocator) != nullptr;
    const char *text = "source";
    if (named && ZelClientReceiverGetName != nullptr && ZelClientReceiverGetName(evicted, &name) &&
        ZelStringLength(&name) != 0)
        text = ZelStringCStr(&name);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Decoder cache size of %u exceeded. Destroying decoder for %s.",
                   capacity, text);
    if (named)
        ZelStringDestruct(&name);
    if (ZelClientReceiverReleaseDecoder != nullptr)
        ZelClientReceiverReleaseDecoder(evicted);
    ReleaseReceiver(evicted);
}

// A lower capacity takes effect as receivers next get packets: each new
// entry evicts down to it.
void ZelClientMediaSessionSetDecoderCacheSize(ZelClientMediaSession *session, ZelUint32 size)
{
    if (session == nullptr || session->state == nullptr)
        return;
    ZelMutexLock(&session->state->remoteLock);
    session->state->decoderCacheSize = size;
    ZelMutexUnlock(&session->state->remoteLock);
}

ZelUint32 ZelClientMediaSessionGetDecoderCacheSize(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return 0;
    ZelMutexLock(&session->state->remoteLock);
    ZelUint32 size = session->state->decoderCacheSize;
    ZelMutexUnlock(&session->state->remoteLock);
    return size;
}

void *ZelClientMediaSessionGetDecoderThreadPool(ZelClientMediaSession *session)
{
    return session != nullptr && session->state != nullptr ? session->state->decoderThreadPool : nullptr;
}

// Callbacks ------------------------------------------------------------------------------

#define ZEL_CLIENT_CALLBACK_SETTER(Name, Type, field)                          \
    void ZelClientMediaSessionSet##Name##Callback(ZelClientMediaSession *session, Type cb) \
    {                                                                          \
        if (session != nullptr && session->state != nullptr)                   \
            session->state->callbacks.field = cb;                              \
    }

ZEL_CLIENT_CALLBACK_SETTER(EncoderCreated, ZelClientEncoderCreatedCallback, encoderCreated)
ZEL_CLIENT_CALLBACK_SETTER(EncoderDestroying, ZelClientEncoderCreatedCallback, encoderDestroying)
ZEL_CLIENT_CALLBACK_SETTER(DecoderCreated, ZelClientDecoderCreatedCallback, decoderCreated)
ZEL_CLIENT_CALLBACK_SETTER(DecoderDestroying, ZelClientDecoderCreatedCallback, decoderDestroying)
ZEL_CLIENT_CALLBACK_SETTER(DecodedFrame, ZelClientDecodedFrameCallback, decodedFrame)
ZEL_CLIENT_CALLBACK_SETTER(TransportStatus, ZelClientTransportStatusCallback, transportStatus)
ZEL_CLIENT_CALLBACK_SETTER(RtpReceived, ZelClientRtpInterceptCallback, rtpReceived)
ZEL_CLIENT_CALLBACK_SETTER(ReleaseLocalSource, ZelClientReleaseLocalSourceCallback, releaseLocalSource)
ZEL_CLIENT_CALLBACK_SETTER(ReleaseRemoteSource, ZelClientReleaseRemoteSourceCallback, releaseRemoteSource)
ZEL_CLIENT_CALLBACK_SETTER(UnknownSource, ZelClientUnknownSourceCallback, unknownSource)
ZEL_CLIENT_CALLBACK_SETTER(TransportFailed, ZelClientTransportFailedCallback, transportFailed)

ZelBool ZelClientMediaSessionEnterCallback(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return ZEL_FALSE;
    return ZelRecursiveGuardEnter(&session->state->callbackGuard);
}

void ZelClientMediaSessionLeaveCallback(ZelClientMediaSession *session)
{
    ZelRecursiveGuardLeave(&session->state->callbackGuard);
}

// Rates ----------------------------------------------------------------------------------

// The shaper set's trackers by category: 1 what left on the wire, 2 what
// left the shaper; index 5 is the total.
static ZelUint32 CategoryRate(ZelClientMediaSession *session, ZelUint32 mediaType, ZelUint32 category)
{
    if (session == nullptr || session->state == nullptr)
        return 0;
    if (mediaType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        mediaType = ZEL_RATE_SHAPER_SET_ALL;
    return ZelRateShaperSetGetRate(&session->state->shaperSet, mediaType, category,
                                   ZelTimeGetCurrentMonotonicTime());
}

ZelUint32 ZelClientMediaSessionGetShaperRate(ZelClientMediaSession *session, ZelUint32 mediaType)
{
    return CategoryRate(session, mediaType, 2);
}

ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *session, ZelUint32 mediaType)
{
    return CategoryRate(session, mediaType, 1);
}

ZelUint32 ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return ZEL_ABA_RATE_NONE;
    return ZelAbaGetSendRate(&session->state->aba);
}

ZelUint32 ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr ||
        __atomic_load_n(&session->state->receiveBandwidthReporting, __ATOMIC_ACQUIRE) == 0)
        return ZEL_ABA_RATE_NONE;
    return ZelAbaGetReceiveRate(&session->state->aba);
}

void ZelClientMediaSessionEnableReceiveBandwidthReporting(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return;
    __atomic_store_n(&session->state->receiveBandwidthReporting, 1, __ATOMIC_RELEASE);
}

void ZelClientMediaSessionSetSourcesChanged(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return;
    ZelMutexLock(&session->state->localLock);
    session->state->sourcesChanged = 1;
    ZelMutexUnlock(&session->state->localLock);
}

ZelBool ZelClientMediaSessionGetSourcesChanged(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&session->state->localLock);
    const ZelBool changed = session->state->sourcesChanged != 0 ? ZEL_TRUE : ZEL_FALSE;
    ZelMutexUnlock(&session->state->localLock);
    return changed;
}

// Receive path ---------------------------------------------------------------------------

static ZelClientMediaSession *SessionOfRtp(ZelRtpSession *rtpSession, ZelMediaConnection **connection)
{
    auto *mc = static_cast<ZelMediaConnection *>(ZelRtpSessionGetOwner(rtpSession));
    if (connection != nullptr)
        *connection = mc;
    return mc != nullptr ? static_cast<ZelClientMediaSession *>(mc->owner) : nullptr;
}

// The one-byte header extension (RFC 8285, profile 0xBEDE) through the
// connection's element handlers; anything else is delivered as it is.
static void ParseExtensionHeader(ZelMediaConnection *mc, const ZelRtpHeader *header, ZelMediaPayload *payload)
{
    if (!header->extension)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory,
                       "RTP packet seq=%d ts=%lu from source %lu: no extension header.", header->sequenceNumber,
                       (unsigned long)header->timestamp, (unsigned long)header->ssrc);
        return;
    }
    if (header->extensionProfile != 0xBEDE)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory,
                       "RTP packet seq=%d ts=%lu from source %lu: extension header has unknown type %x.",
                       header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc,
                       (unsigned)header->extensionProfile);
        return;
    }
    if (!ZelRtpExtensionHeaderParserParseExtension(mc->extensionHandlers, &header->extensionData, payload))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory,
                       "RTP packet seq=%d ts=%lu from source %lu: unable to parse extension header.",
                       header->sequenceNumber, (unsigned long)header->timestamp, (unsigned long)header->ssrc);
}

// The received packet as a media payload: its bytes as "#PKT" and whatever
// the extension header carries; an extension that cannot be read is left out.
static ZelBool ZelClientMediaSessionBuildPayload(ZelMediaPayload *payload, const ZelRtpHeader *header,
                                                 ZelDataBuffer *data, ZelMediaConnection *mc, ZelAllocator *allocator)
{
    if (ZelMediaPayloadConstruct(payload, allocator) == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Unable to construct media payload for received packet");
        return ZEL_FALSE;
    }
    ZelMediaPayloadDescription d;
    ZelMediaPayloadDescriptionConstruct(&d, ZEL_MEDIA_PAYLOAD_PKT, data);
    ZelBool inserted = ZelMediaPayloadInsert(payload, ZEL_MEDIA_PAYLOAD_PKT, &d);
    ZelMediaPayloadDescriptionDestruct(&d);
    if (!inserted)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Unable to insert media description for received packet");
        ZelMediaPayloadDestruct(payload);
        return ZEL_FALSE;
    }
    ParseExtensionHeader(mc, header, payload);
    return ZEL_TRUE;
}

void ZelClientMediaSessionOnRtpReceived(ZelRtpSession *rtpSession, const ZelRtpHeader *header, ZelDataBuffer *data,
                                        ZelBool, const ZelTransportPacketInfo *info)
{
    ZelMediaConnection *mc = nullptr;
    ZelClientMediaSession *session = SessionOfRtp(rtpSession, &mc);
    if (session == nullptr || session->state == nullptr || header == nullptr || data == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&mc->lock);
    ZelUint32 accountingType = mc->description.sourceType;
    ZelMutexUnlock(&mc->lock);
    const ZelUint32 size = ZelRtpHeaderGetLength(header) + data->length + ZEL_MEDIA_CONNECTION_WIRE_OVERHEAD;
    const ZelTime receiveTime = info != nullptr && info->waitReturned != ZEL_TIME_MAX ? info->waitReturned
                                                                                     : ZelTimeGetCurrentMonotonicTime();

    ZelMediaPayload payload;
    if (!ZelClientMediaSessionBuildPayload(&payload, header, data, mc, session->allocator))
        return;
    // The RTP session has counted it in the receive-rate tracker already.
    ZelMediaPayloadDescription *tfrc = ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_TFR);
    if (tfrc != nullptr && tfrc->data.length >= 2 * sizeof(ZelUint32))
    {
        ZelUint32 values[2];
        memcpy(values, tfrc->data.data, sizeof values);
        ZelMediaPayloadDescription *ssq = ZelMediaPayloadGet(&payload, ZEL_MEDIA_PAYLOAD_SSQ);
        ZelUint32 sequence = 0;
        if (ssq != nullptr && ssq->data.length >= sizeof sequence)
            memcpy(&sequence, ssq->data.data, sizeof sequence);
        ZelAbaRtpPacketReceived(&state->aba, values, ssq != nullptr ? &sequence : nullptr, receiveTime,
                                ZelRateTrackerGetRate(&state->receiveRateTracker, receiveTime), info);
    }

    if (!ZelClientMediaSessionEnterCallback(session))
    {
        ZelMediaPayloadDestruct(&payload);
        return;
    }
    ZelClientRtpInterceptCallback intercept = state->callbacks.rtpReceived;
    ZelBool consumed = intercept != nullptr && intercept(session, header, &payload, nullptr, state->userData);
    ZelClientMediaSessionLeaveCallback(session);

    if (!consumed)
    {
        ZelClientReceiver *receiver = ZelClientMediaSessionFindReceiver(session, header->ssrc);
        if (receiver == nullptr && ZelClientMediaSessionEnterCallback(session))
        {
            ZelClientUnknownSourceCallback unknown = state->callbacks.unknownSource;
            if (unknown != nullptr &&
                unknown(session, header->ssrc, accountingType, header->payloadType, state->userData))
                receiver = ZelClientMediaSessionFindReceiver(session, header->ssrc);
            ZelClientMediaSessionLeaveCallback(session);
        }
        if (receiver == nullptr)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientLogCategory, "Packet received for unknown source ID %lu",
                           (unsigned long)header->ssrc);
        else
        {
            accountingType = ZelClientReceiverGetSource(receiver)->type;
            ZelClientMediaSessionUpdateDecoderLruCache(session, receiver);
            if (ZelClientReceiverReceivePacket != nullptr)
                ZelClientReceiverReceivePacket(receiver, header, &payload);
            ReleaseReceiver(receiver);
        }
    }
    ZelRateShaperSetUpdateRate(&state->shaperSet, accountingType, 0, size * 8, receiveTime);
    ZelMediaPayloadDestruct(&payload);
}

void ZelClientMediaSessionDeliverSenderReport(ZelClientMediaSession *session, ZelUint32 ssrc,
                                              const ZelClientSenderReport *report)
{
    ZelClientReceiver *receiver = FindReceiver(session, ssrc, ZEL_TRUE, nullptr);
    if (receiver == nullptr)
        return;
    if (ZelClientReceiverProcessSenderReport != nullptr)
        ZelClientReceiverProcessSenderReport(receiver, report);
    ReleaseReceiver(receiver);
}
