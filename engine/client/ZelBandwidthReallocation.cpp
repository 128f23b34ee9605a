// The division of a call's send bandwidth among the source types, every
// 100 ms and whenever a new limit is learnt: audio first, then video and
// application sharing by the application shaper's drain time; each type's
// shaper rate, its senders' target and its connection's RTCP bandwidth.
//
// Products are taken in 64 bits (the defaults of 100,000,000 bit/s overflow
// 32-bit percentages). Nothing serialises two calculations; the stored
// application delay and the time of the last summary are relaxed atomics.
#include <atomic>

#include "ZelClientLog.h"
#include "ZelClientMediaSession.h"
#include "ZelClientMediaSessionState.h"
#include "ZelClientSender.h"
#include "ZelContainerOps.h"
#include "ZelLog.h"
#include "ZelMediaConnection.h"
#include "ZelRateShaper.h"
#include "ZelUnorderedImpl.h"

// Divides the smallest of the configured, available and peer bandwidth among the media types and
// applies the result. A calculation copies counts and connections under the session's local lock,
// then leaves it to query the senders and their encoders, since those helpers take the lock
// themselves. From these figures it builds per-type allocations, encoder targets and RTCP shares,
// and hands them to the shapers, the senders and the RTCP sessions. Each query makes its own pass
// over the senders, so figures within one calculation may reflect slightly different moments.
#define LOCAL_MAP(op) ZelUnorderedMap##op(ZelUint32, ZelClientSenderPtr)
typedef ZelListNode_ZelPair_ZelUint32__ZelClientSenderPtr LocalNode;

namespace {

const ZelUint32 kTypes = ZEL_CLIENT_MEDIA_TYPE_COUNT;
const ZelUint32 kVideo = ZEL_CLIENT_MEDIA_TYPE_VIDEO;
const ZelUint32 kAudio = ZEL_CLIENT_MEDIA_TYPE_AUDIO;
const ZelUint32 kData = ZEL_CLIENT_MEDIA_TYPE_APPLICATION;
const ZelUint32 kNoEstimate = 0xFFFFFFFFu;  // also a drain time without a rate
// The least session bandwidth, in bits per second, ever handed to an RTCP session below, however
// small the media share is.
const ZelUint32 kRtcpFloor = 10000;
const ZelTime kSummaryPeriod = 500 * 1000000LL;

// Shared by every session in the process. Zero means that no summary has been printed yet.
std::atomic<ZelTime> g_lastSummary{0};

ZelUint32 Min(ZelUint32 a, ZelUint32 b) { return a < b ? a : b; }
// Saturates instead of wrapping, so a sum of 5,000,000,000 becomes 4,294,967,295 and not a small
// number.
ZelUint32 Clamp32(ZelUint64 v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)v; }

// Queue delay (ms) to the share the application keeps, from the points
// (p, r) with p the delay in tenths of a second as a percentage of 1 s.
ZelUint32 Table(ZelUint32 delayMs)
{
    static const ZelUint32 p[] = {1, 2, 5, 30, 50, 60, 90, 100};
    static const ZelUint32 r[] = {5, 10, 20, 30, 50, 60, 75, 100};
    // Delay becomes a percentage of one second, capped at 100, and is interpolated between the two
    // nearest points. For 750 ms x is 75, between 60 and 90, so the result is 60 + 15 * 15 / 30 =
    // 67 in whole numbers. The 64-bit product keeps even the largest 32-bit delay from
    // overflowing.
    ZelUint64 x = (ZelUint64)delayMs * 100 / 1000;
    if (x > 100)
        x = 100;
    // Besides giving the lowest share, this keeps x at or above the first point, since the
    // unsigned subtraction below would wrap for x = 0.
    if (x <= 1)
        return 5;
    for (size_t i = 1; i < sizeof p / sizeof p[0]; i++)
        if (p[i] >= x)
            return (ZelUint32)(r[i - 1] + (x - p[i - 1]) * (r[i] - r[i - 1]) / (p[i] - p[i - 1]));
    return 100;
}

// One pass over the type's primary senders under the local lock; visit
// gets each with a reference and runs after the lock is left.
template <class Visit>
void ForSenders(ZelClientMediaSession *session, ZelUint32 type, bool enabledOnly, Visit visit)
{
    ZelClientMediaSessionState *state = session->state;
    ZelMutexLock(&state->localLock);
    // Counting first allows one allocation of sufficient size. The lock is held across both
    // passes, so the map cannot change between them and count bounds what is taken.
    size_t count = 0;
    LocalNode *end = LOCAL_MAP(End)(&state->localSources);
    for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); !LOCAL_MAP(IteratorEqual)(n, end);
         n = LOCAL_MAP(IteratorNext)(n))
        count++;
    // When the allocation fails, the second pass is skipped and no sender is visited, so callers
    // see the same result as for a session without senders.
    auto **senders = count == 0 ? nullptr
                                : static_cast<ZelClientSender **>(
                                      ZelAllocatorAllocate(session->allocator, count * sizeof(ZelClientSender *)));
    size_t taken = 0;
    for (LocalNode *n = LOCAL_MAP(Begin)(&state->localSources); senders != nullptr && !LOCAL_MAP(IteratorEqual)(n, end);
         n = LOCAL_MAP(IteratorNext)(n))
    {
        ZelPair_ZelUint32__ZelClientSenderPtr *pair = LOCAL_MAP(IteratorDeref)(n);
        ZelClientSender *s = pair->second;
        // Only the entry whose key is the sender's own source id counts, so a sender listed under
        // another key as well is not visited twice.
        if (pair->first != s->source.id || s->source.type != type)
            continue;
        ZelMutexLock(&s->lock);
        bool take = !enabledOnly || s->enabled;
        ZelMutexUnlock(&s->lock);
        if (!take)
            continue;
        // The reference is taken while the local lock still protects the map entry; it keeps the
        // sender alive once the lock is left and is dropped after its visit.
        ZelClientSenderAddReference(s);
        senders[taken++] = s;
    }
    ZelMutexUnlock(&state->localLock);
    for (size_t i = 0; i < taken; i++)
    {
        visit(senders[i]);
        ZelClientSenderRemoveReference(senders[i]);
    }
    if (senders != nullptr)
        ZelAllocatorDeallocate(session->allocator, senders, count * sizeof(ZelClientSender *));
}

// Runs call with the sender's encoder and its operations, holding the encoder only for that time,
// so call must not keep the pointer. A sender without an encoder is passed over and adds nothing
// to the caller's result.
template <class Call>
void WithEncoder(ZelClientSender *s, Call call)
{
    ZelCodecInstanceHead *encoder = ZelClientSenderGetEncoder(s);
    if (encoder == nullptr)
        return;
    call(encoder, ZelCodecInstanceEncoderOps(encoder));
    ZelClientSenderReleaseEncoder(s, encoder);
}

// What one calculation knows about a media type. Rates are in bits per second and summed over the
// type's senders. A null connection means that the type gets no shaper rate, target or RTCP
// bandwidth.
struct TypeInputs
{
    ZelMediaConnection *connection;
    ZelUint32 sources;
    ZelUint32 maxRate;
    ZelUint32 rangeMin;
    ZelUint32 rangeMax;
};

}  // namespace

ZelUint32 ZelClientMediaSessionGetMaxEncodeBitRateSum(ZelClientMediaSession *session, ZelUint32 type)
{
    if (session == nullptr || session->state == nullptr || type >= kTypes)
        return 0;
    // The count is read and the lock left before ForSenders, which takes the same lock. With
    // nothing sending, the pass is avoided altogether.
    ZelMutexLock(&session->state->localLock);
    ZelUint32 sending = session->state->sendingCount[type];
    ZelMutexUnlock(&session->state->localLock);
    if (sending == 0)
        return 0;
    ZelUint64 sum = 0;
    ForSenders(session, type, true, [&](ZelClientSender *s) {
        sum += ZelClientMediaSessionGetMaxEncodeBitRate(session, s->source.id);
    });
    return Clamp32(sum);
}

void ZelClientMediaSessionGetEncodeBitRateRange(ZelClientMediaSession *session, ZelUint32 type, ZelUint32 *minimum,
                                                ZelUint32 *maximum)
{
    // Unlike the maximum above, the range covers disabled senders too. Both outputs are written on
    // every path and are zero for a null session or unknown type.
    ZelUint64 lo = 0, hi = 0;
    if (session != nullptr && session->state != nullptr && type < kTypes)
        ForSenders(session, type, false, [&](ZelClientSender *s) {
            WithEncoder(s, [&](ZelCodecInstanceHead *e, const ZelEncoderPlugInOps *ops) {
                ZelUint32 a = 0, b = 0;
                if (ops->getBitRateRange != nullptr)
                    ops->getBitRateRange(e, &a, &b);
                lo += a;
                hi += b;
            });
        });
    *minimum = Clamp32(lo);
    *maximum = Clamp32(hi);
}

ZelUint32 ZelClientMediaSessionGetCurrentEncodeBitRateSum(ZelClientMediaSession *session, ZelUint32 type)
{
    ZelUint64 sum = 0;
    if (session != nullptr && session->state != nullptr && type < kTypes)
        ForSenders(session, type, false, [&](ZelClientSender *s) {
            ZelMutexLock(&s->lock);
            // The sender's lock is left before its encoder is fetched, so the encoder calls do not
            // run under it. Senders that have not sent yet add nothing.
            bool hasSent = s->hasSent != 0;
            ZelMutexUnlock(&s->lock);
            if (hasSent)
                WithEncoder(s, [&](ZelCodecInstanceHead *e, const ZelEncoderPlugInOps *ops) {
                    if (ops->getNominalBitRate != nullptr)
                        sum += ops->getNominalBitRate(e);
                });
        });
    return Clamp32(sum);
}

ZelUint32 ZelClientMediaSessionGetMaxQualityLevel(ZelClientMediaSession *session, ZelUint32 type)
{
    // The highest level among the encoders, not a sum. It stays 0 when no encoder reports one,
    // which the calculation treats as a low level.
    ZelUint32 level = 0;
    if (session != nullptr && session->state != nullptr && type < kTypes)
        ForSenders(session, type, false, [&](ZelClientSender *s) {
            WithEncoder(s, [&](ZelCodecInstanceHead *e, const ZelEncoderPlugInOps *ops) {
                ZelUint32 q = ops->getQualityLevel != nullptr ? ops->getQualityLevel(e) : 0;
                if (q > level)
                    level = q;
            });
        });
    return level;
}

ZelUint32 ZelClientMediaSessionGetSendFrameRate(ZelClientMediaSession *session, ZelUint32 type)
{
    if (session == nullptr || session->state == nullptr || type >= kTypes)
        return 0;
    ZelMutexLock(&session->state->localLock);
    ZelUint32 sending = session->state->sendingCount[type];
    ZelMutexUnlock(&session->state->localLock);
    ZelUint32 rate = 0;
    bool first = true;
    if (sending != 0)
        ForSenders(session, type, true, [&](ZelClientSender *s) {
            // Only the first enabled sender met in map order supplies the rate; frame rates of
            // several senders are not added up.
            if (!first)
                return;
            first = false;
            ZelMutexLock(&s->lock);
            rate = ZelFrameRateTrackerGetFrameRate(&s->sentFrames, ZelTimeGetCurrentMonotonicTime());
            ZelMutexUnlock(&s->lock);
        });
    return rate;
}

void ZelBandwidthReallocationCalculate(ZelClientMediaSession *session)
{
    if (session == nullptr || session->state == nullptr)
        return;
    ZelClientMediaSessionState *state = session->state;
    ZelRateShaperSet *shapers = &state->shaperSet;
    // The counts and connections are copied together under one lock. Several types may map to the
    // same slot and so share a connection.
    ZelMutexLock(&state->localLock);
    const ZelUint32 maximum = state->maxSendBandwidth;
    const ZelUint32 remote = __atomic_load_n(&state->peerBandwidth, __ATOMIC_RELAXED);  // set by the signalling thread
    TypeInputs in[kTypes] = {};
    for (ZelUint32 t = 0; t < kTypes; t++)
    {
        in[t].connection = state->connections[state->slotOfType[t]];
        in[t].sources = state->sendingCount[t];
    }
    ZelMutexUnlock(&state->localLock);
    const ZelUint32 available = ZelClientMediaSessionGetAvailableSendBandwidth(session);

    const ZelUint32 total = Min(Min(maximum, available), remote);
    // Returning here leaves the earlier shaper rates, targets and RTCP bandwidths in force.
    if (total == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientBwLogCategory,
                       "No bandwidth is available for reallocation: max %u, remote %u, avail %u", maximum, remote,
                       available);
        return;
    }
    for (ZelUint32 t = 0; t < kTypes; t++)
    {
        in[t].maxRate = ZelClientMediaSessionGetMaxEncodeBitRateSum(session, t);
        ZelClientMediaSessionGetEncodeBitRateRange(session, t, &in[t].rangeMin, &in[t].rangeMax);
    }
    ZelUint32 allocation[kTypes] = {};
    ZelUint32 target[kTypes] = {};
    ZelUint32 rtcp[kTypes] = {};
    // The encoders' maximum is the starting target. Audio keeps it, while video and application
    // replace it below when they have sources.
    for (ZelUint32 t = 0; t < kTypes; t++)
        target[t] = in[t].maxRate;

    // Audio first.
    ZelUint32 remaining = total;
    if (in[kAudio].sources > 0)
    {
        // Audio gets either end of its range, nothing between: with a range of 6000 to 64000 and a
        // total of 50000 it is given 6000, leaving 44000 for the others. The encoders' own maximum
        // caps it afterwards.
        ZelUint32 a = total < in[kAudio].rangeMax ? in[kAudio].rangeMin : in[kAudio].rangeMax;
        allocation[kAudio] = Min(a, in[kAudio].maxRate);
        remaining = allocation[kAudio] < total ? total - allocation[kAudio] : 0;
    }
    else if (in[kVideo].sources == 0 && in[kData].sources == 0)
        return;

    // Video and application share what is left.
    const ZelUint32 vmin = in[kVideo].rangeMin;
    ZelUint32 quality = 0;
    const bool video = in[kVideo].sources > 0, data = in[kData].sources > 0;
    ZelRateShaper *dataShaper = ZelRateShaperSetGetShaper(shapers, kData);
    ZelRateShaper *videoShaper = ZelRateShaperSetGetShaper(shapers, kVideo);
    if (video && !data)
        allocation[kVideo] = remaining;
    else if (data && !video)
        allocation[kData] = remaining;
    else if (video && data && remaining < vmin)
    {
        // Too little is left for the video minimum, so the split is a fixed one to four and queue
        // delays play no part.
        allocation[kData] = remaining / 5;
        allocation[kVideo] = (ZelUint32)((ZelUint64)remaining * 4 / 5);
    }
    else if (video && data)
    {
        ZelUint32 d = ZelRateShaperGetPDelay(dataShaper, 0);
        // An empty queue halves the remembered delay instead of dropping it at once: 400 ms counts
        // as 200, then 100 in the next calculations, so the application gives its share back to
        // video gradually.
        if (d == 0)
            d = __atomic_load_n(&state->lastApplicationDelay, __ATOMIC_RELAXED) / 2;
        __atomic_store_n(&state->lastApplicationDelay, d, __ATOMIC_RELAXED);
        quality = ZelClientMediaSessionGetMaxQualityLevel(session, kData);
        ZelUint64 pct = d == 0 ? 0 : (d == kNoEstimate || quality < 3) ? 100 : Table(d);
        ZelUint64 r = remaining;
        // Video keeps at least 60 percent, and pct decides how much of the other 40 goes to the
        // application. With 1,000,000 left and a delay of 750 ms at quality 3 or more, pct is 67,
        // so the application gets 268,000 and video 732,000.
        allocation[kVideo] = Clamp32(r - ((r - r * 60 / 100) * pct / 100));
        // With pct at 0 video takes everything, and the application still gets 1000 bit/s on top
        // of what was left.
        allocation[kData] = allocation[kVideo] < remaining ? remaining - allocation[kVideo] : 1000;
    }

    // The video target follows the video shaper's queue.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 v = 0, threshold = 0, fps = 0;
    if (video)
    {
        ZelUint32 vt = in[kVideo].maxRate;
        if (vmin < in[kVideo].maxRate)
        {
            fps = ZelClientMediaSessionGetSendFrameRate(session, kVideo);
            if (fps >= 2 && fps <= 99)
            {
                // Three frame intervals, at most 250 ms: 30 frames per second give 33 * 3 = 99 ms,
                // while 10 would give 300 and are cut to 250. Outside 2 to 99 frames per second
                // the threshold stays 0 and the shaper keeps its earlier one.
                threshold = Min((1000 / fps) * 30 / 10, 250);
                ZelRateShaperSetDelayThresholds(shapers, kVideo, threshold);
            }
            v = ZelRateShaperGetPDelay(videoShaper, 0);
            if (v > threshold)
            {
                // Past the threshold the target falls in line with the delay and reaches 0 at six
                // times the threshold. With 99 ms the base is 594, so a delay of 297 ms halves the
                // allocation. A threshold of 0 would divide by zero, hence the fixed base of 250.
                ZelUint64 base = (ZelUint64)threshold * 6;
                if (base == 0)
                    base = 250;
                ZelUint64 r = (ZelUint64)v * 100 / base;
                if (r > 100)
                    r = 100;
                vt = Min(Clamp32((100 - r) * allocation[kVideo] / 100), in[kVideo].maxRate);
            }
        }
        vt = Min(vt, allocation[kVideo]);
        // A short queue lifts the target to the encoders' minimum, even above the allocation. With
        // 50 ms or more queued it may stay below that minimum so the queue can drain.
        if (vt < vmin && v < 50)
            vt = vmin;
        // Video that cannot use its allocation keeps its target plus a tenth, and the application
        // gets the rest. With 1,000,000 left, a target of 500,000 and an allocation of 732,000,
        // video drops to 550,000 and the application rises to 450,000. A target of 0 is excluded,
        // as it would take the whole allocation from video.
        if (data && vt != 0 && v < 50 && (ZelUint64)vt * 110 / 100 < allocation[kVideo])
        {
            allocation[kVideo] = Clamp32((ZelUint64)vt * 110 / 100);
            allocation[kData] = remaining > allocation[kVideo] ? remaining - allocation[kVideo] : 0;
        }
        target[kVideo] = vt;
    }

    // The application target follows the age of its oldest queued packet.
    ZelUint32 age = 0;
    if (data)
    {
        for (ZelUint32 q = 0; q < ZEL_RATE_SHAPER_NUM_QUEUES; q++)
        {
            ZelUint32 a = ZelRateShaperGetADelay(dataShaper, q, now);
            if (a > age)
                age = a;
        }
        // At quality level 1 the target starts from 40 percent of what audio left, whatever the
        // allocation came to.
        ZelUint32 at = quality == 1 ? Clamp32((ZelUint64)remaining * 40 / 100) : allocation[kData];
        at = Min(at, in[kData].maxRate);
        // Table gives 100 for any age past one second, so the target drops to 0 here. The minimum
        // below does not lift it again, since that needs an age under 500 ms.
        if (age > 1000)
            at = Clamp32((ZelUint64)(100 - Table(age)) * at / 100);
        if (at < in[kData].rangeMin && age < 500)
            at = in[kData].rangeMin;
        target[kData] = at;
    }

    // Shaper rates, targets and RTCP bandwidths, per connection.
    ZelUint64 rtcpSum[kTypes] = {};
    for (ZelUint32 t = 0; t < kTypes; t++)
    {
        if (in[t].connection == nullptr)
            continue;
        ZelUint32 received = ZelRateShaperSetGetRate(shapers, t, 0, now);
        // RTCP gets a twentieth of the larger of the allocation and the measured rate, but no more
        // than a fifth of a non-zero allocation. With 100,000 allocated and 600,000 measured,
        // 30,000 is cut to 20,000.
        ZelUint32 bw = (allocation[t] > received ? allocation[t] : received) / 20;
        if (allocation[t] != 0 && bw > allocation[t] / 5)
            bw = allocation[t] / 5;
        rtcp[t] = bw;
        ZelUint32 slot = state->slotOfType[t];
        // Types on the same connection add up in its slot, and each sets the bandwidth again with
        // the sum so far, so the last one leaves the full total. Shares of 5000 and 20,000 first
        // set the floor of 10,000, then 25,000.
        rtcpSum[slot] += bw;
        ZelRateShaperSetAssignBitRate(shapers, t, allocation[t]);
        ZelClientMediaSessionSetTargetEncodeBitRate(session, t, target[t]);
        ZelUint64 sessionBw = rtcpSum[slot] < kRtcpFloor ? kRtcpFloor : rtcpSum[slot];
        ZelRtcpSessionSetSessionBandwidth(ZelRtpSessionGetRtcpSession(&in[t].connection->rtpSession), sessionBw);
    }

    // The summary, at most every 500 ms in the process.
    ZelTime last = g_lastSummary.load(std::memory_order_relaxed);
    // All rates are already applied, so returning skips only the log. A stored time later than
    // now, left by another calculation, does not suppress the summary.
    if (last != 0 && now >= last && now - last < kSummaryPeriod)
        return;
    g_lastSummary.store(now, std::memory_order_relaxed);
    ZelUint32 tx[kTypes] = {}, enc[kTypes] = {};
    ZelUint64 allocSum = 0, rtcpTotal = 0, encSum = 0;
    for (ZelUint32 t = 0; t < kTypes; t++)
    {
        // A type without a connection or sources shows zero measured rates, though its allocation
        // and RTCP share still count in the totals.
        if (in[t].connection != nullptr && in[t].sources > 0)
        {
            tx[t] = ZelRateShaperSetGetRate(shapers, t, 2, now);
            enc[t] = ZelRateShaperSetGetRate(shapers, t, 8, now);
        }
        allocSum += allocation[t];
        rtcpTotal += rtcp[t];
        encSum += enc[t];
    }
    ZelUint32 txTotal = ZelRateShaperSetGetRate(shapers, ZEL_RATE_SHAPER_SET_ALL, 9, now);
    // Rates are divided by 1000 with the remainder dropped, so 1999 bit/s prints as 1. The delays
    // and the threshold are printed in milliseconds as they are.
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelClientBwLogCategory,
                   "\nAudio: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u"
                   "\nVideo: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u, "
                   "delayThresh %u, fps %u"
                   "\nData : tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u"
                   "\nTotal: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u, maxBw %5u, remoteBw %5u, availBw %6u",
                   tx[kAudio] / 1000, allocation[kAudio] / 1000, rtcp[kAudio] / 1000, enc[kAudio] / 1000,
                   target[kAudio] / 1000, in[kAudio].maxRate / 1000, in[kAudio].sources, tx[kVideo] / 1000,
                   allocation[kVideo] / 1000, rtcp[kVideo] / 1000, enc[kVideo] / 1000, target[kVideo] / 1000,
                   in[kVideo].maxRate / 1000, in[kVideo].sources, v, threshold, fps, tx[kData] / 1000,
                   allocation[kData] / 1000, rtcp[kData] / 1000, enc[kData] / 1000, target[kData] / 1000,
                   in[kData].maxRate / 1000, in[kData].sources, age, txTotal / 1000, Clamp32(allocSum / 1000),
                   Clamp32(rtcpTotal / 1000), Clamp32(encSum / 1000), maximum / 1000, remote / 1000,
                   available / 1000);
}

// Runs the whole calculation on the calling thread before returning; a null session does nothing.
void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession *session)
{
    ZelBandwidthReallocationCalculate(session);
}
