// The RTCP session's members and reports: the member tables, the accounting
// of sent and received RTP, received compound packets, and the regular,
// feedback and BYE compounds with their split into network packets.
#include <cinttypes>

#include "ZelLog.h"
#include "ZelRtcpSession.h"
#include "ZelRtcpSessionInternal.h"
#include "ZelTime.h"

// Keeps two hash maps of members keyed by SSRC, one of local sources and one of remote sources,
// and turns them into outgoing RTCP. Sent and received RTP updates the members, and a received
// datagram is parsed into session->received and handed by subpacket type to the routines that
// update or erase remote members. The builders write reports, then SDES, then feedback or BYE into
// session->outgoing, and ZelRtcpSessionSendRtcpPacket cuts that into datagrams in session->network
// for the transmit callback. The session lock guards all of this state: the static helpers and the
// functions of the internal header expect it held, while the remaining session functions take it
// themselves.
typedef ZelListNode_ZelPair_ZelUint32__ZelRtcpLocalMember LocalNode;
typedef ZelListNode_ZelPair_ZelUint32__ZelRtcpRemoteMember RemoteNode;

// At most this many report blocks, SDES chunks or BYE sources go into one
// subpacket (the 5-bit count field would allow 31; 15 keeps them small).
static const ZelUint32 kPerSubpacket = 15;
// An SDES beyond this many local members names only the receiver and the
// members still flagged as senders.
static const ZelUint32 kSdesAllMembers = 64;

// These wrappers hide the generated map names. The end node serves both as the loop bound and as
// the answer of a find that matched nothing.
static inline LocalNode *LocalBegin(ZelRtcpSession *s)
{
    return ZelUnorderedMapBegin(ZelUint32, ZelRtcpLocalMember)(&s->localMembers);
}
static inline LocalNode *LocalEnd(ZelRtcpSession *s)
{
    return ZelUnorderedMapEnd(ZelUint32, ZelRtcpLocalMember)(&s->localMembers);
}
static inline LocalNode *LocalNext(LocalNode *n)
{
    return ZelUnorderedMapIteratorNext(ZelUint32, ZelRtcpLocalMember)(n);
}
// The pointer leads into the map's own node, so it must not be used after that member is erased or
// the map is cleared.
static inline ZelRtcpLocalMember *LocalOf(LocalNode *n)
{
    return &ZelUnorderedMapIteratorDeref(ZelUint32, ZelRtcpLocalMember)(n)->second;
}
static inline RemoteNode *RemoteBegin(ZelRtcpSession *s)
{
    return ZelUnorderedMapBegin(ZelUint32, ZelRtcpRemoteMember)(&s->remoteMembers);
}
static inline RemoteNode *RemoteEnd(ZelRtcpSession *s)
{
    return ZelUnorderedMapEnd(ZelUint32, ZelRtcpRemoteMember)(&s->remoteMembers);
}
static inline RemoteNode *RemoteNext(RemoteNode *n)
{
    return ZelUnorderedMapIteratorNext(ZelUint32, ZelRtcpRemoteMember)(n);
}
static inline ZelRtcpRemoteMember *RemoteOf(RemoteNode *n)
{
    return &ZelUnorderedMapIteratorDeref(ZelUint32, ZelRtcpRemoteMember)(n)->second;
}

// Look-ups ------------------------------------------------------------------------------

ZelRtcpLocalMember *ZelRtcpSessionFindLocal(ZelRtcpSession *session, ZelUint32 ssrc)
{
    // An unknown SSRC gives null and leaves the table as it was; use GetOrAddLocal where a missing
    // member has to be created.
    LocalNode *n = ZelUnorderedMapFind(ZelUint32, ZelRtcpLocalMember)(&session->localMembers, &ssrc);
    return n == LocalEnd(session) ? nullptr : LocalOf(n);
}

ZelRtcpRemoteMember *ZelRtcpSessionFindRemote(ZelRtcpSession *session, ZelUint32 ssrc)
{
    RemoteNode *n = ZelUnorderedMapFind(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers, &ssrc);
    return n == RemoteEnd(session) ? nullptr : RemoteOf(n);
}

// Looks the member up first, so a known SSRC keeps its state. Otherwise it constructs a temporary
// pair and inserts it; null means that the construction or the insertion failed. Unlike the remote
// table, no limit is applied here.
static ZelRtcpLocalMember *GetOrAddLocal(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelRtcpLocalMember *member = ZelRtcpSessionFindLocal(session, ssrc);
    if (member != nullptr)
        return member;
    ZelPair_ZelUint32__ZelRtcpLocalMember pair;
    pair.first = ssrc;
    if (!ZelRtcpLocalMemberConstruct(&pair.second, ssrc, session->defaultClockRate, session->allocator))
        return nullptr;
    LocalNode *n = ZelUnorderedMapInsert(ZelUint32, ZelRtcpLocalMember)(&session->localMembers, &pair, nullptr);
    // The temporary is destructed whether or not the insertion worked, and the caller gets the
    // member inside the map's node, not the one in this local pair.
    ZelRtcpLocalMemberDestruct(&pair.second);
    return n == nullptr ? nullptr : LocalOf(n);
}

ZelRtcpRemoteMember *ZelRtcpSessionGetOrAddRemote(ZelRtcpSession *session, ZelUint32 ssrc, ZelBool *refused)
{
    *refused = ZEL_FALSE;
    // The look-up comes before the size check, so sources already in the table are still found
    // when it is full.
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    if (member != nullptr)
        return member;
    ZelUint32 count = ZelUnorderedMapSize(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers);
    // Remote SSRCs come from received packets, so without this limit the table would grow with
    // every new number that arrives.
    if (count >= ZEL_RTCP_MAX_REMOTE_MEMBERS)
    {
        if (!session->remoteRefusalLogged)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpLogCategory,
                           "Session %p: %lu remote members, not adding source %lu", (void *)session,
                           (unsigned long)count, (unsigned long)ssrc);
        // Once set, further refusals stay silent. The flag is cleared after the next member that
        // is really added, not by finding an existing one.
        session->remoteRefusalLogged = ZEL_TRUE;
        *refused = ZEL_TRUE;
        return nullptr;
    }
    ZelPair_ZelUint32__ZelRtcpRemoteMember pair;
    pair.first = ssrc;
    if (!ZelRtcpRemoteMemberConstruct(&pair.second, ssrc, session->defaultClockRate, session->allocator))
        return nullptr;
    RemoteNode *n = ZelUnorderedMapInsert(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers, &pair, nullptr);
    // As with local members, the temporary goes on success and on failure, before the result of
    // the insertion is looked at.
    ZelRtcpRemoteMemberDestruct(&pair.second);
    if (n == nullptr)
        return nullptr;
    // A successful add ends the run of refusals, so the next time the table fills up the warning
    // is logged again.
    session->remoteRefusalLogged = ZEL_FALSE;
    return RemoteOf(n);
}

// Logs the failure unless the table was full (that is logged once per run).
static ZelRtcpRemoteMember *GetOrAddRemoteLogged(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelBool refused;
    ZelRtcpRemoteMember *member = ZelRtcpSessionGetOrAddRemote(session, ssrc, &refused);
    if (member == nullptr && !refused)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't get/add remote member");
    return member;
}

ZelRtcpLocalMember *ZelRtcpSessionGetLocalReceiverMember(ZelRtcpSession *session)
{
    // The receiver is cached by SSRC rather than by pointer, so a removed member shows up as a
    // failed look-up instead of a dangling pointer. In that case null is returned and no other
    // member is chosen.
    if (session->localReceiverValid)
        return ZelRtcpSessionFindLocal(session, session->localReceiverSsrc);
    LocalNode *first = LocalBegin(session);
    if (first == LocalEnd(session))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory, "No local member available to be RTCP reciever");
        return nullptr;
    }
    // With nothing cached, the first member in the map's iteration order becomes the receiver and
    // stays so until it is replaced or cleared. EmptyRr reads localReceiverSsrc directly and
    // depends on this assignment having been made.
    session->localReceiverSsrc = LocalOf(first)->ssrc;
    session->localReceiverValid = ZEL_TRUE;
    return LocalOf(first);
}

// Local member operations ------------------------------------------------------------------

ZelBool ZelRtcpSessionSetLocalReceiver(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    // A receiver that is not yet a local member is added. If that fails, the previous receiver
    // stays in place.
    ZelBool ok = GetOrAddLocal(session, ssrc) != nullptr;
    if (ok)
    {
        session->localReceiverSsrc = ssrc;
        session->localReceiverValid = ZEL_TRUE;
    }
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionGetLocalReceiver(ZelRtcpSession *session, ZelUint32 *ssrc)
{
    ZelMutexLock(session->lock);
    // This query can change the session: with no receiver cached it picks one. When there is no
    // receiver, *ssrc is left untouched and the result is false.
    ZelRtcpLocalMember *receiver = ZelRtcpSessionGetLocalReceiverMember(session);
    if (receiver != nullptr)
        *ssrc = receiver->ssrc;
    ZelMutexUnlock(session->lock);
    return receiver != nullptr;
}

ZelUint32 ZelRtcpSessionGetLocalMemberCount(ZelRtcpSession *session)
{
    ZelMutexLock(session->lock);
    ZelUint32 count = ZelUnorderedMapSize(ZelUint32, ZelRtcpLocalMember)(&session->localMembers);
    ZelMutexUnlock(session->lock);
    return count;
}

ZelBool ZelRtcpSessionSetLocalMemberSdesItem(ZelRtcpSession *session, ZelUint32 ssrc, ZelInt32 type,
                                             const char *text)
{
    ZelMutexLock(session->lock);
    // Setting an item creates the member if needed, whereas the getter below only looks it up. A
    // later failure in this function does not take the new member out again.
    ZelRtcpLocalMember *member = GetOrAddLocal(session, ssrc);
    if (member == nullptr)
    {
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    ZelString old;
    if (!ZelStringConstructDefault(&old, session->allocator))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't construct ZelString for old Cname");
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    // The old CNAME has to be copied before the set below replaces it. For other item types old
    // stays empty, which also keeps the warning further down quiet.
    if (type == ZEL_RTCP_SDES_CNAME)
    {
        const ZelString *cname = ZelRtcpLocalMemberGetSdesItem(member, ZEL_RTCP_SDES_CNAME);
        if (cname != nullptr)
            ZelStringAssign(&old, cname);
    }
    ZelBool changed = ZEL_FALSE;
    ZelBool ok = ZelRtcpLocalMemberSetSdesItem(member, type, text, &changed);
    ZelMutexUnlock(session->lock);
    // Logging happens after the unlock and uses just the local copy and the arguments, as member
    // may be erased by another thread by now. A first CNAME gives no warning, because old is then
    // empty.
    if (ZelStringLength(&old) != 0 && text != nullptr && changed)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpLogCategory,
                       "RTCP session %p: local source %lu changed CNAME (was %s, now %s)", (void *)session,
                       (unsigned long)ssrc, ZelStringCStr(&old), text);
    ZelStringDestruct(&old);
    return ok;
}

ZelBool ZelRtcpSessionGetLocalMemberSdesItem(ZelRtcpSession *session, ZelUint32 ssrc, ZelInt32 type,
                                             ZelString *text)
{
    ZelMutexLock(session->lock);
    ZelRtcpLocalMember *member = ZelRtcpSessionFindLocal(session, ssrc);
    const ZelString *item = member != nullptr ? ZelRtcpLocalMemberGetSdesItem(member, type) : nullptr;
    // The text is copied into the caller's string while the lock is held, since the item belongs
    // to a member that can be removed as soon as the lock is released. An unknown member, a
    // missing item and a failed copy all give false.
    ZelBool ok = item != nullptr && ZelStringAssign(text, item) != nullptr;
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionGetRemoteMemberCname(ZelRtcpSession *session, ZelUint32 ssrc, ZelString *cname)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    // As above, the name is copied out under the lock rather than returned as a pointer into the
    // member.
    ZelBool ok = member != nullptr && ZelStringAssign(cname, ZelRtcpRemoteMemberGetCname(member)) != nullptr;
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionSetLocalMemberProfileExtension(ZelRtcpSession *session, ZelUint32 ssrc,
                                                     const ZelString *extension, ZelBool append)
{
    ZelMutexLock(session->lock);
    ZelRtcpLocalMember *member = ZelRtcpSessionFindLocal(session, ssrc);
    // The member must already exist: an unknown SSRC gives false and is not added.
    ZelBool ok = member != nullptr && ZelRtcpLocalMemberSetProfileExtension(member, extension, append);
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionSetLocalMemberProfileExtensionBytes(ZelRtcpSession *session, ZelUint32 ssrc, const void *bytes,
                                                          ZelUint32 length, ZelBool append)
{
    ZelMutexLock(session->lock);
    ZelRtcpLocalMember *member = ZelRtcpSessionFindLocal(session, ssrc);
    ZelBool ok = member != nullptr && ZelRtcpLocalMemberSetProfileExtensionBytes(member, bytes, length, append);
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionAssociateTimestamps(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 rtpTimestamp,
                                          ZelUint64 ntpTimestamp)
{
    ZelMutexLock(session->lock);
    ZelRtcpLocalMember *member = GetOrAddLocal(session, ssrc);
    if (member != nullptr)
    {
        // The local clock reading, the RTP timestamp and the NTP timestamp are stored under one
        // hold of the lock, so code that holds the lock sees three values of the same association.
        member->recentTime = ZelTimeGetCurrentMonotonicTime();
        member->recentRtp = rtpTimestamp;
        member->recentNtp = ntpTimestamp;
    }
    ZelMutexUnlock(session->lock);
    return member != nullptr;
}

ZelUint32 ZelRtcpSessionGetSampleRate(ZelRtcpSession *session)
{
    ZelMutexLock(session->lock);
    ZelUint32 rate = session->defaultClockRate;
    ZelMutexUnlock(session->lock);
    return rate;
}

ZelBool ZelRtcpSessionSetSampleRate(ZelRtcpSession *session, ZelUint32 rate)
{
    // Zero is turned away because it serves elsewhere as the answer for no rate: the member
    // getters return it for an unknown SSRC and PayloadClockRate for an unmapped payload type.
    if (rate == 0)
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    // The default is handed to members when they are constructed. Members already in the tables
    // are not visited here, so they keep the rate they have.
    session->defaultClockRate = rate;
    ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}

ZelUint32 ZelRtcpSessionGetLocalMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    ZelRtcpLocalMember *member = ZelRtcpSessionFindLocal(session, ssrc);
    // A result of 0 tells the caller that there is no such local member.
    ZelUint32 rate = member != nullptr ? ZelRtcpLocalMemberGetSampleRate(member) : 0;
    ZelMutexUnlock(session->lock);
    return rate;
}

ZelUint32 ZelRtcpSessionGetRemoteMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelUint32 rate = member != nullptr ? ZelRtcpRemoteMemberGetSampleRate(member) : 0;
    ZelMutexUnlock(session->lock);
    return rate;
}

ZelBool ZelRtcpSessionSetLocalMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 rate)
{
    ZelMutexLock(session->lock);
    ZelRtcpLocalMember *member = ZelRtcpSessionFindLocal(session, ssrc);
    // False covers both an unknown SSRC and a rate that the member itself does not accept.
    ZelBool ok = member != nullptr && ZelRtcpLocalMemberSetSampleRate(member, rate);
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionSetRemoteMemberSampleRate(ZelRtcpSession *session, ZelUint32 ssrc, ZelUint32 rate)
{
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = ZelRtcpSessionFindRemote(session, ssrc);
    ZelBool ok = member != nullptr && ZelRtcpRemoteMemberSetSampleRate(member, rate);
    ZelMutexUnlock(session->lock);
    return ok;
}

ZelBool ZelRtcpSessionSetPayloadClockRate(ZelRtcpSession *session, ZelUint32 direction, ZelUint32 payloadType,
                                          ZelUint32 rate)
{
    // Both values index the table below. They are unsigned, so an upper bound is enough; RTP
    // payload types have 7 bits, hence 0 to 127.
    if (direction > ZEL_RTCP_RECEIVED || payloadType > 127)
        return ZEL_FALSE;
    ZelMutexLock(session->lock);
    // A rate of 0 is accepted here, unlike in ZelRtcpSessionSetSampleRate, and removes the
    // mapping: the RTP accounting skips a rate of 0 and leaves the member's own rate alone.
    session->payloadClockRates[direction][payloadType] = rate;
    ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}

// Under the lock: the clock rate of the packet's payload type, or 0.
static ZelUint32 PayloadClockRate(const ZelRtcpSession *session, ZelUint32 direction, const ZelRtpHeader *header)
{
    // The bound keeps a header whose payload type is out of range from reading past the 128
    // entries of a row; such a packet counts as unmapped.
    return header->payloadType < 128 ? session->payloadClockRates[direction][header->payloadType] : 0;
}

// RTP accounting --------------------------------------------------------------------------

void ZelRtcpSessionRtpSent(ZelRtcpSession *session, const ZelRtpHeader *header, const void *payload,
                           ZelUint32 payloadLength, ZelTime sampleTime)
{
    (void)payload;
    ZelMutexLock(session->lock);
    // The first packet sent with a new SSRC creates its local member, with the session's default
    // clock rate.
    ZelRtcpLocalMember *member = GetOrAddLocal(session, header->ssrc);
    const ZelUint32 rate = PayloadClockRate(session, ZEL_RTCP_SENT, header);
    // The rate is set before the packet is accounted, so a switch of payload type already applies
    // to the packet that brings it. With no mapping the member keeps its present rate.
    if (member != nullptr && rate != 0)
        ZelRtcpLocalMemberSetSampleRate(member, rate);
    if (member != nullptr)
        ZelRtcpLocalMemberUpdateFromRtp(member, header, payloadLength, sampleTime);
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't get/add local member");
    ZelMutexUnlock(session->lock);
}

ZelBool ZelRtcpSessionRtpReceived(ZelRtcpSession *session, const ZelRtpHeader *header, const ZelDataBuffer *payload)
{
    (void)payload;
    ZelMutexLock(session->lock);
    ZelRtcpRemoteMember *member = GetOrAddRemoteLogged(session, header->ssrc);
    // Null means either a full table or a failed add. Either way the packet is left out of the
    // accounting.
    if (member == nullptr)
    {
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    const ZelUint32 rate = PayloadClockRate(session, ZEL_RTCP_RECEIVED, header);
    if (rate != 0)
        ZelRtcpRemoteMemberSetSampleRate(member, rate);
    // nackMemberCount counts members with NACKs pending, not the NACKs themselves, so the state
    // before and after the packet is compared. If the count is 2 and this member goes from none to
    // some, it becomes 3; a later packet that leaves the member with some keeps it at 3; one that
    // settles the last brings it back to 2.
    ZelBool had = ZelRtcpRemoteMemberHasPendingNacks(member);
    ZelRtcpRemoteMemberRtpReceived(member, header);
    ZelBool has = ZelRtcpRemoteMemberHasPendingNacks(member);
    if (had && !has)
        session->nackMemberCount--;
    else if (!had && has)
        session->nackMemberCount++;
    ZelBool ok = ZEL_TRUE;
    // The test is on the whole session, so a packet from one source can arm the timer for NACKs
    // owed to another. If the timer cannot be started the result is false, although the packet has
    // been accounted.
    if (session->nackMemberCount != 0)
        ok = ZelRtcpSessionArmFeedbackTimer(session);
    ZelMutexUnlock(session->lock);
    return ok;
}

// Received compound packets -----------------------------------------------------------------

static void ReportBlocksReceived(ZelRtcpSession *session, ZelRtcpRemoteMember *reporter,
                                 const ZelVector_ZelRtcpReportBlock *blocks)
{
    for (const ZelRtcpReportBlock *block = blocks->begin; block != blocks->end; ++block)
    {
        // A report block describes a source as the reporter hears it. Blocks about sources that
        // are not local members give no round trip to this session and are skipped.
        ZelRtcpLocalMember *local = ZelRtcpSessionFindLocal(session, block->ssrc);
        if (local == nullptr)
            continue;
        // The sample is worked out from the local member the block is about but stored with the
        // reporter, as it measures the path to that peer. A reporter with blocks for three local
        // members can thus supply three samples from one report. ZEL_TIME_MAX marks a block that
        // gives no sample.
        ZelTime rtt = ZelRtcpLocalMemberCalculateRoundTripTime(local, block->lastSr, block->delaySinceLastSr);
        // A negative sample (clock skew, a wrong LSR or DLSR) is dropped by
        // the member, so it never drags the estimate below zero.
        if (rtt != ZEL_TIME_MAX)
            ZelRtcpRemoteMemberUpdateRoundTripTime(reporter, rtt);
    }
}

static void SrReceived(ZelRtcpSession *session, const ZelRtcpSr *sr)
{
    // An SR adds its sender as a remote member even when it carries no report blocks, because the
    // sender information is worth keeping by itself.
    ZelRtcpRemoteMember *member = GetOrAddRemoteLogged(session, sr->ssrc);
    if (member == nullptr)
        return;
    ZelRtcpRemoteMemberSrReceived(member, sr);
    ReportBlocksReceived(session, member, &sr->reportBlocks);
}

static void RrReceived(ZelRtcpSession *session, const ZelRtcpRr *rr)
{
    // An RR without blocks holds nothing to store, so it does not create a member. Such RRs are
    // common: the feedback and BYE compounds built below start with one.
    if (rr->reportBlocks.begin == rr->reportBlocks.end)
        return;
    ZelRtcpRemoteMember *member = GetOrAddRemoteLogged(session, rr->ssrc);
    if (member == nullptr)
        return;
    ReportBlocksReceived(session, member, &rr->reportBlocks);
}

static void SdesReceived(ZelRtcpSession *session, const ZelRtcpSdes *sdes)
{
    for (const ZelRtcpSdesChunk *chunk = sdes->chunks.begin; chunk != sdes->chunks.end; ++chunk)
    {
        ZelRtcpRemoteMember *member = GetOrAddRemoteLogged(session, chunk->ssrc);
        // A chunk whose member cannot be made is skipped, and the following chunks are still tried
        // because they may name members already in the table.
        if (member == nullptr)
            continue;
        for (const ZelRtcpSdesItem *item = chunk->items.begin; item != chunk->items.end; ++item)
        {
            // CNAME is the one SDES item kept for remote members; items of other types have no
            // effect on the member here.
            if (item->type != ZEL_RTCP_SDES_CNAME)
                continue;
            ZelString old;
            if (!ZelStringConstructDefault(&old, session->allocator))
            {
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't construct ZelString for old Cname");
                // Running out of memory for the scratch string gives up the rest of this SDES.
                // Chunks handled before it stay applied.
                return;
            }
            ZelBool changed = ZEL_FALSE;
            const char *text = ZelStringLength(&item->value) != 0 ? ZelStringCStr(&item->value) : "";
            // The previous name is handed back through old, so the warning can show both names
            // after the member has taken the new one.
            if (!ZelRtcpRemoteMemberSetCname(member, text, &changed, &old))
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't set remote member SDES");
            else if (changed)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_WARNING, g_zelRtcpLogCategory,
                               "Remote member %lu changed CNAMEs (was %s, now %s) -- SSRC collision?",
                               (unsigned long)chunk->ssrc, ZelStringCStr(&old), text);
            ZelStringDestruct(&old);
        }
    }
}

// Forgets a remote member with its FIR and NACK counts; the removed routine
// runs with the lock held.
static void EraseRemote(ZelRtcpSession *session, ZelUint32 ssrc)
{
    RemoteNode *n = ZelUnorderedMapFind(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers, &ssrc);
    if (n == RemoteEnd(session))
        return;
    ZelRtcpRemoteMember *member = RemoteOf(n);
    // The session's two totals must drop before the erase, while the member can still tell what it
    // had pending. Otherwise a total would stay above zero for a source that no longer exists, and
    // the builders and timers would go on acting on it.
    if (ZelRtcpRemoteMemberGetFirPending(member))
        session->outstandingFirCount--;
    if (ZelRtcpRemoteMemberHasPendingNacks(member))
        session->nackMemberCount--;
    // From here n and member are no longer valid, which is why the callback gets the SSRC, held by
    // value in this function.
    ZelUnorderedMapErase(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers, n);
    if (session->remoteMemberRemoved != nullptr)
        session->remoteMemberRemoved(session, ssrc);
}

static void ByeReceived(ZelRtcpSession *session, const ZelRtcpBye *bye)
{
    // Sources that are not in the table are passed over, so a repeated BYE does no harm to the
    // counts.
    for (const ZelUint32 *ssrc = bye->sources.begin; ssrc != bye->sources.end; ++ssrc)
        EraseRemote(session, *ssrc);
}

void ZelRtcpSessionRtcpReceived(ZelRtcpSession *session, const ZelDataBuffer *packet)
{
    ZelMutexLock(session->lock);
    // session->network is also the buffer of outgoing datagrams. Sending and receiving can share
    // it because both use it with the lock held.
    if (ZelStringAssignCStrLen(&session->network, (const char *)packet->data, packet->length) == nullptr)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory, "Couldn't assign RTCP packet string.");
        ZelMutexUnlock(session->lock);
        return;
    }
    // A datagram that does not parse is dropped as a whole: no member has been touched yet, and
    // the callback is not called.
    if (!ZelRtcpPacketAssignFromNetworkPacket(&session->received, &session->network))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory, "RTCP packet failed to parse.");
        ZelMutexUnlock(session->lock);
        return;
    }
    ZelUint32 count = ZelRtcpPacketGetCount(&session->received);
    // Subpackets are applied in the order they have in the compound, so with SR, SDES and BYE the
    // member is first updated and then removed.
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelRtcpSubpacket *s = ZelRtcpPacketGetSubpacket(&session->received, i);
        switch (s->packetType)
        {
        case ZEL_RTCP_PT_SR:
            SrReceived(session, &s->sr);
            break;
        case ZEL_RTCP_PT_RR:
            RrReceived(session, &s->rr);
            break;
        case ZEL_RTCP_PT_SDES:
            SdesReceived(session, &s->sdes);
            break;
        case ZEL_RTCP_PT_BYE:
            ByeReceived(session, &s->bye);
            break;
        // Other types, such as feedback messages, change no member here; the callback below still
        // gets to see them.
        default:
            break;
        }
    }
    // The pointer is read under the lock but called after the unlock, so the callback can itself
    // use session functions that take the lock. By then the whole compound has been applied: for a
    // compound ending in a BYE, the source is already gone when the callback sees the first
    // subpacket.
    ZelRtcpSubpacketReceivedRoutine routine = session->subpacketReceived;
    ZelMutexUnlock(session->lock);
    // The received packet is only rewritten by the next received datagram,
    // which comes on this same receive path.
    if (routine != nullptr)
        for (ZelUint32 i = 0; i < count; i++)
            routine(session, ZelRtcpPacketGetSubpacket(&session->received, i));
}

// Building ------------------------------------------------------------------------------------

// Sets a scratch subpacket at the next index of the outgoing packet.
static ZelBool SetNext(ZelRtcpSession *session, ZelUint32 *index, const ZelRtcpSubpacket *subpacket)
{
    // The index moves on only after success, so it equals the number of subpackets written so far.
    // The scratch subpacket still belongs to the caller, which has to destruct it whatever the
    // result.
    if (!ZelRtcpPacketSetSubpacket(&session->outgoing, *index, subpacket))
        return ZEL_FALSE;
    (*index)++;
    return ZEL_TRUE;
}

// An RR of the receiver with no report blocks.
static ZelBool EmptyRr(ZelRtcpSession *session, ZelRtcpSubpacket *scratch)
{
    if (!ZelRtcpRrConstructDefault(&scratch->rr, session->allocator))
        return ZEL_FALSE;
    // The SSRC is taken from the cache without a check, so callers run
    // ZelRtcpSessionGetLocalReceiverMember beforehand. On true the caller owns the constructed RR
    // and must destruct it.
    scratch->rr.ssrc = session->localReceiverSsrc;
    return ZEL_TRUE;
}

// The receiver's CNAME alone, in an SDES of its own.
static ZelBool ConstructMinimalSdes(ZelRtcpSession *session, ZelRtcpSubpacket *scratch)
{
    ZelRtcpLocalMember *receiver = ZelRtcpSessionGetLocalReceiverMember(session);
    ZelRtcpSdesChunk chunk;
    if (!ZelRtcpSdesConstructDefault(&scratch->sdes, session->allocator))
        return ZEL_FALSE;
    if (!ZelRtcpSdesChunkConstruct(&chunk, 0, session->allocator))
    {
        ZelRtcpSdesDestruct(&scratch->sdes);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_FALSE;
    // A missing receiver and a receiver without a CNAME end in the same message and the same
    // failure.
    if (receiver == nullptr || !ZelRtcpLocalMemberBuildMinimalSdesChunk(receiver, &chunk))
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpFeedbackLogCategory, "Local receiver does not have a CNAME");
    else
        ok = ZelRtcpSdesAddChunk(&scratch->sdes, &chunk);
    ZelRtcpSdesChunkDestruct(&chunk);
    // On failure the SDES is already destructed here, so callers destruct scratch only after a
    // true result.
    if (!ok)
        ZelRtcpSdesDestruct(&scratch->sdes);
    return ok;
}

// Packs SDES chunks into subpackets: a chunk that would take the SDES past
// what a network packet holds opens the next one, and so does a 16th chunk.
typedef struct SdesPacker
{
    ZelRtcpSession *session;
    // Points at the builder's own running index, so subpackets flushed by the packer and those set
    // by the builder stay in one sequence.
    ZelUint32 *index;
    // The SDES being filled. It stays constructed across flushes, and the code that constructed
    // the packer destructs it at the end.
    ZelRtcpSubpacket open;
} SdesPacker;

static ZelBool SdesPackerConstruct(SdesPacker *packer, ZelRtcpSession *session, ZelUint32 *index)
{
    packer->session = session;
    packer->index = index;
    return ZelRtcpSdesConstructDefault(&packer->open.sdes, session->allocator) != nullptr;
}

static ZelUint32 SdesChunkCount(const ZelRtcpSdes *sdes)
{
    return (ZelUint32)(sdes->chunks.end - sdes->chunks.begin);
}

static ZelBool SdesPackerFlush(SdesPacker *packer)
{
    // With no chunks nothing is written, so a session without SDES items does not send an empty
    // SDES, and a final flush after an exact multiple of 15 adds nothing.
    if (SdesChunkCount(&packer->open.sdes) == 0)
        return ZEL_TRUE;
    if (!SetNext(packer->session, packer->index, &packer->open))
        return ZEL_FALSE;
    // The same SDES is used for the next chunks. It is emptied only after the outgoing packet has
    // accepted it.
    ZelVector_ZelRtcpSdesChunkClear(&packer->open.sdes.chunks);
    return ZEL_TRUE;
}

static ZelBool SdesPackerAdd(SdesPacker *packer, const ZelRtcpSdesChunk *chunk)
{
    ZelRtcpSdes *sdes = &packer->open.sdes;
    // The chunk is added first and measured afterwards, because the length is asked of the SDES as
    // a whole; if it proves too long, the chunk is taken out again.
    if (!ZelRtcpSdesAddChunk(sdes, chunk))
        return ZEL_FALSE;
    // Signed 64-bit arithmetic lets room go negative for a large overhead. In unsigned arithmetic
    // the difference would wrap to a huge number and nothing would ever count as too long.
    ZelInt64 room = (ZelInt64)ZEL_RTCP_MAX_NETWORK_PACKET - 8 - (ZelInt64)packer->session->overhead;
    // A single chunk stays even when it is too long, since moving it to an empty SDES would not
    // make it shorter.
    if (SdesChunkCount(sdes) > 1 && (ZelInt64)ZelRtcpSdesGetPacketLength(sdes) > room)
    {
        // Takes the newest chunk out, writes the others and starts the next SDES with it. As an
        // illustration, with a room of 1164 bytes and chunks of 300, three chunks and the 4-byte
        // header make 904; the fourth would make 1204, so three go out and the fourth opens the
        // next SDES.
        ZelVector_ZelRtcpSdesChunkEraseRange(&sdes->chunks, sdes->chunks.end - 1, sdes->chunks.end);
        if (!SdesPackerFlush(packer) || !ZelRtcpSdesAddChunk(sdes, chunk))
            return ZEL_FALSE;
    }
    // Equality is enough: the count grows by one per call and returns to zero once it reaches 15.
    if (SdesChunkCount(sdes) == kPerSubpacket)
        return SdesPackerFlush(packer);
    return ZEL_TRUE;
}

// Closes the open report subpacket at the next index.
static ZelBool CloseReport(ZelRtcpSession *session, ZelUint32 *index, ZelRtcpSubpacket *report, ZelBool *open)
{
    if (!*open)
        return ZEL_TRUE;
    *open = ZEL_FALSE;
    // The flag is already false and the report is destructed even if SetNext fails, so the
    // caller's error path, which destructs an open report, does not do it a second time.
    ZelBool ok = SetNext(session, index, report);
    ZelRtcpSubpacketDestruct(report);
    return ok;
}

static ZelUint32 ReportBlockCount(const ZelRtcpSubpacket *report)
{
    // SR and RR share the storage of the subpacket, so packetType decides which block list may be
    // read. No line here assigns it; it has to come from the construct calls.
    const ZelVector_ZelRtcpReportBlock *blocks =
        report->packetType == ZEL_RTCP_PT_SR ? &report->sr.reportBlocks : &report->rr.reportBlocks;
    return (ZelUint32)(blocks->end - blocks->begin);
}

// The SR or RR of the receiver, with a block for every remote member that
// sent since the last report (15 a subpacket); members that stopped sending
// lose their FIR and NACKs.
static ZelBool BuildReportSrRr(ZelRtcpSession *session, ZelRtcpLocalMember *receiver, ZelUint32 *index,
                               ZelVector_ZelUint32 *abandoned, ZelUint32 *remoteSenders)
{
    ZelRtcpSubpacket report;
    ZelBool open = ZEL_TRUE;
    // The first report is opened before any member is looked at, so the compound starts with an SR
    // or RR even when there is no block to send.
    if (ZelRtcpLocalMemberGetSentSinceReport(receiver))
    {
        if (!ZelRtcpSrConstructDefault(&report.sr, session->allocator))
            return ZEL_FALSE;
        if (!ZelRtcpLocalMemberPopulateSr(receiver, &report.sr))
        {
            ZelRtcpSrDestruct(&report.sr);
            return ZEL_FALSE;
        }
    }
    else
    {
        if (!ZelRtcpRrConstructDefault(&report.rr, session->allocator))
            return ZEL_FALSE;
        if (!ZelRtcpLocalMemberPopulateRr(receiver, &report.rr))
        {
            ZelRtcpRrDestruct(&report.rr);
            return ZEL_FALSE;
        }
    }
    ZelBool ok = ZEL_TRUE;
    for (RemoteNode *n = RemoteBegin(session); ok && n != RemoteEnd(session); n = RemoteNext(n))
    {
        ZelRtcpRemoteMember *member = RemoteOf(n);
        if (ZelRtcpRemoteMemberGetReceivedSinceReport(member))
        {
            (*remoteSenders)++;
            // The previous report was closed with 15 blocks. Continuations are RRs even after an
            // SR, since the sender information goes out once. With 32 remote senders and a sending
            // receiver this gives an SR with 15 blocks, an RR with 15 and an RR with 2; with 30
            // senders no third report is opened.
            if (!open)
            {
                if (!ZelRtcpRrConstructDefault(&report.rr, session->allocator))
                    return ZEL_FALSE;
                // Set before the RR is populated, so that a failure there reaches the cleanup
                // below with the report marked as open. The direct return above needs no cleanup
                // because nothing was constructed.
                open = ZEL_TRUE;
                if (!ZelRtcpLocalMemberPopulateRr(receiver, &report.rr))
                {
                    ok = ZEL_FALSE;
                    break;
                }
            }
            ZelRtcpReportBlock block;
            ZelRtcpReportBlockConstructDefault(&block);
            // A member that yields no block is not an error: the report goes on without it, though
            // it has been counted in remoteSenders.
            if (ZelRtcpRemoteMemberBuildReportBlock(member, &block))
                ok = report.packetType == ZEL_RTCP_PT_SR ? ZelRtcpSrAddReportBlock(&report.sr, &block)
                                                         : ZelRtcpRrAddReportBlock(&report.rr, &block);
            if (ok && ReportBlockCount(&report) == kPerSubpacket)
                ok = CloseReport(session, index, &report, &open);
            continue;
        }
        // The member has sent nothing since the last report, so asking it for a key frame or lost
        // packets is given up. Each session total is lowered together with the member's own state
        // to keep the two in step.
        ZelBool dropped = ZEL_FALSE;
        if (ZelRtcpRemoteMemberGetFirPending(member))
        {
            ZelRtcpRemoteMemberClearFir(member);
            session->outstandingFirCount--;
            dropped = ZEL_TRUE;
        }
        if (ZelRtcpRemoteMemberHasPendingNacks(member))
        {
            ZelRtcpRemoteMemberResetNacks(member);
            session->nackMemberCount--;
            dropped = ZEL_TRUE;
        }
        // The SSRCs are gathered only if there is a callback to tell. Failing to store one is
        // logged but does not stop the report.
        if (dropped && session->feedbackAbandoned != nullptr &&
            !ZelVector_ZelUint32PushBack(abandoned, &member->ssrc))
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                           "Error pushing source onto abandoned feedback vector");
    }
    if (!ok)
    {
        if (open)
            ZelRtcpSubpacketDestruct(&report);
        return ZEL_FALSE;
    }
    // If the last block filled a report exactly, it is already closed and this call just returns
    // true.
    return CloseReport(session, index, &report, &open);
}

// Moves the pending feedback to the end of the outgoing packet.
static ZelBool AppendPendingFeedback(ZelRtcpSession *session, ZelUint32 *appended)
{
    *appended = ZelRtcpSessionPendingCount(session);
    // Dropped entries sit at the front of the pending list, and PendingBegin skips them: with five
    // entries of which two are dropped, the last three are appended. If the insertion fails, the
    // pending list is left as it was for a later attempt.
    ZelVector_ZelRtcpSubpacket *out = &session->outgoing.subpackets;
    if (!ZelVector_ZelRtcpSubpacketInsertRange(out, out->end, ZelRtcpSessionPendingBegin(session),
                                               session->pendingFeedback.subpackets.end))
        return ZEL_FALSE;
    ZelRtcpPacketTruncate(&session->pendingFeedback, 0);
    // Must be reset along with the truncation. The pending count is the list size minus this
    // number, so an empty list with a leftover 2 would wrap to a huge unsigned count.
    session->pendingDropped = 0;
    session->feedbackOverflowLogged = ZEL_FALSE;
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionBuildRegularRtcpPacket(ZelRtcpSession *session, ZelVector_ZelUint32 *abandoned)
{
    ZelRtcpLocalMember *receiver = ZelRtcpSessionGetLocalReceiverMember(session);
    if (receiver == nullptr)
        return ZEL_FALSE;
    // Subpackets are written over the previous compound from index 0 on. What remains of a longer
    // predecessor stays behind them until the packet is truncated to index.
    ZelUint32 index = 0;
    ZelUint32 remoteSenders = 0;
    ZelUint32 extraSenders = 0;
    if (!BuildReportSrRr(session, receiver, &index, abandoned, &remoteSenders))
        return ZEL_FALSE;

    // The other local members report for themselves, without blocks.
    for (LocalNode *n = LocalBegin(session); n != LocalEnd(session); n = LocalNext(n))
    {
        ZelRtcpLocalMember *member = LocalOf(n);
        // Both pointers lead into the same map, so comparing addresses identifies the receiver,
        // which has already been reported above.
        if (member == receiver)
            continue;
        ZelRtcpSubpacket report;
        ZelBool ok;
        if (ZelRtcpLocalMemberGetSentSinceReport(member))
        {
            extraSenders++;
            if (!ZelRtcpSrConstructDefault(&report.sr, session->allocator))
                return ZEL_FALSE;
            ok = ZelRtcpLocalMemberPopulateSr(member, &report.sr);
        }
        else if (ZelRtcpLocalMemberHasProfileExtension(member))
        {
            if (!ZelRtcpRrConstructDefault(&report.rr, session->allocator))
                return ZEL_FALSE;
            ok = ZelRtcpLocalMemberPopulateRr(member, &report.rr);
        }
        else
            continue;
        // A failed populate skips SetNext, yet the report is destructed on both paths because its
        // constructor had succeeded.
        ok = ok && SetNext(session, &index, &report);
        ZelRtcpSubpacketDestruct(&report);
        if (!ok)
            return ZEL_FALSE;
    }

    ZelUint32 localCount = ZelUnorderedMapSize(ZelUint32, ZelRtcpLocalMember)(&session->localMembers);
    SdesPacker packer;
    if (!SdesPackerConstruct(&packer, session, &index))
        return ZEL_FALSE;
    // One chunk object is refilled for one member after another and destructed once after the
    // loop.
    ZelRtcpSdesChunk chunk;
    if (!ZelRtcpSdesChunkConstruct(&chunk, 0, session->allocator))
    {
        ZelRtcpSubpacketDestruct(&packer.open);
        return ZEL_FALSE;
    }
    ZelBool ok = ZEL_TRUE;
    for (LocalNode *n = LocalBegin(session); ok && n != LocalEnd(session); n = LocalNext(n))
    {
        ZelRtcpLocalMember *member = LocalOf(n);
        if (!ZelRtcpLocalMemberHasSdesItems(member))
            continue;
        // With 100 local members, of which three have sent and the receiver has not, at most four
        // chunks are written; with 64 or fewer, every member with SDES items gets one.
        if (localCount > kSdesAllMembers && member != receiver && !ZelRtcpLocalMemberGetSentSinceReport(member))
            continue;
        ok = ZelRtcpLocalMemberBuildSdesChunk(member, &chunk) && SdesPackerAdd(&packer, &chunk);
    }
    // Writes the chunks still held in the packer. Without this flush, up to 14 members at the end
    // of the loop would be missing from the SDES.
    ok = ok && SdesPackerFlush(&packer);
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpSubpacketDestruct(&packer.open);
    // The leftovers of the previous compound have to go before feedback is added, because
    // AppendPendingFeedback inserts at the end of the packet and would otherwise put it behind
    // stale subpackets.
    if (!ok || !ZelRtcpPacketTruncate(&session->outgoing, index))
        return ZEL_FALSE;

    // Runs after BuildReportSrRr has dropped the FIRs and NACKs of silent members, so no request
    // is built for them. Both calls add to the pending feedback, which is then appended in one go.
    if (session->outstandingFirCount != 0 && !ZelRtcpSessionAddFirSubpacket(session))
        return ZEL_FALSE;
    if (!ZelRtcpSessionAddNackSubpackets(session))
        return ZEL_FALSE;
    ZelUint32 appended;
    if (!AppendPendingFeedback(session, &appended))
        return ZEL_FALSE;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpLogCategory,
                   "Session=%p: Built regular RTCP packet, %lu subpackets: %lu local members (%lu extra local "
                   "senders), %lu remote members (%lu remote senders), %lu outstanding FIR, %lu outstanding NACK, "
                   "%lu pending feedback.",
                   (void *)session, (unsigned long)ZelRtcpPacketGetCount(&session->outgoing),
                   (unsigned long)localCount, (unsigned long)extraSenders,
                   (unsigned long)ZelUnorderedMapSize(ZelUint32, ZelRtcpRemoteMember)(&session->remoteMembers),
                   (unsigned long)remoteSenders, (unsigned long)session->outstandingFirCount,
                   (unsigned long)session->nackMemberCount, (unsigned long)appended);
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionBuildRtcpFeedbackPacket(ZelRtcpSession *session)
{
    // Called for its effect as well as for the check: it fills localReceiverSsrc, which EmptyRr
    // reads.
    if (ZelRtcpSessionGetLocalReceiverMember(session) == nullptr)
        return ZEL_FALSE;
    ZelUint32 index = 0;
    ZelRtcpSubpacket scratch;
    if (!EmptyRr(session, &scratch))
        return ZEL_FALSE;
    ZelBool ok = SetNext(session, &index, &scratch);
    ZelRtcpSubpacketDestruct(&scratch);
    // If the RR could not be set, the SDES is not constructed, so there is nothing to clean up. A
    // receiver without a CNAME makes this step fail, and the pending feedback then stays queued.
    if (!ok || !ConstructMinimalSdes(session, &scratch))
        return ZEL_FALSE;
    ok = SetNext(session, &index, &scratch);
    ZelRtcpSubpacketDestruct(&scratch);
    ZelUint32 appended;
    // The order matters: first cut off the old subpackets, then append. This builder does not turn
    // outstanding FIRs or NACKs into subpackets itself; what is to go out must already be in the
    // pending feedback.
    if (!ok || !ZelRtcpPacketTruncate(&session->outgoing, index) || !AppendPendingFeedback(session, &appended))
        return ZEL_FALSE;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelRtcpFeedbackLogCategory,
                   "Session=%p: Built RTCP feedback packet, %lu subpackets: %lu outstanding FIR, %lu outstanding "
                   "NACK, %lu pending feedback.",
                   (void *)session, (unsigned long)ZelRtcpPacketGetCount(&session->outgoing),
                   (unsigned long)session->outstandingFirCount, (unsigned long)session->nackMemberCount,
                   (unsigned long)appended);
    return ZEL_TRUE;
}

// The BYE compound for the members marked leaving: an empty RR, their CNAMEs
// and BYEs of at most 15 sources, each with its first member's reason.
static ZelBool BuildByePacket(ZelRtcpSession *session)
{
    // The result is not needed; the call makes sure a receiver SSRC is cached for the empty RR
    // when local members exist.
    ZelRtcpSessionGetLocalReceiverMember(session);
    ZelUint32 index = 0;
    ZelRtcpSubpacket scratch;
    if (!EmptyRr(session, &scratch))
        return ZEL_FALSE;
    ZelBool ok = SetNext(session, &index, &scratch);
    ZelRtcpSubpacketDestruct(&scratch);
    if (!ok)
        return ZEL_FALSE;

    SdesPacker packer;
    if (!SdesPackerConstruct(&packer, session, &index))
        return ZEL_FALSE;
    ZelRtcpSdesChunk chunk;
    if (!ZelRtcpSdesChunkConstruct(&chunk, 0, session->allocator))
    {
        ZelRtcpSubpacketDestruct(&packer.open);
        return ZEL_FALSE;
    }
    for (LocalNode *n = LocalBegin(session); ok && n != LocalEnd(session); n = LocalNext(n))
    {
        ZelRtcpLocalMember *member = LocalOf(n);
        // A leaving member without a CNAME is left out of the SDES without failing the compound;
        // its SSRC still goes into the BYE below.
        if (member->leaving && ZelRtcpLocalMemberBuildMinimalSdesChunk(member, &chunk))
            ok = SdesPackerAdd(&packer, &chunk);
    }
    ok = ok && SdesPackerFlush(&packer);
    ZelRtcpSdesChunkDestruct(&chunk);
    ZelRtcpSubpacketDestruct(&packer.open);
    if (!ok)
        return ZEL_FALSE;

    // The scratch subpacket can be constructed anew as a BYE because the RR it held has been
    // destructed above.
    if (!ZelRtcpByeConstructDefault(&scratch.bye, session->allocator))
        return ZEL_FALSE;
    for (LocalNode *n = LocalBegin(session); ok && n != LocalEnd(session); n = LocalNext(n))
    {
        ZelRtcpLocalMember *member = LocalOf(n);
        if (!member->leaving)
            continue;
        // An empty source list marks the start of a BYE. Its reason is taken from that first
        // member, and the members that follow in the same BYE go out under it.
        if (scratch.bye.sources.begin == scratch.bye.sources.end)
            ok = ZelRtcpByeSetReason(&scratch.bye, &member->byeReason);
        ok = ok && ZelVector_ZelUint32PushBack(&scratch.bye.sources, &member->ssrc);
        // With 20 leaving members this writes a BYE of 15 and leaves 5 for the check after the
        // loop; with 30 it writes two, and that check finds no sources and adds no empty BYE.
        if (ok && (ZelUint32)(scratch.bye.sources.end - scratch.bye.sources.begin) == kPerSubpacket)
        {
            ok = SetNext(session, &index, &scratch);
            ZelVector_ZelUint32Clear(&scratch.bye.sources);
        }
    }
    if (ok && scratch.bye.sources.begin != scratch.bye.sources.end)
        ok = SetNext(session, &index, &scratch);
    ZelRtcpSubpacketDestruct(&scratch);
    return ok && ZelRtcpPacketTruncate(&session->outgoing, index);
}

// Sending ------------------------------------------------------------------------------------

// What opens a follow-on network packet, by the type of its first
// subpacket: nothing before a report, an empty RR before an SDES, and the
// RR with the receiver's CNAME before anything else, so every datagram
// starts with a report and names its sender (RFC 3550 6.1).
static ZelBool BuildPrefix(ZelRtcpSession *session, ZelInt32 firstType, const ZelRtcpPacket **prefix)
{
    *prefix = nullptr;
    // The follow-on datagram already begins with a report, so it needs no prefix, and *prefix
    // stays null.
    if (firstType == ZEL_RTCP_PT_SR || firstType == ZEL_RTCP_PT_RR)
        return ZEL_TRUE;
    ZelUint32 wanted = firstType == ZEL_RTCP_PT_SDES ? 1 : 2;
    ZelRtcpPacket *p = &session->prefix;
    ZelUint32 have = ZelRtcpPacketGetCount(p);
    // A prefix built earlier for the same compound is reused if it has the wanted shape. When an
    // SDES datagram is followed by one starting with feedback, the wanted count goes from 1 to 2
    // and the prefix is rebuilt.
    ZelBool keep = have == wanted && ZelRtcpPacketGetSubpacket(p, 0)->packetType == ZEL_RTCP_PT_RR &&
                   (wanted == 1 || ZelRtcpPacketGetSubpacket(p, 1)->packetType == ZEL_RTCP_PT_SDES);
    if (!keep)
    {
        ZelRtcpSubpacket scratch;
        if (!EmptyRr(session, &scratch))
            return ZEL_FALSE;
        ZelBool ok = ZelRtcpPacketSetSubpacket(p, 0, &scratch);
        ZelRtcpSubpacketDestruct(&scratch);
        if (ok && wanted == 2)
        {
            ok = ConstructMinimalSdes(session, &scratch);
            // ConstructMinimalSdes cleans up after itself when it fails, so scratch is destructed
            // only inside this branch.
            if (ok)
            {
                ok = ZelRtcpPacketSetSubpacket(p, 1, &scratch);
                ZelRtcpSubpacketDestruct(&scratch);
            }
        }
        // Cuts the second subpacket off when a two-part prefix is replaced by the RR alone.
        if (!ok || !ZelRtcpPacketTruncate(p, wanted))
            return ZEL_FALSE;
    }
    *prefix = p;
    return ZEL_TRUE;
}

void ZelRtcpSessionSendRtcpPacket(ZelRtcpSession *session)
{
    // The comparison guards the unsigned subtraction: an overhead at or above the limit gives 0
    // rather than a value near the top of the range.
    ZelUint32 maximum =
        session->overhead < ZEL_RTCP_MAX_NETWORK_PACKET ? ZEL_RTCP_MAX_NETWORK_PACKET - session->overhead : 0;
    ZelUint32 count = ZelRtcpPacketGetCount(&session->outgoing);
    ZelUint32 next = 0;
    // The prefix is rebuilt for every compound: the receiver may have changed.
    ZelRtcpPacketTruncate(&session->prefix, 0);
    // Writes subpackets from index 0 into session->network and sets next to where the following
    // datagram has to start. If even this one fails, nothing is transmitted and the average size
    // is not touched.
    if (!ZelRtcpPacketGetPartialNetworkPacket(&session->outgoing, &session->network, 0, maximum, nullptr, &next))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory, "Couldn't build network packet for RTCP packet");
        return;
    }
    // The callback gets only the session, so it finds the datagram in session->network and has to
    // take it from there before the next round overwrites the buffer.
    session->transmit(session);
    ZelUint32 size = ZelStringLength(&session->network) + session->overhead;
    // The loop ends because a successful call moves next forward; reaching count means the whole
    // compound has been sent.
    while (next < count)
    {
        const ZelRtcpPacket *prefix;
        if (!BuildPrefix(session, ZelRtcpPacketGetSubpacket(&session->outgoing, next)->packetType, &prefix))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                           "Couldn't build prefix subpackets for followon RTCP packet");
            // Datagrams already transmitted stay sent, the rest of the compound is dropped, and
            // the average size is not updated.
            return;
        }
        if (!ZelRtcpPacketGetPartialNetworkPacket(&session->outgoing, &session->network, next, maximum, prefix,
                                                  &next))
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelRtcpLogCategory,
                           "Couldn't build network packet for followon RTCP packet");
            return;
        }
        session->transmit(session);
        // The overhead is added once per datagram. With an overhead of 28, datagrams of 1100 and
        // 300 bytes give 1128 + 328 = 1456.
        size += ZelStringLength(&session->network) + session->overhead;
    }
    // The compound enters the average as one size, however many datagrams it took.
    ZelRtcpSessionFoldAverageSize(session, size);
}

// Removal -----------------------------------------------------------------------------------

static ZelBool SetLeaving(ZelRtcpLocalMember *member, const char *reason)
{
    // A null reason is stored as an empty one. The member is marked leaving only after the reason
    // is in place, so a failed copy leaves it unmarked.
    if (ZelStringAssignCStr(&member->byeReason, reason != nullptr ? reason : "") == nullptr)
        return ZEL_FALSE;
    member->leaving = ZEL_TRUE;
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionRemoveLocalMember(ZelRtcpSession *session, ZelUint32 ssrc, const char *reason)
{
    ZelMutexLock(session->lock);
    LocalNode *n = ZelUnorderedMapFind(ZelUint32, ZelRtcpLocalMember)(&session->localMembers, &ssrc);
    if (n == LocalEnd(session) || !SetLeaving(LocalOf(n), reason))
    {
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    // The BYE has to be built while the member is still in the table, because BuildByePacket finds
    // the leaving members there. If building fails, the member is removed all the same, without a
    // BYE.
    if (session->started && BuildByePacket(session))
        ZelRtcpSessionSendRtcpPacket(session);
    // The cache is cleared only after the BYE, whose leading RR uses this SSRC. The next request
    // for a receiver then picks one of the remaining members.
    if (session->localReceiverValid && session->localReceiverSsrc == ssrc)
    {
        session->localReceiverValid = ZEL_FALSE;
        session->localReceiverSsrc = 0;
    }
    ZelUnorderedMapErase(ZelUint32, ZelRtcpLocalMember)(&session->localMembers, n);
    // The callback runs with the lock held and after the erase, so the member can no longer be
    // looked up.
    if (session->localMemberRemoved != nullptr)
        session->localMemberRemoved(session, ssrc);
    // Without local members there is nobody left to report for, so the session stops.
    // ZelRtcpSessionStopLocked releases the lock itself, which is why only the other branch
    // unlocks.
    if (ZelUnorderedMapEmpty(ZelUint32, ZelRtcpLocalMember)(&session->localMembers))
        ZelRtcpSessionStopLocked(session);
    else
        ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionSendByeAndStop(ZelRtcpSession *session, const char *reason)
{
    ZelMutexLock(session->lock);
    // With no local member there is no source to say goodbye for; the result is false and the
    // session is not stopped here.
    if (ZelUnorderedMapEmpty(ZelUint32, ZelRtcpLocalMember)(&session->localMembers))
    {
        ZelMutexUnlock(session->lock);
        return ZEL_FALSE;
    }
    for (LocalNode *n = LocalBegin(session); n != LocalEnd(session); n = LocalNext(n))
        if (!SetLeaving(LocalOf(n), reason))
        {
            ZelMutexUnlock(session->lock);
            return ZEL_FALSE;
        }
    // All members are marked by now, so one compound carries their BYEs, in groups of 15. The
    // table may be cleared only afterwards.
    if (session->started && BuildByePacket(session))
        ZelRtcpSessionSendRtcpPacket(session);
    session->localReceiverValid = ZEL_FALSE;
    session->localReceiverSsrc = 0;
    // The members go in one step, without a localMemberRemoved call for each of them.
    ZelUnorderedMapClear(ZelUint32, ZelRtcpLocalMember)(&session->localMembers);
    // Also releases the lock, so no unlock follows.
    ZelRtcpSessionStopLocked(session);
    return ZEL_TRUE;
}

ZelBool ZelRtcpSessionRemoveRemoteMember(ZelRtcpSession *session, ZelUint32 ssrc)
{
    ZelMutexLock(session->lock);
    // The SSRC need not be known: EraseRemote does nothing for a missing one, and the result is
    // true either way.
    EraseRemote(session, ssrc);
    ZelMutexUnlock(session->lock);
    return ZEL_TRUE;
}
