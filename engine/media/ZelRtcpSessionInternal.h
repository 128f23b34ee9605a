// What the RTCP session's three source files share: the schedule's steps,
// the packet builders and the member look-ups. Every function here runs
// with the session lock held, except that ZelRtcpSessionStopLocked releases
// it.
#ifndef ZEL_RTCP_SESSION_INTERNAL_H
#define ZEL_RTCP_SESSION_INTERNAL_H

#include "ZelRtcpSession.h"
#include "ZelScalarVectors.h"

// A time as the "%lld.%09ld" pair of the session's log lines.
#define ZEL_RTCP_TIME_ARGS(t) (long long)((t) / ZEL_TIME_NS_PER_SEC), (long)((t) % ZEL_TIME_NS_PER_SEC)

void ZelRtcpSessionCalcNextRegularRtcpTime(ZelRtcpSession *session);
void ZelRtcpSessionCalcNextFeedbackTime(ZelRtcpSession *session);
// May set nextFeedbackTime; true when the feedback needs its own timer.
ZelBool ZelRtcpSessionFeedbackTimerNeeded(ZelRtcpSession *session);
// The pending feedback still to be sent (dropped entries left out).
static inline ZelUint32 ZelRtcpSessionPendingCount(const ZelRtcpSession *session)
{
    return ZelRtcpPacketGetCount(&session->pendingFeedback) - session->pendingDropped;
}
static inline ZelRtcpSubpacket *ZelRtcpSessionPendingBegin(const ZelRtcpSession *session)
{
    return session->pendingFeedback.subpackets.begin + session->pendingDropped;
}
// Pending subpackets, or FIRs or NACKs outstanding.
ZelBool ZelRtcpSessionFeedbackPending(const ZelRtcpSession *session);
// Starts the idle feedback timer when FeedbackTimerNeeded says so; false
// when the start fails.
ZelBool ZelRtcpSessionArmFeedbackTimer(ZelRtcpSession *session);
// Clears the started state and the remote members, releases the lock, then
// stops both timers.
void ZelRtcpSessionStopLocked(ZelRtcpSession *session);
void ZelRtcpSessionFoldAverageSize(ZelRtcpSession *session, ZelUint32 size);

// The local receiver, or null (no local member, or the cached one is gone).
ZelRtcpLocalMember *ZelRtcpSessionGetLocalReceiverMember(ZelRtcpSession *session);
ZelRtcpLocalMember *ZelRtcpSessionFindLocal(ZelRtcpSession *session, ZelUint32 ssrc);
ZelRtcpRemoteMember *ZelRtcpSessionFindRemote(ZelRtcpSession *session, ZelUint32 ssrc);
// Null when the member cannot be made; *refused tells that the table is full
// (already logged, once per run of refusals).
ZelRtcpRemoteMember *ZelRtcpSessionGetOrAddRemote(ZelRtcpSession *session, ZelUint32 ssrc, ZelBool *refused);

// Builds the regular compound into session->outgoing; the SSRCs whose FIR
// or NACKs were dropped go to abandoned.
ZelBool ZelRtcpSessionBuildRegularRtcpPacket(ZelRtcpSession *session, ZelVector_ZelUint32 *abandoned);
ZelBool ZelRtcpSessionBuildRtcpFeedbackPacket(ZelRtcpSession *session);
// Splits session->outgoing into network packets and transmits them.
void ZelRtcpSessionSendRtcpPacket(ZelRtcpSession *session);
// Adds one FIR for every pending FIR, and the NACKs of every member with
// outstanding NACKs, to the pending feedback.
ZelBool ZelRtcpSessionAddFirSubpacket(ZelRtcpSession *session);
ZelBool ZelRtcpSessionAddNackSubpackets(ZelRtcpSession *session);

#endif  // ZEL_RTCP_SESSION_INTERNAL_H
