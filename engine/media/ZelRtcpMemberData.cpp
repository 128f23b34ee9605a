/*
 * Keeps the state behind RTCP reports for one source each: a local member for what is sent and a
 * remote member for what is received. Sent RTP updates counters and ties an RTP timestamp to an
 * NTP time and a monotonic time; sender reports and round-trip times are computed from that tie.
 * Received RTP updates sequence, loss and jitter state, which report blocks then read. A sender
 * report or report block is refused until RTP has passed since the previous one, and building it
 * starts a new interval. ZEL_TIME_MAX marks a time that is not known yet.
 */
#include "ZelRtcpMemberData.h"

#include <inttypes.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelTime.h"

// The length of an SDES item travels in a single octet, so 255 is the longest text that can be
// sent.
#define SDES_MAX_TEXT 255u

// Local member -------------------------------------------------------------------------------------

ZelRtcpLocalMember *ZelRtcpLocalMemberConstruct(ZelRtcpLocalMember *member, ZelUint32 ssrc, ZelUint32 sampleRate,
                                                ZelAllocator *allocator)
{
    member->ssrc = ssrc;
    member->sampleRate = sampleRate;
    member->packetCount = 0;
    member->octetCount = 0;
    member->recentNtp = 0;
    member->recentRtp = 0;
    // Means that no capture time has been seen. PopulateSr and CalculateRoundTripTime test for it
    // before they use recentNtp.
    member->recentTime = ZEL_TIME_MAX;
    // The vector's allocator doubles as the member's own: the copy constructor and SetSdesItem
    // take it from there.
    ZelVector_ZelRtcpSdesItemConstructDefault(&member->sdesItems, allocator);
    ZelStringConstructDefault(&member->byeReason, allocator);
    ZelStringConstructDefault(&member->profileExtension, allocator);
    member->sentSinceReport = ZEL_FALSE;
    member->leaving = ZEL_FALSE;
    return member;
}

ZelRtcpLocalMember *ZelRtcpLocalMemberConstructCopy(ZelRtcpLocalMember *member, const ZelRtcpLocalMember *source)
{
    ZelAllocator *allocator = source->sdesItems.allocator;
    ZelRtcpLocalMemberConstruct(member, source->ssrc, source->sampleRate, allocator);
    // The member is fully constructed before Assign runs, so a failed copy can be destroyed in the
    // ordinary way and the caller has nothing to release.
    if (!ZelRtcpLocalMemberAssign(member, source))
    {
        ZelRtcpLocalMemberDestruct(member);
        return nullptr;
    }
    return member;
}

ZelRtcpLocalMember *ZelRtcpLocalMemberAssign(ZelRtcpLocalMember *member, const ZelRtcpLocalMember *source)
{
    if (member == source)
        return member;
    // The copies that can fail come first. If one does, the counters and times below are still the
    // old ones, though a list or string copied earlier has already been replaced.
    if (!ZelVector_ZelRtcpSdesItemAssign(&member->sdesItems, &source->sdesItems) ||
        !ZelStringAssign(&member->byeReason, &source->byeReason) ||
        !ZelStringAssign(&member->profileExtension, &source->profileExtension))
        return nullptr;
    member->ssrc = source->ssrc;
    member->sampleRate = source->sampleRate;
    member->packetCount = source->packetCount;
    member->octetCount = source->octetCount;
    member->recentNtp = source->recentNtp;
    member->recentRtp = source->recentRtp;
    member->recentTime = source->recentTime;
    member->sentSinceReport = source->sentSinceReport;
    member->leaving = source->leaving;
    return member;
}

void ZelRtcpLocalMemberDestruct(ZelRtcpLocalMember *member)
{
    ZelVector_ZelRtcpSdesItemDestruct(&member->sdesItems);
    ZelStringDestruct(&member->byeReason);
    ZelStringDestruct(&member->profileExtension);
}

ZelBool ZelRtcpLocalMemberSetSampleRate(ZelRtcpLocalMember *member, ZelUint32 sampleRate)
{
    // A rate of 0 would make the RTP time stand still in sender reports, so the old rate is kept.
    // Construct itself accepts 0 as "not set yet".
    if (sampleRate == 0)
        return ZEL_FALSE;
    member->sampleRate = sampleRate;
    return ZEL_TRUE;
}

void ZelRtcpLocalMemberUpdateFromRtp(ZelRtcpLocalMember *member, const ZelRtpHeader *header, ZelUint32 octets,
                                     ZelTime captureTime)
{
    // Only a log entry; the packet is still counted below.
    if (member->sampleRate == 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtpLogCategory, "Sending RTP for a packet with sample rate 0");
    if (captureTime == ZEL_TIME_MAX)
    {
        // Without a capture time, the timestamp is kept only while no association exists.
        // Overwriting recentRtp later would pair it with the NTP time of another packet.
        if (member->recentTime == ZEL_TIME_MAX)
            member->recentRtp = header->timestamp;
    }
    else
    {
        // These three form one association and must change together. recentRtp and recentNtp name
        // the moment of capture; recentTime is the clock at this call, from which later elapsed
        // time is counted.
        member->recentRtp = header->timestamp;
        member->recentTime = ZelTimeGetCurrentMonotonicTime();
        member->recentNtp = ZelTimeToNtp(captureTime);
    }
    member->packetCount++;
    member->octetCount += octets;
    // Lets the next PopulateSr produce a report.
    member->sentSinceReport = ZEL_TRUE;
}

// NTP seconds and fraction of a value in ns since 1970, for the log.
static ZelTime NtpToUnixNanoseconds(ZelUint64 ntp)
{
    // NTP counts seconds from 1900, and 2208988800 is the number of seconds from then to 1970. An
    // upper half of 2208988801 therefore gives 1.
    ZelInt64 seconds = (ZelInt64)(ntp >> 32) - 2208988800LL;
    // The fraction is in units of 2^-32 s: 0x80000000 x 10^9 >> 32 = 500,000,000 ns. The product
    // stays below 2^62, so it fits in 64 bits.
    return seconds * ZEL_TIME_NS_PER_SEC + (ZelInt64)(((ntp & 0xFFFFFFFFu) * 1000000000ull) >> 32);
}

// Returns either the caller's buffer or a fixed text. Two times in one log call therefore need two
// buffers, as in PopulateSr.
static const char *FormatNtp(ZelUint64 ntp, char *buffer, ZelUint32 size)
{
    ZelDateTime dateTime;
    if (!ZelTimeToLocalSystemTime(&dateTime, NtpToUnixNanoseconds(ntp)) ||
        !ZelDateTimeFormat(&dateTime, buffer, size))
        return "Invalid time";
    return buffer;
}

// A duration in NTP units (2^-32 s), exact for every time: the one-product
// form (elapsed x 2^23) / 1953125 overflows 64 bits after 2^41 ns, some 37
// minutes into a call. Negative durations count as 0.
static ZelUint64 DurationToNtp(ZelTime duration)
{
    ZelUint64 d = duration > 0 ? (ZelUint64)duration : 0;
    ZelUint64 ns = (ZelUint64)ZEL_TIME_NS_PER_SEC;
    // Whole seconds and the rest are converted apart. For 1.5 s this is 1 << 32 plus (500,000,000
    // << 32) / 10^9 = 0x80000000. The rest is below 2^30, so its shift cannot overflow.
    return ((d / ns) << 32) + (((d % ns) << 32) / ns);
}

ZelBool ZelRtcpLocalMemberPopulateSr(ZelRtcpLocalMember *member, ZelRtcpSr *sr)
{
    // No RTP since the last report means that there is nothing to report as a sender; the pending
    // extension is kept for later.
    if (!member->sentSinceReport)
        return ZEL_FALSE;
    // RTCP lengths count 32-bit words, so an extension of another size cannot be sent. This step
    // can fail and so runs before the other report fields and the member's state are touched.
    if (member->profileExtension.length % 4 != 0 || !ZelRtcpSrSetExtensions(sr, &member->profileExtension))
        return ZEL_FALSE;
    sr->ssrc = member->ssrc;
    sr->packetCount = member->packetCount;
    sr->octetCount = member->octetCount;
    if (member->recentTime == ZEL_TIME_MAX)
    {
        // NTP 0 tells the receiver that no wall-clock time is available. recentRtp is the
        // timestamp of the latest packet here, since UpdateFromRtp keeps replacing it until an
        // association exists.
        sr->ntpTimestamp = 0;
        sr->rtpTimestamp = member->recentRtp;
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                       "Sending SR for source %" PRIu32 ": never associated timestamps.  NTP=%llu, RTP=%" PRIu32 ".",
                       member->ssrc, 0ull, member->recentRtp);
    }
    else
    {
        // The report's times are the association carried forward to now.
        ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - member->recentTime;
        ZelUint64 ntpDelta = DurationToNtp(elapsed);
        // Elapsed time in RTP units: 2 s at 48000 Hz gives 96000. At 90000 Hz a 64-bit product
        // would overflow after about 28 hours, hence the 128 bits. The cast wraps modulo 2^32,
        // just as RTP timestamps do.
        ZelUint32 rtpDelta = (ZelUint32)(ZelInt64)((__int128)elapsed * member->sampleRate / ZEL_TIME_NS_PER_SEC);
        // Both times move by the same elapsed span, so the pair still describes one instant on the
        // sender's two clocks.
        sr->ntpTimestamp = member->recentNtp + ntpDelta;
        sr->rtpTimestamp = member->recentRtp + rtpDelta;
        // Saves the date formatting when debug logging is off.
        if (ZelLogIsEnabled(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory))
        {
            char now[32], recent[32];
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                           "Sending SR for source %" PRIu32 ", NTP=%llu [%lld / \"%s\"], RTP=%" PRIu32
                           ", recent NTP=%llu [%lld / \"%s\"], recent RTP=%" PRIu32
                           ", elapsed = %lld.%09ld, ntpDelta=%llu / %lx:%08lx, rtpDelta=%" PRIu32
                           ", sampleRate=%" PRIu32,
                           member->ssrc, (unsigned long long)sr->ntpTimestamp,
                           (long long)NtpToUnixNanoseconds(sr->ntpTimestamp),
                           FormatNtp(sr->ntpTimestamp, now, sizeof now), sr->rtpTimestamp,
                           (unsigned long long)member->recentNtp, (long long)NtpToUnixNanoseconds(member->recentNtp),
                           FormatNtp(member->recentNtp, recent, sizeof recent), member->recentRtp,
                           (long long)(elapsed / ZEL_TIME_NS_PER_SEC), (long)(elapsed % ZEL_TIME_NS_PER_SEC),
                           (unsigned long long)ntpDelta, (unsigned long)(ntpDelta >> 32),
                           (unsigned long)(ntpDelta & 0xFFFFFFFFu), rtpDelta, member->sampleRate);
        }
    }
    // An extension is sent once and then dropped. The length test also avoids writing the
    // terminator into an empty string, whose text may be shared.
    if (member->profileExtension.length > 0)
    {
        member->profileExtension.length = 0;
        member->profileExtension.data[0] = '\0';
    }
    // Closes the interval; another report needs another UpdateFromRtp.
    member->sentSinceReport = ZEL_FALSE;
    return ZEL_TRUE;
}

// Has no condition on sent RTP and leaves sentSinceReport alone. It takes the same pending
// extension as PopulateSr, so whichever report is built first carries it.
ZelBool ZelRtcpLocalMemberPopulateRr(ZelRtcpLocalMember *member, ZelRtcpRr *rr)
{
    if (member->profileExtension.length % 4 != 0 || !ZelRtcpRrSetExtensions(rr, &member->profileExtension))
        return ZEL_FALSE;
    rr->ssrc = member->ssrc;
    if (member->profileExtension.length > 0)
    {
        member->profileExtension.length = 0;
        member->profileExtension.data[0] = '\0';
    }
    return ZEL_TRUE;
}

// A linear search that returns the first match or null. SetSdesItem keeps one item per type by
// changing an existing item in place.
static ZelRtcpSdesItem *FindItem(const ZelRtcpLocalMember *member, ZelInt32 type)
{
    for (ZelRtcpSdesItem *item = member->sdesItems.begin; item != member->sdesItems.end; item++)
        if (item->type == type)
            return item;
    return nullptr;
}

ZelBool ZelRtcpLocalMemberSetSdesItem(ZelRtcpLocalMember *member, ZelInt32 type, const char *text,
                                      ZelBool *changed)
{
    ZelBool didChange = ZEL_FALSE;
    // Null counts as an empty text, and an empty text removes the item below.
    ZelUint32 length = text ? (ZelUint32)strlen(text) : 0;
    ZelRtcpSdesItem *item = FindItem(member, type);
    if (length == 0)
    {
        if (item)
        {
            // Removing an absent item is no error and no change; only a real removal sets
            // didChange.
            ZelVector_ZelRtcpSdesItemErase(&member->sdesItems, item);
            didChange = ZEL_TRUE;
        }
    }
    else if (length > SDES_MAX_TEXT)
        return ZEL_FALSE;
    else if (item)
    {
        // Setting the same text again succeeds without being reported as a change.
        if (!ZelStringEqualCStrLen(&item->value, text, length))
        {
            if (!ZelStringAssignCStrLen(&item->value, text, length))
                return ZEL_FALSE;
            didChange = ZEL_TRUE;
        }
    }
    else
    {
        ZelRtcpSdesItem added;
        // The item uses the vector's allocator, so all items of a member come from the same one.
        if (!ZelRtcpSdesItemConstruct(&added, type, text, length, member->sdesItems.allocator))
            return ZEL_FALSE;
        ZelBool pushed = ZelVector_ZelRtcpSdesItemPushBack(&member->sdesItems, &added);
        // The temporary owns its text and has to be released on both paths, which is why the
        // result of the push is tested only afterwards.
        ZelRtcpSdesItemDestruct(&added);
        if (!pushed)
            return ZEL_FALSE;
        didChange = ZEL_TRUE;
    }
    // Reached only on success: when the function returns false, *changed has not been written.
    if (changed)
        *changed = didChange;
    return ZEL_TRUE;
}

// The pointer leads into the member's item list, so it must not be kept across a call that sets or
// removes items.
const ZelString *ZelRtcpLocalMemberGetSdesItem(const ZelRtcpLocalMember *member, ZelInt32 type)
{
    ZelRtcpSdesItem *item = FindItem(member, type);
    return item ? &item->value : nullptr;
}

ZelBool ZelRtcpLocalMemberBuildSdesChunk(const ZelRtcpLocalMember *member, ZelRtcpSdesChunk *chunk)
{
    if (!ZelRtcpLocalMemberHasSdesItems(member))
        return ZEL_FALSE;
    if (!ZelVector_ZelRtcpSdesItemAssign(&chunk->items, &member->sdesItems))
        return ZEL_FALSE;
    // Set last, so a failed copy leaves the chunk's old SSRC in place.
    chunk->ssrc = member->ssrc;
    return ZEL_TRUE;
}

ZelBool ZelRtcpLocalMemberBuildMinimalSdesChunk(const ZelRtcpLocalMember *member, ZelRtcpSdesChunk *chunk)
{
    // The CNAME is the one item that every compound RTCP packet must carry, so without it there is
    // no minimal chunk.
    ZelRtcpSdesItem *cname = FindItem(member, ZEL_RTCP_SDES_CNAME);
    if (!cname)
        return ZEL_FALSE;
    // Reuses the chunk's first item when it has one.
    if (ZelVector_ZelRtcpSdesItemSize(&chunk->items) > 0)
    {
        if (!ZelRtcpSdesItemAssign(chunk->items.begin, cname))
            return ZEL_FALSE;
        // Drops the remaining old items, so that the chunk ends up with the CNAME alone.
        ZelVector_ZelRtcpSdesItemEraseRange(&chunk->items, chunk->items.begin + 1, chunk->items.end);
    }
    else if (!ZelVector_ZelRtcpSdesItemPushBack(&chunk->items, cname))
        return ZEL_FALSE;
    chunk->ssrc = member->ssrc;
    return ZEL_TRUE;
}

ZelBool ZelRtcpLocalMemberSetProfileExtensionBytes(ZelRtcpLocalMember *member, const void *bytes,
                                                   ZelUint32 length, ZelBool append)
{
    // Each piece must be a whole number of 32-bit words, so appended pieces add up to a whole
    // number too and pass the test in the Populate functions.
    if (length % 4 != 0)
        return ZEL_FALSE;
    // Appending nothing succeeds without touching the string. Without append, the bytes replace
    // what was pending, and length 0 asks for an empty extension.
    if (append)
        return length == 0 || ZelStringAppendCStrLen(&member->profileExtension, (const char *)bytes, length) != nullptr;
    return ZelStringAssignCStrLen(&member->profileExtension, (const char *)bytes, length) != nullptr;
}

ZelBool ZelRtcpLocalMemberSetProfileExtension(ZelRtcpLocalMember *member, const ZelString *extension,
                                              ZelBool append)
{
    return ZelRtcpLocalMemberSetProfileExtensionBytes(member, ZelStringCStr(extension), extension->length, append);
}

ZelTime ZelRtcpLocalMemberCalculateRoundTripTime(const ZelRtcpLocalMember *member, ZelUint32 lsr, ZelUint32 dlsr)
{
    // An LSR of 0 means that the peer has not yet had a sender report from us. The ZEL_TIME_MAX
    // returned is ignored by UpdateRoundTripTime.
    if (lsr == 0 || dlsr == 0 || member->recentTime == ZEL_TIME_MAX)
        return ZEL_TIME_MAX;
    // LSR holds the middle 32 bits of the SR's NTP time; its upper seconds
    // are those of our recent association, moved by 2^16 s when that puts
    // them nearer.
    ZelUint32 recentSeconds = (ZelUint32)(member->recentNtp >> 32);
    // Takes the missing upper 16 bits from the recent time. With recent seconds 0x00020001 and an
    // LSR half of 0xFFFF this gives 0x0002FFFF, which is 0xFFFE ahead, so the next step moves it
    // back to 0x0001FFFF, two seconds before.
    ZelUint32 seconds = (recentSeconds & 0xFFFF0000u) | (lsr >> 16);
    if ((ZelInt32)(seconds - recentSeconds) >= 0x8000)
        seconds -= 0x10000u;
    else if ((ZelInt32)(recentSeconds - seconds) > 0x8000)
        seconds += 0x10000u;
    // The lower half of LSR is the upper half of the fraction. The 16 bits that LSR lacks are
    // taken as 0, an error of less than 16 microseconds.
    ZelUint64 lastSrFull = ((ZelUint64)seconds << 32) | ((ZelUint64)(lsr & 0xFFFFu) << 16);
    ZelTime elapsed = ZelTimeGetCurrentMonotonicTime() - member->recentTime;
    // The same calculation as in PopulateSr, so the present time and the time in the report are on
    // one scale.
    ZelUint64 nowNtp = member->recentNtp + DurationToNtp(elapsed);
    // Now less the peer's holding time less the time of the report. DLSR counts 1/65536 s, so the
    // shift by 16 brings it to NTP units. Report at 10.0 s, DLSR 0x8000 (0.5 s) and now 10.75 s
    // leave 0.25 s.
    ZelInt64 rttNtp = (ZelInt64)(nowNtp - ((ZelUint64)dlsr << 16) - lastSrFull);
    // A peer's DLSR can make the difference up to 2^48 units either way:
    // the product needs more than 64 bits.
    ZelTime rtt = (ZelTime)(((__int128)rttNtp * ZEL_TIME_NS_PER_SEC) >> 32);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                   "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, lastSrFull=%lx:%08lx, "
                   "recentNtp=%lx:%08lx, nowNtp=%lx:%08lx, rttNtp=%lx:%08lx, rtt=%lld.%09ld",
                   (const void *)member, (unsigned long)lsr, (unsigned long)dlsr, (unsigned long)(lastSrFull >> 32),
                   (unsigned long)(lastSrFull & 0xFFFFFFFFu), (unsigned long)(member->recentNtp >> 32),
                   (unsigned long)(member->recentNtp & 0xFFFFFFFFu), (unsigned long)(nowNtp >> 32),
                   (unsigned long)(nowNtp & 0xFFFFFFFFu), (unsigned long)((ZelUint64)rttNtp >> 32),
                   (unsigned long)((ZelUint64)rttNtp & 0xFFFFFFFFu), (long long)(rtt / ZEL_TIME_NS_PER_SEC),
                   (long)(rtt % ZEL_TIME_NS_PER_SEC));
    return rtt;
}

// Remote member ------------------------------------------------------------------------------------

ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstruct(ZelRtcpRemoteMember *member, ZelUint32 ssrc,
                                                  ZelUint32 sampleRate, ZelAllocator *allocator)
{
    // Must come before the other assignments. It leaves hasNackTracker false, so the tracker's
    // memory counts as not constructed.
    memset(member, 0, sizeof *member);
    member->ssrc = ssrc;
    member->sampleRate = sampleRate;
    member->lastSrTime = ZEL_TIME_MAX;
    // The zero point for arrival times in RtpReceived. Its choice does not matter to the jitter,
    // which uses only differences.
    member->baseTime = ZelTimeGetCurrentMonotonicTime();
    member->roundTripEstimate = ZEL_TIME_MAX;
    member->badSequence = ZEL_RTCP_NO_BAD_SEQUENCE;
    // One before 0 in 8 bits, so the first NextFirSeq returns 0.
    member->firSequence = 255;
    ZelStringConstructDefault(&member->cname, allocator);
    return member;
}

ZelRtcpRemoteMember *ZelRtcpRemoteMemberConstructCopy(ZelRtcpRemoteMember *member,
                                                      const ZelRtcpRemoteMember *source)
{
    ZelRtcpRemoteMemberConstruct(member, source->ssrc, source->sampleRate, source->cname.allocator);
    if (!ZelRtcpRemoteMemberAssign(member, source))
    {
        ZelRtcpRemoteMemberDestruct(member);
        return nullptr;
    }
    return member;
}

ZelRtcpRemoteMember *ZelRtcpRemoteMemberAssign(ZelRtcpRemoteMember *member, const ZelRtcpRemoteMember *source)
{
    if (member == source)
        return member;
    // Done before the tracker is touched, so a failure here leaves the member as it was.
    if (!ZelStringAssign(&member->cname, &source->cname))
        return nullptr;
    if (source->hasNackTracker)
    {
        // A tracker that exists is assigned to; otherwise the memory is raw and needs the copy
        // constructor. If that fails, hasNackTracker is still false and Destruct will leave the
        // tracker alone.
        if (member->hasNackTracker ? !ZelNackTrackerAssign(&member->nackTracker, &source->nackTracker)
                                   : !ZelNackTrackerConstructCopy(&member->nackTracker, &source->nackTracker))
            return nullptr;
    }
    else if (member->hasNackTracker)
        ZelNackTrackerDestruct(&member->nackTracker);
    // The structure copy would overwrite the member's own string and tracker with the source's,
    // leaving two owners for one buffer. They are set aside and put back; hasNackTracker comes
    // from source and matches what was done above.
    ZelString cname = member->cname;
    ZelNackTracker tracker = member->nackTracker;
    *member = *source;
    member->cname = cname;
    member->nackTracker = tracker;
    return member;
}

void ZelRtcpRemoteMemberDestruct(ZelRtcpRemoteMember *member)
{
    ZelStringDestruct(&member->cname);
    if (member->hasNackTracker)
        ZelNackTrackerDestruct(&member->nackTracker);
    // Marks the tracker as gone, so nothing later treats its memory as constructed.
    member->hasNackTracker = ZEL_FALSE;
}

ZelBool ZelRtcpRemoteMemberSetSampleRate(ZelRtcpRemoteMember *member, ZelUint32 sampleRate)
{
    if (sampleRate == 0)
        return ZEL_FALSE;
    // The stored transit time is in units of the old rate. Comparing it with one in the new rate
    // would add a false jump to the jitter, so the next packet only sets a fresh value.
    if (member->sampleRate != sampleRate)
        member->transitValid = ZEL_FALSE;
    member->sampleRate = sampleRate;
    return ZEL_TRUE;
}

// RFC 3550 appendix A.1 without probation, and A.8 for the jitter. The
// first packet is init_seq's: it sets base and maximum and counts, and no
// cycle can be counted before a real wrap. It only sets the transit time:
// a difference from nothing would add the stream's random timestamp base to
// the jitter. A packet after a jump counts, unlike A.1's update_seq.
ZelBool ZelRtcpRemoteMemberRtpReceived(ZelRtcpRemoteMember *member, const ZelRtpHeader *header)
{
    ZelUint16 sequence = header->sequenceNumber;
    ZelBool first = member->received == 0 && !member->receivedSinceReport;
    // The distance forward modulo 65536: from 65535 to 2 it is 3, and one step back gives 65535.
    // The three ranges below are thus a normal advance, a large jump and a late packet.
    ZelUint16 delta = (ZelUint16)(sequence - member->maxSequence);
    if (first)
    {
        member->baseSequence = sequence;
        member->maxSequence = sequence;
        member->badSequence = ZEL_RTCP_NO_BAD_SEQUENCE;
        member->cycles = member->received = member->expectedPrior = member->receivedPrior = 0;
    }
    else if (delta < ZEL_RTCP_MAX_DROPOUT)
    {
        // A small step forward that lands on a lower number has passed 65535, as in the step from
        // 65535 to 2. A duplicate has delta 0 and changes nothing here.
        if (sequence < member->maxSequence)
            member->cycles += 65536u;
        member->maxSequence = sequence;
    }
    else if (delta <= 65536u - ZEL_RTCP_MAX_MISORDER)
    {
        // After a jump, badSequence holds the number that would follow it. If 40000 is such a
        // jump, the packet 40001 confirms a restart; until then the maximum stays where it was.
        if (sequence == member->badSequence)
        {
            // Two sequential packets after a jump: the source restarted.
            member->baseSequence = sequence;
            member->maxSequence = sequence;
            member->badSequence = ZEL_RTCP_NO_BAD_SEQUENCE;
            // The old counts belong to the old numbering. Kept, they would make the next report
            // show a huge loss or gain; the current packet is counted just below as the first of
            // the new run.
            member->cycles = member->received = member->expectedPrior = member->receivedPrior = 0;
        }
        else
            member->badSequence = (ZelUint16)(sequence + 1);
    }
    // Late and duplicate packets count as well, so received can exceed the number expected.
    member->received++;
    member->receivedSinceReport = ZEL_TRUE;

    ZelTime sinceBase = ZelTimeGetCurrentMonotonicTime() - member->baseTime;
    ZelInt32 arrival = (ZelInt32)(ZelUint32)(ZelInt64)(sinceBase * (ZelInt64)member->sampleRate / ZEL_TIME_NS_PER_SEC);
    // The value has an arbitrary offset, because the two clocks start at different points; only
    // its change from packet to packet matters. Unsigned arithmetic lets the RTP timestamp wrap.
    ZelInt32 transit = (ZelInt32)((ZelUint32)arrival - header->timestamp);
    if (!first && member->transitValid)
    {
        ZelInt32 d = (ZelInt32)((ZelUint32)transit - (ZelUint32)member->lastTransit);
        // Negating as unsigned gives the right magnitude also for the lowest 32-bit value, which
        // has no positive counterpart.
        ZelUint32 magnitude = d < 0 ? (ZelUint32)0 - (ZelUint32)d : (ZelUint32)d;
        // The jitter is stored times 16, with 8 added for rounding. From 160, a difference of 26
        // gives 160 + 26 - (168 >> 4) = 176, which BuildReportBlock reports as 11.
        member->jitter = member->jitter + magnitude - ((member->jitter + 8) >> 4);
    }
    member->lastTransit = transit;
    member->transitValid = ZEL_TRUE;

    if (member->hasNackTracker)
        ZelNackTrackerPacketReceived(&member->nackTracker, sequence);
    return ZEL_TRUE;
}

// RFC 3550 appendix A.3.
ZelBool ZelRtcpRemoteMemberBuildReportBlock(ZelRtcpRemoteMember *member, ZelRtcpReportBlock *block)
{
    // Without new packets there is no block, and the interval stays open.
    if (!member->receivedSinceReport)
        return ZEL_FALSE;
    ZelUint32 extendedMax = member->cycles + member->maxSequence;
    // Both ends count, hence the 1. With base 65534 and maximum 1 after one wrap, extendedMax is
    // 65537 and 65537 - 65534 + 1 = 4 packets were expected.
    ZelUint32 expected = extendedMax - member->baseSequence + 1;
    // Negative when duplicates outnumber the lost packets, so it has to be signed.
    ZelInt32 cumulativeLost = (ZelInt32)(expected - member->received);
    ZelUint32 expectedInterval = expected - member->expectedPrior;
    // Storing the totals makes the next call measure from here. Each call that succeeds uses up
    // its interval, so build a block only when it will be sent.
    member->expectedPrior = expected;
    ZelUint32 receivedInterval = member->received - member->receivedPrior;
    member->receivedPrior = member->received;
    ZelInt32 lostInterval = (ZelInt32)(expectedInterval - receivedInterval);
    ZelUint8 fractionLost = 0;
    // Avoids a division by zero, and treats an interval with more packets received than expected
    // as free of loss.
    if (expectedInterval == 0 || lostInterval <= 0)
        member->lossFraction = 0;
    else
    {
        // The loss as a 32-bit fraction, finer than the report's 8 bits: 1 of 4 lost gives
        // 0x40000000 here and 64 in fractionLost.
        ZelUint64 fraction = ((ZelUint64)(ZelUint32)lostInterval << 32) / expectedInterval;
        member->lossFraction = fraction > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)fraction;
        fractionLost = (ZelUint8)(((ZelUint32)lostInterval << 8) / expectedInterval);
    }
    // Both stay 0 until a sender report has arrived, which the other side must read as "no
    // round-trip sample".
    ZelUint32 lsr = 0, dlsr = 0;
    if (member->lastSrTime != ZEL_TIME_MAX)
    {
        // The middle 32 bits of the NTP time, the form that CalculateRoundTripTime expands again.
        lsr = (ZelUint32)(member->lastSrNtp >> 16);
        ZelTime since = ZelTimeGetCurrentMonotonicTime() - member->lastSrTime;
        // In units of 1/65536 s: 1.5 s gives 98304.
        dlsr = (ZelUint32)((since * 65536) / ZEL_TIME_NS_PER_SEC);
    }
    block->ssrc = member->ssrc;
    block->fractionLost = fractionLost;
    ZelRtcpReportBlockSetCumulativeLost(block, cumulativeLost);
    block->extendedHighestSequence = extendedMax;
    block->jitter = member->jitter >> 4;
    block->lastSr = lsr;
    block->delaySinceLastSr = dlsr;
    member->receivedSinceReport = ZEL_FALSE;
    return ZEL_TRUE;
}

void ZelRtcpRemoteMemberSrReceived(ZelRtcpRemoteMember *member, const ZelRtcpSr *sr)
{
    // The NTP time is the sender's and the arrival time is ours. They are kept apart because the
    // first is echoed back and the second only measures how long we held it.
    member->lastSrNtp = sr->ntpTimestamp;
    member->lastSrTime = ZelTimeGetCurrentMonotonicTime();
}

void ZelRtcpRemoteMemberUpdateRoundTripTime(ZelRtcpRemoteMember *member, ZelTime sample)
{
    // A sample below zero comes from clock skew or a wrong LSR/DLSR; folded
    // in, it would drag the estimate for many reports.
    if (sample == ZEL_TIME_MAX || sample < 0)
        return;
    // The estimate is stored times 8, a moving average with weight 1/8. A first sample of 80 ms
    // stores 640; a second of 160 ms gives 640 - 80 + 160 = 720, an estimate of 90 ms.
    if (member->roundTripEstimate == ZEL_TIME_MAX)
        member->roundTripEstimate = sample * 8;
    else
        member->roundTripEstimate = member->roundTripEstimate - member->roundTripEstimate / 8 + sample;
    ZelTime estimate = member->roundTripEstimate / 8;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                   "Updating round-trip time for member %p: new = %lld.%09ld, est = %lld.%09ld", (void *)member,
                   (long long)(sample / ZEL_TIME_NS_PER_SEC), (long)(sample % ZEL_TIME_NS_PER_SEC),
                   (long long)(estimate / ZEL_TIME_NS_PER_SEC), (long)(estimate % ZEL_TIME_NS_PER_SEC));
}

ZelBool ZelRtcpRemoteMemberSetCname(ZelRtcpRemoteMember *member, const char *text, ZelBool *changed,
                                    ZelString *oldCname)
{
    if (!text)
        text = "";
    ZelBool didChange = ZEL_FALSE;
    // Learning the first name is not reported as a change; only replacing a name that was already
    // known is.
    if (member->cname.length == 0)
    {
        if (!ZelStringAssignCStr(&member->cname, text))
            return ZEL_FALSE;
    }
    else if (!ZelStringEqualCStr(&member->cname, text))
    {
        // The old name has to be saved before it is overwritten. It is copied only when the caller
        // asked for both outputs, and if the copy fails the member keeps its name.
        if (changed && oldCname && !ZelStringAssign(oldCname, &member->cname))
            return ZEL_FALSE;
        if (!ZelStringAssignCStr(&member->cname, text))
            return ZEL_FALSE;
        didChange = ZEL_TRUE;
    }
    if (changed)
        *changed = didChange;
    return ZEL_TRUE;
}

// A size of 0 turns NACK tracking off; another size starts it or resizes the running tracker.
ZelBool ZelRtcpRemoteMemberSetNackWindow(ZelRtcpRemoteMember *member, ZelUint32 size)
{
    if (!member->hasNackTracker)
    {
        if (size == 0)
            return ZEL_TRUE;
        if (!ZelNackTrackerConstruct(&member->nackTracker, size, member->cname.allocator))
            return ZEL_FALSE;
        // Set only after construction has succeeded, since the flag decides whether the tracker is
        // later destroyed.
        member->hasNackTracker = ZEL_TRUE;
        member->nacksSent = 0;
        return ZEL_TRUE;
    }
    if (size == 0)
    {
        ZelNackTrackerDestruct(&member->nackTracker);
        member->hasNackTracker = ZEL_FALSE;
        return ZEL_TRUE;
    }
    return ZelNackTrackerResize(&member->nackTracker, size);
}

ZelUint32 ZelRtcpRemoteMemberGetLossFraction(const ZelRtcpRemoteMember *member)
{
    // A tracker's own figure takes precedence. Otherwise the result is the loss of the interval
    // covered by the last report block, which does not move between reports.
    return member->hasNackTracker ? ZelNackTrackerGetLossFraction(&member->nackTracker) : member->lossFraction;
}

ZelUint8 ZelRtcpRemoteMemberNextFirSeq(ZelRtcpRemoteMember *member)
{
    // Wraps in 8 bits, from 255 to 0. Each call counts as a new request, so a repeat of the same
    // request must reuse the number returned earlier.
    member->firSequence = (ZelUint8)(member->firSequence + 1);
    member->firPending = ZEL_TRUE;
    return member->firSequence;
}

void ZelRtcpRemoteMemberClearFir(ZelRtcpRemoteMember *member)
{
    member->firPending = ZEL_FALSE;
}

ZelBool ZelRtcpRemoteMemberResetNacks(ZelRtcpRemoteMember *member)
{
    if (!member->hasNackTracker)
        return ZEL_FALSE;
    ZelNackTrackerReset(&member->nackTracker);
    return ZEL_TRUE;
}

ZelBool ZelRtcpRemoteMemberSendNack(ZelRtcpRemoteMember *member, ZelUint16 sequence)
{
    // The flag is tested first, because without it the tracker's memory is not a constructed
    // object. The wrappers below follow the same rule and return false when tracking is off.
    return member->hasNackTracker && ZelNackTrackerSendNack(&member->nackTracker, sequence);
}

ZelBool ZelRtcpRemoteMemberIsNackPending(const ZelRtcpRemoteMember *member, ZelUint16 sequence)
{
    return member->hasNackTracker && ZelNackTrackerIsNackPending(&member->nackTracker, sequence);
}

ZelBool ZelRtcpRemoteMemberClearNack(ZelRtcpRemoteMember *member, ZelUint16 sequence)
{
    return member->hasNackTracker && ZelNackTrackerClearNack(&member->nackTracker, sequence);
}

ZelBool ZelRtcpRemoteMemberClearNacks(ZelRtcpRemoteMember *member, ZelUint16 first, ZelUint16 end)
{
    return member->hasNackTracker && ZelNackTrackerClearNacks(&member->nackTracker, first, end);
}

ZelBool ZelRtcpRemoteMemberClearNacksBefore(ZelRtcpRemoteMember *member, ZelUint16 end)
{
    return member->hasNackTracker && ZelNackTrackerClearNacksBefore(&member->nackTracker, end);
}

ZelBool ZelRtcpRemoteMemberAppendNackPackets(ZelRtcpRemoteMember *member, ZelUint32 senderSsrc,
                                             ZelRtcpPacket *packet)
{
    if (!member->hasNackTracker)
        return ZEL_FALSE;
    ZelUint32 before = ZelNackTrackerGetNacksSent(&member->nackTracker);
    ZelBool ok = ZelNackTrackerAppendNackPackets(&member->nackTracker, senderSsrc, member->ssrc, packet);
    // Adds only what this call sent, as the difference of the tracker's counter. It runs before ok
    // is returned, so NACKs counted before a failure are included.
    member->nacksSent += ZelNackTrackerGetNacksSent(&member->nackTracker) - before;
    return ok;
}

ZelUint32 ZelRtcpRemoteMemberGetNacksSent(const ZelRtcpRemoteMember *member)
{
    // Reports 0 while tracking is off, although the old count stays in the field until
    // SetNackWindow starts a new tracker.
    return member->hasNackTracker ? member->nacksSent : 0;
}

ZelBool ZelRtcpRemoteMemberHasPendingNacks(const ZelRtcpRemoteMember *member)
{
    // The needed count is asked for only once the tracker has a valid latest sequence number.
    return member->hasNackTracker && ZelNackTrackerGetLatestValid(&member->nackTracker) &&
           ZelNackTrackerGetNeeded(&member->nackTracker) != 0;
}
