// The ICE multimedia session: credentials, role, STUN server, the pacing
// timer shared by all streams of a call, and the blocking gathering run.
#include "ZelIceMultimediaSession.h"

#include <string.h>

#include <atomic>
#include <vector>

#include "ZelHost.h"
#include "ZelIceMediaStream.h"
#include "ZelInitTable.h"
#include "ZelLog.h"
#include "ZelOs.h"
#include "ZelRandom.h"
#include "ZelSemaphore.h"
#include "ZelStunEndpoint.h"
#include "ZelThread.h"
#include "ZelTransport.h"
#include "ZelUtils.h"

#define ZEL_ICE_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelIceGetLogCategory(), __VA_ARGS__)

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

ZelBool ZelIceLogInitialize(void) { return ZelIceGetLogCategory() != ZEL_LOG_CATEGORY_INVALID; }

const ZelInitTablePair kIceTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelStunInitialize, ZelStunUninitialize},
    {ZelIceLogInitialize, nullptr},
};
ZelInt32 s_iceRefCount = 0;

bool WantsTicks(const ZelIceMediaStream *s) { return s->gatheringPaced || s->checkingPaced; }

void IceSessionTimerExpiry(ZelTimer *, void *data);

// Stops the pacing timer with the lock released: from inside a pacing
// callback directly, otherwise with the guard disabled so that no tick
// is running while it stops.
void StopPacingTimer(ZelIceMultimediaSession *session)
{
    if (ZelCallbackGuardIsEntered(&session->guard))
    {
        ZelTimerStop(&session->pacingTimer);
        return;
    }
    ZelCallbackGuardDisableAndWait(&session->guard);
    ZelTimerStop(&session->pacingTimer);
    ZelCallbackGuardEnable(&session->guard);
}

void ChangePaced(ZelIceMultimediaSession *session, ZelIceMediaStream *stream, ZelBool *flag, ZelBool paced)
{
    ZelMutexLock(&session->lock);
    paced = paced ? ZEL_TRUE : ZEL_FALSE;
    if (*flag == paced)
    {
        ZelMutexUnlock(&session->lock);
        return;
    }
    bool before = WantsTicks(stream);
    *flag = paced;
    bool after = WantsTicks(stream);
    if (after && !before)
        session->pacedCount++;
    else if (before && !after)
        session->pacedCount--;
    bool stop = false;
    if (session->pacedCount != 0)
    {
        if (!ZelTimerPending(&session->pacingTimer) &&
            !ZelTimerStart(&session->pacingTimer, session->pacingInterval))
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error resetting ICE session interval timer");
    }
    else
        stop = true;
    ZelMutexUnlock(&session->lock);
    if (stop)
        StopPacingTimer(session);
}

void IceSessionTimerExpiry(ZelTimer *, void *data)
{
    ZelIceMultimediaSession *session = (ZelIceMultimediaSession *)data;
    if (!ZelCallbackGuardEnter(&session->guard))
        return;
    ZelMutexLock(&session->lock);
    if (session->pacedCount == 0)
    {
        ZelMutexUnlock(&session->lock);
        ZelCallbackGuardLeave(&session->guard);
        return;
    }
    ZelIceMediaStream *chosen = NULL;
    for (ZelUint32 n = 0; n < session->streamSlots && chosen == NULL; n++)
    {
        ZelUint32 at = (session->nextPaced + n) % session->streamSlots;
        ZelIceMediaStream *s = session->streams[at];
        if (s != NULL && WantsTicks(s))
        {
            chosen = s;
            session->nextPaced = (at + 1) % session->streamSlots;
        }
    }
    bool gathering = chosen != NULL && chosen->gatheringPaced;
    ZelMutexUnlock(&session->lock);
    // One stream per tick, so all streams of a call share one STUN
    // transaction start every 20 ms.
    if (gathering)
        ZelIceMediaStreamPaceGathering(chosen);
    else if (chosen != NULL)
        ZelIceMediaStreamPaceChecking(chosen);
    ZelMutexLock(&session->lock);
    if (session->pacedCount != 0 && !ZelTimerStart(&session->pacingTimer, session->pacingInterval))
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Error resetting ICE session interval timer");
    ZelMutexUnlock(&session->lock);
    ZelCallbackGuardLeave(&session->guard);
}

struct ZelIceTracker
{
    ZelMutex lock;
    ZelSemaphore semaphore;
    ZelUint32 expected;
    ZelUint32 done;
    ZelBool success;
};

// One stream of a blocking run has completed.
void TrackCompletion(ZelIceTracker *tracker, ZelBool success)
{
    ZelMutexLock(&tracker->lock);
    if (!success)
        tracker->success = ZEL_FALSE;
    bool release = ++tracker->done == tracker->expected;
    ZelMutexUnlock(&tracker->lock);
    if (release)
        ZelSemaphoreRelease(&tracker->semaphore);
}

void TrackGathering(ZelIceMediaStream *, ZelBool complete, ZelBool success, void *userData)
{
    if (complete)
        TrackCompletion((ZelIceTracker *)userData, success);
}

void TrackChecking(ZelIceMediaStream *, ZelBool success, void *userData)
{
    TrackCompletion((ZelIceTracker *)userData, success);
}

// The time-out action of a blocking run on every registered stream, each
// taken under the lock and served without it.
void ForEachStream(ZelIceMultimediaSession *session, void (*action)(ZelIceMediaStream *))
{
    ZelMutexLock(&session->lock);
    ZelUint32 slots = session->streamSlots;
    ZelMutexUnlock(&session->lock);
    for (ZelUint32 i = 0; i < slots; i++)
    {
        ZelMutexLock(&session->lock);
        ZelIceMediaStream *s = i < session->streamSlots ? session->streams[i] : NULL;
        ZelMutexUnlock(&session->lock);
        if (s != NULL)
            action(s);
    }
}

void GatheringTimeOut(ZelTimer *, void *data)
{
    ForEachStream((ZelIceMultimediaSession *)data, ZelIceMediaStreamStopGathering);
}

void CheckingTimeOut(ZelTimer *, void *data)
{
    ForEachStream((ZelIceMultimediaSession *)data, ZelIceMediaStreamForceNomination);
}

// A tracker expecting nothing yet; false (logged) when it cannot be built.
bool ConstructTracker(ZelIceTracker *tracker)
{
    if (ZelSemaphoreConstruct(&tracker->semaphore, 0) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct tracker");
        return false;
    }
    if (ZelMutexConstruct(&tracker->lock) == NULL)
    {
        ZelSemaphoreDestruct(&tracker->semaphore);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct tracker");
        return false;
    }
    tracker->expected = 0;
    tracker->done = 0;
    tracker->success = ZEL_TRUE;
    return true;
}

void DestructTracker(ZelIceTracker *tracker)
{
    ZelMutexDestruct(&tracker->lock);
    ZelSemaphoreDestruct(&tracker->semaphore);
}

// The blocking runs wait for callbacks that come on the loop and timer
// threads: called from one of those, they would wait for themselves.
bool OnLoopOrTimerThread(ZelIceMultimediaSession *session)
{
    const char *name = ZelThreadGetName(ZelThreadGetCurrent());
    size_t length = strlen(name), suffix = strlen("Socket/Timer loop");
    if (length >= suffix && strcmp(name + length - suffix, "Socket/Timer loop") == 0)
        return true;
    ZelThreadId self = ZelThreadGetCurrentId();
    for (ZelUint32 i = 0; i < session->timerManager->slotCount; i++)
    {
        ZelTimerSlot *slot = &session->timerManager->slots[i];
        if (slot->executing && ZelThreadIdEqual(slot->executingThread, self))
            return true;
    }
    return false;
}

}  // namespace

ZelInt32 ZelIceGetLogCategory(void)
{
    // Registered again when the log has restarted since the slot was filled.
    static ZelLogLazyCategory category = ZEL_LOG_LAZY_CATEGORY_INIT;
    return ZelLogLazyCategoryGet(&category, "ZelIce", "Interactive Connectivity Establishment (ICE)");
}

ZelBool ZelIceInitialize(void)
{
    return ZelInitTableInitializeRefCounted(kIceTable, ZEL_ARRAY_SIZE(kIceTable), &s_iceRefCount);
}

void ZelIceUninitialize(void)
{
    ZelInitTableUninitializeRefCounted(kIceTable, ZEL_ARRAY_SIZE(kIceTable), &s_iceRefCount);
}

ZelBool ZelIceDrawCredential(ZelString *out, ZelUint32 bits)
{
    ZelUint32 count = ((bits - 1) / 6 * 6 + 5) / 8 + 1;
    ZelUint8 bytes[32];
    if (count > sizeof(bytes) || !ZelRandomGetBytes(bytes, count))
        return ZEL_FALSE;
    char text[48];
    ZelUint32 length = 0;
    // Read most significant bit first, 6 bits a character, while 6 unread
    // bits remain.
    for (ZelUint32 bit = 0; bit + 6 <= count * 8; bit += 6)
    {
        ZelUint32 value = 0;
        for (ZelUint32 i = 0; i < 6; i++)
            value = value << 1 | ((bytes[(bit + i) / 8] >> (7 - (bit + i) % 8)) & 1u);
        text[length++] = kAlphabet[value];
    }
    return ZelStringAssignCStrLen(out, text, length) != NULL ? ZEL_TRUE : ZEL_FALSE;
}

ZelUint32 ZelIceComputeCandidatePriority(ZelUint32 type, ZelUint32 connectionMode, ZelBool interfaceFirst,
                                         ZelUint32 addressIndex, ZelUint32 staticIndex, ZelUint32 component,
                                         ZelBool datagram, ZelInt32 adjustment)
{
    ZelInt32 base = type == ZEL_TRANSPORT_ADDRESS_TYPE_HOST    ? 126
                    : type == ZEL_TRANSPORT_ADDRESS_TYPE_SRFLX ? 100
                    : type == ZEL_TRANSPORT_ADDRESS_TYPE_PRFLX ? 110
                                                               : 0;
    ZelInt32 f = base + adjustment;
    f = f < 0 ? 0 : f > 127 ? 127 : f;
    ZelUint32 m = datagram ? 15 : 6;
    ZelUint32 g;
    if (datagram)
        g = 7;
    else if (connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_ACTIVE)
        g = 5;
    else if (connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_PASSIVE)
        g = 2;
    else if (connectionMode == ZEL_TRANSPORT_CONNECTION_MODE_SIMULTANEOUS_OPEN || connectionMode == 0)
        g = 7;
    else
        g = 0;
    ZelUint32 h = 7 - staticIndex, l = 63 - addressIndex;
    if (!interfaceFirst)
        return (((((ZelUint32)f * 16 + m) * 8 + g) * 8 + h) * 64 + l) * 256 + 256 - component;
    return (((((l * 128 + (ZelUint32)f) * 16 + m) * 8 + g) * 8 + h) * 256) + 256 - component;
}

ZelIceMultimediaSession *ZelIceMultimediaSessionConstruct(ZelIceMultimediaSession *session,
                                                          ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    memset((void *)session, 0, sizeof(*session));
    session->allocator = allocator;
    if (ZelMutexConstruct(&session->lock) == NULL)
        return NULL;
    if (ZelCallbackGuardConstruct(&session->guard, allocator) == NULL)
        goto noGuard;
    ZelTimerConstruct(&session->pacingTimer, IceSessionTimerExpiry, session, timerManager);
    session->interfaceFirst = ZEL_FALSE;
    session->nat64Discovery = ZEL_TRUE;
    if (ZelStringConstructDefault(&session->localUfrag, allocator) == NULL)
        goto noUfrag;
    if (ZelStringConstructDefault(&session->localPassword, allocator) == NULL)
        goto noPassword;
    if (!ZelIceDrawCredential(&session->localUfrag, 24) || !ZelIceDrawCredential(&session->localPassword, 128) ||
        !ZelRandomGetBytes(&session->tieBreaker, sizeof(session->tieBreaker)))
        goto noCredentials;
    ZelVectorConstructDefault(ZelSocketAddress)(&session->stunServerAddresses, allocator);
    session->stunServerValid = ZEL_FALSE;
    session->roleKnown = ZEL_FALSE;
    session->timerManager = timerManager;
    session->pacingInterval = ZEL_ICE_PACING_INTERVAL;
    session->keepaliveInterval = ZEL_ICE_KEEPALIVE_INTERVAL;
    session->releaseDelay = ZEL_ICE_RELEASE_DELAY;
    return session;

noCredentials:
    ZelStringDestruct(&session->localPassword);
noPassword:
    ZelStringDestruct(&session->localUfrag);
noUfrag:
    ZelTimerDestruct(&session->pacingTimer);
    ZelCallbackGuardDestruct(&session->guard);
noGuard:
    ZelMutexDestruct(&session->lock);
    return NULL;
}

static void ZelIceMultimediaSessionFreeMappings_(ZelIceMultimediaSession *session)
{
    for (ZelUint32 i = 0; i < session->staticMappingCount; i++)
    {
        ZelTransportAddressDestruct(&session->staticMappings[i].internal);
        ZelTransportAddressDestruct(&session->staticMappings[i].external);
    }
    if (session->staticMappings != NULL)
        ZelAllocatorDeallocate(session->allocator, session->staticMappings,
                               session->staticMappingCount * (ZelUint32)sizeof(ZelIceStaticMapping));
    session->staticMappings = NULL;
    session->staticMappingCount = 0;
}

void ZelIceMultimediaSessionDestruct(ZelIceMultimediaSession *session)
{
    ZelCallbackGuardDisableAndWait(&session->guard);
    ZelTimerDestruct(&session->pacingTimer);
    ZelVectorDestruct(ZelSocketAddress)(&session->stunServerAddresses);
    ZelStringDestruct(&session->localPassword);
    ZelStringDestruct(&session->localUfrag);
    ZelIceMultimediaSessionFreeMappings_(session);
    if (session->streams != NULL)
        ZelAllocatorDeallocate(session->allocator, session->streams,
                               session->streamCapacity * (ZelUint32)sizeof(ZelIceMediaStream *));
    session->streams = NULL;
    ZelCallbackGuardDestruct(&session->guard);
    ZelMutexDestruct(&session->lock);
}

ZelBool ZelIceMultimediaSessionSetStunServer(ZelIceMultimediaSession *session, const char *hostName, ZelUint16 port)
{
    ZelMutexLock(&session->lock);
    if (session->stunServerValid)
        ZelVectorClear(ZelSocketAddress)(&session->stunServerAddresses);
    session->stunServerV4 = session->stunServerV6 = NULL;
    session->stunServerValid = ZEL_FALSE;
    if (port == 0)
        port = ZEL_ICE_DEFAULT_STUN_PORT;
    ZelInt32 status = 0;
    ZelVectorDestruct(ZelSocketAddress)(&session->stunServerAddresses);
    if (ZelHostConstruct(&session->stunServerAddresses, hostName, port, 0, session->allocator, &status) == NULL)
    {
        ZelVectorConstructDefault(ZelSocketAddress)(&session->stunServerAddresses, session->allocator);
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Name resolution of STUN server %s:%d failed: %s", hostName, (int)port,
                    ZelHostStatusGetName(status));
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    ZelUint32 count = ZelVectorSize(ZelSocketAddress)(&session->stunServerAddresses);
    for (ZelUint32 i = 0; i < count && (session->stunServerV4 == NULL || session->stunServerV6 == NULL); i++)
    {
        const ZelSocketAddress *a = ZelVectorAt(ZelSocketAddress)(&session->stunServerAddresses, i);
        if (a->family == 2 && session->stunServerV4 == NULL)
            session->stunServerV4 = a;
        else if (a->family == 23 && session->stunServerV6 == NULL)
            session->stunServerV6 = a;
    }
    if (session->stunServerV4 == NULL && session->stunServerV6 == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_DEBUG, "Name resolution of STUN server %s:%d returned no addresses.", hostName,
                    (int)port);
        ZelVectorClear(ZelSocketAddress)(&session->stunServerAddresses);
        ZelMutexUnlock(&session->lock);
        return ZEL_FALSE;
    }
    session->stunServerValid = ZEL_TRUE;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMultimediaSessionSetConfig(ZelIceMultimediaSession *session, const ZelIceMultimediaSessionConfig *config)
{
    ZelIceStaticMapping *copies = NULL;
    ZelUint32 made = 0;
    if (config->staticMappingCount > 0)
    {
        copies = (ZelIceStaticMapping *)ZelAllocatorAllocate(
            session->allocator, config->staticMappingCount * (ZelUint32)sizeof(ZelIceStaticMapping));
        if (copies == NULL)
            return ZEL_FALSE;
        for (; made < config->staticMappingCount; made++)
        {
            if (ZelTransportAddressConstructCopy(&copies[made].internal, &config->staticMappings[made].internal) ==
                NULL)
                break;
            if (ZelTransportAddressConstructCopy(&copies[made].external, &config->staticMappings[made].external) ==
                NULL)
            {
                ZelTransportAddressDestruct(&copies[made].internal);
                break;
            }
        }
        if (made < config->staticMappingCount)
        {
            for (ZelUint32 i = 0; i < made; i++)
            {
                ZelTransportAddressDestruct(&copies[i].internal);
                ZelTransportAddressDestruct(&copies[i].external);
            }
            ZelAllocatorDeallocate(session->allocator, copies,
                                   config->staticMappingCount * (ZelUint32)sizeof(ZelIceStaticMapping));
            return ZEL_FALSE;
        }
    }
    ZelMutexLock(&session->lock);
    ZelIceMultimediaSessionFreeMappings_(session);
    session->staticMappings = copies;
    session->staticMappingCount = made;
    session->staticMappingCallback = config->staticMappingCallback;
    session->staticMappingUserData = config->staticMappingUserData;
    session->interfaceFirst = config->interfaceFirst;
    session->nat64Discovery = config->nat64Discovery;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMultimediaSessionSetControlling(ZelIceMultimediaSession *session, ZelBool controlling)
{
    ZelMutexLock(&session->lock);
    session->controlling = controlling;
    session->roleKnown = ZEL_TRUE;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMultimediaSessionRestart(ZelIceMultimediaSession *session)
{
    ZelString ufrag, password;
    if (ZelStringConstructDefault(&ufrag, session->allocator) == NULL)
        return ZEL_FALSE;
    if (ZelStringConstructDefault(&password, session->allocator) == NULL)
    {
        ZelStringDestruct(&ufrag);
        return ZEL_FALSE;
    }
    ZelBool ok = ZelIceDrawCredential(&ufrag, 24) && ZelIceDrawCredential(&password, 128);
    ZelUint64 tieBreaker = 0;
    if (ok)
    {
        ZelRandomGetBytes(&tieBreaker, sizeof(tieBreaker));
        ZelMutexLock(&session->lock);
        ZelStringSwap(&session->localUfrag, &ufrag);
        ZelStringSwap(&session->localPassword, &password);
        session->tieBreaker = tieBreaker;
        session->roleKnown = ZEL_FALSE;
        ZelMutexUnlock(&session->lock);
    }
    ZelStringDestruct(&ufrag);
    ZelStringDestruct(&password);
    return ok;
}

ZelBool ZelIceMultimediaSessionAddStream(ZelIceMultimediaSession *session, ZelIceMediaStream *stream)
{
    ZelMutexLock(&session->lock);
    if (session->streamSlots == session->streamCapacity)
    {
        ZelUint32 capacity = session->streamCapacity == 0 ? 2 : session->streamCapacity * 2;
        ZelIceMediaStream **grown = (ZelIceMediaStream **)ZelAllocatorAllocate(
            session->allocator, capacity * (ZelUint32)sizeof(ZelIceMediaStream *));
        if (grown == NULL)
        {
            ZelMutexUnlock(&session->lock);
            return ZEL_FALSE;
        }
        if (session->streams != NULL)
        {
            memcpy(grown, session->streams, session->streamSlots * sizeof(ZelIceMediaStream *));
            ZelAllocatorDeallocate(session->allocator, session->streams,
                                   session->streamCapacity * (ZelUint32)sizeof(ZelIceMediaStream *));
        }
        session->streams = grown;
        session->streamCapacity = capacity;
    }
    stream->session = session;
    stream->index = session->streamSlots;
    session->streams[session->streamSlots++] = stream;
    session->streamCount++;
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

void ZelIceMultimediaSessionRemoveStream(ZelIceMultimediaSession *session, ZelIceMediaStream *stream)
{
    ZelMutexLock(&session->lock);
    if (stream->index < session->streamSlots && session->streams[stream->index] == stream)
    {
        session->streams[stream->index] = NULL;
        session->streamCount--;
    }
    ZelMutexUnlock(&session->lock);
}

void ZelIceMultimediaSessionSetGatheringPaced(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                              ZelBool paced)
{
    ChangePaced(session, stream, &stream->gatheringPaced, paced);
}

void ZelIceMultimediaSessionSetCheckingPaced(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                             ZelBool paced)
{
    ChangePaced(session, stream, &stream->checkingPaced, paced);
}

void ZelIceMultimediaSessionSetStreamChecking(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                              ZelBool checking)
{
    ZelMutexLock(&session->lock);
    stream->checkingMember = checking;
    ZelMutexUnlock(&session->lock);
}

// Whether a checking stream before this one holds a pair with these
// foundations (a remote foundation starting with '!' never matches).
static bool StreamHasFoundations(const ZelIceMediaStream *s, const char *localFoundation, const char *remoteFoundation)
{
    for (ZelUint32 c = 0; c < s->numComponents; c++)
        for (const ZelIceCandidatePair *p = s->components[c].checkList; p != NULL; p = p->next)
        {
            const ZelString *lf = ZelTransportAddressGetFoundation(&p->local->address);
            const ZelString *rf = ZelTransportAddressGetFoundation(&p->remote->address);
            if (lf != NULL && rf != NULL && strcmp(ZelStringCStr(lf), localFoundation) == 0 &&
                strcmp(ZelStringCStr(rf), remoteFoundation) == 0)
                return true;
        }
    return false;
}

ZelBool ZelIceMultimediaSessionIsFirstWithFoundations(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                                      const char *localFoundation, const char *remoteFoundation)
{
    if (remoteFoundation[0] == '!')
        return ZEL_TRUE;
    ZelMutexLock(&session->lock);
    ZelBool first = ZEL_TRUE;
    for (ZelUint32 i = 0; i < session->streamSlots; i++)
    {
        ZelIceMediaStream *s = session->streams[i];
        if (s == stream)
            break;
        if (s != NULL && s->checkingMember && s->checkingState == 1 &&
            StreamHasFoundations(s, localFoundation, remoteFoundation))
        {
            first = ZEL_FALSE;
            break;
        }
    }
    ZelMutexUnlock(&session->lock);
    return first;
}

void ZelIceMultimediaSessionUnfreezeFoundations(ZelIceMultimediaSession *session, ZelIceMediaStream *stream,
                                                const char *localFoundation, const char *remoteFoundation)
{
    if (remoteFoundation[0] == '!')
        return;
    ZelMutexLock(&session->lock);
    for (ZelUint32 i = 0; i < session->streamSlots; i++)
    {
        ZelIceMediaStream *s = session->streams[i];
        if (s != NULL && s != stream && s->checkingMember && s->checkingState == 1)
            ZelIceMediaStreamUnfreezeFoundations(s, localFoundation, remoteFoundation);
    }
    ZelMutexUnlock(&session->lock);
}

void ZelIceMultimediaSessionCompareSelectedFoundations(ZelIceMultimediaSession *session, ZelIceMediaStream *stream)
{
    if (!ZelLogIsEnabled(ZEL_LOG_LEVEL_WARNING, ZelIceGetLogCategory()))
        return;
    ZelMutexLock(&session->lock);
    for (ZelUint32 i = 0; i < stream->numComponents; i++)
    {
        const ZelIceCandidatePair *a = stream->components[i].selectedPair;
        if (a == NULL)
            continue;
        for (ZelUint32 si = 0; si < session->streamSlots; si++)
        {
            ZelIceMediaStream *s = session->streams[si];
            if (s == NULL)
                continue;
            for (ZelUint32 j = 0; j < s->numComponents; j++)
            {
                const ZelIceCandidatePair *b = s->components[j].selectedPair;
                if (b == NULL || (s == stream && j == i))
                    continue;
                const ZelString *alf = ZelTransportAddressGetFoundation(&a->local->address);
                const ZelString *arf = ZelTransportAddressGetFoundation(&a->remote->address);
                const ZelString *blf = ZelTransportAddressGetFoundation(&b->local->address);
                const ZelString *brf = ZelTransportAddressGetFoundation(&b->remote->address);
                const char *al = alf ? ZelStringCStr(alf) : "", *ar = arf ? ZelStringCStr(arf) : "";
                const char *bl = blf ? ZelStringCStr(blf) : "", *br = brf ? ZelStringCStr(brf) : "";
                if (strcmp(al, bl) == 0 && strcmp(ar, br) == 0)
                    continue;
                // Peer-reflexive foundations differ by construction.
                if ((ar[0] == '*' && br[0] == '*') ||
                    (al[0] == 'P' && bl[0] == 'P' && strchr(al, '*') != NULL && strchr(bl, '*') != NULL))
                    continue;
                char alt[ZEL_SOCKET_ADDRESS_MAX_TEXT + 16] = "", art[ZEL_SOCKET_ADDRESS_MAX_TEXT + 16] = "";
                char blt[ZEL_SOCKET_ADDRESS_MAX_TEXT + 16] = "", brt[ZEL_SOCKET_ADDRESS_MAX_TEXT + 16] = "";
                ZelTransportAddressGetAddressAsStr(&a->local->address, alt, sizeof(alt));
                ZelTransportAddressGetAddressAsStr(&a->remote->address, art, sizeof(art));
                ZelTransportAddressGetAddressAsStr(&b->local->address, blt, sizeof(blt));
                ZelTransportAddressGetAddressAsStr(&b->remote->address, brt, sizeof(brt));
                ZEL_ICE_LOG(ZEL_LOG_LEVEL_WARNING, "ICE multimedia session %p stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s) does not match stream %lu (%p) component %lu selected candidate pair %s/%s (%s %s -> %s).",
                            (void *)session, (unsigned long)stream->index, (void *)stream, (unsigned long)i + 1, al,
                            ar, ZelTransportGetName(ZelTransportAddressGetTransport(&a->local->address)), alt, art,
                            (unsigned long)s->index, (void *)s, (unsigned long)j + 1, bl, br,
                            ZelTransportGetName(ZelTransportAddressGetTransport(&b->local->address)), blt, brt);
            }
        }
    }
    ZelMutexUnlock(&session->lock);
}

ZelBool ZelIceMultimediaSessionGetAddressIndex(ZelIceMultimediaSession *session, const ZelTransportAddress *hostAddress,
                                               ZelUint32 *index)
{
    ZelMutexLock(&session->lock);
    *index = 0;
    const ZelSocketAddress *wanted = ZelTransportAddressGetSocketAddress(hostAddress);
    const char *wantedType = ZelTransportGetName(ZelTransportAddressGetTransport(hostAddress));
    bool found = false;
    for (ZelUint32 s = 0; s < session->streamSlots && !found; s++)
    {
        ZelIceMediaStream *stream = session->streams[s];
        if (stream == NULL)
            continue;
        for (ZelUint32 c = 0; c < stream->numComponents && !found; c++)
            for (ZelIceLocalCandidate *k = stream->components[c].localCandidates; k != NULL && !found; k = k->next)
            {
                ZelUint32 type = 0;
                ZelTransportAddressGetType(&k->address, &type);
                if (type != ZEL_TRANSPORT_ADDRESS_TYPE_HOST)
                    continue;
                const ZelSocketAddress *a = ZelTransportAddressGetSocketAddress(&k->address);
                if (wanted != NULL && a != NULL && a->family == wanted->family && a->scope == wanted->scope &&
                    memcmp(a->bytes, wanted->bytes, 16) == 0 &&
                    strcmp(ZelTransportGetName(ZelTransportAddressGetTransport(&k->address)), wantedType) == 0)
                {
                    *index = k->addressIndex;
                    found = true;
                }
                else if (k->addressIndex + 1 > *index)
                    *index = k->addressIndex + 1;
            }
    }
    ZelMutexUnlock(&session->lock);
    return ZEL_TRUE;
}

ZelBool ZelIceMultimediaSessionDoAddressGathering(ZelIceMultimediaSession *session, ZelTime timeLimit)
{
#ifndef NDEBUG
    ZEL_ASSERT(!OnLoopOrTimerThread(session) && "blocking ICE run on a loop or timer thread");
#else
    (void)OnLoopOrTimerThread;
#endif
    ZelIceTracker tracker;
    if (!ConstructTracker(&tracker))
        return ZEL_FALSE;
    ZelTimer timer;
    bool timed = timeLimit != ZEL_ICE_NO_TIME_LIMIT;
    if (timed)
        ZelTimerConstruct(&timer, GatheringTimeOut, session, session->timerManager);
    ZelMutexLock(&session->lock);
    tracker.expected = session->streamCount;
    bool ok = session->streamCount > 0;
    for (ZelUint32 i = 0; ok && i < session->streamSlots; i++)
    {
        ZelIceMediaStream *s = session->streams[i];
        if (s != NULL && !ZelIceMediaStreamStartAddressGathering(s, TrackGathering, &tracker))
        {
            for (ZelUint32 j = 0; j < i; j++)
                if (session->streams[j] != NULL)
                    ZelIceMediaStreamStopGathering(session->streams[j]);
            ok = false;
        }
    }
    ZelMutexUnlock(&session->lock);
    if (ok)
    {
        if (timed && !ZelTimerStart(&timer, timeLimit))
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not start timer");
            GatheringTimeOut(&timer, session);
        }
        ZelSemaphoreWait(&tracker.semaphore);
    }
    if (timed)
        ZelTimerDestruct(&timer);
    DestructTracker(&tracker);
    return ok && tracker.success ? ZEL_TRUE : ZEL_FALSE;
}

ZelBool ZelIceMultimediaSessionDoConnectivityChecking(ZelIceMultimediaSession *session, ZelTime timeLimit)
{
#ifndef NDEBUG
    ZEL_ASSERT(!OnLoopOrTimerThread(session) && "blocking ICE run on a loop or timer thread");
#endif
    ZelIceTracker tracker;
    if (!ConstructTracker(&tracker))
        return ZEL_FALSE;
    ZelTimer timer;
    bool timed = timeLimit != ZEL_ICE_NO_TIME_LIMIT;
    if (timed && ZelTimerConstruct(&timer, CheckingTimeOut, session, session->timerManager) == NULL)
    {
        ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not construct timer");
        DestructTracker(&tracker);
        return ZEL_FALSE;
    }
    // The streams are started with the lock released: a start arms timers
    // whose expiries take the lock, and arming one waits for a running
    // expiry. The caller owns the streams and keeps them for the run.
    std::vector<ZelIceMediaStream *> streams;
    ZelMutexLock(&session->lock);
    for (ZelUint32 i = 0; i < session->streamSlots; i++)
        if (session->streams[i] != NULL)
            streams.push_back(session->streams[i]);
    tracker.expected = (ZelUint32)streams.size();
    ZelMutexUnlock(&session->lock);
    bool ok = !streams.empty();
    size_t started = 0;
    for (; ok && started < streams.size(); started++)
        ok = ZelIceMediaStreamStartConnectivityChecking(streams[started], TrackChecking, &tracker) != 0;
    if (ok)
    {
        if (timed && !ZelTimerStart(&timer, timeLimit))
        {
            ZEL_ICE_LOG(ZEL_LOG_LEVEL_ERROR, "Could not start timer");
            CheckingTimeOut(&timer, session);
        }
        ZelSemaphoreWait(&tracker.semaphore);
    }
    else if (started > 0)
    {
        // The streams started before the refusal stop; their callbacks
        // point at this frame, so each is either taken back here or waited
        // for before the tracker goes.
        size_t refused = started - 1;
        for (size_t i = 0; i < refused; i++)
            ZelIceMediaStreamStopChecks(streams[i]);
        ZelUint32 takenBack = 0;
        ZelMutexLock(&session->lock);
        for (size_t i = 0; i <= refused; i++)
            if (streams[i]->checkingUserData == &tracker)
            {
                streams[i]->checkingCallback = NULL;
                streams[i]->checkingUserData = NULL;
                takenBack += i < refused ? 1 : 0;
            }
        ZelMutexUnlock(&session->lock);
        ZelMutexLock(&tracker.lock);
        tracker.expected = (ZelUint32)refused - takenBack;
        bool wait = tracker.done < tracker.expected;
        ZelMutexUnlock(&tracker.lock);
        if (wait)
            ZelSemaphoreWait(&tracker.semaphore);
    }
    if (timed)
        ZelTimerDestruct(&timer);
    DestructTracker(&tracker);
    return ok && tracker.success ? ZEL_TRUE : ZEL_FALSE;
}
