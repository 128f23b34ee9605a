// The small getters of the RTCP member records, inline for the per-packet
// paths of the RTCP session. Included by ZelRtcpMemberData.h.
#ifndef ZEL_RTCP_MEMBER_DATA_INLINE_H
#define ZEL_RTCP_MEMBER_DATA_INLINE_H

// Reads single facts out of the local and remote member records without changing them. Each getter
// dereferences its argument unchecked, so the caller must pass a live record.
static inline ZelUint32 ZelRtcpLocalMemberGetSsrc(const ZelRtcpLocalMember *member)
{
    return member->ssrc;
}
static inline ZelUint32 ZelRtcpLocalMemberGetSampleRate(const ZelRtcpLocalMember *member)
{
    return member->sampleRate;
}
static inline ZelBool ZelRtcpLocalMemberGetSentSinceReport(const ZelRtcpLocalMember *member)
{
    return member->sentSinceReport;
}
static inline ZelBool ZelRtcpLocalMemberHasProfileExtension(const ZelRtcpLocalMember *member)
{
    return member->profileExtension.length > 0;
}
// An empty item vector has begin equal to end, so no count is needed.
static inline ZelBool ZelRtcpLocalMemberHasSdesItems(const ZelRtcpLocalMember *member)
{
    return member->sdesItems.begin != member->sdesItems.end;
}

static inline ZelUint32 ZelRtcpRemoteMemberGetSsrc(const ZelRtcpRemoteMember *member)
{
    return member->ssrc;
}
static inline ZelUint32 ZelRtcpRemoteMemberGetSampleRate(const ZelRtcpRemoteMember *member)
{
    return member->sampleRate;
}
// Returns a pointer into the record, not a copy: it is good only while the member lives, and it
// shows later changes to the name.
static inline const ZelString *ZelRtcpRemoteMemberGetCname(const ZelRtcpRemoteMember *member)
{
    return &member->cname;
}
static inline ZelBool ZelRtcpRemoteMemberGetReceivedSinceReport(const ZelRtcpRemoteMember *member)
{
    return member->receivedSinceReport;
}
static inline ZelBool ZelRtcpRemoteMemberGetFirPending(const ZelRtcpRemoteMember *member)
{
    return member->firPending;
}
static inline ZelUint8 ZelRtcpRemoteMemberGetFirSeq(const ZelRtcpRemoteMember *member)
{
    return member->firSequence;
}
static inline ZelBool ZelRtcpRemoteMemberHasNackTracker(const ZelRtcpRemoteMember *member)
{
    return member->hasNackTracker;
}
// The smoothed round-trip time, ZEL_TIME_MAX before a sample.
static inline ZelTime ZelRtcpRemoteMemberGetRoundTripTime(const ZelRtcpRemoteMember *member)
{
    // The estimate is kept at eight times the round-trip time: a stored 800 reads as 100. The
    // ZEL_TIME_MAX mark must be tested before the division, or "no sample" would come out as an
    // ordinary, very long time.
    return member->roundTripEstimate == ZEL_TIME_MAX ? ZEL_TIME_MAX : member->roundTripEstimate / 8;
}

#endif  // ZEL_RTCP_MEMBER_DATA_INLINE_H
