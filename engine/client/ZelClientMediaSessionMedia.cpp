// The client media session's media connections, payload-type lookups,
// local sources and send path. The remote side (receivers, the decoder
// cache) is in ZelClientMediaSession.cpp.
#include <cstdio>

#include "ZelAba.h"
#include "ZelClientLog.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelRtcpPacket.h"
#include "ZelSocket.h"
#include "ZelTime.h"
#include "ZelUnorderedImpl.h"


// These macros create the map from identifier to sender. Its values are handled as plain scalars,
// so the map neither adds nor drops references: the code that inserts or erases an entry has to
// account for that entry's reference by hand.
ZEL_PAIR_DEFINE(ZelUint32, ZelClientSenderPtr, ZelScalarOps<ZelUint32>, ZelScalarOps<ZelClientSenderPtr>)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, ZelClientSenderPtr, ZelScalarOps<ZelUint32>, ZelScalarOps<ZelClientSenderPtr>)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__ZelClientSenderPtr, ZelPairOps_ZelUint32__ZelClientSenderPtr)
ZEL_UNORDERED_DEFINE(ZelUint32, ZelClientSenderPtr, ZelScalarOps<ZelUint32>)

#define LOCAL_MAP(op) ZelUnorderedMap##op(ZelUint32, ZelClientSenderPtr)
typedef ZelListNode_ZelPair_ZelUint32__ZelClientSenderPtr LocalNode;

namespace {

// An RTP payload type has 7 bits, so 257 cannot be mistaken for a real one.
const ZelUint32 kNoType = 257u;
// The profile value under which ZelClientMediaSessionSendFir sends the request over RTCP itself,
// provided that the application has set no callback for it.
const ZelUint32 kFeedbackProfile = 2u;
// Nanoseconds: 100 ms between two runs of the send bandwidth calculation.
const ZelTime kBandwidthPeriod = 100 * 1000000LL;
// Rate categories of the shaper set's trackers.
const ZelUint32 kRateSent = 1;
// Also serves as the rate category of packets that come without a capture time; CountSent
// recognises them by it.
const ZelUint32 kRateShaped = 2;
// Counted when a packet enters ZelClientMediaSessionSend, before any shaping, and only for packets
// with a capture time.
const ZelUint32 kRateEncoded = 8;
const ZelUint32 kRateTotal = 9;

// Guard at the entry points. It only looks at pointers and takes no lock, so it does not keep a
// session alive.
bool Usable(const ZelClientMediaSession *session)
{
    return session != nullptr && session->state != nullptr;
}

// Under the local lock.
ZelMediaConnection *ConnectionOf(ZelClientMediaSessionState *state, ZelUint32 sourceType)
{
    // The range test must come first, since the type indexes slotOfType.
    if (sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return nullptr;
    // The connections array is indexed by slot and not by type, so lookups by type have to go
    // through this table.
    return state->connections[state->slotOfType[sourceType]];
}

// Finds a sender by either of its identifiers. The result is not counted: it is valid under the
// local lock, and a caller that keeps it longer must add a reference before unlocking.
ZelClientSender *FindSenderLocked(ZelClientMediaSessionState *state, ZelUint32 id)
{
    LocalNode *node = LOCAL_MAP(Find)(&state->localSources, &id);
    if (LOCAL_MAP(IteratorEqual)(node, LOCAL_MAP(End)(&state->localSources)))
        return nullptr;
    return LOCAL_MAP(IteratorDeref)(node)->second;
}

const char *NameOf(const ZelMedia *m)
{
    const char *text = ZelStringCStr(&m->name);
    return text != nullptr ? text : "";
}

// Runs pick over the receive list of the type's connection, its own
// (remote false) or the peer's (remote true), under the connection's lock.
// False without a connection, a description or a list.
template <typename Pick>
bool WithReceiveList(ZelClientMediaSession *session, ZelUint32 sourceType, bool remote, Pick pick)
{
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    // The local lock is left before the connection's lock is taken, so the two are not nested
    // here.
    ZelMediaConnection *mc = ConnectionOf(state, sourceType);
    ZelMutexUnlock(&state->localLock);
    if (mc == nullptr)
        return false;
    bool listed = false;
    ZelMutexLock(&mc->lock);
    // The own description is part of the connection, while the peer's is a pointer that is null
    // when there is none.
    const ZelConnection *description = remote ? mc->remoteDescription : &mc->description;
    if (description != nullptr && description->receiveMediaPresent)
    {
        listed = true;
        // pick runs with the connection locked, so it must copy what it needs and must not keep
        // the list's address.
        pick(&description->receiveMedia);
    }
    ZelMutexUnlock(&mc->lock);
    return listed;
}

// Copies the format of payloadType from a receive list into media; no such
// type in a list is logged.
bool CopyFormat(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 payloadType, bool remote,
                ZelMedia *media)
{
    bool found = false;
    bool listed = WithReceiveList(session, sourceType, remote, [&](const ZelVector_ZelMedia *list) {
        // The search ends at the first entry that matches and could be copied. A copy that fails
        // counts as not found.
        for (const ZelMedia *m = list->begin; m != list->end && !found; m++)
            found = m->payloadType == payloadType && ZelMediaAssign(media, m) != nullptr;
    });
    // Without a connection or a list nothing is logged; the message is meant for a list that lacks
    // the type.
    if (listed && !found)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Payload type %u not registered", payloadType);
    return found;
}

// Copies the "rtx" format protecting payloadType from a receive list.
bool FindRtxIn(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 payloadType, bool remote,
               ZelMedia *media)
{
    bool found = false;
    WithReceiveList(session, sourceType, remote, [&](const ZelVector_ZelMedia *list) {
        // An rtx format names the payload type it protects in apt. With 96 as a media format and
        // 97 as rtx with apt 96, asking for 96 copies format 97. Formats without an rtx partner
        // are ordinary, so a miss is not logged.
        for (const ZelMedia *m = list->begin; m != list->end && !found; m++)
            found = ZelStringCompareCStr(&m->name, "rtx") == 0 && m->aptPresent && m->apt == payloadType &&
                    ZelMediaAssign(media, m) != nullptr;
    });
    return found;
}

void ReleaseSender(ZelClientSender *sender)
{
    if (sender != nullptr)
        ZelClientSenderRemoveReference(sender);
}

bool IsSecondaryOf(const ZelClientSender *sender, ZelUint32 ssrc)
{
    // The first comparison makes the primary role win if both identifiers were equal.
    return ssrc != sender->source.id && sender->source.secondaryIdPresent && sender->source.secondaryId == ssrc;
}

void CountRate(ZelClientMediaSessionState *state, ZelUint32 type, ZelUint32 category, ZelUint32 bits, ZelTime now)
{
    ZelRateShaperSetUpdateRate(&state->shaperSet, type, category, bits, now);
}

// What a packet that left counts: what reached the wire for rate category
// 2 (a retransmission has no encoder time to be counted under), the
// shaper's output and the session's total.
void CountSent(ZelClientMediaSessionState *state, ZelUint32 type, ZelUint32 rateCategory, ZelUint32 bytes,
               ZelTime now)
{
    // For a retransmission of 1,200 bytes, 9,600 bits are counted under categories 1, 2 and 9; a
    // packet with a capture time is counted here under 2 and 9 only.
    if (rateCategory == kRateShaped)
        CountRate(state, type, kRateSent, bytes * 8, now);
    CountRate(state, type, kRateShaped, bytes * 8, now);
    CountRate(state, ZEL_RATE_SHAPER_SET_ALL, kRateTotal, bytes * 8, now);
}

void AddBytesSent(ZelClientSender *sender, ZelUint32 bytes)
{
    // The statistics are guarded by the sender's own lock; callers do not need to hold any other.
    ZelMutexLock(&sender->lock);
    sender->statistics.bytesTransmitted += bytes;
    ZelMutexUnlock(&sender->lock);
}

// The marks a queued packet leaves on its sender, taken off when it leaves
// the shaper or is dropped.
void ClearQueuedMarks(ZelClientSender *sender, const ZelQueuedRtpPacket *packet)
{
    // FEC packets attached under the secondary identifier mean that the packet is itself an FEC
    // packet. Under the primary identifier they belong to a media packet that they protect, and
    // only such a packet can have a mark in the cache.
    bool fecOfSecondary = packet->hasFecPackets && IsSecondaryOf(sender, packet->ssrc);
    ZelMutexLock(&sender->lock);
    // The test keeps the unsigned count from wrapping if it is already 0. Callers hold the local
    // lock, under which ZelClientMediaSessionSend also sets these marks.
    if (packet->isIntra && sender->intraSlicesQueued > 0)
        sender->intraSlicesQueued--;
    if (!fecOfSecondary && packet->retransmission)
    {
        // Looked up by the original sequence number, because a retransmission may travel under
        // another one. The cache may have dropped the entry by now, hence the null test.
        ZelRtpPacketCacheEntry *entry = ZelRtpPacketCacheGetEntry(&sender->packetCache, packet->realSequenceNumber);
        if (entry != nullptr)
            entry->inShaperQueue = ZEL_FALSE;
    }
    ZelMutexUnlock(&sender->lock);
}

const char *TrueFalse(ZelBool value) { return value ? "TRUE" : "FALSE"; }

// The application shaper's congestion threshold: its queue's frame count.
const ZelUint32 kThresholdFrames = 1;
// Passed with kThresholdFrames when an application source is registered; the shaper then reports
// crossings through ApplicationCongestion.
const ZelUint32 kCongestedFrames = 2;

// Encoder slot 18 gets the crossing value.
void ApplicationCongestion(void *data, ZelUint32, ZelBool crossed)
{
    // The pointer given at registration, without a reference of its own. RetireSender resets the
    // threshold before it lets go of the sender.
    ZelClientSender *sender = static_cast<ZelClientSender *>(data);
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == nullptr)
        return;
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    // A crossing pauses the encoder with 1 and the return below the threshold lifts it with 0.
    // Plug-ins without this operation are left alone.
    if (ops->setPaused != nullptr)
        ops->setPaused(encoder, crossed ? 1u : 0u);
    ZelClientSenderReleaseEncoder(sender, encoder);
}

void Reallocate(ZelClientMediaSession *session) { ZelBandwidthReallocationCalculate(session); }

// Runs the calculation for the session that was given as the timer's data in
// ZelClientMediaSessionMediaConstruct.
void OnBandwidthTimer(ZelTimer *timer, void *data)
{
    Reallocate(static_cast<ZelClientMediaSession *>(data));
    // Started again after the work, so the next 100 ms count from the end of the calculation and
    // two runs cannot pile up.
    ZelTimerStart(timer, kBandwidthPeriod);
}

}  // namespace

// Media connections ----------------------------------------------------------------------

ZelBool ZelClientMediaSessionMediaConstruct(ZelClientMediaSession *session, ZelTimerManager *timerManager)
{
    ZelClientMediaSessionState *state = session->state;
    // The identifier serves as its own hash value. A failure here leaves nothing to undo.
    if (LOCAL_MAP(Construct)(&state->localSources, [](const ZelUint32 *id) { return *id; }, 0, session->allocator,
                             session->allocator) == nullptr)
        return ZEL_FALSE;
    if (ZelTimerConstruct(&state->bandwidthTimer, OnBandwidthTimer, session, timerManager) == nullptr)
    {
        // The map was already built, so it is taken down again and a failed call leaves no half of
        // the two behind.
        LOCAL_MAP(Destruct)(&state->localSources);
        return ZEL_FALSE;
    }
    state->timerManager = timerManager;
    // Two sets of RTP parameters: index 1 for audio and index 0 for everything else.
    // ZelClientMediaSessionAddMediaConnection picks one by the type.
    for (ZelUint32 i = 0; i < 2; i++)
    {
        ZelRtpSessionParams *p = &state->rtpConfig[i];
        *p = ZelRtpSessionParams{};
        // These callbacks bring transport events to the receive functions at the end of this file,
        // which find their session through the RTP session's owner.
        p->rtpReceived = ZelClientMediaSessionOnRtpReceived;
        p->rtcpReceived = ZelClientMediaSessionOnRtcpReceived;
        p->error = ZelClientMediaSessionOnTransportStatus;
        p->gatheringComplete = ZelClientMediaSessionOnLocalAddressesChanged;
        p->connectivityComplete = ZelClientMediaSessionOnTransportReady;
        p->timerManager = timerManager;
        p->regularInterval = 5 * ZEL_TIME_NS_PER_SEC;
        // The usual RTP clock of video is 90,000 Hz; audio starts from 32,000 Hz.
        p->defaultClockRate = i == 1 ? 32000 : 90000;
        // Copied as it is now, so the factory has to be in the state before this function runs;
        // connections made later take it from here.
        p->securityFactory = state->srtpFactory;
        p->allocator = session->allocator;
    }
    return ZEL_TRUE;
}

// Halts all media but frees no connection; that is left to ZelClientMediaSessionMediaDestruct. The
// order matters: the timer stops first so that it does not start a new calculation, and the
// sources go while their connections still exist, because retiring them disables those
// connections.
void ZelClientMediaSessionMediaStop(ZelClientMediaSession *session)
{
    ZelClientMediaSessionState *state = session->state;
    ZelTimerStop(&state->bandwidthTimer);
    ZelClientMediaSessionUnregisterAllLocalSources(session);
    // Walks the slots directly, so a connection is stopped once however many types lead to its
    // slot.
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        if (state->connections[t] != nullptr)
            ZelMediaConnectionStop(state->connections[t]);
    }
}

// Expects ZelClientMediaSessionMediaStop to have run. The map holds plain pointers, so destroying
// it releases no sender; the references must have been dropped when the entries were removed.
void ZelClientMediaSessionMediaDestruct(ZelClientMediaSession *session)
{
    ZelClientMediaSessionState *state = session->state;
    ZelTimerDestruct(&state->bandwidthTimer);
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        ZelMediaConnection *mc = state->connections[t];
        // The slot is emptied before the connection is destroyed, so it does not go on pointing at
        // freed memory.
        state->connections[t] = nullptr;
        if (mc == nullptr)
            continue;
        ZelMediaConnectionDestruct(mc);
        ZelAllocatorDeallocate(session->allocator, mc, sizeof(ZelMediaConnection));
    }
    LOCAL_MAP(Destruct)(&state->localSources);
}

ZelMediaConnection *ZelClientMediaSessionAddMediaConnection(ZelClientMediaSession *session,
                                                            const ZelConnection *connection)
{
    // Each slot takes one connection. The result stays the session's property: the caller must not
    // free it, and null is returned for a slot already in use as well as for failures.
    if (!Usable(session) || connection == nullptr || connection->sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return nullptr;
    ZelClientMediaSessionState *state = session->state;
    const ZelUint32 type = connection->sourceType;
    ZelMutexLock(&state->localLock);
    // An early test that saves building a connection in vain. It does not reserve the slot, so the
    // test is repeated before storing.
    bool taken = ConnectionOf(state, type) != nullptr;
    ZelMutexUnlock(&state->localLock);
    if (taken)
        return nullptr;

    auto *mc = static_cast<ZelMediaConnection *>(ZelAllocatorAllocate(session->allocator, sizeof(ZelMediaConnection)));
    if (mc == nullptr)
        return nullptr;
    const ZelRtpSessionParams *params = &state->rtpConfig[type == ZEL_CLIENT_MEDIA_TYPE_AUDIO ? 1 : 0];
    // Built without the local lock. The ICE session is handed over only if the session uses ICE;
    // otherwise the connection gets null.
    if (ZelMediaConnectionConstruct(mc, params, connection, ZelStringCStr(&state->cname), ZelStringCStr(&state->name),
                                    1, session->useIce ? &state->ice : nullptr, &state->receiveRateTracker, session,
                                    session->allocator) == nullptr)
    {
        // The construction failed, so only the memory is given back and no destructor runs.
        ZelAllocatorDeallocate(session->allocator, mc, sizeof(ZelMediaConnection));
        return nullptr;
    }
    // A second caller for the same type may have won meanwhile.
    ZelMutexLock(&state->localLock);
    ZelMediaConnection **slot = &state->connections[state->slotOfType[type]];
    bool stored = *slot == nullptr;
    if (stored)
        *slot = mc;
    ZelMutexUnlock(&state->localLock);
    if (!stored)
    {
        // The loser of the race was fully built, so unlike above it is destructed before its
        // memory is returned.
        ZelMediaConnectionDestruct(mc);
        ZelAllocatorDeallocate(session->allocator, mc, sizeof(ZelMediaConnection));
        return nullptr;
    }
    // Done after storing, because the function finds connections through the slots. Its result is
    // not used: the connection is kept even if no rtx format could be added.
    ZelClientMediaSessionAddRtxFormats(session);
    return mc;
}

// Returns false if the type has no connection. Sources of the type stay registered and the sending
// counts are not changed.
ZelBool ZelClientMediaSessionRemoveMediaConnection(ZelClientMediaSession *session, ZelUint32 sourceType)
{
    if (!Usable(session) || sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    // The slot is emptied under the lock before anything is torn down, so later lookups no longer
    // find the connection.
    ZelMediaConnection **slot = &state->connections[state->slotOfType[sourceType]];
    ZelMediaConnection *mc = *slot;
    *slot = nullptr;
    ZelMutexUnlock(&state->localLock);
    if (mc == nullptr)
        return ZEL_FALSE;
    // Stopped before it is destructed, and both happen outside the local lock.
    ZelMediaConnectionStop(mc);
    ZelMediaConnectionDestruct(mc);
    ZelAllocatorDeallocate(session->allocator, mc, sizeof(ZelMediaConnection));
    return ZEL_TRUE;
}

// The pointer is not counted. It belongs to the session and must not be used after
// ZelClientMediaSessionRemoveMediaConnection or ZelClientMediaSessionMediaDestruct for it. A type
// out of range gives null.
ZelMediaConnection *ZelClientMediaSessionGetMediaConnection(ZelClientMediaSession *session, ZelUint32 sourceType)
{
    if (!Usable(session))
        return nullptr;
    ZelMutexLock(&session->state->localLock);
    ZelMediaConnection *mc = ConnectionOf(session->state, sourceType);
    ZelMutexUnlock(&session->state->localLock);
    return mc;
}

// Appends copies of the connections' own descriptions and keeps what the vector already holds. The
// copies are independent of the session.
ZelBool ZelClientMediaSessionGetConnections(ZelClientMediaSession *session, ZelVector_ZelConnection *connections)
{
    if (!Usable(session) || connections == nullptr)
        return ZEL_FALSE;
    // The pointers are collected under the local lock and the descriptions copied afterwards under
    // each connection's lock, so the two locks are not nested.
    ZelMediaConnection *list[ZEL_CLIENT_MEDIA_TYPE_COUNT];
    ZelUint32 count = 0;
    ZelMutexLock(&session->state->localLock);
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        if (ConnectionOf(session->state, t) != nullptr)
            list[count++] = ConnectionOf(session->state, t);
    }
    ZelMutexUnlock(&session->state->localLock);
    // Room is made before the first copy, so running out of memory for the vector itself is
    // noticed while the vector still has its old contents.
    if (!ZelVectorReserve(ZelConnection)(connections, ZelVectorSize(ZelConnection)(connections) + count))
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 i = 0; i < count; i++)
    {
        ZelMutexLock(&list[i]->lock);
        // The call stands before "&& ok", so the remaining descriptions are still added after one
        // has failed; the result then reports the failure.
        ok = ZelVectorPushBack(ZelConnection)(connections, &list[i]->description) && ok;
        ZelMutexUnlock(&list[i]->lock);
    }
    return ok;
}

ZelBool ZelClientMediaSessionSetReceiveMedia(ZelClientMediaSession *session, ZelUint32 sourceType,
                                             const ZelVector_ZelMedia *media)
{
    // False without a connection or a list, and otherwise whatever the connection decides about
    // the new list.
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && media != nullptr && ZelMediaConnectionSetReceiveMedia(mc, media);
}

ZelBool ZelClientMediaSessionSetQos(ZelClientMediaSession *session, ZelUint32 sourceType, ZelInt32 dscp0,
                                    ZelInt32 dscp1, ZelInt32 dscp2, ZelInt32 dscp3)
{
    // The values are kept per source type even if there is no connection yet;
    // ZelClientMediaSessionOnTransportReady picks up the last one when the transport comes up.
    if (!Usable(session) || sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    const ZelInt32 values[ZEL_CLIENT_QOS_CATEGORIES] = {dscp0, dscp1, dscp2, dscp3};
    // The send path reads these without a lock.
    for (ZelUint32 c = 0; c < ZEL_CLIENT_QOS_CATEGORIES; c++)
        __atomic_store_n(&state->qos[sourceType][c], values[c], __ATOMIC_RELAXED);
    // -1 means that no mark is to be set on the RTP session, so the present one stays. The stored
    // array still receives the -1.
    if (dscp3 != -1)
    {
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
        if (mc != nullptr)
            ZelRtpSessionSetDscp(&mc->rtpSession, dscp3);
    }
    return ZEL_TRUE;
}

// Goes over all types and adds the missing rtx formats to each connection's receive list. It can
// be called repeatedly, since a list that does not grow is not set again.
ZelBool ZelClientMediaSessionAddRtxFormats(ZelClientMediaSession *session)
{
    if (!Usable(session))
        return ZEL_FALSE;
    ZelBool ok = ZEL_TRUE;
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, t);
        if (mc == nullptr)
            continue;
        // Works on a copy, so that the connection's lock is not held while the list is extended
        // and set again.
        ZelVector_ZelMedia list;
        ZelMutexLock(&mc->lock);
        bool copied = mc->description.receiveMediaPresent &&
                      ZelVectorConstructCopy(ZelMedia)(&list, &mc->description.receiveMedia) != nullptr;
        ZelMutexUnlock(&mc->lock);
        // Reached without a receive list and also if the copy failed. Nothing was constructed
        // then, so the destructor below must not run.
        if (!copied)
            continue;
        ZelUint32 before = ZelVector_ZelMediaSize(&list);
        // "&& ok" comes last so that a failure at one type does not keep the others from being
        // handled.
        ok = ZelClientMediaSessionAddRtxFormatsToList(session, &list) && ok;
        // The connection numbers nothing anew unless a format was added.
        if (ZelVector_ZelMediaSize(&list) != before)
            ok = ZelMediaConnectionSetReceiveMedia(mc, &list) && ok;
        ZelVectorDestruct(ZelMedia)(&list);
    }
    return ok;
}

// Whether the connection's RTP session protects its packets: its own
// description asks for encryption or authentication and the session has an
// SRTP factory.
static bool Secured(const ZelClientMediaSessionState *state, ZelMediaConnection *mc)
{
    // Without a factory nothing can be protected, whatever the description asks for.
    if (state->srtpFactory == nullptr)
        return false;
    ZelMutexLock(&mc->lock);
    const bool wants = ZelRtpSessionDescriptionWantsProtection(&mc->description) != 0;
    ZelMutexUnlock(&mc->lock);
    return wants;
}

ZelBool ZelClientMediaSessionUpdateConnections(ZelClientMediaSession *session,
                                               const ZelVector_ZelConnection *connections, ZelBool refresh)
{
    // Applies the peer's descriptions to the connections of the same types. False is returned only
    // if a secured connection could not take its description; a type without a connection is
    // passed over.
    if (!Usable(session) || connections == nullptr)
        return ZEL_TRUE;
    ZelBool securedOk = ZEL_TRUE;
    ZelClientMediaSessionState *state = session->state;
    for (const ZelConnection *c = connections->begin; c != connections->end; c++)
    {
        const ZelUint32 type = c->sourceType;
        if (type >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
            continue;
        ZelMutexLock(&state->localLock);
        ZelMediaConnection *mc = ConnectionOf(state, type);
        // Copied under the lock to decide later whether the connection has to be enabled: sources
        // may have been started before the peer's description arrived.
        bool sending = state->sendingCount[type] > 0;
        ZelMutexUnlock(&state->localLock);
        if (mc == nullptr)
            continue;
        if (!ZelMediaConnectionSetRemoteConnection(mc, c, refresh))
        {
            // A secured connection without the peer's keys sends nothing
            // (it has no destination) and can decrypt nothing.
            if (Secured(state, mc))
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory,
                               "Unable to apply the peer's description to the secured %s connection; it stays off",
                               ZelSourceTypeToCStr(type));
                securedOk = ZEL_FALSE;
                // Leaves the loop step before the connection could be enabled. An unsecured
                // connection only gets the warning and goes on.
                continue;
            }
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientLogCategory,
                           "Unable to apply the peer's description to the %s connection",
                           ZelSourceTypeToCStr(type));
        }
        if (sending && !ZelMediaConnectionIsEnabled(mc))
            ZelMediaConnectionEnable(mc);
        // The session has a single estimator, so with several connections the feedback type of the
        // last one handled counts.
        ZelAbaSetFeedbackType(&state->aba, (ZelAbaFeedbackType)ZelMediaConnectionGetRemoteFeedbackType(c));
    }
    // Stopping first makes the 100 ms start afresh even if the timer was already running from an
    // earlier update.
    ZelTimerStop(&state->bandwidthTimer);
    ZelTimerStart(&state->bandwidthTimer, kBandwidthPeriod);
    return securedOk;
}

// Starts all connections and then clears the estimator. Shared by ZelClientMediaSessionReset and
// ZelClientMediaSessionPrepare.
static ZelBool ResetConnections(ZelClientMediaSession *session)
{
    ZelClientMediaSessionState *state = session->state;
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, t);
        if (mc == nullptr)
            continue;
        // The first failure ends the loop: connections before it stay started and the estimator is
        // not reset.
        if (!ZelMediaConnectionStart(mc))
            return ZEL_FALSE;
        // With ICE the local addresses come from the ICE session, so the description is brought up
        // to date after the start.
        if (session->useIce)
            ZelMediaConnectionUpdateLocalAddresses(mc);
    }
    ZelAbaReset(&state->aba);
    return ZEL_TRUE;
}

// Brings a session back to its starting point without dropping its sources: connections are
// stopped, encoders removed, ICE restarted and the connections started again. The bandwidth timer
// stays off until ZelClientMediaSessionUpdateConnections starts it.
ZelBool ZelClientMediaSessionReset(ZelClientMediaSession *session)
{
    if (!Usable(session))
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    ZelTimerStop(&state->bandwidthTimer);
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT; t++)
    {
        ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, t);
        if (mc != nullptr)
            ZelMediaConnectionStop(mc);
    }
    // Each sender once, under its primary identifier.
    ZelClientSender **senders = nullptr;
    // count is the number of senders really taken; size, the number of map entries, is the
    // allocated length and may be larger because of secondary identifiers.
    ZelUint32 count = 0;
    ZelMutexLock(&state->localLock);
    ZelUint32 size = LOCAL_MAP(Size)(&state->localSources);
    if (size != 0)
        senders = static_cast<ZelClientSender **>(
            ZelAllocatorAllocate(session->allocator, size * (ZelUint32)sizeof(ZelClientSender *)));
    if (senders != nullptr)
    {
        LocalNode *end = LOCAL_MAP(End)(&state->localSources);
        for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); !LOCAL_MAP(IteratorEqual)(n, end);
             n = LOCAL_MAP(IteratorNext)(n))
        {
            ZelPair_ZelUint32__ZelClientSenderPtr *pair = LOCAL_MAP(IteratorDeref)(n);
            if (pair->first != pair->second->source.id)
                continue;
            // The reference lets the encoder be removed after the local lock is left, even if the
            // source is unregistered at that moment.
            ZelClientSenderAddReference(pair->second);
            senders[count++] = pair->second;
        }
    }
    ZelMutexUnlock(&state->localLock);
    for (ZelUint32 i = 0; i < count; i++)
    {
        // Takes the encoder away from the sender, which itself stays registered; then the
        // reference from the walk is returned.
        ZelClientSenderRemoveEncoder(senders[i]);
        ZelClientSenderRemoveReference(senders[i]);
    }
    if (senders != nullptr)
        ZelAllocatorDeallocate(session->allocator, senders, size * (ZelUint32)sizeof(ZelClientSender *));
    // Between stopping and starting the connections, so that they start on the restarted ICE
    // session.
    if (session->useIce)
        ZelIceMultimediaSessionRestart(&state->ice);
    return ResetConnections(session);
}

// Starts the connections for the first time; unlike ZelClientMediaSessionReset it stops nothing
// and keeps the encoders.
ZelBool ZelClientMediaSessionPrepare(ZelClientMediaSession *session)
{
    return Usable(session) ? ResetConnections(session) : ZEL_FALSE;
}

// Payload types --------------------------------------------------------------------------

const ZelEncoderPlugInOps *ZelClientMediaSessionGetEncoderPlugIn(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                                 ZelUint32 payloadType, ZelMedia *media,
                                                                 ZelUint32 *data)
{
    // Uses the peer's receive list, because a payload type for sending is numbered by the side
    // that receives it. On success media holds a copy of the format.
    if (!Usable(session) || media == nullptr || !CopyFormat(session, sourceType, payloadType, true, media))
        return nullptr;
    // The first entry of the name, even one without an encoder: the caller
    // then has none.
    ZelClientPlugInEntry *entry = ZelClientMediaSessionFindPlugInEntry(session, NameOf(media), ZEL_FALSE);
    if (entry == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "No encoder plug-in registered for codec %s",
                       NameOf(media));
        return nullptr;
    }
    // Written as soon as an entry is found, even if its encoder is null, so the caller has to test
    // the returned pointer.
    if (data != nullptr)
        *data = entry->encoderData;
    return entry->encoder;
}

// The counterpart of the encoder lookup for incoming media: the payload type is looked up in the
// session's own receive list, since this side did the numbering.
const ZelDecoderPlugInOps *ZelClientMediaSessionGetDecoderPlugIn(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                                 ZelUint32 payloadType, ZelMedia *media,
                                                                 ZelUint32 *data)
{
    if (!Usable(session) || media == nullptr || !CopyFormat(session, sourceType, payloadType, false, media))
        return nullptr;
    ZelClientPlugInEntry *entry = ZelClientMediaSessionFindPlugInEntry(session, NameOf(media), ZEL_FALSE);
    // An entry without a decoder is treated like a missing one, so data stays unwritten in both
    // cases.
    if (entry == nullptr || entry->decoder == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "No decoder plug-in registered for codec %s",
                       NameOf(media));
        return nullptr;
    }
    if (data != nullptr)
        *data = entry->decoderData;
    return entry->decoder;
}

// Looks in the session's own list, that is for retransmissions that this side receives. media is
// written only if a format is found.
ZelBool ZelClientMediaSessionFindRtx(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 payloadType,
                                     ZelMedia *media)
{
    return Usable(session) && media != nullptr && FindRtxIn(session, sourceType, payloadType, false, media);
}

// Like ZelClientMediaSessionFindRtx, but gives only the number, and 257 if there is no such format
// or no memory for the scratch copy.
ZelUint32 ZelClientMediaSessionGetRtxPayloadType(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                 ZelUint32 payloadType)
{
    if (!Usable(session))
        return kNoType;
    // A temporary that receives the copied format. The number is read before the destructor runs.
    ZelMedia rtx;
    if (ZelMediaConstruct(&rtx, 0, "", session->allocator) == nullptr)
        return kNoType;
    ZelUint32 type = FindRtxIn(session, sourceType, payloadType, false, &rtx) ? rtx.payloadType : kNoType;
    ZelMediaDestruct(&rtx);
    return type;
}

// Looks in the peer's list, that is for retransmissions that this side sends. Returns the caller's
// own media object, not a pointer into the list.
const ZelMedia *ZelClientMediaSessionGetRtxMedia(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                 ZelUint32 payloadType, ZelMedia *media)
{
    if (!Usable(session) || media == nullptr || !FindRtxIn(session, sourceType, payloadType, true, media))
        return nullptr;
    return media;
}

// Feedback -------------------------------------------------------------------------------

ZelBool ZelClientMediaSessionSendFir(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc)
{
    // A missing connection ends the call here, so the session's state can be read below without
    // another test: the lookup has already checked it.
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    if (mc == nullptr)
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    ZelClientSendFirCallback cb = state->callbacks.sendFir;
    // RTCP is used only with the feedback profile and only if the application has not taken over
    // the request. In any other case the callback has to do it, and without one the result is
    // false.
    if (ZelMediaConnectionGetProfile(mc) == kFeedbackProfile && cb == nullptr)
        return ZelMediaConnectionSendFir(mc, ssrc);
    // Each successful entry must be matched by one ZelClientMediaSessionLeaveCallback. If entry is
    // refused, the callback is not run and nothing has to be left.
    if (!ZelClientMediaSessionEnterCallback(session))
        return ZEL_FALSE;
    ZelBool sent = cb != nullptr ? cb(session, ssrc) : ZEL_FALSE;
    ZelClientMediaSessionLeaveCallback(session);
    return sent;
}

// This function and the FIR and NACK functions after it work alike: they find the type's
// connection and pass the call on. Without a connection they return false, so false can mean "no
// connection" as well as a refusal by the connection.
ZelBool ZelClientMediaSessionIsSendingFir(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionIsSendingFir(mc, ssrc);
}

ZelBool ZelClientMediaSessionClearFir(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionClearFir(mc, ssrc);
}

ZelBool ZelClientMediaSessionSetNackWindow(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                           ZelUint32 size)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionSetNackWindow(mc, ssrc, size);
}

// The sequence number is the 16-bit one from the RTP header, so it wraps from 65535 to 0.
ZelBool ZelClientMediaSessionSendNack(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                      ZelUint16 sequence)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionSendNack(mc, ssrc, sequence);
}

ZelBool ZelClientMediaSessionIsNackPending(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                           ZelUint16 sequence)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionIsNackPending(mc, ssrc, sequence);
}

ZelBool ZelClientMediaSessionClearNack(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                       ZelUint16 sequence)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionClearNack(mc, ssrc, sequence);
}

// Clears by a range given as two sequence numbers; how its ends are treated is up to the
// connection.
ZelBool ZelClientMediaSessionClearNacks(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                        ZelUint16 first, ZelUint16 last)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionClearNacks(mc, ssrc, first, last);
}

ZelBool ZelClientMediaSessionClearNacksBefore(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 ssrc,
                                              ZelUint16 sequence)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionClearNacksBefore(mc, ssrc, sequence);
}

// Changes the caller's header through the connection, since header is passed without const;
// extension is only read.
ZelBool ZelClientMediaSessionAddDummyExtensionHeaders(ZelClientMediaSession *session, ZelUint32 sourceType,
                                                      ZelRtpHeader *header, const ZelDataBuffer *extension)
{
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, sourceType);
    return mc != nullptr && ZelMediaConnectionAddDummyExtensionHeaders(mc, header, extension);
}

// 0 is returned without a usable session; otherwise the value is the estimator's.
ZelUint32 ZelClientMediaSessionGetRoundTripTime(ZelClientMediaSession *session)
{
    return Usable(session) ? ZelAbaGetRtt(&session->state->aba) : 0;
}

// Hands the estimator's figures to the peer; data is the session. Having nothing to send on, or an
// unknown feedback type, counts as success, so only a failed send returns false.
ZelBool ZelClientMediaSessionSendAbaFeedback(void *data, ZelUint32 echoedSendTime, ZelUint32 delay,
                                             ZelUint32 receiveRate, ZelUint32 lossEventRate, ZelUint32 abaRate,
                                             ZelInt32 averageDelayDifference, ZelUint32 averageArrivalDifference,
                                             ZelAbaFeedbackType feedbackType)
{
    auto *session = static_cast<ZelClientMediaSession *>(data);
    if (!Usable(session))
        return ZEL_TRUE;
    ZelClientMediaSessionState *state = session->state;
    ZelMediaConnection *mc = nullptr;
    ZelMutexLock(&state->localLock);
    // The feedback concerns the whole session and not one type, so the first connection found
    // carries it.
    for (ZelUint32 t = 0; t < ZEL_CLIENT_MEDIA_TYPE_COUNT && mc == nullptr; t++)
        mc = ConnectionOf(state, t);
    ZelMutexUnlock(&state->localLock);
    if (mc == nullptr)
        return ZEL_TRUE;
    ZelRtcpSession *rtcp = ZelRtpSessionGetRtcpSession(&mc->rtpSession);
    // The three forms differ in content: the old one lacks the two average differences, and the
    // link bit rate message carries nothing but abaRate.
    switch (feedbackType)
    {
    case ZEL_ABA_FEEDBACK_OLD:
        return ZelRtcpSessionSendOldAbaFeedback(rtcp, echoedSendTime, delay, receiveRate, lossEventRate, abaRate);
    case ZEL_ABA_FEEDBACK_ABAFB:
        return ZelRtcpSessionSendAbaFeedback(rtcp, echoedSendTime, delay, receiveRate, lossEventRate, abaRate,
                                             averageDelayDifference, averageArrivalDifference);
    case ZEL_ABA_FEEDBACK_ALBR: return ZelRtcpSessionSendAvailableLinkBitrate(rtcp, abaRate);
    default: return ZEL_TRUE;
    }
}

// Send bandwidth -------------------------------------------------------------------------

static ZelUint32 NominalRate(ZelCodecInstanceHead *encoder)
{
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    // An encoder without this operation adds 0, so it does not change the sum that it goes into.
    return ops->getNominalBitRate != nullptr ? ops->getNominalBitRate(encoder) : 0;
}

// Makes sure that the held send rate covers the nominal rates of all encoders in use plus the new
// sender's. The sender's own rate is added first and the walk then adds those with hasSent set, so
// a sender should come here while its hasSent is still clear, or its rate counts twice.
void ZelClientMediaSessionReserveSendBandwidth(ZelClientMediaSession *session, ZelClientSender *sender)
{
    if (!Usable(session) || sender == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelUint64 total = 0;
    ZelCodecInstanceHead *own = ZelClientSenderGetEncoder(sender);
    if (own != nullptr)
    {
        total += NominalRate(own);
        ZelCodecInstanceRemoveReference(own);
    }
    // The encoders of the senders that have sent are referenced under the
    // local lock (each sender's lock taken alone inside it) and asked for
    // their rates after it.
    ZelMutexLock(&state->localLock);
    // Counts all map entries, an upper bound for the encoders to be taken, and is needed again as
    // the size for the deallocation.
    size_t count = 0;
    LocalNode *end = LOCAL_MAP(End)(&state->localSources);
    for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); !LOCAL_MAP(IteratorEqual)(n, end);
         n = LOCAL_MAP(IteratorNext)(n))
        count++;
    auto **encoders = count == 0 ? nullptr
                                 : static_cast<ZelCodecInstanceHead **>(
                                       ZelAllocatorAllocate(session->allocator, count * sizeof(ZelCodecInstanceHead *)));
    // If there is no memory for the array the walk is skipped, and only the sender's own rate
    // counts.
    size_t taken = 0;
    for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); encoders != nullptr && !LOCAL_MAP(IteratorEqual)(n, end);
         n = LOCAL_MAP(IteratorNext)(n))
    {
        ZelPair_ZelUint32__ZelClientSenderPtr *pair = LOCAL_MAP(IteratorDeref)(n);
        ZelClientSender *other = pair->second;
        // Skips the secondary entries, so that an encoder is added once for a sender with two
        // identifiers.
        if (pair->first != other->source.id || other->source.type >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
            continue;
        ZelMutexLock(&other->lock);
        if (other->hasSent && other->encoder != nullptr)
        {
            // Referenced under the sender's lock, which keeps the encoder from being removed
            // between the test and the reference.
            ZelCodecInstanceAddReference(other->encoder);
            encoders[taken++] = other->encoder;
        }
        ZelMutexUnlock(&other->lock);
    }
    ZelMutexUnlock(&state->localLock);
    for (size_t i = 0; i < taken; i++)
    {
        total += NominalRate(encoders[i]);
        ZelCodecInstanceRemoveReference(encoders[i]);
    }
    if (encoders != nullptr)
        ZelAllocatorDeallocate(session->allocator, encoders, count * sizeof(ZelCodecInstanceHead *));
    // Only a held value is raised: an unknown one stays unknown, so that a
    // first estimate or an initial value from the owner can still be set.
    if (total > 0xFFFFFFFEu)
        total = 0xFFFFFFFEu;
    // The sum was capped at 0xFFFFFFFE, so narrowing it to 32 bits below cannot wrap it to a small
    // rate.
    ZelMutexLock(&state->aba.lock);
    // The rate is raised but not lowered: with 300,000 and 400,000 wanted, a held 500,000 becomes
    // 700,000 while a held 1,000,000 stays.
    if (state->aba.localRate != ZEL_ABA_RATE_NONE && total > state->aba.localRate)
        state->aba.localRate = (ZelUint32)total;
    ZelMutexUnlock(&state->aba.lock);
}

// Gives the estimator a starting value. It works only while no rate is held; later calls return
// false and do not disturb the measured rate.
ZelBool ZelClientMediaSessionSetInitialSendBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond)
{
    if (!Usable(session))
        return ZEL_FALSE;
    ZelAba *aba = &session->state->aba;
    ZelMutexLock(&aba->lock);
    ZelBool set = aba->localRate == ZEL_ABA_RATE_NONE;
    if (set)
        aba->localRate = bitsPerSecond;
    ZelMutexUnlock(&aba->lock);
    return set;
}

void ZelClientMediaSessionSetMaxSendBandwidth(ZelClientMediaSession *session, ZelUint32 bitsPerSecond)
{
    if (!Usable(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    // An unchanged maximum ends the call without a recalculation or a log line, so it may be set
    // repeatedly at little cost.
    bool changed = state->maxSendBandwidth != bitsPerSecond;
    state->maxSendBandwidth = bitsPerSecond;
    ZelMutexUnlock(&state->localLock);
    if (!changed)
        return;
    // Comes after the new maximum is stored, as the calculation is meant to work with it, and
    // after the local lock is left.
    Reallocate(session);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBwLogCategory, "max TX bandwidth %u set", bitsPerSecond);
}

// Writes a sentence for the user: either the available rate, if it is below the maximum, or the
// advice to raise the maximum by a tenth.
ZelBool ZelClientMediaSessionGetBandwidthAdvice(ZelClientMediaSession *session, ZelString *advice)
{
    if (!Usable(session) || advice == nullptr)
        return ZEL_FALSE;
    ZelUint32 available = ZelClientMediaSessionGetAvailableSendBandwidth(session);
    ZelMutexLock(&session->state->localLock);
    ZelUint32 maximum = session->state->maxSendBandwidth;
    ZelMutexUnlock(&session->state->localLock);
    char text[96];
    // Both texts show thousands of bit/s. A maximum of 1,000,000 gives 1,000,000 * 110 / 100,000 =
    // 1,100. The product is taken in 64 bits because it passes 32 bits from about 39,000,000 bit/s
    // on.
    if (available < maximum)
        snprintf(text, sizeof text, " Your available bandwidth is %u.", available / 1000);
    else
        snprintf(text, sizeof text, " Good uplink channel: Increase your Tx Bandwidth to %u.",
                 (unsigned)((ZelUint64)maximum * 110 / 100000));
    return ZelStringAssignCStr(advice, text) != nullptr;
}

void ZelClientMediaSessionSetAbaThreshold(ZelClientMediaSession *session, ZelUint32 level)
{
    if (!Usable(session))
        return;
    ZelAba *aba = &session->state->aba;
    // Levels 0 to 2 apply to the whole estimator. A higher one is logged but not refused: it leads
    // to the fixed mix below.
    if (level <= 2)
    {
        ZelAbaSetThresholds(aba, level);
        return;
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientBitRateLogCategory, "Invalid ABA algorithm DDT leve %u", level);
    // The two receive-side trackers take level 1's values, the sender-side
    // estimator level 0's.
    ZelMutexLock(&aba->lock);
    ZelAbaAlgorithmSetThresholds(&aba->receiverEstimator, 1);
    ZelDelayDiffTrackerSetThresholds(&aba->delayDiffTracker, 1);
    ZelAbaAlgorithmSetThresholds(&aba->senderEstimator, 0);
    ZelMutexUnlock(&aba->lock);
}

// Local sources --------------------------------------------------------------------------

ZelClientSender *ZelClientMediaSessionRegisterLocalSource(ZelClientMediaSession *session, const ZelSource *source,
                                                          ZelLocalSource *localSourceRef, ZelUint32 *status)
{
    // Stands in for a missing status, so the paths below can write the outcome without testing the
    // pointer.
    ZelUint32 ignored;
    if (status == nullptr)
        status = &ignored;
    *status = ZEL_CLIENT_REGISTER_FAILED;
    if (!Usable(session) || source == nullptr)
        return nullptr;
    ZelClientMediaSessionState *state = session->state;
    // A source can only be registered after the media connection of its type has been added. This
    // case has its own status, so the caller can tell it from a failure.
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, source->type);
    if (mc == nullptr)
    {
        *status = ZEL_CLIENT_REGISTER_NO_CONNECTION;
        return nullptr;
    }
    // The reference from creation becomes the one of the primary map entry. One more is added for
    // a secondary entry and one for the caller, so a sender with both identifiers leaves here with
    // three.
    ZelClientSender *sender = ZelClientSenderCreate(source, session, localSourceRef, session->allocator);
    if (sender == nullptr)
        return nullptr;

    // Both identifiers go in or neither, so that the map never names a
    // sender under one of them only.
    enum { kRegistered, kDuplicate, kSecondaryTaken, kNoMemory } outcome = kRegistered;
    ZelMutexLock(&state->localLock);
    ZelPair_ZelUint32__ZelClientSenderPtr pair = {source->id, sender};
    ZelBool inserted = ZEL_FALSE;
    // Three outcomes: null for lack of memory, a node with inserted false if the identifier is
    // already there, be it another sender's secondary one, and a new entry.
    LocalNode *primary = LOCAL_MAP(Insert)(&state->localSources, &pair, &inserted);
    if (primary == nullptr)
        outcome = kNoMemory;
    else if (!inserted)
        outcome = kDuplicate;
    else if (source->secondaryIdPresent)
    {
        ZelPair_ZelUint32__ZelClientSenderPtr second = {source->secondaryId, sender};
        ZelBool secondInserted = ZEL_FALSE;
        LocalNode *node = LOCAL_MAP(Insert)(&state->localSources, &second, &secondInserted);
        if (node == nullptr || !secondInserted)
        {
            // Takes the primary entry back out while still under the same lock, so no other thread
            // ever sees the half-registered sender.
            LOCAL_MAP(Erase)(&state->localSources, primary);
            outcome = node == nullptr ? kNoMemory : kSecondaryTaken;
        }
    }
    ZelMutexUnlock(&state->localLock);

    if (outcome != kRegistered)
    {
        // The log names the identifier that really collided.
        ZelUint32 id = outcome == kSecondaryTaken ? source->secondaryId : source->id;
        if (outcome == kNoMemory)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "ZelUnorderedMapInsert() returned error!");
        else
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientLogCategory, "Local source %u already registered.", id);
        *status = outcome == kNoMemory ? ZEL_CLIENT_REGISTER_FAILED : ZEL_CLIENT_REGISTER_DUPLICATE;
        // Drops the reference from creation. The map no longer lists the sender, so nothing else
        // holds it.
        ZelClientSenderRemoveReference(sender);
        return nullptr;
    }

    ZelRtcpSession *rtcp = ZelRtpSessionGetRtcpSession(&mc->rtpSession);
    const char *name = ZelStringCStr(&source->name);
    // SDES items as numbered in RFC 3550: 1 is CNAME and 2 is NAME. The secondary identifier gets
    // the same CNAME, by which the peer can tell that both belong to one participant.
    ZelRtcpSessionSetLocalMemberSdesItem(rtcp, source->id, 1, ZelStringCStr(&state->cname));
    ZelRtcpSessionSetLocalMemberSdesItem(rtcp, source->id, 2, name != nullptr ? name : "");
    if (source->secondaryIdPresent)
    {
        ZelRtcpSessionSetLocalMemberSdesItem(rtcp, source->secondaryId, 1, ZelStringCStr(&state->cname));
        ZelClientSenderAddReference(sender);  // the secondary entry's
    }
    // The application shaper tells the source's encoder when its queue holds
    // two frames or more, and again when it falls below. The shaper calls
    // under its queue lock, and the threshold is reset before the sender is
    // released (RetireSender), so the uncounted pointer stays valid.
    if (source->type == ZEL_CLIENT_MEDIA_TYPE_APPLICATION)
        ZelRateShaperSetRegisterThreshold(&state->shaperSet, ZEL_CLIENT_MEDIA_TYPE_APPLICATION, kThresholdFrames,
                                          kCongestedFrames, ApplicationCongestion, sender);
    *status = ZEL_CLIENT_REGISTER_OK;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Local source %u registered.", source->id);
    ZelClientSenderAddReference(sender);  // the caller's
    return sender;
}

// Outside the local lock: what follows a sender's removal from the map.
static void RetireSender(ZelClientMediaSession *session, ZelClientSender *sender, bool wasSending)
{
    // Takes over the reference of the primary map entry. wasSending is the enabled flag as it was
    // before the caller cleared it, and decides whether the type's sending count has to go down.
    ZelClientMediaSessionState *state = session->state;
    const ZelSource *source = &sender->source;
    ZelMediaConnection *mc = ZelClientMediaSessionGetMediaConnection(session, source->type);
    if (mc != nullptr)
    {
        if (source->secondaryIdPresent)
            ZelMediaConnectionRemoveLocalSource(mc, source->secondaryId, nullptr);
        ZelMediaConnectionRemoveLocalSource(mc, source->id, nullptr);
    }
    // The source is taken out of the shaper before its encoder and the sender itself go.
    if (source->type < ZEL_CLIENT_MEDIA_TYPE_COUNT)
        ZelRateShaperSetRemoveSource(&state->shaperSet, source->type, source->id, 0, 0);
    if (wasSending)
    {
        ZelMutexLock(&state->localLock);
        // Only the last sending source of a type stops the shaper and disables the connection. The
        // test for more than 0 comes first so that the count cannot wrap.
        if (state->sendingCount[source->type] > 0 && --state->sendingCount[source->type] == 0)
        {
            ZelRateShaperSetStop(&state->shaperSet, source->type);
            if (mc != nullptr)
                ZelMediaConnectionDisable(mc);
        }
        ZelMutexUnlock(&state->localLock);
    }
    ZelClientSenderRemoveEncoder(sender);
    // Ends the shaper's use of the uncounted sender pointer, and so it has to come before the
    // release below.
    if (source->type < ZEL_CLIENT_MEDIA_TYPE_COUNT)
        ZelRateShaperSetResetThreshold(&state->shaperSet, source->type, ZEL_RATE_SHAPER_THRESHOLD_ALL);
    // The primary map entry's reference. It may be the last one, so the sender is not touched
    // after this.
    ZelClientSenderRemoveReference(sender);
}

void ZelClientMediaSessionUnregisterLocalSource(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    if (!Usable(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    ZelClientSender *sender = FindSenderLocked(state, sourceId);
    // A sender is removed by its primary identifier only.
    if (sender == nullptr || sender->source.id != sourceId)
    {
        ZelMutexUnlock(&state->localLock);
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientLogCategory, "Cannot unregister local source %u. Not found.",
                       sourceId);
        return;
    }
    // Both entries go under one hold of the lock, so no lookup finds the sender by half of its
    // identifiers. The sender remains valid, since erasing does not drop the entries' references.
    LOCAL_MAP(EraseKey)(&state->localSources, &sourceId);
    bool secondary = sender->source.secondaryIdPresent != 0;
    if (secondary)
        LOCAL_MAP(EraseKey)(&state->localSources, &sender->source.secondaryId);
    ZelMutexUnlock(&state->localLock);

    if (secondary)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Local secondary source %u unregistered.",
                       sender->source.secondaryId);
        // The secondary entry's reference. The primary one is still held, so the sender can be
        // used below.
        ZelClientSenderRemoveReference(sender);
    }
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Local source %u unregistered.", sourceId);
    ZelMutexLock(&sender->lock);
    // The old value has to be read before it is cleared; RetireSender depends on it.
    bool wasSending = sender->enabled != 0;
    sender->enabled = 0;
    ZelMutexUnlock(&sender->lock);
    RetireSender(session, sender, wasSending);
}

void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession *session)
{
    if (!Usable(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    // The entries are moved to a map of this function's own, so that the senders can be retired
    // without holding the local lock and lookups find nothing from the swap on.
    ZelUnordered_ZelUint32__ZelClientSenderPtr taken;
    // Without the temporary map nothing is unregistered and the sources stay as they were.
    if (LOCAL_MAP(Construct)(&taken, [](const ZelUint32 *id) { return *id; }, 0, session->allocator,
                             session->allocator) == nullptr)
        return;
    ZelMutexLock(&state->localLock);
    LOCAL_MAP(Swap)(&taken, &state->localSources);
    ZelMutexUnlock(&state->localLock);

    LocalNode *end = LOCAL_MAP(End)(&taken);
    for (LocalNode *node = LOCAL_MAP(Begin)(&taken); !LOCAL_MAP(IteratorEqual)(node, end);
         node = LOCAL_MAP(IteratorNext)(node))
    {
        ZelPair_ZelUint32__ZelClientSenderPtr *pair = LOCAL_MAP(IteratorDeref)(node);
        ZelClientSender *sender = pair->second;
        // The two entries of a sender can come up in either order. Each drops just its own
        // reference, so the sender is still alive when its other entry is read.
        if (pair->first != sender->source.id)
        {
            ZelClientSenderRemoveReference(sender);  // the secondary entry's
            continue;
        }
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientLogCategory, "Local source %u unregistered.",
                       sender->source.id);
        ZelUint32 type = sender->source.type;
        if (type < ZEL_CLIENT_MEDIA_TYPE_COUNT)
        {
            ZelMutexLock(&state->localLock);
            // Set to 0 instead of counted down, because all sources that were in the map are
            // leaving.
            state->sendingCount[type] = 0;
            ZelMediaConnection *mc = ConnectionOf(state, type);
            if (mc != nullptr)
                ZelMediaConnectionDisable(mc);
            ZelRateShaperSetStop(&state->shaperSet, type);
            ZelMutexUnlock(&state->localLock);
            // Comes before the sender's reference is dropped, since the shaper's threshold may
            // hold a plain pointer to it.
            ZelRateShaperSetResetThreshold(&state->shaperSet, type, ZEL_RATE_SHAPER_THRESHOLD_ALL);
        }
        ZelMutexLock(&sender->lock);
        sender->enabled = 0;
        ZelMutexUnlock(&sender->lock);
        ZelClientSenderRemoveEncoder(sender);
        ZelClientSenderRemoveReference(sender);
    }
    LOCAL_MAP(Destruct)(&taken);
}

// Common lookup. A found sender comes with a reference that the caller must return. With
// primaryOnly a secondary identifier gives null, and isSecondary then tells this case from an
// unknown identifier.
static ZelClientSender *FindSender(ZelClientMediaSession *session, ZelUint32 sourceId, bool primaryOnly,
                                   ZelBool *isSecondary)
{
    if (isSecondary != nullptr)
        *isSecondary = ZEL_FALSE;
    if (!Usable(session))
        return nullptr;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    ZelClientSender *sender = FindSenderLocked(state, sourceId);
    if (sender != nullptr && primaryOnly && sender->source.id != sourceId)
    {
        if (isSecondary != nullptr)
            *isSecondary = ZEL_TRUE;
        sender = nullptr;
    }
    // Added before the local lock is left; otherwise another thread could unregister and free the
    // sender in between.
    if (sender != nullptr)
        ZelClientSenderAddReference(sender);
    ZelMutexUnlock(&state->localLock);
    return sender;
}

ZelClientSender *ZelClientMediaSessionFindSender(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    return FindSender(session, sourceId, false, nullptr);
}

ZelClientSender *ZelClientMediaSessionFindPrimarySender(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                        ZelBool *isSecondary)
{
    return FindSender(session, sourceId, true, isSecondary);
}

// Sources start and stop ------------------------------------------------------------------

// Encoder slot 16: sending starts or stops.
static void ResetEncoder(ZelClientSender *sender)
{
    // Runs on a change between sending and not sending, outside the sender's lock, since it calls
    // into the plug-in.
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == nullptr)
        return;
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    if (ops->reset != nullptr)
        ops->reset(encoder);
    ZelClientSenderReleaseEncoder(sender, encoder);
}

// A video encoder learns the largest picture and the frame rate to send.
static void GiveVideoLimits(ZelClientSender *sender, const ZelClientFrameSize *maxSize, ZelUint32 frameRate)
{
    // A null size and a frame rate of 0 both mean "leave as it is". With neither given, or for
    // other than video, there is nothing to do.
    if (sender->source.type != ZEL_CLIENT_MEDIA_TYPE_VIDEO || (maxSize == nullptr && frameRate == 0))
        return;
    ZelMutexLock(&sender->lock);
    if (maxSize != nullptr)
    {
        // Kept in the sender as well, so the limits are recorded even if there is no encoder at
        // the moment.
        sender->maxWidth = maxSize->width;
        sender->maxHeight = maxSize->height;
    }
    if (frameRate != 0)
        sender->frameRate = frameRate;
    ZelMutexUnlock(&sender->lock);
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(sender);
    if (encoder == nullptr)
        return;
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    if (maxSize != nullptr && ops->setShowResolution != nullptr)
        ops->setShowResolution(encoder, maxSize->width, maxSize->height);
    if (frameRate != 0 && ops->setShowFrameRate != nullptr)
        ops->setShowFrameRate(encoder, frameRate);
    ZelClientSenderReleaseEncoder(sender, encoder);
}

// Starts sending for a source given by its primary identifier. Starting one that already runs only
// updates the video limits and still returns true.
ZelBool ZelClientMediaSessionStartSource(ZelClientMediaSession *session, ZelUint32 sourceId,
                                         const ZelClientFrameSize *maxSize, ZelUint32 frameRate)
{
    ZelClientSender *sender = FindSender(session, sourceId, true, nullptr);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    GiveVideoLimits(sender, maxSize, frameRate);
    ZelMutexLock(&sender->lock);
    // Decided and set under one hold of the lock, so of two concurrent starts only one counts as
    // the start and raises the sending count.
    bool starting = sender->enabled == 0;
    sender->enabled = 1;
    if (starting)
        sender->hasSent = 0;
    ZelMutexUnlock(&sender->lock);
    const ZelUint32 type = sender->source.type;
    if (starting)
        ResetEncoder(sender);
    if (starting && type < ZEL_CLIENT_MEDIA_TYPE_COUNT)
    {
        if (type != ZEL_CLIENT_MEDIA_TYPE_AUDIO)
        {
            // The first video or application source starts the estimator's
            // start-up phase again.
            ZelMutexLock(&state->localLock);
            // Has to be tested before the count is raised below, otherwise this source would find
            // itself and no start would be the first. Audio sources are not considered.
            bool first = state->sendingCount[ZEL_CLIENT_MEDIA_TYPE_VIDEO] == 0 &&
                         state->sendingCount[ZEL_CLIENT_MEDIA_TYPE_APPLICATION] == 0;
            ZelMutexUnlock(&state->localLock);
            if (first)
            {
                ZelMutexLock(&state->aba.lock);
                state->aba.inStartup = 1;
                state->aba.firstPacketTime = 0;
                state->aba.hasEstimate = 0;
                ZelMutexUnlock(&state->aba.lock);
            }
        }
        ZelMutexLock(&state->localLock);
        ZelMediaConnection *mc = ConnectionOf(state, type);
        // The connection is enabled before the shaper starts, since
        // ZelClientMediaSessionSendShaped does not send packets for a connection that is not
        // enabled.
        if (mc != nullptr && !ZelMediaConnectionIsEnabled(mc))
            ZelMediaConnectionEnable(mc);
        // The shaper of the type starts when the count goes from 0 to 1; further sources of the
        // type share it.
        if (state->sendingCount[type]++ == 0)
            ZelRateShaperSetStart(&state->shaperSet, type);
        ZelMutexUnlock(&state->localLock);
        // The new source needs a share of the bandwidth. This is done after the count is raised
        // and the local lock is left.
        Reallocate(session);
    }
    ReleaseSender(sender);
    return ZEL_TRUE;
}

// The reverse of ZelClientMediaSessionStartSource. The source stays registered and can be started
// again; stopping a stopped one changes nothing and returns true.
ZelBool ZelClientMediaSessionStopSource(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    ZelClientSender *sender = FindSender(session, sourceId, true, nullptr);
    if (sender == nullptr)
        return ZEL_FALSE;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&sender->lock);
    bool stopping = sender->enabled != 0;
    sender->enabled = 0;
    // With hasSent cleared, the next bit rate division treats the source as one without history
    // and gives it full weight.
    if (stopping)
        sender->hasSent = 0;
    ZelMutexUnlock(&sender->lock);
    const ZelUint32 type = sender->source.type;
    if (stopping)
        ResetEncoder(sender);
    if (stopping && type < ZEL_CLIENT_MEDIA_TYPE_COUNT)
    {
        // The source is removed from the shaper first, whether or not other sources of the type
        // keep the shaper running.
        ZelRateShaperSetRemoveSource(&state->shaperSet, type, sender->source.id, 0, 0);
        ZelMutexLock(&state->localLock);
        if (state->sendingCount[type] > 0)
            state->sendingCount[type]--;
        bool stillSending = state->sendingCount[type] > 0;
        if (!stillSending)
        {
            ZelRateShaperSetStop(&state->shaperSet, type);
            ZelMediaConnection *mc = ConnectionOf(state, type);
            if (mc != nullptr)
                ZelMediaConnectionDisable(mc);
        }
        ZelMutexUnlock(&state->localLock);
        // What this source used can go to the others of its type. If none is left the shaper is
        // stopped, and no recalculation is started here.
        if (stillSending)
            Reallocate(session);
    }
    ReleaseSender(sender);
    return ZEL_TRUE;
}

// Disables every source in one pass under the local lock. Encoders are not reset and hasSent is
// not cleared, unlike in ZelClientMediaSessionStopSource.
void ZelClientMediaSessionStopAllSources(ZelClientMediaSession *session)
{
    if (!Usable(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    LocalNode *end = LOCAL_MAP(End)(&state->localSources);
    for (LocalNode *node = LOCAL_MAP(Begin)(&state->localSources); !LOCAL_MAP(IteratorEqual)(node, end);
         node = LOCAL_MAP(IteratorNext)(node))
    {
        // A sender with two identifiers comes up twice. That does no harm, because the steps set
        // fixed states and count nothing down.
        ZelClientSender *sender = LOCAL_MAP(IteratorDeref)(node)->second;
        ZelMutexLock(&sender->lock);
        sender->enabled = 0;
        ZelMutexUnlock(&sender->lock);
        const ZelUint32 type = sender->source.type;
        if (type >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
            continue;
        state->sendingCount[type] = 0;
        ZelMediaConnection *mc = ConnectionOf(state, type);
        if (mc != nullptr)
            ZelMediaConnectionDisable(mc);
        ZelRateShaperSetStop(&state->shaperSet, type);
    }
    ZelMutexUnlock(&state->localLock);
}

// Send path ------------------------------------------------------------------------------

ZelUint32 ZelClientMediaSessionSend(ZelClientMediaSession *session, ZelUint32 sourceType, const ZelRtpHeader *header,
                                    const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                                    const ZelVector_ZelUlpFecPacketPtr *fecList, ZelTime captureTime, ZelBool intra,
                                    ZelUint32 shaperCategory, ZelUint8 shaperLevel, ZelInt32 markSequence,
                                    ZelUint32 leaveFlags, ZelClientSender *)
{
    // Returns the number of bytes sent or queued, with the wire overhead included, and 0 if the
    // packet could not be handled.
    if (!Usable(session) || header == nullptr || payload == nullptr || sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return 0;
    ZelClientMediaSessionState *state = session->state;
    // An infinite capture time marks a packet that does not come fresh from the encoder, such as a
    // retransmission. It gets the other rate category and is not counted as encoder output.
    const bool captured = captureTime != ZEL_TIME_INFINITE;
    const ZelUint32 rateCategory = captured ? kRateSent : kRateShaped;
    const ZelUint32 size = ZelRtpHeaderGetLength(header) + payload->length + ZEL_MEDIA_CONNECTION_WIRE_OVERHEAD;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // A category out of range uses the value of category 0. The load is atomic because
    // ZelClientMediaSessionSetQos may store at the same time.
    const ZelInt32 dscp =
        __atomic_load_n(&state->qos[sourceType][shaperCategory < ZEL_CLIENT_QOS_CATEGORIES ? shaperCategory : 0],
                        __ATOMIC_RELAXED);

    ZelMutexLock(&state->localLock);
    ZelMediaConnection *mc = ConnectionOf(state, sourceType);
    // Application data may travel over the video connection if it has none of its own. sourceType
    // stays as it is, so shaping and counting still go under application.
    if (mc == nullptr && sourceType == ZEL_CLIENT_MEDIA_TYPE_APPLICATION)
        mc = ConnectionOf(state, ZEL_CLIENT_MEDIA_TYPE_VIDEO);
    ZelMutexUnlock(&state->localLock);
    if (mc == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory, "Media connection not found for source type %u",
                       sourceType);
        return 0;
    }
    // Secondary identifiers are accepted here, because FEC packets are sent under them.
    ZelClientSender *sender = FindSender(session, header->ssrc, false, nullptr);
    if (sender == nullptr)
        return 0;
    if (captured)
        CountRate(state, sourceType, kRateEncoded, size * 8, now);

    ZelUint32 result = 0;
    const bool shaped = ZelClientMediaSessionIsShapedType(sourceType);
    if (!shaped)
    {
        // Audio, text and messages have no shaper: they leave at once.
        AddBytesSent(sender, size - ZEL_MEDIA_CONNECTION_WIRE_OVERHEAD);
        // The packet goes out within this call, so header, extension and payload need to stay
        // valid only until it returns.
        ZelUint32 sent = ZelMediaConnectionSendRtp(mc, header, extension, payload, captureTime, dscp, &state->aba,
                                                   fecList);
        if (sent > 0)
            CountSent(state, sourceType, rateCategory, sent, ZelTimeGetCurrentMonotonicTime());
        result = sent;
    }
    else
    {
        // The packet remembers the sequence number that the cache knows. A retransmission with
        // header sequence 500 and markSequence 120 keeps 120 as its real number; with a negative
        // markSequence the header's own number is used.
        ZelQueuedRtpPacket *packet = ZelQueuedRtpPacketCreate(
            mc, sourceType, header, extension, payload, header->ssrc, captureTime, dscp, intra, fecList,
            (ZelUint16)(markSequence >= 0 ? markSequence : header->sequenceNumber), session->allocator);
        if (packet != nullptr)
        {
            packet->retransmission = markSequence >= 0;
            packet->leaveFlags = leaveFlags;
            packet->shaperCategory = shaperCategory;
            packet->shaperLevel = shaperLevel;
            bool fecOfSecondary = fecList != nullptr && IsSecondaryOf(sender, header->ssrc);
            // Held over both the feeding and the marking. The shaper may hand the packet out at
            // once on another thread, but clearing the marks needs this lock too, so they cannot
            // be cleared before they are set.
            ZelMutexLock(&state->localLock);
            ZelBool queued = ZelRateShaperSetFeedPacket(&state->shaperSet, sourceType, packet, size,
                                                        header->timestamp, packet->realSequenceNumber, rateCategory,
                                                        shaperLevel, header->ssrc);
            if (queued)
            {
                ZelMutexLock(&sender->lock);
                if (intra)
                    sender->intraSlicesQueued++;
                if (!fecOfSecondary && markSequence >= 0)
                {
                    ZelRtpPacketCacheEntry *entry =
                        ZelRtpPacketCacheGetEntry(&sender->packetCache, (ZelUint16)markSequence);
                    // The entry may have left the cache by now; then there is nothing to mark.
                    if (entry != nullptr)
                        entry->inShaperQueue = ZEL_TRUE;
                }
                ZelMutexUnlock(&sender->lock);
            }
            ZelMutexUnlock(&state->localLock);
            // A queued packet belongs to the shaper and ends in ZelClientMediaSessionSendShaped or
            // ZelClientMediaSessionDropShaped. One that was refused is still this function's to
            // destroy.
            if (!queued)
                ZelQueuedRtpPacketDestroy(packet);
            result = size;
        }
    }
    ReleaseSender(sender);
    return result;
}

// The shaper's way out: owner is the session and data a queued packet, which this function
// destroys on every path. Returns true only if the packet was sent.
ZelBool ZelClientMediaSessionSendShaped(void *owner, void *data, ZelUint32 rateCategory, ZelUint32)
{
    auto *session = static_cast<ZelClientMediaSession *>(owner);
    auto *packet = static_cast<ZelQueuedRtpPacket *>(data);
    ZelClientMediaSessionState *state = session->state;
    // The sender is looked up anew by identifier, since it may have been unregistered while the
    // packet waited.
    ZelClientSender *sender = FindSender(session, packet->ssrc, false, nullptr);
    if (sender == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientSenderLogCategory,
                       "Failed to find client sender when sending queued RTP packet (ssrc: %d)", (int)packet->ssrc);
        ZelQueuedRtpPacketDestroy(packet);
        return ZEL_FALSE;
    }
    const bool fecOfSecondary = packet->hasFecPackets && IsSecondaryOf(sender, packet->ssrc);
    // Read once, so that the log line and the sending below go by the same answer.
    const bool enabled = ZelMediaConnectionIsEnabled(packet->connection);
    if (enabled)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_SENT, g_zelClientSenderLogCategory,
                       "Shaper sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                       packet->header.sequenceNumber, packet->realSequenceNumber, packet->ssrc,
                       TrueFalse(packet->isIntra), TrueFalse(fecOfSecondary));
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                       "Connection not enabled: not sending RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; "
                       "isFec=%s",
                       packet->header.sequenceNumber, packet->realSequenceNumber, packet->ssrc,
                       TrueFalse(packet->isIntra), TrueFalse(fecOfSecondary));
    // Waits for a ZelClientMediaSessionSend that is still marking this packet. The marks are
    // cleared even if the connection is disabled and the packet is not sent.
    ZelMutexLock(&state->localLock);
    ClearQueuedMarks(sender, packet);
    ZelMutexUnlock(&state->localLock);

    ZelBool ok = ZEL_FALSE;
    if (enabled)
    {
        const ZelTime now = ZelTimeGetCurrentMonotonicTime();
        if (packet->isIntra)
        {
            // The FIR-repeat window counts from when the intra frame left.
            ZelMutexLock(&sender->lock);
            sender->lastFirTime = now;
            ZelMutexUnlock(&sender->lock);
        }
        // Recorded under the original sequence number, because that is how the cache knows the
        // packet.
        if (packet->retransmission)
            ZelClientSenderMarkRetransmitted(sender, packet->realSequenceNumber, now);
        ZelVector_ZelUlpFecPacketPtr completed;
        ZelVectorConstructDefault(ZelUlpFecPacketPtr)(&completed, packet->allocator);
        // Must come before the sending: it gets the packet as it is about to leave and can put FEC
        // packets into completed, which ZelClientSenderLeft receives after the sending.
        ZelClientSenderLeaving(sender, packet, &completed);
        bool fecWritten = true;
        if (fecOfSecondary)
        {
            // The protected bytes are final only now that their packets left.
            ZelUlpFecPacket *fec = ZelVectorSize(ZelUlpFecPacketPtr)(&packet->fecPackets) > 0
                                       ? ZelUlpFecPacketPtrGet(packet->fecPackets.begin)
                                       : nullptr;
            // Writes the FEC data into the packet's payload. If the list is empty or the writing
            // fails, nothing is sent and the failure is logged below.
            fecWritten = fec != nullptr && ZelUlpFecPacketWrite(fec, &packet->payload, packet->allocator);
        }
        ZelUint32 sent = 0;
        // The FEC list is passed on only with a media packet that it protects. An FEC packet has
        // just consumed its entry as payload, so it passes null.
        if (fecWritten)
            sent = ZelMediaConnectionSendRtp(packet->connection, &packet->header,
                                             packet->hasExtension ? &packet->extension : nullptr, &packet->payload,
                                             packet->sampleTime, packet->precedence, &state->aba,
                                             packet->hasFecPackets && !fecOfSecondary ? &packet->fecPackets
                                                                                       : nullptr);
        if (sent == 0)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelClientSenderLogCategory, "Failed to send shaped RTP packet");
        else
        {
            CountSent(state, packet->sourceType, rateCategory, sent, now);
            // The overhead is taken off again, so the sender's statistics count the same bytes
            // here as on the unshaped path.
            AddBytesSent(sender, sent - ZEL_MEDIA_CONNECTION_WIRE_OVERHEAD);
            ok = ZEL_TRUE;
        }
        // Called after a failed send too, so that each ZelClientSenderLeaving has its counterpart;
        // completed is destructed only after it.
        ZelClientSenderLeft(sender, packet, &completed);
        ZelVectorDestruct(ZelUlpFecPacketPtr)(&completed);
    }
    ReleaseSender(sender);
    ZelQueuedRtpPacketDestroy(packet);
    return ok;
}

// Called for a packet that the shaper gives up instead of sending. It undoes the marks made when
// the packet was queued and destroys it.
void ZelClientMediaSessionDropShaped(void *owner, void *data)
{
    auto *session = static_cast<ZelClientMediaSession *>(owner);
    auto *packet = static_cast<ZelQueuedRtpPacket *>(data);
    ZelClientMediaSessionState *state = session->state;
    // During the session's teardown the senders and the local lock are left alone; only the packet
    // is freed.
    if (!state->destroying)
    {
        ZelClientSender *sender = FindSender(session, packet->ssrc, false, nullptr);
        if (sender != nullptr)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                           "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: isIntra=%s; isFec=%s",
                           packet->header.sequenceNumber, packet->realSequenceNumber, packet->ssrc,
                           TrueFalse(packet->isIntra),
                           TrueFalse(packet->hasFecPackets && IsSecondaryOf(sender, packet->ssrc)));
            // The same lock as when queuing, so a packet dropped at once cannot have its marks
            // cleared before they were set.
            ZelMutexLock(&state->localLock);
            ClearQueuedMarks(sender, packet);
            ZelMutexUnlock(&state->localLock);
            ReleaseSender(sender);
        }
        else
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientSenderLogCategory,
                           "Shaper dropped RTP packet seq %u (realseq %u) ssrc %u: send stream not found",
                           packet->header.sequenceNumber, packet->realSequenceNumber, packet->ssrc);
    }
    ZelQueuedRtpPacketDestroy(packet);
}

// Receive path: RTCP and the transport ---------------------------------------------------

static ZelClientMediaSession *SessionOf(ZelRtpSession *rtpSession, ZelMediaConnection **connection)
{
    // The chain of owners leads from the RTP session to its media connection and from there to the
    // client session. connection is written even if null is returned.
    auto *mc = static_cast<ZelMediaConnection *>(ZelRtpSessionGetOwner(rtpSession));
    if (connection != nullptr)
        *connection = mc;
    auto *session = mc != nullptr ? static_cast<ZelClientMediaSession *>(mc->owner) : nullptr;
    return Usable(session) ? session : nullptr;
}

// The sender a feedback packet names, or null with the WARNING.
static ZelClientSender *FeedbackSender(ZelClientMediaSession *session, ZelUint32 ssrc, const char *secondaryText,
                                       const char *unknownText)
{
    // Feedback is expected for primary identifiers. The flag from the lookup chooses between the
    // two texts, both of which must take one unsigned long. A sender found has to be released by
    // the caller.
    ZelBool secondary = ZEL_FALSE;
    ZelClientSender *sender = FindSender(session, ssrc, true, &secondary);
    if (sender == nullptr)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelClientLogCategory, secondary ? secondaryText : unknownText,
                       (unsigned long)ssrc);
    return sender;
}

static void ZelClientMediaSessionProcessReportBlocks(ZelClientMediaSession *session, const ZelVector_ZelRtcpReportBlock *blocks,
                                ZelUint32 reporterSsrc)
{
    for (const ZelRtcpReportBlock *b = blocks->begin; b != blocks->end; b++)
    {
        // Reports about unknown or secondary identifiers are skipped without a log line, unlike
        // NACK and FIR.
        ZelClientSender *sender = FindSender(session, b->ssrc, true, nullptr);
        if (sender == nullptr)
            continue;
        ZelClientSenderProcessReceiverReport(sender, reporterSsrc, b);
        ReleaseSender(sender);
    }
}

// Sorts incoming RTCP: sender reports go to the receiving side, report blocks, NACK and FIR to the
// senders they name, and bandwidth feedback to the estimator. Unknown types and formats are
// ignored.
void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession *rtpSession, const ZelRtcpSubpacket *packet)
{
    ZelClientMediaSession *session = SessionOf(rtpSession, nullptr);
    if (session == nullptr || packet == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    switch (packet->packetType)
    {
    case ZEL_RTCP_PT_SR:
    {
        ZelClientSenderReport report = {packet->sr.ntpTimestamp, packet->sr.rtpTimestamp};
        // A sender report carries two things: the clock pair for the peer's stream and report
        // blocks about what this side sends.
        ZelClientMediaSessionDeliverSenderReport(session, packet->sr.ssrc, &report);
        ZelClientMediaSessionProcessReportBlocks(session, &packet->sr.reportBlocks, packet->sr.ssrc);
        break;
    }
    case ZEL_RTCP_PT_RR: ZelClientMediaSessionProcessReportBlocks(session, &packet->rr.reportBlocks, packet->rr.ssrc); break;
    case ZEL_RTCP_PT_RTPFB:
    {
        if (packet->feedback.fmt == ZEL_RTCP_RTPFB_OLD_ABAFB)
        {
            // The estimator takes the send bandwidth and, from the echoed
            // time, the round-trip time that the senders read from it.
            ZelAbaOldFeedbackReceived(&state->aba, &packet->oldAbafb);
            // The estimate may have changed, so the shares are recalculated at once and not just
            // at the next timer run.
            Reallocate(session);
            break;
        }
        if (packet->feedback.fmt != ZEL_RTCP_RTPFB_NACK)
            break;
        ZelClientSender *sender = FeedbackSender(session, packet->nack.mediaSsrc,
                                                 "Received RTP FB NACK for secondary source %lu",
                                                 "Received RTP FB NACK for unknown source %lu");
        if (sender == nullptr)
            break;
        // RFC 4585 6.2.1: the packet ID, then PID + k for each set bit k-1.
        for (ZelUint32 k = 0; k <= 16; k++)
        {
            // With packet ID 100 and a mask of binary 101, k = 1 and k = 3 are set, so 100, 101
            // and 103 are asked for.
            if (k > 0 && (packet->nack.blp & (1u << (k - 1))) == 0)
                continue;
            // The cast makes the number wrap as RTP sequence numbers do: 65535 + 1 becomes 0.
            ZelUint16 sequence = (ZelUint16)(packet->nack.pid + k);
            // If callbacks are no longer admitted, the remaining numbers are dropped. The break
            // only leaves the loop, so the sender is still released.
            if (!ZelClientMediaSessionEnterCallback(session))
                break;
            ZelClientNackInterceptCallback cb = state->callbacks.nackReceived;
            // The application sees each lost packet first. If it returns true the sender does not
            // deal with that number.
            ZelBool handled = cb != nullptr && cb(session, packet->nack.mediaSsrc, sequence, state->userData);
            ZelClientMediaSessionLeaveCallback(session);
            // Outside the callback section, so the resending is not done while the session counts
            // as being in a callback.
            if (!handled)
                ZelClientSenderProcessNack(sender, sequence);
        }
        ReleaseSender(sender);
        break;
    }
    case ZEL_RTCP_PT_PSFB:
    {
        if (packet->feedback.fmt == ZEL_RTCP_PSFB_AFB)
        {
            if (packet->afb.afbKind == ZEL_RTCP_AFB_ABAFB)
            {
                ZelAbaFeedbackReceived(&state->aba, &packet->abafb);
                Reallocate(session);
            }
            else if (packet->afb.afbKind == ZEL_RTCP_AFB_ALBR)
                ZelAbaSetSendRate(&state->aba, packet->albr.bitrate);
            break;
        }
        if (packet->feedback.fmt != ZEL_RTCP_PSFB_FIR)
            break;
        // One FIR packet may name several sources. An unknown one is logged and skipped and the
        // others are still served.
        for (const ZelRtcpPsfbFirEntry *e = packet->fir.entries.begin; e != packet->fir.entries.end; e++)
        {
            ZelClientSender *sender = FeedbackSender(session, e->ssrc, "Received PSFB FIR for secondary source %lu",
                                                     "Received PSFB FIR for unknown source %lu");
            if (sender == nullptr)
                continue;
            if (!ZelClientMediaSessionEnterCallback(session))
            {
                // This path returns from inside the loop, so the sender has to be released here.
                ReleaseSender(sender);
                return;
            }
            ZelClientFirInterceptCallback cb = state->callbacks.firReceived;
            ZelBool handled = cb != nullptr && cb(session, e->ssrc, state->userData);
            ZelClientMediaSessionLeaveCallback(session);
            // As with NACK, the sender acts only if the application has not taken the request.
            if (!handled)
                ZelClientSenderProcessFir(sender, e->sequenceNumber);
            ReleaseSender(sender);
        }
        break;
    }
    default: break;
    }
}

void ZelClientMediaSessionOnTransportStatus(ZelRtpSession *rtpSession, ZelUint32 status, ZelUint32 channel,
                                            ZelBool fatal)
{
    ZelClientMediaSession *session = SessionOf(rtpSession, nullptr);
    // The order of the tests matters: the callback section is entered only with a session, and
    // from here on it has to be left again.
    if (session == nullptr || !ZelClientMediaSessionEnterCallback(session))
        return;
    ZelClientMediaSessionState *state = session->state;
    // The status goes out as its name and fatal as plain 1 or 0, whatever non-zero value came in.
    if (state->callbacks.transportStatus != nullptr)
        state->callbacks.transportStatus(session, ZelTransportStatusGetName((ZelTransportStatus)status), channel, fatal ? 1u : 0u,
                                         state->userData);
    ZelClientMediaSessionLeaveCallback(session);
}

// Brings the connection's description up to date with the local addresses; the flag passed along
// is not needed for it.
void ZelClientMediaSessionOnLocalAddressesChanged(ZelRtpSession *rtpSession, ZelBool)
{
    ZelMediaConnection *mc = nullptr;
    if (SessionOf(rtpSession, &mc) != nullptr)
        ZelMediaConnectionUpdateLocalAddresses(mc);
}

void ZelClientMediaSessionOnTransportReady(ZelRtpSession *rtpSession, ZelBool ready)
{
    ZelMediaConnection *mc = nullptr;
    ZelClientMediaSession *session = SessionOf(rtpSession, &mc);
    if (session == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&mc->lock);
    // The description can be changed by other threads, so the type is copied under the
    // connection's lock and the copy used below.
    const ZelUint32 type = mc->description.sourceType;
    ZelMutexUnlock(&mc->lock);
    if (!ready && state->callbacks.transportFailed != nullptr)
    {
        // The application is told about the failed transport if callbacks are still admitted.
        // Either way the connection is not marked as ready.
        if (ZelClientMediaSessionEnterCallback(session))
        {
            state->callbacks.transportFailed(session, type, state->userData);
            ZelClientMediaSessionLeaveCallback(session);
        }
        return;
    }
    // The last category holds the value for the RTP session as a whole. A type out of range yields
    // -1, which means that no mark is set.
    const ZelInt32 dscp = type < ZEL_CLIENT_MEDIA_TYPE_COUNT
                              ? __atomic_load_n(&state->qos[type][ZEL_CLIENT_QOS_CATEGORIES - 1], __ATOMIC_RELAXED)
                              : -1;
    // The mark is set before the destinations are declared ready, so that it is in place when
    // sending becomes possible.
    if (dscp != -1)
        ZelRtpSessionSetDscp(&mc->rtpSession, dscp);
    ZelMediaConnectionSetDestinationsReady(mc, ZEL_TRUE);
    // Last, so that the description shows the addresses as they are after the transport has come
    // up.
    ZelMediaConnectionUpdateLocalAddresses(mc);
}
