// The RTCP session's feedback requests (RFC 4585, RFC 5104 FIR, and the
// engine's bandwidth messages). FIR and NACK requests live as state in the
// remote members and become subpackets whenever a compound is built, so
// they repeat until cleared; bandwidth messages are queued once.
#include <cinttypes>

#include "ZelLog.h"
#include "ZelRtcpSession.h"
#include "ZelRtcpSessionInternal.h"
#include "ZelTime.h"

// Turns the owner's feedback requests into RTCP feedback subpackets through two routes that meet
// in session->pendingFeedback. Bandwidth messages are built, copied into that queue and followed
// by arming the feedback timer, while FIR and NACK calls only change a remote member's state. When
// a compound is built, ZelRtcpSessionAddFirSubpacket and ZelRtcpSessionAddNackSubpackets turn that
// state into queue entries. The counters outstandingFirCount and nackMemberCount let those two
// skip the member walk, so code that changes a member's pending state has to correct its counter
// under the same lock. The static helpers and the two Add functions take no lock themselves and
// rely on the caller holding it.
typedef ZelListNode_ZelPair_ZelUint32__ZelRtcpRemoteMember RemoteNode;

// Callers test this before taking the lock; the header declares no operation that changes the
// profile after construction.
static ZelBool IsFeedbackProfile(const ZelRtcpSession *session)
{
    return session->profile == ZEL_RTCP_PROFILE_FEEDBACK;
}

// The reporter SSRC of what this endpoint sends: the local receiver's.
static ZelUint32 SenderSsrc(ZelRtcpSession *session)
{
    // The returned member is ignored. The call has to come first so that localReceiverSsrc is read
    // only after it has run.
    ZelRtcpSessionGetLocalReceiverMember(session);
    return session->localReceiverSsrc;
}

// Keeps nackMemberCount equal to the number of members with at least one pending NACK, not the
// number of NACKs. The caller samples had before it touches the member and calls this afterwards.
// A member going from no NACK to three adds 1, from three to one changes nothing, and from one to
// none subtracts 1.
static void AdjustNackCount(ZelRtcpSession *session, ZelBool had, const ZelRtcpRemoteMember *member)
{
    ZelBool has = ZelRtcpRemoteMemberHasPendingNacks(member);
    if (had && !has)
        session->nackMemberCount--;
    else if (!had && has)
        session->nackMemberCount++;
}

// Queues a copy of the subpacket and arms the feedback timer.
static ZelBool DoSendFeedbackPacket(ZelRtcpSession *session, const ZelRtcpSubpacket *subpacket)
{
    ZelRtcpPacket *pending = &session->pendingFeedback;
    // Taken before the append, so it leaves out the new subpacket. The warning below therefore
    // first appears when the 102nd entry is added to 101 waiting ones, and the limit test further
    // down has to add 1.
    ZelUint32 count = ZelRtcpSessionPendingCount(session);
    if (count >= ZEL_RTCP_PENDING_FEEDBACK_WARNING)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpFeedbackLogCategory,
                       "Session %p: %lu pending RTCP feedback packets.  RTCP feedback stuck?", (void *)session,
                       (unsigned long)count);
    // The level is tested first so that the clock and the timer are not queried for a message
    // nobody will see.
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory))
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                       "Session %p: feedback timer %s pending, %lu pending feedback packets, %lu outstanding FIR "
                       "requests, %lu members with outstanding NACK requests, now=%lld.%09ld, "
                       "nextFeedback=%lld.%09ld, nextRegular=%lld.%09ld",
                       (void *)session, ZelTimerPending(&session->feedbackTimer) ? "is" : "is not",
                       (unsigned long)count, (unsigned long)session->outstandingFirCount,
                       (unsigned long)session->nackMemberCount, ZEL_RTCP_TIME_ARGS(now),
                       ZEL_RTCP_TIME_ARGS(session->nextFeedbackTime), ZEL_RTCP_TIME_ARGS(session->nextRegularTime));
    }
    // A failed append returns before anything is dropped or armed, so the entries already waiting
    // are kept.
    if (!ZelRtcpPacketAppendSubpacket(pending, subpacket))
        return ZEL_FALSE;
    // With 1024 entries waiting, the next message makes 1025 and one old entry is given up.
    // Dropping only advances pendingDropped, so readers must start at ZelRtcpSessionPendingBegin
    // and not at subpackets.begin. If nothing is sent, the 2048th message brings pendingDropped to
    // 1024, the front half is erased and 1024 entries remain. When the erase fails, pendingDropped
    // keeps its value, the dropped entries stay hidden and the next overflow tries again.
    if (count + 1 > ZEL_RTCP_MAX_PENDING_FEEDBACK)
    {
        // Nothing is going out (RTCP stopped, or stuck): keep the newest.
        if (!session->feedbackOverflowLogged)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpFeedbackLogCategory,
                           "Session %p: more than %lu pending RTCP feedback packets, dropping the oldest",
                           (void *)session, (unsigned long)ZEL_RTCP_MAX_PENDING_FEEDBACK);
        session->feedbackOverflowLogged = ZEL_TRUE;
        // Erasing from the front moves every entry; done once per queueful
        // of drops, the cost per message stays constant.
        if (++session->pendingDropped >= ZEL_RTCP_MAX_PENDING_FEEDBACK &&
            ZelVector_ZelRtcpSubpacketEraseRange(&pending->subpackets, pending->subpackets.begin,
                                                 pending->subpackets.begin + session->pendingDropped) != nullptr)
            session->pendingDropped = 0;
    }
    // A false result here means only that the timer was not armed; the subpacket is already in the
    // queue and stays there.
    return ZelRtcpSessionArmFeedbackTimer(session);
}

// The pending subpacket of a kind (PSFB FMT 15 with that AFB kind), or null.
static ZelRtcpSubpacket *FindPendingAfb(ZelRtcpSession *session, ZelInt32 kind)
{
    ZelRtcpPacket *pending = &session->pendingFeedback;
    // Starts after the dropped entries, since overwriting one of those would lose the message.
    // Packet type and format are tested before afbKind, which has a meaning only for an
    // application-layer PSFB message. The pointer leads into the queue's own storage, so use it
    // before anything is appended or erased.
    for (ZelRtcpSubpacket *s = ZelRtcpSessionPendingBegin(session); s != pending->subpackets.end; ++s)
        if (s->packetType == ZEL_RTCP_PT_PSFB && s->feedback.fmt == ZEL_RTCP_PSFB_AFB && s->afb.afbKind == kind)
            return s;
    return nullptr;
}

// Queues the subpacket, or overwrites the pending one of its kind so that at
// most one waits, always the latest.
static ZelBool QueueOrReplace(ZelRtcpSession *session, const ZelRtcpSubpacket *subpacket, ZelInt32 kind)
{
    ZelRtcpSubpacket *pending = FindPendingAfb(session, kind);
    // An overwritten entry keeps its place in the queue, and the timer is not armed again: that
    // was done when the entry was first queued. Two bandwidth messages of one kind made before the
    // timer runs thus leave as a single one with the second call's values.
    if (pending != nullptr)
        return ZelRtcpSubpacketAssign(pending, subpacket) != nullptr;
    return DoSendFeedbackPacket(session, subpacket);
}

// Adds the subpacket without looking for an older one of its kind, so repeated calls queue
// repeated messages. The caller still owns the subpacket it passed in.
ZelBool ZelRtcpSessionQueueFeedback(ZelRtcpSession *session, const ZelRtcpSubpacket *subpacket)
{
    if (!IsFeedbackProfile(session))
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    ZelBool ok = DoSendFeedbackPacket(session, subpacket);
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionSendAbaFeedback(ZelRtcpSession *session, ZelUint32 timestamp, ZelUint32 delay, ZelUint32 rate,
                                      ZelUint32 loss, ZelUint32 abaRate, ZelInt32 averageDelayDifference,
                                      ZelUint32 averageArrivalDifference)
{
    if (!IsFeedbackProfile(session))
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                   "Session %p: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld "
                   "avg_arrival_diff:%lu",
                   (void *)session, (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate,
                   (unsigned long)loss, (unsigned long)abaRate, (long)averageDelayDifference,
                   (unsigned long)averageArrivalDifference);
    ZelRtcpSubpacket abafb;
    ZelUint32 sender = SenderSsrc(session);
    ZelBool ok;
    // A delay of 0 is a request to measure, not a value to send. The 64-bit nanosecond start time
    // is handed over as low and high 32-bit words: 5000000000 ns becomes low 705032704 and high 1.
    // Swapping the two would give a wrong start time.
    if (delay == 0)
    {
        // Measured when written: the time the message waited is its delay.
        ZelUint64 now = (ZelUint64)ZelTimeGetCurrentMonotonicTime();
        ok = ZelRtcpPsfbAfbAbafbConstructWithDelayStart(&abafb.abafb, sender, timestamp, (ZelUint32)now,
                                                        (ZelUint32)(now >> 32), rate, loss, abaRate,
                                                        averageDelayDifference, averageArrivalDifference,
                                                        session->allocator) != nullptr;
    }
    else
        ok = ZelRtcpPsfbAfbAbafbConstruct(&abafb.abafb, sender, timestamp, delay, rate, loss, abaRate,
                                          averageDelayDifference, averageArrivalDifference,
                                          session->allocator) != nullptr;
    // The local subpacket is destroyed only if its construction succeeded. Queueing made a copy,
    // so destroying it does not affect the waiting entry, and it is destroyed even when queueing
    // failed.
    if (ok)
    {
        ok = QueueOrReplace(session, &abafb, ZEL_RTCP_AFB_ABAFB);
        ZelRtcpSubpacketDestruct(&abafb);
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

// Unlike the newer message, each call adds its own entry. This is an RTPFB message, which
// FindPendingAfb does not match, so older ones are not replaced and all of them count towards the
// queue limit.
ZelBool ZelRtcpSessionSendOldAbaFeedback(ZelRtcpSession *session, ZelUint32 timestamp, ZelUint32 delay,
                                         ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate)
{
    if (!IsFeedbackProfile(session))
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                   "Session %p: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu", (void *)session,
                   (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate, (unsigned long)loss);
    ZelRtcpSubpacket old;
    ZelUint32 sender = SenderSsrc(session);
    ZelBool ok;
    // Same convention as in ZelRtcpSessionSendAbaFeedback: 0 passes the current monotonic time,
    // split into low and high words, in place of a fixed delay.
    if (delay == 0)
    {
        ZelUint64 now = (ZelUint64)ZelTimeGetCurrentMonotonicTime();
        ok = ZelRtcpRtpfbOldAbafbConstructWithDelayStart(&old.oldAbafb, sender, timestamp, (ZelUint32)now,
                                                         (ZelUint32)(now >> 32), rate, loss, abaRate,
                                                         session->allocator) != nullptr;
    }
    else
        ok = ZelRtcpRtpfbOldAbafbConstruct(&old.oldAbafb, sender, timestamp, delay, rate, loss, abaRate,
                                           session->allocator) != nullptr;
    if (ok)
    {
        ok = DoSendFeedbackPacket(session, &old);
        ZelRtcpSubpacketDestruct(&old);
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionSendAvailableLinkBitrate(ZelRtcpSession *session, ZelUint32 bitrate)
{
    if (!IsFeedbackProfile(session))
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory, "Session %p: sending ALBR br:%lu",
                   (void *)session, (unsigned long)bitrate);
    ZelRtcpSubpacket albr;
    ZelBool ok = ZelRtcpPsfbAfbAlbrConstruct(&albr.albr, SenderSsrc(session), bitrate, session->allocator) != nullptr;
    if (ok)
    {
        // Replacement goes by kind, so a new bitrate overwrites a waiting bitrate message but
        // leaves a waiting ABAFB alone.
        ok = QueueOrReplace(session, &albr, ZEL_RTCP_AFB_ALBR);
        ZelRtcpSubpacketDestruct(&albr);
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

// FIR ---------------------------------------------------------------------------------------

ZelBool ZelRtcpSessionSendFir(ZelRtcpSession *session, ZelUint32 ssrc)
{
    if (!IsFeedbackProfile(session))
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                       "Session %p: sending FIR for source %lu, feedback timer %s pending, %lu pending feedback "
                       "packets, %lu outstanding FIR requests, %lu members with outstanding NACK requests, "
                       "nextFeedback=%lld.%09ld",
                       (void *)session, (unsigned long)ssrc,
                       ZelTimerPending(&session->feedbackTimer) ? "is" : "is not",
                       (unsigned long)ZelRtcpSessionPendingCount(session),
                       (unsigned long)session->outstandingFirCount, (unsigned long)session->nackMemberCount,
                       ZEL_RTCP_TIME_ARGS(session->nextFeedbackTime));
    ZelBool refused;
    // Adds the member if it is unknown, so a FIR can be requested before any packet of that source
    // has arrived. The NACK operations only look members up. The refused output is not used here,
    // because a null member is reported as false whatever the cause.
    ZelRtcpRemoteMember *member = ZelRtcpSessionGetOrAddRemote(session, ssrc, &refused);
    if (member == nullptr)
    {
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    // Tested before the member is changed, so that a source counts once however often a FIR is
    // requested. Two calls in a row for one source leave the count 1 higher, though the sequence
    // number is advanced both times.
    if (!ZelRtcpRemoteMemberGetFirPending(member))
        session->outstandingFirCount++;
    ZelRtcpRemoteMemberNextFirSeq(member);
    // If arming fails the call returns false, but the FIR stays pending and counted, and goes into
    // the next compound that is built.
    ZelBool ok = ZelRtcpSessionArmFeedbackTimer(session);
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionIsFirPending(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelBool pending = member != nullptr && ZelRtcpRemoteMemberGetFirPending(member);
    ZelMutexUnlock(session->lock);
    return pending;
}

// Returns true even when the source is unknown or has no FIR pending, so it can be called for
// every intra frame. The count is lowered only when a FIR was pending; otherwise the unsigned
// counter could wrap below 0.
ZelBool ZelRtcpSessionClearFir(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    if (member != nullptr && ZelRtcpRemoteMemberGetFirPending(member))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                       "Session %p: Got Intra, stopping FIR for source %lu", (void *)session, (unsigned long)ssrc);
        ZelRtcpRemoteMemberClearFir(member);
        session->outstandingFirCount--;
    }
    else if (member != nullptr)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                       "Session %p: Got Intra, no FIR pending for source %lu", (void *)session, (unsigned long)ssrc);
    ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionAddFirSubpacket(ZelRtcpSession *session)
{
    // Without this test a FIR with no entries would be queued for each compound.
    if (session->outstandingFirCount == 0)
        return ZEL_TRUE;
    ZelRtcpSubpacket fir;
    if (!ZelRtcpPsfbFirConstructDefault(&fir.fir, session->allocator))
        return ZEL_FALSE;
    fir.fir.senderSsrc = SenderSsrc(session);
    // RFC 5104 leaves the media source field of a FIR at 0, because each entry names its own
    // target. One subpacket can therefore serve all sources with a pending request.
    fir.fir.mediaSsrc = 0;
    ZelBool ok = ZEL_TRUE;
    for (RemoteNode *n = ZelUnorderedMapBegin(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
         ok && n != ZelUnorderedMapEnd(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
         n = ZelUnorderedMapIteratorNext(ZelUint32, ZelRtcpRemoteMember)(n))
    {
        const ZelRtcpRemoteMember *member = &ZelUnorderedMapIteratorDeref(ZelUint32, ZelRtcpRemoteMember)(n)->second;
        // Reads the current sequence number without advancing it. A repeated FIR thus carries the
        // same number and the sender can recognise it as the same request; only
        // ZelRtcpSessionSendFir starts a new one.
        if (ZelRtcpRemoteMemberGetFirPending(member))
            ok = ZelRtcpPsfbFirAddEntry(&fir.fir, member->ssrc, ZelRtcpRemoteMemberGetFirSeq(member));
    }
    // Queued only when every entry could be added; an incomplete FIR is thrown away. The pending
    // states are left as they were, so the next build tries again.
    ok = ok && ZelRtcpPacketAppendSubpacket(&session->pendingFeedback, &fir);
    ZelRtcpSubpacketDestruct(&fir);
    return ok;
}

// NACK --------------------------------------------------------------------------------------

ZelBool ZelRtcpSessionAddNackSubpackets(ZelRtcpSession *session)
{
    if (session->nackMemberCount == 0)
        return ZEL_TRUE;
    ZelUint32 sender = SenderSsrc(session);
    for (RemoteNode *n = ZelUnorderedMapBegin(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
         n != ZelUnorderedMapEnd(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
         n = ZelUnorderedMapIteratorNext(ZelUint32, ZelRtcpRemoteMember)(n))
    {
        ZelRtcpRemoteMember *member = &ZelUnorderedMapIteratorDeref(ZelUint32, ZelRtcpRemoteMember)(n)->second;
        // Each member writes its own subpackets, since a generic NACK names a single media source.
        // On a failure those of the members already visited remain in the queue.
        if (ZelRtcpRemoteMemberHasPendingNacks(member) &&
            !ZelRtcpRemoteMemberAppendNackPackets(member, sender, &session->pendingFeedback))
            return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionSetNackWindow(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 windowSize)
{
    if (!IsFeedbackProfile(session))
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelBool ok = ZEL_FALSE;
    if (member != nullptr)
    {
        // Sampled before the window changes, so that any effect on the member's pending NACKs
        // reaches nackMemberCount. An unknown source gives false and is not added.
        ZelBool had = ZelRtcpRemoteMemberHasPendingNacks(member);
        ok = ZelRtcpRemoteMemberSetNackWindow(member, windowSize);
        AdjustNackCount(session, had, member);
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

// Only records the request in the member. Unlike ZelRtcpSessionSendFir it arms no timer, so the
// NACK waits until a compound is built. False for an unknown source or for one without a NACK
// tracker.
ZelBool ZelRtcpSessionSendNack(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequence)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelBool ok = ZEL_FALSE;
    if (member != nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory, "Session %p: Sending NACKs for source %lu packet %d",
                       (void *)session, (unsigned long)ssrc, (int)sequence);
        if (ZelRtcpRemoteMemberHasNackTracker(member))
        {
            ZelBool had = ZelRtcpRemoteMemberHasPendingNacks(member);
            ok = ZelRtcpRemoteMemberSendNack(member, sequence);
            AdjustNackCount(session, had, member);
        }
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

// False covers an unknown source as well as a sequence number that is not waiting.
ZelBool ZelRtcpSessionIsNackPending(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequence)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelBool pending = member != nullptr && ZelRtcpRemoteMemberIsNackPending(member, sequence);
    ZelMutexUnlock(session->lock);
    return pending;
}

// The three clear operations share their checks and logs; clear does the
// tracker's part.
template <class Clear>
static ZelBool ClearNacks(ZelRtcpSession *session, ZelUint32 ssrc, Clear clear)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelBool ok = ZEL_FALSE;
    // Nothing to clear counts as success, and clear is then not called. Only an unknown source, or
    // a failing clear, gives false.
    if (member != nullptr && !ZelRtcpRemoteMemberHasPendingNacks(member))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory, "Session %p: No active NACKs for source %lu",
                       (void *)session, (unsigned long)ssrc);
        ok = ZEL_TRUE;
    }
    else if (member != nullptr)
    {
        ok = clear(member);
        // This branch is reached only with NACKs pending, hence the constant true. If sequence 7
        // was the last one waiting and has just been cleared, the member leaves the count; if 9 is
        // still waiting, the count stays.
        AdjustNackCount(session, ZEL_TRUE, member);
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionClearNack(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequence)
{
    // The lambda captures by reference, which works because ClearNacks runs it before returning
    // and does not keep it. It runs with the lock held.
    return ClearNacks(session, ssrc, [&](ZelRtcpRemoteMember *member) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                       "Session %p: Clearing NACKs for source %lu packet %d", (void *)session, (unsigned long)ssrc,
                       (int)sequence);
        return ZelRtcpRemoteMemberClearNack(member, sequence);
    });
}

// The end is excluded: first 10 and end 13 name packets 10, 11 and 12.
ZelBool ZelRtcpSessionClearNacks(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 first, ZelUint16 end)
{
    return ClearNacks(session, ssrc, [&](ZelRtcpRemoteMember *member) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                       "Session %p: Clearing NACKs for source %lu packets [%d-%d)", (void *)session,
                       (unsigned long)ssrc, (int)first, (int)end);
        return ZelRtcpRemoteMemberClearNacks(member, first, end);
    });
}

// The packet numbered end keeps its NACK; only those before it are given up.
ZelBool ZelRtcpSessionClearNacksBefore(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 end)
{
    return ClearNacks(session, ssrc, [&](ZelRtcpRemoteMember *member) {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtpNackLogCategory,
                       "Session %p: Clearing NACKs for source %lu packets before %d", (void *)session,
                       (unsigned long)ssrc, (int)end);
        return ZelRtcpRemoteMemberClearNacksBefore(member, end);
    });
}

// A result of 0 means either an unknown source or one for which no NACK was sent; the caller
// cannot tell them apart.
ZelUint32 ZelRtcpSessionGetNacksSent(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelUint32 sent = member != nullptr ? ZelRtcpRemoteMemberGetNacksSent(member) : 0;
    ZelMutexUnlock(session->lock);
    return sent;
}

// An unknown source also reads as 0, the same as a source without loss.
ZelUint32 ZelRtcpSessionGetRemoteMemberLossFraction(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelUint32 fraction = member != nullptr ? ZelRtcpRemoteMemberGetLossFraction(member) : 0;
    ZelMutexUnlock(session->lock);
    return fraction;
}
