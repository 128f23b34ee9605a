// The RTCP session's record and its schedule.
//
// States: Stopped (initial; timers idle, the four times never) and Started.
//   Stopped -> Started: ZelRtcpSessionStartRtcp, or a bandwidth change from
//     0 (ZelRtcpSessionSetSessionBandwidth). A bandwidth of 0 keeps it
//     Stopped.
//   Started -> Stopped: StopRtcp, reached from ZelRtcpSessionStopRtcp, a
//     bandwidth change to 0, the BYE paths and the removal of the last local
//     member. It forgets the remote members with their FIR and NACK state
//     and the average size; local members and pending feedback stay.
// While Started the regular timer stands at nextRegularTime (or at the old
// time with regularRearmPending, to be moved when it fires) and the
// feedback timer stands at nextFeedbackTime while feedback waits.
//
// Members, packet building and feedback requests are in
// ZelRtcpSessionMembers.cpp and ZelRtcpSessionFeedback.cpp.
#include "ZelRtcpSession.h"

#include <cinttypes>
#include <cstring>

#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelRtcpSessionInternal.h"
#include "ZelTime.h"
#include "ZelUnorderedImpl.h"

namespace {

// Lets the pair macros below copy, assign and destroy a local member through its own functions.
// The list and map macros reach the member through that pair, so they rely on these operations
// too.
struct LocalMemberOps
{
    static constexpr bool kPlain = false;
    static ZelRtcpLocalMember *CopyConstruct(ZelRtcpLocalMember *d, const ZelRtcpLocalMember *s)
    {
        return ZelRtcpLocalMemberConstructCopy(d, s);
    }
    static ZelRtcpLocalMember *Assign(ZelRtcpLocalMember *d, const ZelRtcpLocalMember *s)
    {
        return ZelRtcpLocalMemberAssign(d, s);
    }
    static void Destruct(ZelRtcpLocalMember *m) { ZelRtcpLocalMemberDestruct(m); }
};

// The same adapter for the remote map, whose values are copied, assigned and destroyed through the
// remote member's own functions.
struct RemoteMemberOps
{
    static constexpr bool kPlain = false;
    static ZelRtcpRemoteMember *CopyConstruct(ZelRtcpRemoteMember *d, const ZelRtcpRemoteMember *s)
    {
        return ZelRtcpRemoteMemberConstructCopy(d, s);
    }
    static ZelRtcpRemoteMember *Assign(ZelRtcpRemoteMember *d, const ZelRtcpRemoteMember *s)
    {
        return ZelRtcpRemoteMemberAssign(d, s);
    }
    static void Destruct(ZelRtcpRemoteMember *m) { ZelRtcpRemoteMemberDestruct(m); }
};

// SSRCs are random already (RFC 3550 8.1): the value is its own hash.
ZelUint32 HashSsrc(const ZelUint32 *ssrc)
{
    return *ssrc;
}

}  // namespace

// The order of these macros matters: the list definition names the pair type and the pair
// operations that the pair macros produce, so for each member type the pair comes first, then the
// list, then the map. The keys are plain SSRC numbers and use the scalar operations.
ZEL_PAIR_DEFINE(ZelUint32, ZelRtcpLocalMember, ZelScalarOps<ZelUint32>, LocalMemberOps)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, ZelRtcpLocalMember, ZelScalarOps<ZelUint32>, LocalMemberOps)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__ZelRtcpLocalMember, ZelPairOps_ZelUint32__ZelRtcpLocalMember)
ZEL_UNORDERED_DEFINE(ZelUint32, ZelRtcpLocalMember, ZelScalarOps<ZelUint32>)
ZEL_PAIR_DEFINE(ZelUint32, ZelRtcpRemoteMember, ZelScalarOps<ZelUint32>, RemoteMemberOps)
ZEL_PAIR_DEFINE_CONSTRUCT(ZelUint32, ZelRtcpRemoteMember, ZelScalarOps<ZelUint32>, RemoteMemberOps)
ZEL_LIST_DEFINE(ZelPair_ZelUint32__ZelRtcpRemoteMember, ZelPairOps_ZelUint32__ZelRtcpRemoteMember)
ZEL_UNORDERED_DEFINE(ZelUint32, ZelRtcpRemoteMember, ZelScalarOps<ZelUint32>)

// Construction ---------------------------------------------------------------------------

ZelRtcpSession *ZelRtcpSessionConstruct(ZelRtcpSession *session, ZelUint32 profile, ZelUint32 mode,
                                        ZelRtcpTransmitRoutine transmit,
                                        ZelRtcpSubpacketReceivedRoutine subpacketReceived,
                                        ZelRtcpSsrcRoutine localMemberRemoved, ZelRtcpSsrcRoutine remoteMemberRemoved,
                                        ZelTimerManager *timerManager, ZelTime regularInterval,
                                        ZelUint32 defaultClockRate, ZelUint64 bandwidth, void *owner, ZelMutex *lock,
                                        ZelAllocator *allocator)
{
    // The arguments are checked before anything is built, so this early return has nothing to
    // undo. A bandwidth of 0 is accepted here; it only keeps ZelRtcpSessionStartRtcp from
    // starting.
    if ((profile != ZEL_RTCP_PROFILE_REGULAR && profile != ZEL_RTCP_PROFILE_FEEDBACK) || mode != 1 ||
        defaultClockRate == 0 || timerManager == nullptr || lock == nullptr)
        return nullptr;
    // Counts the finished construction steps, so that the switch at fail can enter at the last
    // finished one and fall through to the first. If the feedback timer fails, built is 6: the
    // regular timer, the string and the four packets are destroyed in reverse order. A new step
    // needs its own increment and its own case, at the matching place. The remote map needs
    // neither, because nothing after it can fail.
    int built = 0;
    if (!ZelRtcpPacketConstruct(&session->outgoing, allocator))
        goto fail;
    built++;
    if (!ZelRtcpPacketConstruct(&session->received, allocator))
        goto fail;
    built++;
    if (!ZelRtcpPacketConstruct(&session->pendingFeedback, allocator))
        goto fail;
    built++;
    if (!ZelRtcpPacketConstruct(&session->prefix, allocator))
        goto fail;
    built++;
    if (!ZelStringConstructDefault(&session->network, allocator))
        goto fail;
    built++;
    if (!ZelTimerConstruct(&session->regularTimer, SendRegularRtcp, session, timerManager))
        goto fail;
    built++;
    if (!ZelTimerConstruct(&session->feedbackTimer, SendRtcpFeedback, session, timerManager))
        goto fail;
    built++;
    if (!ZelUnorderedMapConstruct(ZelUint32, ZelRtcpLocalMember)(&session->localMembers, HashSsrc, 2, allocator,
                                                                 allocator))
        goto fail;
    built++;
    if (!ZelUnorderedMapConstruct(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers, HashSsrc, 2, allocator,
                                                                  allocator))
        goto fail;
    {
        // The low and high halves of the clock value seed the generator. The braces end the scope
        // of now before the fail label: C++ rejects a goto that jumps past an initialised variable
        // into its scope.
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelRand48Construct(&session->random, (ZelUint32)now, (ZelUint32)((ZelUint64)now >> 32));
    }
    // The lock, the timer manager and the owner are kept as plain pointers, and
    // ZelRtcpSessionDestruct destroys none of them. The caller has to keep the lock and the
    // manager alive for as long as the session uses them.
    session->lock = lock;
    session->transmit = transmit;
    session->subpacketReceived = subpacketReceived;
    session->feedbackAbandoned = nullptr;
    session->localMemberRemoved = localMemberRemoved;
    session->remoteMemberRemoved = remoteMemberRemoved;
    session->timerManager = timerManager;
    session->defaultClockRate = defaultClockRate;
    memset(session->payloadClockRates, 0, sizeof session->payloadClockRates);
    session->owner = owner;
    session->localReceiverSsrc = 0;
    session->bandwidth = bandwidth;
    session->averageSize = 0;
    // The caller's regularInterval counts only for the feedback profile. With the regular profile
    // it is ignored and the default interval is used.
    session->regularInterval =
        profile == ZEL_RTCP_PROFILE_FEEDBACK ? regularInterval : ZEL_RTCP_DEFAULT_REGULAR_INTERVAL;
    // ZEL_TIME_MAX stands for never. In previousRegularTime it also tells
    // ZelRtcpSessionCalcNextRegularRtcpTime that no regular packet has gone out yet, so the first
    // one is scheduled at once.
    session->previousRegularTime = ZEL_TIME_MAX;
    session->nextRegularTime = ZEL_TIME_MAX;
    session->chainTime = ZEL_TIME_MAX;
    session->nextFeedbackTime = ZEL_TIME_MAX;
    session->overhead = ZEL_RTCP_DEFAULT_OVERHEAD;
    session->profile = profile;
    session->mode = mode;
    session->started = ZEL_FALSE;
    session->localReceiverValid = ZEL_FALSE;
    session->regularRearmPending = ZEL_FALSE;
    session->outstandingFirCount = 0;
    session->nackMemberCount = 0;
    session->remoteRefusalLogged = ZEL_FALSE;
    session->feedbackOverflowLogged = ZEL_FALSE;
    session->pendingDropped = 0;
    session->allocator = allocator;
    return session;

fail:
    switch (built)
    {
    case 8:
        ZelUnorderedMapDestruct(ZelUint32, ZelRtcpLocalMember)(&session->localMembers);
        [[fallthrough]];
    case 7:
        ZelTimerDestruct(&session->feedbackTimer);
        [[fallthrough]];
    case 6:
        ZelTimerDestruct(&session->regularTimer);
        [[fallthrough]];
    case 5:
        ZelStringDestruct(&session->network);
        [[fallthrough]];
    case 4:
        ZelRtcpPacketDestruct(&session->prefix);
        [[fallthrough]];
    case 3:
        ZelRtcpPacketDestruct(&session->pendingFeedback);
        [[fallthrough]];
    case 2:
        ZelRtcpPacketDestruct(&session->received);
        [[fallthrough]];
    case 1:
        ZelRtcpPacketDestruct(&session->outgoing);
        break;
    default:
        break;
    }
    return nullptr;
}

// The caller must not hold session->lock, because destroying a timer waits for a running routine
// that needs it. The lock itself must outlive this call.
void ZelRtcpSessionDestruct(ZelRtcpSession *session)
{
    // The timers first, outside the lock: a routine that is running finishes
    // (it takes the lock) before its timer is gone.
    ZelTimerDestruct(&session->feedbackTimer);
    ZelTimerDestruct(&session->regularTimer);
    ZelUnorderedMapDestruct(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
    ZelUnorderedMapDestruct(ZelUint32, ZelRtcpLocalMember)(&session->localMembers);
    ZelStringDestruct(&session->network);
    ZelRtcpPacketDestruct(&session->prefix);
    ZelRtcpPacketDestruct(&session->pendingFeedback);
    ZelRtcpPacketDestruct(&session->received);
    ZelRtcpPacketDestruct(&session->outgoing);
}

void ZelRtcpSessionSetPacketOverhead(ZelRtcpSession *session, ZelUint32 bytes)
{
    ZelMutexLock(session->lock);
    session->overhead = bytes;
    ZelMutexUnlock(session->lock);
}

// SendRegularRtcp copies this pointer under the lock and calls it after unlocking. A call to the
// previous routine can therefore still be under way when this function returns. A null routine
// means that abandoned feedback is not reported.
void ZelRtcpSessionSetAbandonedFeedbackRoutine(ZelRtcpSession *session, ZelRtcpSsrcRoutine routine)
{
    ZelMutexLock(session->lock);
    session->feedbackAbandoned = routine;
    ZelMutexUnlock(session->lock);
}

void *ZelRtcpSessionGetOwner(const ZelRtcpSession *session)
{
    return session->owner;
}

// Randomness and spacing -----------------------------------------------------------------

ZelTime ZelRtcpSessionRandomize(ZelRtcpSession *session, ZelTime x)
{
    // A drand48 draw: the 16 most significant bits of the 48-bit state.
    ZelInt64 r = (ZelInt64)(ZelRand48Next(&session->random) >> 16);
    // The draw r runs from 0 to 65535, so the result lies between x / 2 and just under 1.5 x,
    // averaging about x. For x = 1,000,000,000 ns, r = 0 gives 0.5 s, r = 32768 gives 1 s and r =
    // 65535 gives 1,499,984,741 ns. The multiplication comes before the division and must fit in
    // 64 bits, which limits x to about 39 hours.
    return x * r / 65536 + x / 2;
}

// One step along the chain of spacings. At least 1 ns, so that a spacing
// that rounds to nothing (a bandwidth far above the packet rate) cannot stall
// the walk towards the cutoff.
static ZelTime ChainStep(ZelRtcpSession *session, ZelTime spacing)
{
    ZelTime step = ZelRtcpSessionRandomize(session, spacing);
    return step > 0 ? step : 1;
}

// The time an average packet takes at the session bandwidth, used as the mean spacing between
// packets. averageSize is in sixteenths of a byte and is rounded to whole bytes first: 1600 gives
// 100 bytes or 800 bits, which at a bandwidth of 16000 is 50,000,000 ns (50 ms). A bandwidth of 0
// gives 0 instead of a division by zero, and so does an average that is still 0. A spacing longer
// than the regular interval is logged but returned unchanged.
ZelTime ZelRtcpSessionGetRtcpInterval(ZelRtcpSession *session)
{
    if (session->bandwidth == 0)
        return 0;
    ZelUint64 bytes = ((ZelUint64)session->averageSize + 8) / 16;
    ZelTime interval = (ZelTime)(bytes * 8u * (ZelUint64)ZEL_TIME_NS_PER_SEC / session->bandwidth);
    if (interval > session->regularInterval)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpFeedbackLogCategory,
                       "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval %lld.%09ld, "
                       "avgRtcpBits=%lu, bw=%lu",
                       (void *)session, ZEL_RTCP_TIME_ARGS(interval), ZEL_RTCP_TIME_ARGS(session->regularInterval),
                       (unsigned long)(bytes * 8u), (unsigned long)(ZelUint32)session->bandwidth);
    return interval;
}

// The regular packet is the first point of the chain of randomized minimum
// spacings at or after the randomized regular interval (or now, when that is
// already past). The chain is walked from two spacings before the cutoff so
// that the point lands less than 1.5 spacings after it.
void ZelRtcpSessionCalcNextRegularRtcpTime(ZelRtcpSession *session)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    if (session->previousRegularTime == ZEL_TIME_MAX)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                       "Session %p: never sent RTCP, scheduling regular packet immediately, currentTime=%lld.%09ld",
                       (void *)session, ZEL_RTCP_TIME_ARGS(now));
        session->nextRegularTime = now;
        return;
    }
    ZelTime spacing = ZelRtcpSessionGetRtcpInterval(session);
    ZelTime randomizedRegular = ZelRtcpSessionRandomize(session, session->regularInterval);
    ZelTime cutoff = session->previousRegularTime + randomizedRegular;
    // When the regular interval has already run out, the cutoff moves up to the present so that
    // the chosen time does not lie in the past.
    if (cutoff <= now)
        cutoff = now;
    // The walk must not begin before the previous regular packet. When two spacings reach back
    // beyond it, the chain starts at that packet, which keeps the next one at least half a spacing
    // away from it.
    ZelTime start = cutoff - 2 * spacing;
    if (start <= session->previousRegularTime)
        start = session->previousRegularTime;
    ZelTime previousPoint;
    ZelTime randomized = 0;
    do
    {
        // Keeps the point before the step, so that after the loop it is the last one before the
        // cutoff. With a spacing of 50 ms and a cutoff at 1000 ms the walk starts at 900. Steps of
        // 60, 30 and 70 give 960, 990 and 1060, so the regular packet goes out at 1060 and
        // chainTime becomes 990.
        previousPoint = start;
        randomized = ChainStep(session, spacing);
        start += randomized;
    } while (start < cutoff);
    // With no spacing yet the chain has no points between: the cutoff is it.
    if (spacing == 0)
        start = cutoff;
    session->nextRegularTime = start;
    // chainTime marks the last point at which feedback can still go out ahead of the regular
    // packet. ZelRtcpSessionCalcNextFeedbackTime compares against it to decide whether another
    // point fits or the regular packet has to move.
    session->chainTime = previousPoint;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                   "Session=%p: avgRtcpSize=%lu, bw=%lu, interval=%lld.%09ld, randomized=%lld.%09ld, "
                   "regularInterval=%lld.%09ld, randomizedRegular=%lld.%09ld, previousTime=%lld.%09ld, "
                   "currentTime=%lld.%09ld, cutoffTime=%lld.%09ld, nextTime=%lld.%09ld",
                   (void *)session, (unsigned long)((session->averageSize + 8) / 16),
                   (unsigned long)(ZelUint32)session->bandwidth, ZEL_RTCP_TIME_ARGS(spacing),
                   ZEL_RTCP_TIME_ARGS(randomized), ZEL_RTCP_TIME_ARGS(session->regularInterval),
                   ZEL_RTCP_TIME_ARGS(randomizedRegular), ZEL_RTCP_TIME_ARGS(session->previousRegularTime),
                   ZEL_RTCP_TIME_ARGS(now), ZEL_RTCP_TIME_ARGS(cutoff), ZEL_RTCP_TIME_ARGS(session->nextRegularTime));
}

// After a packet went out: the next feedback point on the chain before the
// regular packet, or, once the chain has reached it, the regular packet is
// pushed one spacing on and the feedback waits for it.
void ZelRtcpSessionCalcNextFeedbackTime(ZelRtcpSession *session)
{
    // Call this only while started and with the lock held: when stopped, nextRegularTime is
    // ZEL_TIME_MAX and adding a spacing to it would overflow.
    ZelTime spacing = ZelRtcpSessionGetRtcpInterval(session);
    // A nextFeedbackTime of never fails this test as well, so a session without a feedback time
    // takes the second path below.
    if (session->chainTime != ZEL_TIME_MAX && session->nextFeedbackTime < session->chainTime)
    {
        ZelTime start = session->nextFeedbackTime - 2 * spacing;
        if (start <= session->previousRegularTime)
            start = session->previousRegularTime;
        do
            start += ChainStep(session, spacing);
        while (start < session->nextFeedbackTime);
        // The walk above ends at or just after the old feedback time, and one more random step
        // gives the new one. With a spacing of 50 ms and an old time of 500, the walk starts at
        // 400, steps of 60 and 50 reach 510, and a further 40 gives 550. The result is capped at
        // the regular time, where the feedback shares that packet.
        ZelTime candidate = start + ZelRtcpSessionRandomize(session, spacing);
        session->nextFeedbackTime = candidate < session->nextRegularTime ? candidate : session->nextRegularTime;
        return;
    }
    // With chainTime 990, a regular time of 1060 and feedback sent at 1000, a step of 45 makes
    // chainTime 1060 and moves both the regular packet and the next feedback to 1105.
    session->chainTime = session->nextRegularTime;
    session->nextRegularTime = session->nextRegularTime + ZelRtcpSessionRandomize(session, spacing);
    session->nextFeedbackTime = session->nextRegularTime;
    // The regular timer is still set for the old time and is not touched here. The flag makes
    // SendRegularRtcp set it again on that expiry instead of sending a packet too early.
    session->regularRearmPending = ZEL_TRUE;
}

// More than a query: when it returns true it may just have written nextFeedbackTime, so callers
// read that field only afterwards. False means that feedback waits for the regular packet and no
// timer should be started.
ZelBool ZelRtcpSessionFeedbackTimerNeeded(ZelRtcpSession *session)
{
    if (session->nextFeedbackTime != ZEL_TIME_MAX && session->nextFeedbackTime >= session->nextRegularTime)
        return ZEL_FALSE;  // it rides on the next regular packet
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    // A time that was never set or has already passed becomes a short delay from now. The test
    // above leaves out ZEL_TIME_MAX because never would otherwise compare as later than the
    // regular packet and no timer would be started.
    if (session->nextFeedbackTime == ZEL_TIME_MAX || session->nextFeedbackTime < now)
        session->nextFeedbackTime = now + ZEL_RTCP_FEEDBACK_DELAY;
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionFeedbackPending(const ZelRtcpSession *session)
{
    return ZelRtcpSessionPendingCount(session) != 0 || session->outstandingFirCount != 0 ||
           session->nackMemberCount != 0;
}

// Starts the feedback timer when it is idle and feedback needs its own
// packet. Safe under the lock: a pending timer (also one whose routine waits
// for the lock right now) is left alone, so the start never waits.
ZelBool ZelRtcpSessionArmFeedbackTimer(ZelRtcpSession *session)
{
    // The pending test comes first because ZelRtcpSessionFeedbackTimerNeeded can rewrite
    // nextFeedbackTime, which should keep matching a timer that is already set. The result is true
    // also when there was nothing to start; false means only that starting the timer failed.
    if (ZelTimerPending(&session->feedbackTimer) || !ZelRtcpSessionFeedbackTimerNeeded(session))
        return ZEL_TRUE;
    if (ZelTimerStartAbsolute(&session->feedbackTimer, session->nextFeedbackTime))
        return ZEL_TRUE;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "Timer reset failed for feedback");
    return ZEL_FALSE;
}

// Starting and stopping ------------------------------------------------------------------

ZelBool ZelRtcpSessionStartRtcp(ZelRtcpSession *session)
{
    ZelMutexLock(session->lock);
    if (session->bandwidth == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory, "Session %p: session bandwidth == 0, RTCP not started",
                       (void *)session);
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    if (session->started)
    {
        ZelMutexUnlock(session->lock);
        return ZEL_TRUE;
    }
    // Set before the lock is released, so that a second caller finds the session started and
    // leaves the timers alone.
    session->started = ZEL_TRUE;
    ZelRtcpSessionCalcNextRegularRtcpTime(session);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelRtcpLogCategory, "Session %p: RTCP started, next regular RTCP=%lld.%09ld",
                   (void *)session, ZEL_RTCP_TIME_ARGS(session->nextRegularTime));
    // Both times are copied under the lock, because the timers are started after it is released
    // and the fields may have changed by then. Feedback requested while the session was stopped
    // gets its timer here, unless it can wait for the regular packet.
    ZelTime feedbackTime = ZEL_TIME_MAX;
    if (ZelRtcpSessionFeedbackPending(session) && ZelRtcpSessionFeedbackTimerNeeded(session))
        feedbackTime = session->nextFeedbackTime;
    ZelTime regularTime = session->nextRegularTime;
    ZelMutexUnlock(session->lock);

    // The feedback timer is tried even if the regular one could not be started; a failure of
    // either makes the result false.
    ZelBool regularStarted = ZelTimerStartAbsolute(&session->regularTimer, regularTime);
    if (feedbackTime != ZEL_TIME_MAX && !ZelTimerStartAbsolute(&session->feedbackTimer, feedbackTime))
        return ZEL_FALSE;
    return regularStarted;
}

// Enter with the lock held; it is released in here, so callers must not unlock again. The timers
// are stopped only after that, since their routines take the same lock. A routine that runs in
// between finds started false and sends nothing.
void ZelRtcpSessionStopLocked(ZelRtcpSession *session)
{
    session->started = ZEL_FALSE;
    // Not reported to the owner one by one: it is stopping them all.
    ZelUnorderedMapClear(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
    // With the previous time back at never, the next start sends a regular packet at once instead
    // of waiting out an interval.
    session->previousRegularTime = ZEL_TIME_MAX;
    session->nextRegularTime = ZEL_TIME_MAX;
    session->chainTime = ZEL_TIME_MAX;
    session->nextFeedbackTime = ZEL_TIME_MAX;
    // The two counts go to zero together with the remote members. Left above zero, they would make
    // ZelRtcpSessionFeedbackPending report work for members that are gone.
    session->outstandingFirCount = 0;
    session->nackMemberCount = 0;
    session->averageSize = 0;
    // SendRegularRtcp tests this flag before started, so a leftover true would make it set the
    // timer again on a stopped session.
    session->regularRearmPending = ZEL_FALSE;
    ZelMutexUnlock(session->lock);
    ZelTimerStop(&session->feedbackTimer);
    ZelTimerStop(&session->regularTimer);
}

ZelBool ZelRtcpSessionStopRtcp(ZelRtcpSession *session)
{
    ZelMutexLock(session->lock);
    // Each path releases the lock exactly once: ZelRtcpSessionStopLocked does it itself, and an
    // already stopped session needs only the unlock.
    if (session->started)
        ZelRtcpSessionStopLocked(session);
    else
        ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionSetSessionBandwidth(ZelRtcpSession *session, ZelUint64 bandwidth)
{
    ZelMutexLock(session->lock);
    ZelUint64 old = session->bandwidth;
    if (old == bandwidth)
    {
        ZelMutexUnlock(session->lock);
        return ZEL_TRUE;
    }
    // Stored before the start below, which refuses a bandwidth of 0. A change from one non-zero
    // value to another does nothing more: times already chosen stay, the new rate counts from the
    // next spacing calculation, and a stopped session stays stopped.
    session->bandwidth = bandwidth;
    if (old == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelRtcpLogCategory,
                       "Starting RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", (void *)session,
                       (unsigned long)old, (unsigned long)bandwidth);
        // ZelRtcpSessionStartRtcp takes the lock itself, so it has to be released first.
        ZelMutexUnlock(session->lock);
        return ZelRtcpSessionStartRtcp(session);
    }
    if (bandwidth == 0 && session->started)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelRtcpLogCategory,
                       "Stopping RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu", (void *)session,
                       (unsigned long)old, (unsigned long)bandwidth);
        ZelRtcpSessionStopLocked(session);
        return ZEL_TRUE;
    }
    ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}

// The timers ------------------------------------------------------------------------------

void SendRegularRtcp(ZelTimer *timer, void *data)
{
    (void)timer;
    ZelRtcpSession *session = (ZelRtcpSession *)data;
    ZelMutexLock(session->lock);
    // The regular packet was moved later while this timer was running, so this expiry only sets
    // the timer to the new time. The packet goes out on a later expiry.
    if (session->regularRearmPending)
    {
        if (!ZelTimerStartAbsolute(&session->regularTimer, session->nextRegularTime))
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Timer reset failed");
        session->regularRearmPending = ZEL_FALSE;
        ZelMutexUnlock(session->lock);
        return;
    }
    if (!session->started)
    {
        ZelMutexUnlock(session->lock);
        return;
    }
    // Collects the SSRCs whose feedback was given up while the packet was built. They are reported
    // at the end, once the lock is free.
    ZelVector_ZelUint32 abandoned;
    ZelVector_ZelUint32ConstructDefault(&abandoned, session->allocator);
    // A failed build is only logged. The scheduling below still runs, so one failure does not end
    // the series of regular packets.
    if (ZelRtcpSessionBuildRegularRtcpPacket(session, &abandoned))
        ZelRtcpSessionSendRtcpPacket(session);
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't build RTCP packet");
    ZelRtcpSessionCalcNextFeedbackTime(session);
    // FIR and NACK requests can remain outstanding after a packet has gone out, so they may need a
    // feedback time of their own. A failed start is logged inside the call.
    if (session->outstandingFirCount != 0 || session->nackMemberCount != 0)
        ZelRtcpSessionArmFeedbackTimer(session);
    session->previousRegularTime = session->nextRegularTime;
    ZelRtcpSessionCalcNextRegularRtcpTime(session);
    if (!ZelTimerStartAbsolute(&session->regularTimer, session->nextRegularTime))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Timer reset failed");
    // Copied under the lock and called without it, so that the owner's routine can call session
    // functions that take the lock themselves.
    ZelRtcpSsrcRoutine routine = session->feedbackAbandoned;
    ZelMutexUnlock(session->lock);
    if (routine != nullptr)
        for (const ZelUint32 *ssrc = abandoned.begin; ssrc != abandoned.end; ++ssrc)
            routine(session, *ssrc);
    ZelVector_ZelUint32Destruct(&abandoned);
}

void SendRtcpFeedback(ZelTimer *timer, void *data)
{
    (void)timer;
    ZelRtcpSession *session = (ZelRtcpSession *)data;
    ZelMutexLock(session->lock);
    // The timer can expire after a stop, or when the feedback it was set for no longer waits.
    // Nothing is sent then.
    if (!session->started || !ZelRtcpSessionFeedbackPending(session))
    {
        ZelMutexUnlock(session->lock);
        return;
    }
    // FIR and NACK subpackets are added before the packet is built, so that they can go out in it.
    // If any of the three steps fails, the routine returns before the send.
    if (!ZelRtcpSessionAddFirSubpacket(session))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "Couldn't add outstanding FIR packets");
        ZelMutexUnlock(session->lock);
        return;
    }
    if (!ZelRtcpSessionAddNackSubpackets(session))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "Couldn't add outstanding NACK packets");
        ZelMutexUnlock(session->lock);
        return;
    }
    if (!ZelRtcpSessionBuildRtcpFeedbackPacket(session))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "Couldn't build RTCP packet");
        ZelMutexUnlock(session->lock);
        return;
    }
    ZelRtcpSessionSendRtcpPacket(session);
    // The next feedback time has to be chosen before the test below. If it was moved onto the
    // regular packet, ZelRtcpSessionFeedbackTimerNeeded returns false and this timer stays idle.
    ZelRtcpSessionCalcNextFeedbackTime(session);
    if ((session->outstandingFirCount != 0 || session->nackMemberCount != 0) &&
        ZelRtcpSessionFeedbackTimerNeeded(session) &&
        !ZelTimerStartAbsolute(&session->feedbackTimer, session->nextFeedbackTime))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "Timer reset failed for feedback");
    ZelMutexUnlock(session->lock);
}

// An average of 0 means that no packet has been counted yet, as after ZelRtcpSessionStopLocked, so
// the first size is taken whole: 100 bytes is stored as 1600. A following packet of 180 bytes
// gives 1600 - 100 + 180 = 1680, or 105 bytes, which is one sixteenth of the difference of 80.
// Adding 8 before the division rounds to the nearest byte.
void ZelRtcpSessionFoldAverageSize(ZelRtcpSession *session, ZelUint32 size)
{
    // Kept in sixteenths of a byte: each packet moves the average by one
    // sixteenth of its difference (RFC 3550 6.3.3's avg_rtcp_size).
    if (session->averageSize == 0)
        session->averageSize = 16u * size;
    else
        session->averageSize = session->averageSize - (session->averageSize + 8) / 16 + size;
}
