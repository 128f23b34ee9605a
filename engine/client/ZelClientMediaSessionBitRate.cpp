// The division of a source type's target encode bit rate among its enabled
// senders: shares in proportion to the senders' maximum rates weighted by
// how much of their last target they used, none above its maximum, each at
// least at its encoder's minimum where the total allows, surpluses and
// shortfalls moved between senders in three rounds.
//
// Products are taken in 64 bits: with maximum rates of 100,000,000 bit/s a
// percentage times a rate no longer fits 32 bits.
#include "ZelClientLog.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelUnorderedImpl.h"

// LOCAL_MAP(Find) becomes ZelUnorderedMapFind(ZelUint32, ZelClientSenderPtr), so the macro picks
// the map instance while the caller names only the operation. The map lists a sender under its
// primary identifier and, if it has one, under its secondary identifier too.
#define LOCAL_MAP(op) ZelUnorderedMap##op(ZelUint32, ZelClientSenderPtr)
typedef ZelListNode_ZelPair_ZelUint32__ZelClientSenderPtr LocalNode;

namespace {

// Stands for "no maximum". Widened to 64 bits it stays 4,294,967,295, so in the sums below it
// takes part as a very large maximum and not as a special case.
const ZelUint32 kNone = 0xFFFFFFFFu;

// One row of working figures per selected sender. The sender pointer holds a counted reference
// from selection until the end of the division; the rates are in bit/s and in 64 bits so that the
// percentage products fit.
struct ZelClientBitRateShare
{
    ZelClientSender *sender;
    ZelUint64 maxBr;
    ZelUint64 rangeMax;
    ZelUint64 min;
    ZelUint64 actBr;
    // The target left by the previous division. Round1 reads it before SetTarget stores the new
    // one.
    ZelUint64 targBr;
    ZelUint64 alloc;
    // Percentage of the last target that was really sent. It is not capped: 600,000 sent against a
    // target of 500,000 gives 120, which raises the sender's weight.
    ZelUint64 util;
};

// The text belongs to the sender, so it may be used only while the caller holds a reference. An
// absent name becomes an empty string because the result goes straight to %s.
const char *NameOf(ZelClientSender *s)
{
    const char *text = ZelStringCStr(&s->source.name);
    return text != nullptr ? text : "";
}

// Rounds down for the log, so 1,999 shows as 1; the division itself never uses this value.
unsigned Kbps(ZelUint64 bps) { return (unsigned)(bps / 1000); }

// The encoder's range; 0 and 0 without an encoder or its answer.
bool Range(ZelClientSender *s, ZelUint64 *minimum, ZelUint64 *maximum)
{
    ZelUint32 lo = 0, hi = 0;
    // The encoder comes with a reference of its own, which keeps it alive during the plug-in calls
    // and has to be given back on each path that got one.
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
    if (encoder == nullptr)
    {
        *minimum = *maximum = 0;
        return false;
    }
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    if (ops->getBitRateRange != nullptr)
        ops->getBitRateRange(encoder, &lo, &hi);
    ZelClientSenderReleaseEncoder(s, encoder);
    *minimum = lo;
    *maximum = hi;
    // True tells that an encoder exists, not that it named a range.
    return true;
}

// The maximum set for the source, else the encoder's; -1 without either.
ZelUint64 MaxBitRate(ZelClientSender *s)
{
    ZelMutexLock(&s->lock);
    // The setting is copied under the lock and the encoder is asked after the lock is left, so no
    // plug-in code runs while the sender is locked.
    ZelUint32 set = s->maxEncodeBitRate;
    ZelMutexUnlock(&s->lock);
    // A set value wins over the encoder's, and 0 is a real setting: it gives the sender a maximum
    // of 0 and therefore a weight of 0.
    if (set != kNone)
        return set;
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
    if (encoder == nullptr)
        return kNone;
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    ZelUint32 max = ops->getMaxBitRate != nullptr ? ops->getMaxBitRate(encoder) : kNone;
    ZelClientSenderReleaseEncoder(s, encoder);
    return max;
}

// Pausing applies to a sender other than audio that has sent; resuming to
// one that is paused. The encoder is told after the sender's lock is left.
void SetPaused(ZelClientSender *s, bool pause)
{
    ZelCodecInstanceHead *encoder = nullptr;
    ZelMutexLock(&s->lock);
    // Only a change of state gets through, so divisions that end the same way do not call suspend
    // or resume again.
    bool change = pause ? !s->paused && s->source.type != ZEL_CLIENT_MEDIA_TYPE_AUDIO && s->hasSent : s->paused != 0;
    if (change)
    {
        s->paused = pause ? 1 : 0;
        // The reference is taken while the lock still protects s->encoder, since the calls below
        // come after the unlock. Without an encoder the paused flag changes all the same.
        encoder = s->encoder;
        if (encoder != nullptr)
            ZelCodecInstanceAddReference(encoder);
    }
    ZelMutexUnlock(&s->lock);
    if (encoder == nullptr)
        return;
    const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
    if (pause && ops->suspend != nullptr)
        ops->suspend(encoder);
    else if (!pause && ops->resume != nullptr)
        ops->resume(encoder);
    ZelClientSenderReleaseEncoder(s, encoder);
}

// What is stored here is the figure that the next division's Round1 compares with the measured
// send rate.
void SetTarget(ZelClientSender *s, ZelUint32 bps)
{
    ZelMutexLock(&s->lock);
    s->targetEncodeBitRate = bps;
    ZelMutexUnlock(&s->lock);
}

// Fills one row and adds it to the three sums, which the caller must start at 0. Every row has to
// pass through here before the first share is worked out, since the shares divide by these sums.
void Round1(ZelClientBitRateShare *r, ZelUint64 *sumMax, ZelUint64 *sumMin, ZelUint64 *sumWeighted)
{
    ZelClientSender *s = r->sender;
    Range(s, &r->min, &r->rangeMax);
    r->maxBr = MaxBitRate(s);
    if (r->maxBr == 0)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateLogCategory, "Max bit rate is 0 for sender %u [%s]",
                       s->source.id, NameOf(s));
    r->actBr = ZelClientSenderGetSendBitRate(s);
    ZelMutexLock(&s->lock);
    r->targBr = s->targetEncodeBitRate;
    bool hasSent = s->hasSent != 0;
    ZelMutexUnlock(&s->lock);
    // 300,000 sent against a target of 400,000 gives 75, and with a maximum of 1,000,000 the
    // sender's weight is 750,000. A sender that has not sent, or whose target was 0, has no
    // history and counts as 100, which also avoids dividing by 0.
    r->util = hasSent && r->targBr != 0 ? r->actBr * 100 / r->targBr : 100;
    *sumMax += r->maxBr;
    *sumMin += r->min;
    *sumWeighted += r->util * r->maxBr / 100;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                   "ROUND-1 : sender %u [%s] maxBr %u, actBr %u, targBr %u, util %u%%", s->source.id, NameOf(s),
                   Kbps(r->maxBr), Kbps(r->actBr), Kbps(r->targBr), (unsigned)r->util);
}

}  // namespace

// Accepts a primary identifier only. The new limit is merely stored; it shapes the targets at the
// next call of ZelClientMediaSessionSetTargetEncodeBitRate. A value of 0xFFFFFFFF takes the limit
// away and lets the encoder's own maximum count again.
ZelBool ZelClientMediaSessionSetMaxEncodeBitRateSource(ZelClientMediaSession *session, ZelUint32 sourceId,
                                                       ZelUint32 bitsPerSecond)
{
    ZelClientSender *s = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (s == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&s->lock);
    s->maxEncodeBitRate = bitsPerSecond;
    ZelMutexUnlock(&s->lock);
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateLogCategory, "Max encode bitrate set to %u kbps on source %u [%s]",
                   bitsPerSecond / 1000, s->source.id, NameOf(s));
    ZelClientSenderRemoveReference(s);
    return ZEL_TRUE;
}

// 0xFFFFFFFF is returned both for an unknown source and for a source without any limit, so a
// caller cannot tell the two apart. The narrowing loses nothing, as MaxBitRate returns widened
// 32-bit values.
ZelUint32 ZelClientMediaSessionGetMaxEncodeBitRate(ZelClientMediaSession *session, ZelUint32 sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindPrimarySender(session, sourceId, nullptr);
    if (s == nullptr)
        return kNone;
    ZelUint64 max = MaxBitRate(s);
    ZelClientSenderRemoveReference(s);
    return (ZelUint32)max;
}

// Takes and leaves the local lock itself and then works on referenced senders, so encoders are
// called without that lock. A null session, a session without state or a type out of range is
// ignored.
void ZelClientMediaSessionSetTargetEncodeBitRate(ZelClientMediaSession *session, ZelUint32 sourceType, ZelUint32 total)
{
    if (session == nullptr || session->state == nullptr || sourceType >= ZEL_CLIENT_MEDIA_TYPE_COUNT)
        return;
    ZelClientMediaSessionState *state = session->state;

    // Selection: the enabled primary senders of the type, referenced under
    // the local lock. With a total of 0 each is set to 0 and paused there
    // and then (outside the lock).
    ZelMutexLock(&state->localLock);
    // Read without the lock by the statistics.
    __atomic_store_n(&state->targetEncodeBitRate[sourceType], total, __ATOMIC_RELAXED);
    // Counts the secondary entries as well, so it is an upper bound for the rows taken. It is kept
    // because the array must be given back with the size it was allocated with.
    size_t count = 0;
    LocalNode *end = LOCAL_MAP(End)(&state->localSources);
    for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); !LOCAL_MAP(IteratorEqual)(n, end);
         n = LOCAL_MAP(IteratorNext)(n))
        count++;
    ZelClientBitRateShare *shares =
        count == 0 ? nullptr
                   : static_cast<ZelClientBitRateShare *>(
                         ZelAllocatorAllocate(session->allocator, count * sizeof(ZelClientBitRateShare)));
    // If the allocation failed, the loop is skipped and taken stays 0: the new total is recorded
    // but the senders keep their targets.
    size_t taken = 0;
    for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); shares != nullptr && !LOCAL_MAP(IteratorEqual)(n, end);
         n = LOCAL_MAP(IteratorNext)(n))
    {
        ZelPair_ZelUint32__ZelClientSenderPtr *pair = LOCAL_MAP(IteratorDeref)(n);
        ZelClientSender *s = pair->second;
        // A secondary entry has a key that differs from source.id. Skipping it keeps a sender with
        // two identifiers from getting two shares.
        if (pair->first != s->source.id || s->source.type != sourceType)
            continue;
        // The sender's lock is taken inside the local lock. Code that needs both must keep this
        // order or two threads can block each other.
        ZelMutexLock(&s->lock);
        bool enabled = s->enabled != 0;
        ZelMutexUnlock(&s->lock);
        if (!enabled)
            continue;
        // The reference keeps the sender alive after the local lock is left, even if it is
        // unregistered in the meantime.
        ZelClientSenderAddReference(s);
        shares[taken] = ZelClientBitRateShare{};
        shares[taken++].sender = s;
    }
    ZelMutexUnlock(&state->localLock);

    if (total == 0)
    {
        for (size_t i = 0; i < taken; i++)
        {
            // SetPaused leaves audio senders and those that have not sent unpaused, so for them
            // the target of 0 is the whole effect.
            ZelClientSender *s = shares[i].sender;
            SetTarget(s, 0);
            SetPaused(s, true);
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateLogCategory,
                           "Bit rate set to 0 (out of %u kbps) on source %u [%s]", 0u, s->source.id, NameOf(s));
        }
    }
    else if (taken > 0)
    {
        // reserve collects rate that senders could not take because of their maximum; borrowed is
        // what was handed out beyond the shares to reach minimums and must be taken back from
        // others.
        ZelUint64 sumMax = 0, sumMin = 0, sumWeighted = 0, reserve = 0, borrowed = 0;
        for (size_t i = 0; i < taken; i++)
            Round1(&shares[i], &sumMax, &sumMin, &sumWeighted);
        // With every maximum at 0 there is nothing to share out and the division by sumMax would
        // fail, so targets and paused states stay as they were.
        if (sumMax == 0)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateLogCategory, "Sum max bit rate is 0 for source type %u",
                           sourceType);
        else
        {
            for (size_t i = 0; i < taken; i++)
            {
                ZelClientBitRateShare *r = &shares[i];
                ZelClientSender *s = r->sender;
                // Whole percent, rounded down. Maximums of 2,000,000 at 100% use and 1,000,000 at
                // 50% weigh 2,500,000 together, so the ratios are 80 and 20; a total of 2,000,000
                // gives 1,600,000 and 400,000. If nobody used anything the weights are 0 and plain
                // maximums decide: 66 and 33, with the last percent left over.
                ZelUint64 ratio = sumWeighted != 0 ? r->util * r->maxBr / sumWeighted : r->maxBr * 100 / sumMax;
                r->alloc = ratio * total / 100;
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                               "ROUND-2(1) : source %u [%s] ratio %u%%, alloc %u, min %u, reserve %u, sumBorrowed %u",
                               s->source.id, NameOf(s), (unsigned)ratio, Kbps(r->alloc), Kbps(r->min), Kbps(reserve),
                               Kbps(borrowed));
                if (r->alloc > r->maxBr)
                {
                    // A share of 1,200,000 against a maximum of 1,000,000 is cut to the maximum
                    // and leaves 200,000 for round 3.
                    reserve += r->alloc - r->maxBr;
                    r->alloc = r->maxBr;
                    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                                   "ROUND-2(2) : source %u [%s] alloc %u, reserve %u", s->source.id, NameOf(s),
                                   Kbps(r->alloc), Kbps(reserve));
                }
                else if (r->alloc < r->min && total >= sumMin)
                {
                    // Minimums are filled up here only if the total covers all of them. Otherwise
                    // the share stays short and round 3 decides who goes without.
                    borrowed += r->min - r->alloc;
                    r->alloc = r->min;
                    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                                   "ROUND-2(3) : source %u [%s] alloc %u, borrowed %u", s->source.id, NameOf(s),
                                   Kbps(r->alloc), Kbps(borrowed));
                }
            }
            for (size_t i = 0; i < taken; i++)
            {
                ZelClientBitRateShare *r = &shares[i];
                // The debt is collected from senders above their minimum, in array order, until it
                // is paid; one at or below its minimum gives nothing.
                if (r->alloc <= r->min || borrowed == 0)
                    continue;
                // With 150,000 borrowed, a sender 100,000 above its minimum drops to the minimum
                // and leaves 50,000 for the next one to pay.
                ZelUint64 d = r->alloc - r->min;
                if (d > borrowed)
                {
                    r->alloc -= borrowed;
                    borrowed = 0;
                }
                else
                {
                    borrowed -= d;
                    r->alloc = r->min;
                }
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                               "ROUND-2(4) : source %u [%s] alloc %u, borrowed %u", r->sender->source.id,
                               NameOf(r->sender), Kbps(r->alloc), Kbps(borrowed));
            }
            for (size_t i = 0; i < taken; i++)
            {
                ZelClientBitRateShare *r = &shares[i];
                ZelClientSender *s = r->sender;
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                               "ROUND-3(1) : source %u [%s] alloc %u, reserve %u, borrowed %u", s->source.id,
                               NameOf(s), Kbps(r->alloc), Kbps(reserve), Kbps(borrowed));
                if (r->alloc < r->maxBr && reserve != 0)
                {
                    // The surplus goes out in array order: a sender is filled to its maximum
                    // before the next one gets any.
                    ZelUint64 d = r->maxBr - r->alloc;
                    if (reserve > d)
                    {
                        r->alloc = r->maxBr;
                        reserve -= d;
                    }
                    else
                    {
                        r->alloc += reserve;
                        reserve = 0;
                    }
                    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                                   "ROUND-3(2) : source %u [%s] alloc %u, reserve %u, sumBorrowed %u", s->source.id,
                                   NameOf(s), Kbps(r->alloc), Kbps(reserve), Kbps(borrowed));
                }
                // A gap below 100 bit/s is closed without drawing on the reserve, so that a
                // remainder lost in integer division does not pause a sender.
                if (r->alloc < r->min && r->min - r->alloc < 100)
                    r->alloc = r->min;
                if (r->alloc < r->min)
                {
                    if (r->alloc + reserve >= r->min)
                    {
                        // The test above makes sure that the unsigned result does not drop below
                        // 0.
                        reserve = reserve + r->alloc - r->min;
                        r->alloc = r->min;
                    }
                    else
                    {
                        // A minimum is met in full or not at all. A sender with 80,000 that needs
                        // 100,000, with no reserve left, ends at 0 and its 80,000 go to the
                        // senders after it.
                        reserve += r->alloc;
                        r->alloc = 0;
                    }
                    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateDebugLogCategory,
                                   "ROUND-3(3) : source %u [%s] alloc %u, reserve %u", s->source.id, NameOf(s),
                                   Kbps(r->alloc), Kbps(reserve));
                }
                // A sender without its minimum is paused, and one that is
                // paused stays so until it gets its minimum again.
                SetPaused(s, r->alloc < r->min);
                ZelUint32 alloc = r->alloc > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)r->alloc;
                // The share is stored before it is fitted to the encoder's range, so the next
                // division measures use against the share. With a share of 0 the encoder's own
                // target is not touched.
                SetTarget(s, alloc);
                ZelUint64 lo = 0, hi = 0;
                if (alloc != 0 && Range(s, &lo, &hi))
                {
                    // For a range of 100,000 to 2,000,000, a share of 2,500,000 reaches the
                    // encoder as 2,000,000.
                    ZelUint64 clamped = alloc < lo ? lo : alloc > hi ? hi : alloc;
                    // Fetched again and checked again, because the encoder that answered Range may
                    // have been removed since.
                    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
                    if (encoder != nullptr)
                    {
                        const ZelEncoderPlugInOps *ops = ZelCodecInstanceEncoderOps(encoder);
                        if (ops->setTargetBitRate != nullptr)
                            ops->setTargetBitRate(encoder, (ZelUint32)clamped);
                        ZelClientSenderReleaseEncoder(s, encoder);
                    }
                }
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, g_zelClientBitRateLogCategory,
                               "Bit rate set to %4u kbps (out of %4u) on source %u [%s]", Kbps(alloc), Kbps(total),
                               s->source.id, NameOf(s));
            }
        }
    }
    // Reached by both the zero and the non-zero total, after the last use of the rows.
    for (size_t i = 0; i < taken; i++)
        ZelClientSenderRemoveReference(shares[i].sender);
    if (shares != nullptr)
        ZelAllocatorDeallocate(session->allocator, shares, count * sizeof(ZelClientBitRateShare));
}
