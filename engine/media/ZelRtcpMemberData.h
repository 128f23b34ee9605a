// Per-SSRC RTCP state: a ZelRtcpLocalMember for every source this endpoint
// sends and a ZelRtcpRemoteMember for every source it hears. The records do
// the per-source arithmetic of RFC 3550: the NTP/RTP association of sender
// reports, sent counts, SDES items, reception statistics (appendices A.1,
// A.3 and A.8), round-trip times from LSR/DLSR, the remote CNAME, the FIR
// counter and the optional NACK window.
//
// Plain records owned by the RTCP session's member tables; every operation
// runs under the session's lock. Inline getters are in
// ZelRtcpMemberDataInline.h.
#ifndef ZEL_RTCP_MEMBER_DATA_H
#define ZEL_RTCP_MEMBER_DATA_H

#include "ZelAllocator.h"
#include "ZelNackTracker.h"
#include "ZelRtcpPacket.h"
#include "ZelRtp.h"
#include "ZelString.h"
#include "ZelTypes.h"

// No sequence number is expected after a jump.
#define ZEL_RTCP_NO_BAD_SEQUENCE 65537u
// A jump of this many sequence numbers or more is followed only when the
// next packet is its successor (RFC 3550 appendix A.1, MAX_DROPOUT).
#define ZEL_RTCP_MAX_DROPOUT 3000u
// Packets up to this many behind the highest are late, not a restart.
#define ZEL_RTCP_MAX_MISORDER 100u

typedef struct ZelRtcpLocalMember
{
    ZelUint32 ssrc;
    ZelUint32 sampleRate;
    ZelUint32 packetCount;
    ZelUint32 octetCount;
    ZelUint64 recentNtp;  // wall-clock time of the most recent association
    ZelUint32 recentRtp;  // RTP timestamp of that association
    ZelTime recentTime;   // monotonic time it was made; ZEL_TIME_MAX: never associated
    ZelVector_ZelRtcpSdesItem sdesItems;
    ZelString byeReason;
    ZelString profileExtension;  // a multiple of 4 octets; sent once, then emptied
    ZelBool sentSinceReport;
    ZelBool leaving;
} ZelRtcpLocalMember;

typedef struct ZelRtcpRemoteMember
{
    ZelUint32 ssrc;
    ZelUint32 sampleRate;
    ZelUint64 lastSrNtp;       // 0 before any SR
    ZelTime lastSrTime;        // ZEL_TIME_MAX before any SR
    ZelTime baseTime;          // construction: the origin of arrival times for jitter
    ZelTime roundTripEstimate; // eight times the smoothed round-trip time; ZEL_TIME_MAX before a sample
    ZelUint32 cycles;          // sequence wraps times 65536
    ZelUint32 baseSequence;
    ZelUint32 badSequence;     // ZEL_RTCP_NO_BAD_SEQUENCE when none
    ZelUint32 received;
    ZelUint32 expectedPrior;
    ZelUint32 receivedPrior;
    ZelInt32 lastTransit;
    ZelUint32 jitter;          // scaled by 16
    ZelBool transitValid;      // lastTransit is of a packet at the present sample rate
    ZelUint16 maxSequence;
    ZelString cname;
    ZelNackTracker nackTracker;  // valid while hasNackTracker
    ZelBool hasNackTracker;
    // Packets put into NACK feedback since the tracker was made: the
    // tracker's own count starts again at each reset (abandoned feedback,
    // a jump of a whole window), this one runs on until the tracker goes.
    ZelUint32 nacksSent;
    ZelBool receivedSinceReport;
    ZelBool firPending;
    ZelUint8 firSequence;   // starts at 255 so that the first FIR carries 0
    ZelUint32 lossFraction; // of the last report interval, 0xFFFFFFFF = all
} ZelRtcpRemoteMember;

// Local member ---------------------------------------------------------------------

ZelRtcpLocalMember *ZelRtcpLocalMemberConstruct(ZelRtcpLocalMember *member, ZelUint32 ssrc, ZelUint32 sampleRate,
                                                ZelAllocator *allocator);
// Null when memory runs out (nothing is then held).
ZelRtcpLocalMember *ZelRtcpLocalMemberConstructCopy(ZelRtcpLocalMember *member, const ZelRtcpLocalMember *source);
// Null when memory runs out.
ZelRtcpLocalMember *ZelRtcpLocalMemberAssign(ZelRtcpLocalMember *member, const ZelRtcpLocalMember *source);
void ZelRtcpLocalMemberDestruct(ZelRtcpLocalMember *member);
// False for 0.
ZelBool ZelRtcpLocalMemberSetSampleRate(ZelRtcpLocalMember *member, ZelUint32 sampleRate);
// Accounts a sent packet; a capture time (wall-clock ns since 1970, or
// ZEL_TIME_MAX for none) renews the NTP/RTP association.
void ZelRtcpLocalMemberUpdateFromRtp(ZelRtcpLocalMember *member, const ZelRtpHeader *header, ZelUint32 octets,
                                     ZelTime captureTime);
// Fills a sender report; false when nothing was sent since the last one or
// the extension cannot be copied.
ZelBool ZelRtcpLocalMemberPopulateSr(ZelRtcpLocalMember *member, ZelRtcpSr *sr);
// Fills the reporter SSRC and the extension of a receiver report.
ZelBool ZelRtcpLocalMemberPopulateRr(ZelRtcpLocalMember *member, ZelRtcpRr *rr);
// A null or empty text removes the item. False for a text above 255 octets
// or when memory runs out; *changed (when given) tells whether it changed.
ZelBool ZelRtcpLocalMemberSetSdesItem(ZelRtcpLocalMember *member, ZelInt32 type, const char *text,
                                      ZelBool *changed);
// The first item of the type, or null.
const ZelString *ZelRtcpLocalMemberGetSdesItem(const ZelRtcpLocalMember *member, ZelInt32 type);
// False without items.
ZelBool ZelRtcpLocalMemberBuildSdesChunk(const ZelRtcpLocalMember *member, ZelRtcpSdesChunk *chunk);
// The CNAME alone; false without one.
ZelBool ZelRtcpLocalMemberBuildMinimalSdesChunk(const ZelRtcpLocalMember *member, ZelRtcpSdesChunk *chunk);
// False when the length is not a multiple of 4 or memory runs out.
ZelBool ZelRtcpLocalMemberSetProfileExtension(ZelRtcpLocalMember *member, const ZelString *extension,
                                              ZelBool append);
ZelBool ZelRtcpLocalMemberSetProfileExtensionBytes(ZelRtcpLocalMember *member, const void *bytes,
                                                   ZelUint32 length, ZelBool append);
// The round trip to a receiver that reported LSR and DLSR on this source;
// ZEL_TIME_MAX when either is 0 or the member was never associated. The
// value may be negative (clock skew, a wrong LSR).
ZelTime ZelRtcpLocalMemberCalculateRoundTripTime(const ZelRtcpLocalMember *member, ZelUint32 lsr, ZelUint32 dlsr);

// Remote member --------------------------------------------------------------------

ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstruct(ZelRtcpRemoteMember *member, ZelUint32 ssrc,
                                                  ZelUint32 sampleRate, ZelAllocator *allocator);
ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstructCopy(ZelRtcpRemoteMember *member,
                                                      const ZelRtcpRemoteMember *source);
ZelRtcpRemoteMember *ZelRtcpRemoteMemberAssign(ZelRtcpRemoteMember *member, const ZelRtcpRemoteMember *source);
void ZelRtcpRemoteMemberDestruct(ZelRtcpRemoteMember *member);
// False for 0. A new rate starts the transit times afresh: one measured in
// the old units is no base for a difference in the new.
ZelBool ZelRtcpRemoteMemberSetSampleRate(ZelRtcpRemoteMember *member, ZelUint32 sampleRate);
// Accounts a received packet (sequence, jitter, NACK window); true.
ZelBool ZelRtcpRemoteMemberRtpReceived(ZelRtcpRemoteMember *member, const ZelRtpHeader *header);
// False when nothing arrived since the last block.
ZelBool ZelRtcpRemoteMemberBuildReportBlock(ZelRtcpRemoteMember *member, ZelRtcpReportBlock *block);
void ZelRtcpRemoteMemberSrReceived(ZelRtcpRemoteMember *member, const ZelRtcpSr *sr);
// Folds a sample into the smoothed estimate (gain 1/8); ZEL_TIME_MAX and
// negative samples are ignored.
void ZelRtcpRemoteMemberUpdateRoundTripTime(ZelRtcpRemoteMember *member, ZelTime sample);
// *changed: a different CNAME replaced an earlier one, whose text goes to
// *oldCname when both outputs are given. False when memory runs out.
ZelBool ZelRtcpRemoteMemberSetCname(ZelRtcpRemoteMember *member, const char *text, ZelBool *changed,
                                    ZelString *oldCname);
// Creates (non-zero, none yet), resizes or (0) destroys the NACK window.
ZelBool ZelRtcpRemoteMemberSetNackWindow(ZelRtcpRemoteMember *member, ZelUint32 size);
ZelUint32 ZelRtcpRemoteMemberGetLossFraction(const ZelRtcpRemoteMember *member);
// Next FIR command number, FIR pending set.
ZelUint8 ZelRtcpRemoteMemberNextFirSeq(ZelRtcpRemoteMember *member);
void ZelRtcpRemoteMemberClearFir(ZelRtcpRemoteMember *member);

// NACK pass-throughs: false or 0 without a NACK window.
ZelBool ZelRtcpRemoteMemberResetNacks(ZelRtcpRemoteMember *member);
ZelBool ZelRtcpRemoteMemberSendNack(ZelRtcpRemoteMember *member, ZelUint16 sequence);
ZelBool ZelRtcpRemoteMemberIsNackPending(const ZelRtcpRemoteMember *member, ZelUint16 sequence);
ZelBool ZelRtcpRemoteMemberClearNack(ZelRtcpRemoteMember *member, ZelUint16 sequence);
ZelBool ZelRtcpRemoteMemberClearNacks(ZelRtcpRemoteMember *member, ZelUint16 first, ZelUint16 end);
ZelBool ZelRtcpRemoteMemberClearNacksBefore(ZelRtcpRemoteMember *member, ZelUint16 end);
ZelBool ZelRtcpRemoteMemberAppendNackPackets(ZelRtcpRemoteMember *member, ZelUint32 senderSsrc,
                                             ZelRtcpPacket *packet);
ZelUint32 ZelRtcpRemoteMemberGetNacksSent(const ZelRtcpRemoteMember *member);
// A NACK window whose latest number is valid and that has NACKs due or sent.
ZelBool ZelRtcpRemoteMemberHasPendingNacks(const ZelRtcpRemoteMember *member);

#include "ZelRtcpMemberDataInline.h"

#endif  // ZEL_RTCP_MEMBER_DATA_H
