#include "ZelAba.h"

#include <string.h>

#include "ZelLog.h"
#include "ZelRtpMedia.h"
#include "ZelTime.h"

#define ZEL_ABA_STARTUP_NS 1000000000LL
#define ZEL_ABA_MAX_RTT_WINDOW_NS 500000000LL
#define ZEL_ABA_DEFAULT_RATE 100000000u
#define ZEL_ABA_MAX_RTT_US 0xFFFFFFu

ZelAba *ZelAbaConstruct(ZelAba *aba, ZelAbaFeedbackCallback callback, const ZelString *name, void *userData,
                        ZelAllocator *allocator)
{
    memset((void *)aba, 0, sizeof(*aba));
    aba->allocator = allocator;
    if (!ZelMutexConstruct(&aba->lock))
        return NULL;
    if (!ZelDelayDiffTrackerConstruct(&aba->delayDiffTracker, allocator))
    {
        ZelMutexDestruct(&aba->lock);
        return NULL;
    }
    const char *text = name ? ZelStringCStr(name) : "";
    if (!ZelStringConstructCStrLen(&aba->name, text, name ? ZelStringLength(name) : 0, allocator))
    {
        ZelDelayDiffTrackerDestruct(&aba->delayDiffTracker);
        ZelMutexDestruct(&aba->lock);
        return NULL;
    }
    ZelAbaAlgorithmConstruct(&aba->receiverEstimator, allocator);
    ZelAbaAlgorithmConstruct(&aba->senderEstimator, allocator);
    ZelLossEventTrackerConstruct(&aba->lossEventTracker);
    aba->localRate = ZEL_ABA_RATE_NONE;
    aba->receiveRate = ZEL_ABA_RATE_NONE;
    aba->inStartup = 1;
    aba->feedbackType = ZEL_ABA_FEEDBACK_ABAFB;
    aba->feedbackCallback = callback;
    aba->userData = userData;
    return aba;
}

void ZelAbaDestruct(ZelAba *aba)
{
    ZelMutexLock(&aba->lock);
    ZelLossEventTrackerDestruct(&aba->lossEventTracker);
    ZelAbaAlgorithmDestruct(&aba->senderEstimator);
    ZelAbaAlgorithmDestruct(&aba->receiverEstimator);
    ZelDelayDiffTrackerDestruct(&aba->delayDiffTracker);
    ZelStringDestruct(&aba->name);
    ZelMutexUnlock(&aba->lock);
    ZelMutexDestruct(&aba->lock);
}

ZelBool ZelAbaReset(ZelAba *aba)
{
    ZelMutexLock(&aba->lock);
    aba->firstPacketTime = 0;
    aba->lastFeedbackTime = 0;
    aba->rtt = 0;
    aba->sessionSequence = 0;
    aba->hasEstimate = 0;
    aba->inStartup = 1;
    aba->localRate = ZEL_ABA_RATE_NONE;
    aba->receiveRate = ZEL_ABA_RATE_NONE;
    ZelAbaAlgorithmReset(&aba->receiverEstimator);
    ZelAbaAlgorithmReset(&aba->senderEstimator);
    ZelDelayDiffTrackerReset(&aba->delayDiffTracker);
    ZelLossEventTrackerReset(&aba->lossEventTracker);
    ZelMutexUnlock(&aba->lock);
    return ZEL_TRUE;
}

void ZelAbaRtpPacketReceived(ZelAba *aba, const ZelUint32 tfrc[2], const ZelUint32 *sessionSequence,
                             ZelTime arrivalTime, ZelUint32 receiveRate, const ZelTransportReceiveRecord *record)
{
    ZelTime rttWindow = (ZelTime)tfrc[0] * 1000;
    ZelUint32 sendTime = tfrc[1];
    ZelTime now = ZelTimeGetCurrentMonotonicTime();

    ZelMutexLock(&aba->lock);
    ZelBool newLossEvent = ZEL_FALSE;
    if (sessionSequence)
        ZelLossEventTrackerUpdate(&aba->lossEventTracker, *sessionSequence, tfrc[0], arrivalTime, &newLossEvent);
    if (aba->inStartup)
    {
        if (aba->firstPacketTime == 0)
            aba->firstPacketTime = now;
        else if (now - aba->firstPacketTime >= ZEL_ABA_STARTUP_NS)
            aba->inStartup = 0;
    }
    const char *name = ZelStringCStr(&aba->name);
    ZelDelayDiffTrackerCalculateDelayDiff(&aba->delayDiffTracker, sendTime, name, arrivalTime, record);
    ZelInt64 delayDifference = ZelDelayDiffTrackerGetReportedDelayDifference(&aba->delayDiffTracker);
    ZelInt64 arrivalDifference = aba->delayDiffTracker.averageArrivalDifference;
    if (rttWindow > ZEL_ABA_MAX_RTT_WINDOW_NS)
        rttWindow = ZEL_ABA_MAX_RTT_WINDOW_NS;
    if (aba->inStartup)
    {
        ZelMutexUnlock(&aba->lock);
        return;
    }
    if (!newLossEvent)
    {
        ZelTime elapsed = now - aba->lastFeedbackTime;
        if (elapsed < 0)
            elapsed = 0;
        if (elapsed <= rttWindow)
        {
            ZelMutexUnlock(&aba->lock);
            return;
        }
    }
    ZelUint32 loss = ZelLossEventTrackerGetLossEventRate(&aba->lossEventTracker);
    if (aba->receiveRate == ZEL_ABA_RATE_NONE)
        aba->receiveRate = ZEL_ABA_DEFAULT_RATE;
    ZelUint32 oldRate = aba->hasEstimate ? aba->receiveRate : ZEL_ABA_DEFAULT_RATE;
    aba->lastFeedbackTime = now;
    ZelUint32 newRate = 0;
    ZelBool changed =
        ZelAbaAlgorithmCalculateBandwidth(&aba->receiverEstimator, receiveRate, oldRate, name, &newRate, NULL,
                                          arrivalTime, 0, delayDifference, arrivalDifference, loss);
    aba->hasEstimate = 1;
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelAbaLogCategory,
                   "[%s]: ABA Feedback sent with delayDifference %d us, arrivalDifference %u us, recv data rate %u "
                   "bps, prev ABA data rate %u bps, new ABA data rate %u bps (%s)",
                   name, (int)(delayDifference / 1000), (unsigned)(arrivalDifference / 1000), receiveRate, oldRate,
                   changed ? newRate : aba->receiveRate, changed ? "updated" : "unchanged");
    if (changed)
        aba->receiveRate = newRate;
    ZelUint32 abaRate = aba->receiveRate;
    ZelAbaFeedbackType type = aba->feedbackType;
    ZelAbaFeedbackCallback callback = aba->feedbackCallback;
    void *userData = aba->userData;
    ZelMutexUnlock(&aba->lock);

    if (arrivalDifference < 1000)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelAbaLogCategory,
                       "arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                       (long long)arrivalDifference);
    if (callback)
        callback(userData, sendTime, 0, receiveRate, loss, abaRate, (ZelInt32)(delayDifference / 1000),
                 (ZelUint32)(arrivalDifference / 1000), type);
}

// The RTT from an echoed send time: what does not fit the 24-bit TFRC
// field, including differences that wrapped below zero, is unknown (0).
static void ZelAbaMeasureRtt_(ZelAba *aba, ZelTime now, ZelUint32 echoed, ZelUint32 delay)
{
    ZelUint32 rtt = (ZelUint32)(now / 1000) - echoed - delay;
    aba->rtt = rtt <= ZEL_ABA_MAX_RTT_US ? rtt : 0;
}

ZelBool ZelAbaFeedbackReceived(ZelAba *aba, const ZelRtcpPsfbAfbAbafb *feedback)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&aba->lock);
    if (aba->localRate == ZEL_ABA_RATE_NONE)
        aba->localRate = ZEL_ABA_DEFAULT_RATE;
    ZelAbaMeasureRtt_(aba, now, feedback->timestamp, ZelRtcpPsfbAfbAbafbGetDelay(feedback));
    if (feedback->averageArrivalDifference == 0)
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, g_zelAbaLogCategory,
                       "average_arrival_difference is zero; not using the ABA feedback");
        ZelMutexUnlock(&aba->lock);
        return ZEL_TRUE;
    }
    const char *name = ZelStringCStr(&aba->name);
    ZelUint32 oldRate = aba->localRate;
    ZelUint32 newRate = 0;
    ZelBool changed = ZelAbaAlgorithmCalculateBandwidth(
        &aba->senderEstimator, feedback->rate, oldRate, name, &newRate, "sender", now, 0,
        (ZelInt64)feedback->averageDelayDifference * 1000, (ZelInt64)feedback->averageArrivalDifference * 1000,
        feedback->loss);
    if (changed)
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelAbaLogCategory,
                       "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, recv data "
                       "rate %u bps, recv ABA data rate %u bps, prev local ABA data rate %u bps, new local ABA data "
                       "rate %u bps",
                       name, (int)feedback->averageDelayDifference, feedback->averageArrivalDifference, feedback->rate,
                       feedback->abaRate, oldRate, newRate);
    else
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelAbaLogCategory,
                       "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, recv data "
                       "rate %u bps, recv ABA data rate %u bps, prev local ABA data rate %u bps, local ABA data rate "
                       "%u bps (unchanged)",
                       name, (int)feedback->averageDelayDifference, feedback->averageArrivalDifference, feedback->rate,
                       feedback->abaRate, oldRate, aba->localRate);
    if (changed)
        aba->localRate = newRate;
    ZelMutexUnlock(&aba->lock);
    return ZEL_TRUE;
}

ZelBool ZelAbaOldFeedbackReceived(ZelAba *aba, const ZelRtcpRtpfbOldAbafb *feedback)
{
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&aba->lock);
    ZelAbaMeasureRtt_(aba, now, feedback->timestamp, ZelRtcpRtpfbOldAbafbGetDelay(feedback));
    ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, g_zelAbaLogCategory, "[%s]: Old ABA Feedback received with bandwidth %u",
                   ZelStringCStr(&aba->name), feedback->abaRate);
    aba->localRate = feedback->abaRate;
    ZelMutexUnlock(&aba->lock);
    return ZEL_TRUE;
}

ZelUint32 ZelAbaGetSendRate(ZelAba *aba)
{
    ZelMutexLock(&aba->lock);
    ZelUint32 rate = aba->localRate;
    ZelMutexUnlock(&aba->lock);
    return rate;
}

ZelUint32 ZelAbaGetReceiveRate(ZelAba *aba)
{
    ZelMutexLock(&aba->lock);
    ZelUint32 rate = aba->receiveRate;
    ZelMutexUnlock(&aba->lock);
    return rate;
}

ZelUint32 ZelAbaGetRtt(ZelAba *aba)
{
    ZelMutexLock(&aba->lock);
    ZelUint32 rtt = aba->rtt;
    ZelMutexUnlock(&aba->lock);
    return rtt;
}

ZelBool ZelAbaSetFeedbackType(ZelAba *aba, ZelAbaFeedbackType type)
{
    ZelMutexLock(&aba->lock);
    aba->feedbackType = type;
    ZelMutexUnlock(&aba->lock);
    return ZEL_TRUE;
}

void ZelAbaSetSendRate(ZelAba *aba, ZelUint32 rate)
{
    ZelMutexLock(&aba->lock);
    aba->localRate = rate;
    ZelMutexUnlock(&aba->lock);
}

ZelUint32 ZelAbaGetNextSessionSequenceNumber(ZelAba *aba)
{
    ZelMutexLock(&aba->lock);
    aba->sessionSequence = (aba->sessionSequence + 1) & 0xFFFFFFu;
    ZelUint32 sequence = aba->sessionSequence;
    ZelMutexUnlock(&aba->lock);
    return sequence;
}

void ZelAbaSetThresholds(ZelAba *aba, ZelUint32 level)
{
    ZelMutexLock(&aba->lock);
    ZelAbaAlgorithmSetThresholds(&aba->receiverEstimator, level);
    ZelAbaAlgorithmSetThresholds(&aba->senderEstimator, level);
    ZelDelayDiffTrackerSetThresholds(&aba->delayDiffTracker, level);
    ZelMutexUnlock(&aba->lock);
}
