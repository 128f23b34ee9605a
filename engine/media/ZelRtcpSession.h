// ZelRtcpSession: the RTCP side of one RTP session. It keeps a member per
// SSRC (local senders, remote sources) with their RFC 3550 statistics,
// decides when a compound packet goes out (a regular report on a randomised
// schedule, feedback packets in between), builds the regular, feedback and
// BYE compounds, splits them into network packets of at most 1300 bytes with
// the lower-layer overhead, and keeps the receiver's feedback requests (FIR,
// generic NACK, the engine's bandwidth messages) until they are written.
//
// Unlike the interval rule of RFC 3550 6.3 the regular interval is fixed
// (5 s, or the owner's with the feedback profile) and does not scale with
// the membership: the RTCP bandwidth only sets the minimum spacing of
// packets.
//
// Embedded in the RTP session and run under its one re-entrant lock: every
// operation takes it; the two timer routines take it on the timer-manager
// thread. Timers are started and stopped outside the lock where the
// operations below say so. The transmit routine and the member-removed
// routines run with the lock held; the subpacket-received and
// feedback-abandoned routines run after it was released.
#ifndef ZEL_RTCP_SESSION_H
#define ZEL_RTCP_SESSION_H

#include "ZelAllocator.h"
#include "ZelDataBuffer.h"
#include "ZelMutex.h"
#include "ZelPair.h"
#include "ZelRand48.h"
#include "ZelRtcpMemberData.h"
#include "ZelRtcpPacket.h"
#include "ZelRtp.h"
#include "ZelString.h"
#include "ZelTimer.h"
#include "ZelTypes.h"
#include "ZelUnordered.h"

#define ZEL_RTCP_PROFILE_REGULAR 1u   // regular RTCP only
#define ZEL_RTCP_PROFILE_FEEDBACK 2u  // with feedback (RFC 4585)

// Profile 1's regular interval.
#define ZEL_RTCP_DEFAULT_REGULAR_INTERVAL (5 * ZEL_TIME_NS_PER_SEC)
// Network packets, lower-layer overhead included, stay within this.
#define ZEL_RTCP_MAX_NETWORK_PACKET 1300u
#define ZEL_RTCP_DEFAULT_OVERHEAD 28u
// Feedback waiting with no feedback time set leaves this much later.
#define ZEL_RTCP_FEEDBACK_DELAY (5 * ZEL_TIME_NS_PER_MS)
// A queue this long or longer means feedback is not going out.
#define ZEL_RTCP_PENDING_FEEDBACK_WARNING 101u
// Beyond this the oldest pending subpacket is dropped: bandwidth messages
// queued while RTCP is stopped would otherwise grow without bound.
#define ZEL_RTCP_MAX_PENDING_FEEDBACK 1024u
// Remote sources kept at most; a conference sends far fewer. Every SSRC a
// peer names would otherwise cost a member.
#define ZEL_RTCP_MAX_REMOTE_MEMBERS 4096u

ZEL_PAIR_DECLARE(ZelUint32, ZelRtcpLocalMember)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, ZelRtcpLocalMember)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__ZelRtcpLocalMember)
ZEL_UNORDERED_DECLARE(ZelUint32, ZelRtcpLocalMember)
ZEL_PAIR_DECLARE(ZelUint32, ZelRtcpRemoteMember)
ZEL_PAIR_DECLARE_CONSTRUCT(ZelUint32, ZelRtcpRemoteMember)
ZEL_LIST_DECLARE(ZelPair_ZelUint32__ZelRtcpRemoteMember)
ZEL_UNORDERED_DECLARE(ZelUint32, ZelRtcpRemoteMember)

typedef struct ZelRtcpSession ZelRtcpSession;

// Sends the network packet the session has just built (session->network).
typedef void (*ZelRtcpTransmitRoutine)(ZelRtcpSession *session);
typedef void (*ZelRtcpSubpacketReceivedRoutine)(ZelRtcpSession *session, const ZelRtcpSubpacket *subpacket);
typedef void (*ZelRtcpSsrcRoutine)(ZelRtcpSession *session, ZelUint32 ssrc);

struct ZelRtcpSession
{
    ZelMutex *lock;
    ZelRtcpTransmitRoutine transmit;
    ZelRtcpSubpacketReceivedRoutine subpacketReceived;
    ZelRtcpSsrcRoutine feedbackAbandoned;  // may be null
    ZelRtcpSsrcRoutine localMemberRemoved;
    ZelRtcpSsrcRoutine remoteMemberRemoved;
    ZelTimerManager *timerManager;
    ZelUint32 defaultClockRate;
    // The clock rate each payload type is sent (ZEL_RTCP_SENT) and received
    // (ZEL_RTCP_RECEIVED) with, 0 where unknown: a member takes the rate of
    // its packets' type, for its reports count in the stream's own units.
    ZelUint32 payloadClockRates[2][128];
    void *owner;
    ZelUint32 localReceiverSsrc;
    ZelTimer regularTimer;
    ZelTimer feedbackTimer;
    ZelUint64 bandwidth;     // bits per second; 0 keeps RTCP stopped
    ZelUint32 averageSize;   // sixteenths of a byte, overhead included
    ZelTime regularInterval;
    ZelRand48 random;
    ZelTime previousRegularTime;
    ZelTime nextRegularTime;
    ZelTime chainTime;  // the chain point just before nextRegularTime
    ZelTime nextFeedbackTime;
    ZelRtcpPacket outgoing;
    ZelRtcpPacket received;
    ZelString network;  // the network packet being sent or received
    ZelUint32 overhead;
    // The pending feedback subpackets in arrival order: a plain list kept
    // in a packet record, never sent as it is. Its first pendingDropped
    // entries were dropped when the queue overflowed; they are erased in
    // one go once as many have gathered as the queue holds.
    ZelRtcpPacket pendingFeedback;
    ZelUint32 pendingDropped;
    ZelUnordered_ZelUint32__ZelRtcpLocalMember localMembers;
    ZelUnordered_ZelUint32__ZelRtcpRemoteMember remoteMembers;
    ZelUint32 profile;
    ZelUint32 mode;
    ZelBool started;
    ZelBool localReceiverValid;
    ZelBool regularRearmPending;
    ZelUint32 outstandingFirCount;
    ZelUint32 nackMemberCount;
    // The report and SDES that open a follow-on network packet, kept from
    // one follow-on packet to the next.
    ZelRtcpPacket prefix;
    // Refusals and drops are logged once per run, not once per packet.
    ZelBool remoteRefusalLogged;
    ZelBool feedbackOverflowLogged;
    ZelAllocator *allocator;
};

// Null for a profile other than 1 or 2, a mode other than 1, a clock rate of
// 0, or when a part cannot be built (nothing is then held).
ZelRtcpSession *ZelRtcpSessionConstruct(ZelRtcpSession *session, ZelUint32 profile, ZelUint32 mode,
                                        ZelRtcpTransmitRoutine transmit,
                                        ZelRtcpSubpacketReceivedRoutine subpacketReceived,
                                        ZelRtcpSsrcRoutine localMemberRemoved, ZelRtcpSsrcRoutine remoteMemberRemoved,
                                        ZelTimerManager *timerManager, ZelTime regularInterval,
                                        ZelUint32 defaultClockRate, ZelUint64 bandwidth, void *owner, ZelMutex *lock,
                                        ZelAllocator *allocator);
// Stops both timers (waiting for a running routine), then frees everything.
// Must not be called with the lock held by another thread's waiting routine.
void ZelRtcpSessionDestruct(ZelRtcpSession *session);

// Scheduling ----------------------------------------------------------------------------

// Starts the schedule; false when the bandwidth is 0 or a timer cannot start.
ZelBool ZelRtcpSessionStartRtcp(ZelRtcpSession *session);
// Stops the schedule when started and forgets the remote members; true.
ZelBool ZelRtcpSessionStopRtcp(ZelRtcpSession *session);
// 0 stops RTCP, a change from 0 starts it; false only when that start fails.
ZelBool ZelRtcpSessionSetSessionBandwidth(ZelRtcpSession *session, ZelUint64 bandwidth);
void ZelRtcpSessionSetPacketOverhead(ZelRtcpSession *session, ZelUint32 bytes);
void ZelRtcpSessionSetAbandonedFeedbackRoutine(ZelRtcpSession *session, ZelRtcpSsrcRoutine routine);
void *ZelRtcpSessionGetOwner(const ZelRtcpSession *session);
// The timers' expiry routines.
void SendRegularRtcp(ZelTimer *timer, void *session);
void SendRtcpFeedback(ZelTimer *timer, void *session);

// x * r / 65536 + x / 2 with a fresh draw r: in [x/2, 3x/2).
ZelTime ZelRtcpSessionRandomize(ZelRtcpSession *session, ZelTime x);
// The minimum spacing of packets from the average compound size and the
// bandwidth (0 before anything was sent).
ZelTime ZelRtcpSessionGetRtcpInterval(ZelRtcpSession *session);

// Members and reports ------------------------------------------------------------------

// Gets or adds the local member and makes it the local receiver.
ZelBool ZelRtcpSessionSetLocalReceiver(ZelRtcpSession *session, ZelUint32 ssrc);
// False when there is none.
ZelBool ZelRtcpSessionGetLocalReceiver(ZelRtcpSession *session, ZelUint32 *ssrc);
ZelUint32 ZelRtcpSessionGetLocalMemberCount(ZelRtcpSession *session);
// Gets or adds the local member and sets (null: removes) the item.
ZelBool ZelRtcpSessionSetLocalMemberSdesItem(ZelRtcpSession *session, ZelUint32 ssrc, ZelInt32 type,
                                             const char *text);
// False when the member or the item is missing.
ZelBool ZelRtcpSessionGetLocalMemberSdesItem(ZelRtcpSession *session, ZelUint32 ssrc, ZelInt32 type,
                                             ZelString *text);
// False when the member is unknown.
ZelBool ZelRtcpSessionGetRemoteMemberCname(ZelRtcpSession *session, ZelUint32 ssrc, ZelString *cname);
// False when the member is unknown or the length is not a multiple of 4.
ZelBool ZelRtcpSessionSetLocalMemberProfileExtension(ZelRtcpSession *session, ZelUint32 ssrc,
                                                     const ZelString *extension, ZelBool append);
ZelBool ZelRtcpSessionSetLocalMemberProfileExtensionBytes(ZelRtcpSession *session, ZelUint32 ssrc, const void *bytes,
                                                          ZelUint32 length, ZelBool append);
// Records that the RTP timestamp was the NTP time (seconds in the high word)
// now; false when the member cannot be added.
ZelBool ZelRtcpSessionAssociateTimestamps(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 rtpTimestamp,
                                          ZelUint64 ntpTimestamp);
ZelUint32 ZelRtcpSessionGetSampleRate(ZelRtcpSession *session);
// False for 0.
ZelBool ZelRtcpSessionSetSampleRate(ZelRtcpSession *session, ZelUint32 rate);
// 0 for an unknown member.
ZelUint32 ZelRtcpSessionGetLocalMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc);
ZelUint32 ZelRtcpSessionGetRemoteMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc);
#define ZEL_RTCP_SENT 0u
#define ZEL_RTCP_RECEIVED 1u
// Records the clock rate of a payload type in one direction (0: unknown);
// false for a direction other than the two or a type above 127.
ZelBool ZelRtcpSessionSetPayloadClockRate(ZelRtcpSession *session, ZelUint32 direction, ZelUint32 payloadType,
                                          ZelUint32 rate);
// False for 0 or an unknown member.
ZelBool ZelRtcpSessionSetLocalMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 rate);
ZelBool ZelRtcpSessionSetRemoteMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 rate);

// Accounts a sent packet to its local member (sample time: wall-clock ns of
// its capture, or ZEL_TIME_MAX).
void ZelRtcpSessionRtpSent(ZelRtcpSession *session, const ZelRtpHeader *header, const void *payload,
                           ZelUint32 payloadLength, ZelTime sampleTime);
// Accounts a received packet to its remote member; false when the member
// cannot be added (or the table is full) or a needed feedback timer fails.
ZelBool ZelRtcpSessionRtpReceived(ZelRtcpSession *session, const ZelRtpHeader *header, const ZelDataBuffer *payload);
// Processes a received compound packet, then hands each subpacket to the
// subpacket-received routine outside the lock.
void ZelRtcpSessionRtcpReceived(ZelRtcpSession *session, const ZelDataBuffer *packet);
// Sends a BYE for the member (when started) and removes it; false when
// unknown. The last local member's removal stops RTCP.
ZelBool ZelRtcpSessionRemoveLocalMember(ZelRtcpSession *session, ZelUint32 ssrc, const char *reason);
// BYE for every local member, removes them and stops RTCP; false without
// local members.
ZelBool ZelRtcpSessionSendByeAndStop(ZelRtcpSession *session, const char *reason);
// Forgets a remote member; true.
ZelBool ZelRtcpSessionRemoveRemoteMember(ZelRtcpSession *session, ZelUint32 ssrc);

// Feedback requests --------------------------------------------------------------------
// The queueing operations, SendFir and SetNackWindow return false and change
// nothing with profile 1.

ZelBool ZelRtcpSessionQueueFeedback(ZelRtcpSession *session, const ZelRtcpSubpacket *subpacket);
ZelBool ZelRtcpSessionSendAbaFeedback(ZelRtcpSession *session, ZelUint32 timestamp, ZelUint32 delay, ZelUint32 rate,
                                      ZelUint32 loss, ZelUint32 abaRate, ZelInt32 averageDelayDifference,
                                      ZelUint32 averageArrivalDifference);
ZelBool ZelRtcpSessionSendOldAbaFeedback(ZelRtcpSession *session, ZelUint32 timestamp, ZelUint32 delay,
                                         ZelUint32 rate, ZelUint32 loss, ZelUint32 abaRate);
ZelBool ZelRtcpSessionSendAvailableLinkBitrate(ZelRtcpSession *session, ZelUint32 bitrate);
ZelBool ZelRtcpSessionSendFir(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionIsFirPending(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionClearFir(ZelRtcpSession *session, ZelUint32 ssrc);
ZelBool ZelRtcpSessionSetNackWindow(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 windowSize);
ZelBool ZelRtcpSessionSendNack(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequence);
ZelBool ZelRtcpSessionIsNackPending(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequence);
ZelBool ZelRtcpSessionClearNack(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 sequence);
ZelBool ZelRtcpSessionClearNacks(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 first, ZelUint16 end);
ZelBool ZelRtcpSessionClearNacksBefore(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint16 end);
ZelUint32 ZelRtcpSessionGetNacksSent(ZelRtcpSession *session, ZelUint32 ssrc);
ZelUint32 ZelRtcpSessionGetRemoteMemberLossFraction(ZelRtcpSession *session, ZelUint32 ssrc);

// The names the media connection knows these operations by.
static inline ZelBool ZelRtcpSessionAddLocalMember(ZelRtcpSession *session, ZelUint32 ssrc)
{
    return ZelRtcpSessionSetLocalReceiver(session, ssrc);
}
static inline ZelBool ZelRtcpSessionGetLocalReceiverSsrc(ZelRtcpSession *session, ZelUint32 *ssrc)
{
    return ZelRtcpSessionGetLocalReceiver(session, ssrc);
}
static inline ZelBool ZelRtcpSessionByeAll(ZelRtcpSession *session, const char *reason)
{
    return ZelRtcpSessionSendByeAndStop(session, reason);
}
static inline ZelBool ZelRtcpSessionIsSendingFir(ZelRtcpSession *session, ZelUint32 ssrc)
{
    return ZelRtcpSessionIsFirPending(session, ssrc);
}
static inline ZelUint32 ZelRtcpSessionGetNackedPacketCount(ZelRtcpSession *session, ZelUint32 ssrc)
{
    return ZelRtcpSessionGetNacksSent(session, ssrc);
}
static inline ZelUint32 ZelRtcpSessionGetRemoteSourceLossFraction(ZelRtcpSession *session, ZelUint32 ssrc)
{
    return ZelRtcpSessionGetRemoteMemberLossFraction(session, ssrc);
}

#endif  // ZEL_RTCP_SESSION_H
