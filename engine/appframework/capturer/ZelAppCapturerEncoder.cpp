// Encoder control: the configuration of a new encoder, the PACE report, the
// CPU actions and the user's encode settings. The applied downsampling is
// always the tighter of the bandwidth ratio (PACE's) and the CPU ratio (the
// CPU actions'); every ratio, half-rate flag and paceFlags change happens
// under the state lock, so a report computed from them is consistent.
//
// The client's settings that use the camera's (or application video's)
// record after letting the state lock go hold the camera switch lock
// throughout, as the camera's starts do, so a switch on the device thread
// does not free the record under them. The encoder's own reports (PACE, on
// its thread) and the participant's encoder slots do not take it: a switch
// holds it while it removes the source, which stops and drops that encoder.
#include <stdlib.h>
#include <string.h>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelH264EncOperatingModes.h"
#include "ZelH264SvcEncoderPlugIn.h"
#include "ZelH264SvcPlugIn.h"
#include "ZelLog.h"

// Decides how large and how fast the camera's or the application's video is encoded, and passes
// that to the encoder plug-in. ConfigureVideoEncoder sets up a new encoder and hooks its PACE
// reports, which reach OnPaceInfo through OnPaceRecommendation; CPU actions enter through
// ZelAppCapturerSetCpuChangeEncodeRecommendation. Each side writes its own ratio and half-rate
// flag, and ApplyTighter picks the ratio in force. ScaledCrop multiplies that by the user's ratio
// to get a size. Changes are reported after the state lock is released.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

namespace {

typedef ZelAppCapturerRatio Ratio;

// Compares by cross-multiplying in 64 bits, with no division and so no rounding: 3/4 is below 1/1
// because 3 * 1 < 1 * 4.
bool Below(Ratio a, Ratio b)
{
    return (ZelUint64)a.numerator * b.denominator < (ZelUint64)b.numerator * a.denominator;
}

// Equal in value, not in parts: 2/4 is the same as 1/2.
bool Same(Ratio a, Ratio b)
{
    return (ZelUint64)a.numerator * b.denominator == (ZelUint64)b.numerator * a.denominator;
}

bool IsOne(Ratio a)
{
    return a.numerator == a.denominator;
}

// Application video takes precedence over the camera. Call it under the state lock, and keep using
// the result after the lock is released only while something else, such as the camera switch lock,
// keeps the record alive.
ZelAppCapturerCamera *Record(ZelAppCapturer *capturer)
{
    return capturer->externalVideo != nullptr ? capturer->externalVideo : capturer->cameraRecord;
}

const char *ModeText(ZelUint32 v)
{
    return v == 0 ? "Low" : v == 1 ? "Medium" : v == 2 ? "High" : "Unknown";
}

// The user's ratio comes on top of the automatic one: 3/4 from PACE and 1/2 from the user leave
// 3/8 of the crop's width and height. GetCroppedDimention takes the denominator first.
void ScaledCrop(const ZelAppCapturer *c, const ZelAppCapturerCamera *record, Ratio t, ZelUint32 *w, ZelUint32 *h)
{
    ZelUint32 n = t.numerator * c->user.numerator;
    ZelUint32 d = t.denominator * c->user.denominator;
    *w = GetCroppedDimention(d, n, record->cropWidth);
    *h = GetCroppedDimention(d, n, record->cropHeight);
}

// Applies the tighter ratio under the state lock; true when the applied
// ratio changed (event 1 is then due).
bool ApplyTighter(ZelAppCapturer *capturer)
{
    ZelAppCapturerCamera *record = Record(capturer);
    // Equal ratios fall to the CPU side, which affects just the word in the log. With bandwidth
    // 3/4 and cpu 1/2 the result is 1/2, and when the CPU recovers to 1/1 it becomes 3/4, not full
    // size.
    bool bandwidth = Below(capturer->bandwidth, capturer->cpu);
    Ratio t = bandwidth ? capturer->bandwidth : capturer->cpu;
    // A change of one ratio often leaves the result as it was: with cpu at 1/2, bandwidth going
    // from 1/1 to 3/4 ends here and nothing is reported.
    if (Same(t, capturer->applied))
        return false;
    const char *word = bandwidth ? "bandwidth" : "CPU";
    ZelUint32 w = 0, h = 0;
    // Without a record there is no crop to scale; the log then shows 0x0 and the ratio is applied
    // all the same.
    if (record != nullptr)
        ScaledCrop(capturer, record, t, &w, &h);
    if (Below(t, capturer->applied))
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Reducing encode resolution to %ux%u due to %s limits. AVG Send BW = %u BPS",
                     w, h, word, capturer->avgSendBw);
    else
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Encode resolution changed back to %ux%u. AVG Send BW = %u BPS", w, h,
                     capturer->avgSendBw);
    capturer->applied = t;
    return true;
}

// The encoder codes one spatial layer.
constexpr ZelUint32 kSpatialLayers = 1;

// Reads the encoder's configuration and its spatial layers into
// configurations from the encoder's allocator, lets change edit them and
// applies them. allocFailed and applyFailed are the lines for the two
// failures; the encoder keeps its settings after either.
template <typename Change>
void EditEncoderConfiguration(ZelH264SvcEncoderPlugIn *p, const char *allocFailed, const char *applyFailed,
                              Change change)
{
    ZelAllocator *allocator = p->encoder.allocator;
    ZelH264EncSLyrCfg *layers[kSpatialLayers] = {};
    ZelUint32 made = 0;
    // made counts the layers that were both allocated and constructed, so the loop at the end
    // releases exactly those, even after a failure partway.
    for (; made < kSpatialLayers; made++)
    {
        layers[made] = (ZelH264EncSLyrCfg *)ZelAllocatorAllocate(allocator, sizeof(ZelH264EncSLyrCfg));
        if (layers[made] == nullptr)
            break;
        ZelH264EncSLyrCfgConstructDefault(layers[made]);
    }
    if (made == kSpatialLayers)
    {
        ZelH264EncCfg cfg;
        // read stays 0 when the general configuration cannot be read, so one test covers both
        // failed reads and change does not run on unfilled data.
        ZelUint32 read = 0;
        if (ZelH264EncoderGetEncCfg(&p->encoder, &cfg) == 0)
            read = ZelH264EncoderGetSLyrCfgs(&p->encoder, layers[0], kSpatialLayers);
        if (read != kSpatialLayers)
            CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "%s", applyFailed);
        else
        {
            // change edits a copy. The encoder sees nothing until both parts are set together
            // below, so settings that change does not touch go back as they were read.
            change(&cfg, layers[0]);
            if (ZelH264EncoderSetEncCfgs(&p->encoder, &cfg, layers[0]) != 0)
                CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "%s", applyFailed);
        }
    }
    else
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "%s", allocFailed);
    for (ZelUint32 i = 0; i < made; i++)
    {
        ZelH264EncSLyrCfgDestruct(layers[i]);
        ZelAllocatorDeallocate(allocator, layers[i], sizeof(ZelH264EncSLyrCfg));
    }
}

// A refusal is just logged; the encoder's configuration goes on with the remaining settings.
void SetOperatingMode(ZelH264SvcEncoderPlugIn *p, const ZelH264OperatingMode *mode)
{
    if (!ZelH264SvcEncoderPlugInSetOperatingMode(p, mode))
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Encoder refused the operating mode %s, %s, %s",
                     ModeText(mode->complexity), ModeText(mode->rate), ModeText(mode->scalability));
}

// Runs after a frame is encoded and takes no lock. Each word is stored atomically on its own, so a
// reader can see words of two neighbouring frames. The order matters:
// ZelAppCapturerGetEncoderLimitReason reads index 3 and ZelAppCapturerGetEncoderLimitValue index
// 4.
void OnEncodedFrame(ZelH264SvcEncoderPlugIn *, const ZelH264EncodedFrameInfo *info, void *userData)
{
    ZelAppCapturer *capturer = (ZelAppCapturer *)userData;
    const ZelUint32 words[5] = {info->qps, info->temporalId, info->gdDropped, info->temporalMode,
                                info->numSpatialLayers};
    for (int i = 0; i < 5; i++)
        __atomic_store_n(&capturer->encoderInfo[i], words[i], __ATOMIC_RELAXED);
}

// The encoder's PACE recommendation, on the encoder's thread with no
// plug-in lock held: its resolution, frame-rate, operating-mode and
// bit-rate-range parts as the capturer reads them.
void OnPaceRecommendation(void *owner, const ZelPaceInfo *pace)
{
    // Starting from zero leaves bandwidth and minBandwidth at 0, so OnPaceInfo puts a reduction
    // that arrives this way down to the uplink bandwidth.
    ZelAppPaceInfo info = {};
    // Each part has its own flag, and OnPaceInfo looks at a part's values only when its flag is
    // set; the values are copied either way. The heights become signed because differences are
    // taken from them.
    info.resolutionPresent = ZelPaceInfoIsResolutionChange(pace) ? 1 : 0;
    info.wantedHeight = (ZelInt32)ZelPaceInfoGetHeight(pace);
    info.seenHeight = (ZelInt32)ZelPaceInfoGetPreviousHeight(pace);
    info.ratePresent = ZelPaceInfoIsFrameRateChange(pace) ? 1 : 0;
    info.suggestedRate = ZelPaceInfoGetFrameRate(pace);
    info.operatingModePresent = ZelPaceInfoIsOperatingModeChange(pace) ? 1 : 0;
    info.operatingMode = *ZelPaceInfoGetOperatingMode(pace);
    info.baseLayerPresent = ZelPaceInfoIsBitRateRangeChanged(pace) ? 1 : 0;
    info.baseLayerBitRate = ZelPaceInfoGetMinBitRate(pace);
    OnPaceInfo((ZelAppCapturer *)owner, &info);
}

}  // namespace

// An encoder is an opaque pointer to the rest of the capturer. The operations table at its head
// tells whether it is this plug-in, and the cast is made only after that match. Callers treat null
// as an encoder they cannot tune.
ZelH264SvcEncoderPlugIn *ZelAppCapturerSvcEncoder(void *encoder)
{
    if (encoder == nullptr || ((ZelCodecInstanceHead *)encoder)->ops != (const void *)ZelH264SvcEncoderPlugInGetOps())
        return nullptr;
    return (ZelH264SvcEncoderPlugIn *)encoder;
}

// Turns the per-frame reports on or off. The PACE callback is removed here but not installed here:
// ConfigureVideoEncoder does that, and only for sources that are large enough.
void ZelAppCapturerWatchEncoder(ZelAppCapturer *capturer, void *encoder, ZelBool on)
{
    ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(encoder);
    if (p == nullptr)
        return;
    ZelH264SvcEncoderPlugInSetEncodedFrameListener(p, on ? OnEncodedFrame : nullptr, on ? capturer : nullptr);
    if (!on)
    {
        // PACE reports stop with the frame reports.
        ZelH264SvcEncoderPlugInSetPaceCallback(p, nullptr);
        // The user data is cleared after the callback, the reverse of the order in which they are
        // set, so that an installed callback does not lose its owner first.
        ZelH264SvcEncoderPlugInSetPaceUserData(p, nullptr);
    }
}

// Sets up an encoder that has just been created. Kind 2 gets threads, mode and option, and nothing
// more. Other kinds are also entered in the current record and given their PACE settings. True
// means that the record's size and rate were passed on and PACE reports are hooked up; false does
// not mean that an error occurred.
ZelBool ConfigureVideoEncoder(ZelAppCapturer *capturer, void *encoder, ZelUint32 kind, ZelUint32 pixels)
{
    ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(encoder);
    // The limits are exclusive: 1280x720 (921600 pixels) gets 3 threads, 640x360 (230400) gets 2,
    // and 352x288, exactly 101376, gets 1. The capturer's maximum then caps the count.
    ZelUint32 threads = kind == 2 ? 2 : pixels > 480000 ? 3 : pixels > 101376 ? 2 : 1;
    if (threads > capturer->maxEncodeThreads)
        threads = capturer->maxEncodeThreads;
    if (p != nullptr)
    {
        ZelH264EncCfg current;
        // The thread count is set only when it differs from the encoder's own, and a refusal
        // leaves the encoder usable with the count it has.
        if (ZelH264EncoderGetEncCfg(&p->encoder, &current) == 0 && current.maxNumThreads != threads &&
            !ZelH264SvcEncoderPlugInSetNumThreads(p, threads))
            CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Encoder refused %u encode thread%s", threads, threads == 1 ? "" : "s");
        ZelH264SvcEncoderPlugInSetEncoderMode(p, 2);
        if (kind == 2)
            ZelH264SvcEncoderPlugInSetOption(p, 0);
    }
    // Kind 2 ends here, before the record is touched, so the encoder of the camera or application
    // video stays the one in the record.
    if (kind == 2)
    {
        if (capturer->encoderConfigured != nullptr)
            capturer->encoderConfigured(capturer, encoder, ZEL_TRUE, capturer->userData);
        return ZEL_FALSE;
    }
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = Record(capturer);
    ZelUint32 encodeFps = 0;
    if (record != nullptr)
    {
        // encoderFps remembers the rate at which this encoder was set up, while encodeFps can
        // change later through ZelAppCapturerSetMaxEncodeRate_. OnPaceInfo compares PACE's
        // suggestions with both.
        record->encoderFps = record->encodeFps;
        // From here on the information queries and the settings that reach for the record's
        // encoder find this one.
        record->encoder = encoder;
        encodeFps = record->encodeFps;
    }
    // The settings are copied under the lock and used after it, so the plug-in calls below run
    // without the state lock.
    const ZelH264OperatingMode mode = capturer->paceOperatingMode;
    const bool preferenceHigh = capturer->frameRatePreferenceHigh != 0;
    const bool lowRateHd = capturer->lowRateHd != 0;
    ZelMutexUnlock(&capturer->stateLock);
    if (p != nullptr)
    {
        // Without a record the rate is 0 and the encoder keeps its own.
        if (encodeFps != 0)
            ZelH264EncoderSetFrameRate(&p->encoder, encodeFps);
        SetOperatingMode(p, &mode);
        if (capturer->paceDisabled)
            ZelH264SvcEncoderPlugInDisablePace(p);
        else
            ZelH264SvcEncoderPlugInEnablePace(p);
        if (lowRateHd)
        {
            ZelH264SvcEncoderPlugInSetPaceSingleLayer(p, ZEL_TRUE);
            ZelH264SvcEncoderPlugInSetLowRateHd(p, ZEL_TRUE);
        }
        ZelH264SvcEncoderPlugInSetPaceThreshLevel(p, capturer->minPixelRateThreshold);
        // With downsampling off OnPaceInfo holds the bandwidth ratio at 1/1 and ignores rate
        // suggestions, so PACE is limited to a single layer and one frame-rate point to match.
        if (!capturer->downsamplingAllowed)
        {
            ZelH264SvcEncoderPlugInSetPaceSingleLayer(p, ZEL_TRUE);
            ZelH264SvcEncoderPlugInSetMaxFrameRatePoints(p, 1);
        }
        // Up to 15 frames per second one frame-rate point is enough: OnPaceInfo does not halve a
        // rate below 16. The test also holds for the 0 of a missing record.
        if (encodeFps <= 15)
            ZelH264SvcEncoderPlugInSetMaxFrameRatePoints(p, 1);
        EditEncoderConfiguration(
            p,
            "failed trying to allocate ZelH264EncSLyrCfg objects in trying to set the frame rate preference.",
            "failed trying to set the frame rate preference.",
            [&](ZelH264EncCfg *cfg, ZelH264EncSLyrCfg *) {
                ZelH264EncCfgSetGdFrameRatePreferenceHigh(cfg, preferenceHigh);
            });
    }
    ZelUint32 t = capturer->minPixelRateThreshold;
    const ZelH264OperatingMode *m = &mode;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                 "Using %u encode thread%s for %s source. PACE is %s, PACE operating mode = %s, %s, %s, Min Pixel Rate "
                 "Threshold is %s, GD frame rate preference is %s, Downsampling is %s, Low Rate HD = %d",
                 threads, threads == 1 ? "" : "s", "video", capturer->paceDisabled ? "disabled" : "enabled",
                 ModeText(m->complexity), ModeText(m->rate), ModeText(m->scalability),
                 t == 0 ? "low" : t == 1 ? "medium" : t == 2 ? "high" : "unknown",
                 capturer->frameRatePreferenceHigh == 0 ? "default"
                 : capturer->frameRatePreferenceHigh == 1 ? "high"
                                                          : "unknown",
                 capturer->downsamplingAllowed == 0 ? "disabled"
                 : capturer->downsamplingAllowed == 1 ? "enabled"
                                                      : "unknown",
                 (ZelInt32)capturer->lowRateHd);
    // Called after the settings above, so the application can still override them, and with the
    // state lock released.
    if (capturer->encoderConfigured != nullptr)
        capturer->encoderConfigured(capturer, encoder, ZEL_FALSE, capturer->userData);
    // Small pictures are left without PACE reports and so without bandwidth downsampling: 160x90
    // is 14400 pixels and returns here, 320x180 is 57600 and goes on.
    if (record == nullptr || pixels < 50001)
        return ZEL_FALSE;
    if (p != nullptr)
    {
        // The owner is set before the callback, so that the first report already finds it.
        ZelH264SvcEncoderPlugInSetPaceUserData(p, capturer);
        ZelH264SvcEncoderPlugInSetPaceCallback(p, OnPaceRecommendation);
    }
    ZelUint32 w = record->cropWidth, h = record->cropHeight;
    // The crop is passed unscaled unless the user asked for a smaller picture; then the ratio in
    // force is included too. It is read under the state lock, where it is written.
    if (!IsOne(capturer->user))
    {
        ZelMutexLock(&capturer->stateLock);
        ScaledCrop(capturer, record, capturer->applied, &w, &h);
        ZelMutexUnlock(&capturer->stateLock);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Using user configured downsampling %dx%d", (ZelInt32)w, (ZelInt32)h);
    }
    if (p != nullptr)
        ZelH264SvcEncoderPlugInSetMaxInputParams(p, w, h, record->encodeFps);
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Setting encoder for %dx%d and encode rate %d", (ZelInt32)w, (ZelInt32)h,
                 (ZelInt32)record->encodeFps);
    return ZEL_TRUE;
}

// Recomputes the ratio in force from the stored ones and reports the new size if it changed. The
// camera switch lock keeps the record alive between the release of the state lock and the report.
void SetDownsamplingLevel(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->stateLock);
    bool changed = ApplyTighter(capturer);
    ZelAppCapturerCamera *record = Record(capturer);
    ZelMutexUnlock(&capturer->stateLock);
    if (changed)
        ZelAppCapturerReportEncodeSize(capturer, record, ZEL_FALSE);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
}

// Turns one PACE report into a bandwidth ratio, a half-rate flag and encoder settings. State is
// changed under the state lock; the encoder calls and the size report follow after it is released.
// A null argument or a missing record ends the call without effect.
void OnPaceInfo(ZelAppCapturer *capturer, const ZelAppPaceInfo *info)
{
    if (capturer == nullptr || info == nullptr)
        return;
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = Record(capturer);
    if (record == nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return;
    }
    bool report = false;
    if (info->resolutionPresent)
    {
        // The full height as the user's ratio leaves it, against which PACE's heights are
        // measured. A zero denominator is taken as 1 to avoid dividing by zero.
        ZelInt64 h = (ZelInt64)capturer->user.numerator * record->cropHeight /
                     (capturer->user.denominator ? capturer->user.denominator : 1);
        ZelInt64 r = info->wantedHeight;
        // The wanted height is matched to the nearest of three steps. With h = 720 the steps are
        // 720, 540 and 360; a wanted 500 is 220, 40 and 140 away, so 3/4 is chosen.
        ZelInt64 d1 = llabs(r - h), d34 = llabs(r - 3 * h / 4), d12 = llabs(r - h / 2);
        ZelInt64 current = (ZelInt64)capturer->bandwidth.numerator * h /
                           (capturer->bandwidth.denominator ? capturer->bandwidth.denominator : 1);
        // PACE may still be describing a size from before the last change. At bandwidth 3/4 of 720
        // the expected height is 540, and one line either way is allowed for rounding. A report
        // that saw 360 is dropped as a whole, including its rate and mode parts.
        if (llabs((ZelInt64)info->seenHeight - current) > 1)
        {
            ZelMutexUnlock(&capturer->stateLock);
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                         "Resolution does not match to what is being encoded now. PACE reports change height to %d "
                         "from %d",
                         info->wantedHeight, info->seenHeight);
            return;
        }
        bool smallest34 = d34 < d1 && d34 < d12;
        bool smallest12 = d12 < d1 && d12 < d34;
        if (!capturer->downsamplingAllowed)
        {
            // No size is reported in this case, and the request appears in the log only.
            capturer->bandwidth = Ratio{1, 1};
            if (smallest34 || smallest12)
                CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                             "Application is configured to ignore downsampling. So ignoring downsampling request.");
        }
        else
        {
            bool minimum = info->minBandwidth != 0 && info->bandwidth > info->minBandwidth;
            Ratio b = smallest34 ? Ratio{3, 4} : smallest12 ? Ratio{1, 2} : Ratio{1, 1};
            if (b.numerator != capturer->bandwidth.numerator || b.denominator != capturer->bandwidth.denominator)
            {
                // The ratio applies to each side, so the log squares it to give the share of
                // pixels: 3/4 is shown as 9/16.
                CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Desired downsampling for BW = %u/%u", b.numerator * b.numerator,
                             b.denominator * b.denominator);
                CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Downsampling due to %s",
                             minimum ? "PACE minimum bandwidth" : "uplink bandwidth");
            }
            capturer->bandwidth = b;
            // At full size both bandwidth flags go, whichever of them was set; a smaller size sets
            // the one that names its cause.
            if (IsOne(b))
                capturer->paceFlags &= ~(ZEL_APP_CAPTURER_PACE_UPLINK_BW | ZEL_APP_CAPTURER_PACE_MIN_BW);
            else
                capturer->paceFlags |= minimum ? ZEL_APP_CAPTURER_PACE_MIN_BW : ZEL_APP_CAPTURER_PACE_UPLINK_BW;
            // ApplyTighter stands first, so that it is not skipped when report is already true.
            report = ApplyTighter(capturer) || report;
        }
    }
    if (info->ratePresent && capturer->downsamplingAllowed)
    {
        ZelUint32 s = info->suggestedRate;
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Suggested to change encode rate to %u from %u due to bandwidth.", s,
                     record->encodeFps);
        // A match with either rate is tested before the halving. If the user lowered encodeFps to
        // 15 while encoderFps is still 30, a suggestion of 15 is the full rate and not a cut.
        if (s == record->encoderFps || s == record->encodeFps)
        {
            // The halved rate is encodeFps / 2: a suggestion above it that
            // matches the full rate restores the full rate.
            if (record->halfRateBandwidth && s > record->encodeFps / 2)
            {
                record->halfRateBandwidth = 0;
                capturer->paceFlags &= ~ZEL_APP_CAPTURER_PACE_HALF_RATE_BW;
                CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Restoring encode rate to %u due to recovery of bandwidth.",
                             record->encodeFps);
                report = true;
            }
        }
        else if (s <= record->encoderFps / 2 && record->encoderFps >= 16)
        {
            // With encoderFps at 30, a suggestion of 15 or less gets here, and 20 changes nothing.
            // Rates under 16 are not halved. The flag is stored rather than a new encodeFps, so
            // the full rate is still known when bandwidth returns.
            record->halfRateBandwidth = 1;
            capturer->paceFlags |= ZEL_APP_CAPTURER_PACE_HALF_RATE_BW;
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Cutting encode rate in half (to %u)due to bandwidth.",
                         record->encodeFps / 2);
            report = true;
        }
    }
    if (info->operatingModePresent)
        report = true;
    // The report arrives on the encoder's own thread, so the encoder stays
    // while it is handled.
    ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(record->encoder);
    const ZelUint32 baseLayerLimit = capturer->baseLayerBwLimit;
    ZelMutexUnlock(&capturer->stateLock);
    if (p != nullptr && info->operatingModePresent)
    {
        ZelH264OperatingMode mode;
        ZelH264OperatingModeConstructDefault(&mode);
        // PACE decides rate and scalability here; complexity is set to high whatever the report
        // says.
        ZelH264OperatingModeSetComplexity(&mode, ZEL_H264_LEVEL_HIGH);
        ZelH264OperatingModeSetRate(&mode, info->operatingMode.rate);
        ZelH264OperatingModeSetScalability(&mode, info->operatingMode.scalability);
        SetOperatingMode(p, &mode);
    }
    if (p != nullptr && info->baseLayerPresent)
    {
        const ZelUint32 b = info->baseLayerBitRate;
        // The larger of the configured limit and the reported rate, rounded to the nearest
        // thousand: 249600 gives 250. The sum is made in 64 bits, so adding 500 cannot overflow.
        const ZelUint32 kbps = (ZelUint32)(((ZelUint64)(baseLayerLimit > b ? baseLayerLimit : b) + 500) / 1000);
        EditEncoderConfiguration(p, "PACE callback failed trying to allocate ZelH264EncSLyrCfg objects.",
                                 "PACE callback failed trying to set the bitrate limit on the base spatial layer.",
                                 [&](ZelH264EncCfg *, ZelH264EncSLyrCfg *base) {
                                     base->qLyr[0].rc.bitrateLimit = kbps;
                                     // The reported rate alone switches the limit on: with 0
                                     // reported it is off, even though a configured value may have
                                     // been written above.
                                     base->qLyr[0].rc.bitrateLimitOn = b != 0;
                                 });
    }
    // A camera switch may have freed the record since the lock went.
    if (report)
        ZelAppCapturerReportCurrentEncodeSize(capturer);
}

// Pushes the size and rate now in force to the encoder of the current record. False means that
// there is no capturer, record or encoder to update, and each case has its own log line. True does
// not depend on the encoder being the plug-in that can be tuned.
ZelBool ZelAppCapturerUpdateEncoderParamaters(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = Record(capturer);
    ZelBool result = ZEL_FALSE;
    if (capturer->camera == nullptr && capturer->externalVideo == nullptr)
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to update encoder parameters when no valid video capturer");
    else if (record == nullptr)
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR,
                     "Failed to update encoder parameters when no valid video capturer information");
    else if (record->encoder == nullptr)
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Failed to update encoder parameters when no valid video encoder information");
    else
    {
        ZelUint32 w, h;
        ScaledCrop(capturer, record, capturer->applied, &w, &h);
        // Either flag halves the rate, and both together halve it once: 30 becomes 15, not 7.
        ZelUint32 rate = record->halfRateCpu || record->halfRateBandwidth ? record->encodeFps / 2 : record->encodeFps;
        // The encoder stays while the state lock is held (its removal
        // report takes it); the plug-in's lock comes after the state lock.
        ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(record->encoder);
        if (p != nullptr)
            ZelH264SvcEncoderPlugInSetMaxInputParams(p, w, h, rate);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Updated encoder with %dx%d resolution and encode rate %d", (ZelInt32)w,
                     (ZelInt32)h, (ZelInt32)rate);
        result = ZEL_TRUE;
    }
    ZelMutexUnlock(&capturer->stateLock);
    return result;
}

// Under the camera switch lock.
static ZelBool SetCpuChangeEncodeRecommendation(ZelAppCapturer *capturer, ZelInt32 action)
{
    ZelMutexLock(&capturer->stateLock);
    if (capturer->camera == nullptr && capturer->externalVideo == nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    ZelAppCapturerCamera *record = Record(capturer);
    if (record == nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Applying CPU change action %d on encoder is not valid when no valid capturer",
                     action);
        return ZEL_FALSE;
    }
    ZelBool result = ZEL_FALSE;
    bool report = false, update = false;
    // Taken before the switch changes the ratio; actions 5 and 6 use it to tell the caller whether
    // there was a CPU reduction to undo.
    bool cpuWasOne = IsOne(capturer->cpu);
    switch (action)
    {
    case 1:
        // A rate that is already reduced is not cut again. The caller gets false, so it knows that
        // this action saved nothing.
        if (record->halfRateBandwidth || record->decimation != 1)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Not reducing encode fps by half due to CPU usage change as it is already "
                                             "in half fps due to low BW");
        else
        {
            capturer->cpuFpsState = 2;
            capturer->lastCpuAction = 1;
            record->halfRateCpu = 1;
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Reducing encode fps by half due to CPU usage change");
            update = report = true;
            result = ZEL_TRUE;
        }
        break;
    case 2:
    case 3:
        // CPU resolution cuts are refused while bandwidth already holds the size down. The cpu
        // ratio keeps its value, and the caller gets false.
        if (!IsOne(capturer->bandwidth))
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                         action == 2 ? "Not reducing encode resolution by 3/4th due to CPU usage change as it is not "
                                       "encoding full due to low BW"
                                     : "Not reducing encode resolution by half due to CPU usage change as it is not "
                                       "encoding full due to low BW");
        else
        {
            capturer->cpu = action == 2 ? Ratio{3, 4} : Ratio{1, 2};
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, action == 2
                                                 ? "Reducing encode resolution by 3/4th due to CPU usage change"
                                                 : "Reducing encode resolution by half due to CPU usage change");
            // The report depends on a change of the ratio in force, but the encoder is updated in
            // any case.
            report = ApplyTighter(capturer);
            update = true;
            result = ZEL_TRUE;
        }
        break;
    case 4:
        // True only when action 1 was the last rate action. Actions 2 and 3 leave lastCpuAction
        // alone, so the sequence 1, 2, 4 still returns true; a second 4 finds 9 and returns false
        // without a report. The flag is cleared either way.
        result = capturer->lastCpuAction == 1 ? ZEL_TRUE : ZEL_FALSE;
        capturer->cpuFpsState = 1;
        capturer->lastCpuAction = 9;
        record->halfRateCpu = 0;
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Increasing encode fps to full due to CPU usage change");
        update = true;
        report = result != ZEL_FALSE;
        break;
    case 5:
    case 6:
        capturer->cpu = action == 5 ? Ratio{1, 1} : Ratio{3, 4};
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, action == 5 ? "Increasing encode resolution to full due to CPU usage change"
                                                     : "Increasing encode resolution to 3/4th due to CPU usage change");
        // Raising the cpu ratio need not raise the size: after action 3, action 5 returns true,
        // but with bandwidth at 1/2 the ratio in force stays 1/2 and nothing is reported.
        report = ApplyTighter(capturer);
        update = true;
        result = cpuWasOne ? ZEL_FALSE : ZEL_TRUE;
        break;
    default:
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Requested to do unknown encoder action (%d) due to CPU usage change", action);
        break;
    }
    ZelMutexUnlock(&capturer->stateLock);
    // Both calls come after the state lock is released; the update takes it again itself and works
    // from the values stored above.
    if (report)
        ZelAppCapturerReportCurrentEncodeSize(capturer);
    if (update)
        ZelAppCapturerUpdateEncoderParamaters(capturer);
    return result;
}

ZelBool ZelAppCapturerSetCpuChangeEncodeRecommendation(ZelAppCapturer *capturer, ZelInt32 action)
{
    if (capturer == nullptr)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Invalid parameter while applying CPU change action %d on encoder", action);
        return ZEL_FALSE;
    }
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelBool result = SetCpuChangeEncodeRecommendation(capturer, action);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return result;
}

// Takes effect at the next ConfigureVideoEncoder; an encoder that is already configured is not
// announced again.
void ZelAppCapturerSetEncoderConfiguredCallback(ZelAppCapturer *capturer,
                                                ZelAppCapturerEncoderConfiguredCallback callback)
{
    capturer->encoderConfigured = callback;
}

// Takes effect only when the current record has an encoder and the value differs; otherwise the
// call stores nothing. The single-layer setting moves together with the mode, as it does in
// ConfigureVideoEncoder.
void ZelAppCapturerSetLowRateHDMode(ZelAppCapturer *capturer, ZelBool on)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = Record(capturer);
    bool change = record != nullptr && record->encoder != nullptr && (on ? 1 : 0) != capturer->lowRateHd;
    if (change)
    {
        capturer->lowRateHd = on ? 1 : 0;
        ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(record->encoder);
        if (p != nullptr)
        {
            ZelH264SvcEncoderPlugInSetPaceSingleLayer(p, on);
            ZelH264SvcEncoderPlugInSetLowRateHd(p, on);
        }
    }
    ZelMutexUnlock(&capturer->stateLock);
    if (change)
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, on ? "Changed encoder setting to trun on low rate HD mode"
                                            : "Changed encoder setting to trun off low rate HD mode");
}

// The rate is remembered even when no video runs. For running video the encode rate becomes a
// whole fraction of the record's targetFps, so that it can be reached by dropping frames evenly.
void ZelAppCapturerSetMaxEncodeRate_(ZelAppCapturer *capturer, ZelUint32 rate)
{
    CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "User request to set encode rate to %u from %u", rate, capturer->maxEncodeRate);
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->stateLock);
    capturer->maxEncodeRate = rate;
    ZelAppCapturerCamera *record =
        capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING ? Record(capturer) : nullptr;
    bool changed = false;
    ZelUint32 w = 0, h = 0;
    if (record != nullptr)
    {
        ZelUint32 e = record->cpuFps < rate ? record->cpuFps : rate;
        // A limit of 0 is raised to 1, because e is the divisor below.
        if (e == 0)
            e = 1;
        // This is (targetFps - 1) / e rounded up, so a limit one frame short of the target still
        // counts as enough. For a target of 30, a limit of 29 gives 1 and keeps 30, 20 gives 2 and
        // encodes 15, and 10 gives 3 and encodes 10. The guard keeps the unsigned subtraction from
        // wrapping.
        ZelUint32 f = (e + record->targetFps >= 2) ? (e + record->targetFps - 2) / e : 0;
        f = f < 1 ? 1 : f;
        ZelUint32 encodeFps = record->targetFps / f;
        if (encodeFps != record->encodeFps)
        {
            record->encodeFps = encodeFps;
            w = record->cropWidth, h = record->cropHeight;
            if (!IsOne(capturer->user))
                ScaledCrop(capturer, record, capturer->applied, &w, &h);
            // The decimations follow encodeFps, so they are recomputed after it is stored and
            // before the lock lets the next frame see the new rate.
            ZelAppCapturerComputeDecimations(record, 0);
            changed = true;
            ZelH264SvcEncoderPlugIn *p = ZelAppCapturerSvcEncoder(record->encoder);
            if (p != nullptr)
                ZelH264SvcEncoderPlugInSetMaxInputParams(p, w, h, encodeFps);
        }
    }
    ZelMutexUnlock(&capturer->stateLock);
    if (changed)
    {
        // The state lock is gone by now; the camera switch lock is what keeps record valid here
        // and in the log below.
        ZelAppCapturerReportEncodeSize(capturer, record, ZEL_FALSE);
        if (record->encoder != nullptr)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                         "Changing encoder setting to %dx%d and encode rate %d based on user reconfiguration",
                         (ZelInt32)w, (ZelInt32)h, (ZelInt32)record->encodeFps);
    }
    ZelMutexUnlock(&capturer->cameraSwitchLock);
}

// Changes the decimations only, not the encoder. The record is not used after the state lock is
// released, so the camera switch lock is not needed.
void ZelAppCapturerSetPreviewRate(ZelAppCapturer *capturer, ZelUint32 fps)
{
    ZelMutexLock(&capturer->stateLock);
    capturer->maxPreviewRate = fps;
    ZelAppCapturerCamera *record =
        capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING ? Record(capturer) : nullptr;
    if (record != nullptr)
        ZelAppCapturerComputeDecimations(record, 0);
    ZelMutexUnlock(&capturer->stateLock);
}

// Only stores the choice; nothing is recomputed here.
void ZelAppCapturerSetReducedEncodeLimit(ZelAppCapturer *capturer, ZelBool on)
{
    capturer->useCpuLimit = on ? 1 : 0;
}

// Looked at when an encoder is configured and when a PACE report arrives, so a change does not
// alter the current size by itself.
void ZelAppCapturerSetDownsampling(ZelAppCapturer *capturer, ZelBool on)
{
    capturer->downsamplingAllowed = on ? 1 : 0;
}

// The ratio is kept apart from the automatic ones and multiplied in by ScaledCrop, so a later
// change of bandwidth or CPU does not lose it. It is stored even when no video runs; the size is
// reported only for running video.
void ZelAppCapturerSetUserDownsampling(ZelAppCapturer *capturer, ZelUint32 numerator, ZelUint32 denominator)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->stateLock);
    capturer->user = Ratio{numerator, denominator};
    // Any ratio with equal parts, 2/2 as well as 1/1, counts as no downsampling.
    if (numerator != denominator)
        capturer->paceFlags |= ZEL_APP_CAPTURER_PACE_USER_DOWNSAMPLING;
    else
        capturer->paceFlags &= ~ZEL_APP_CAPTURER_PACE_USER_DOWNSAMPLING;
    ZelAppCapturerCamera *record =
        capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING ? Record(capturer) : nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    if (record != nullptr)
        ZelAppCapturerReportEncodeSize(capturer, record, ZEL_FALSE);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
}

// Values above 2 are ignored and the old one stays. The log of ConfigureVideoEncoder names 0, 1
// and 2 low, medium and high; a new value reaches the next encoder configured.
void ZelAppCapturerSetMinPixelRateThreshold(ZelAppCapturer *capturer, ZelUint32 value)
{
    if (value <= 2)
        capturer->minPixelRateThreshold = value;
}

// Only 1 selects the high preference, and other values select the default. Null is accepted and
// returned. The setting is read when the next encoder is configured.
ZelAppCapturer *ZelAppCapturerSetFrameRatePreference(ZelAppCapturer *capturer, ZelUint32 value)
{
    if (capturer != nullptr)
        capturer->frameRatePreferenceHigh = value == 1;
    return capturer;
}

// In bits per second. It acts as a floor: OnPaceInfo uses the larger of this and PACE's own rate,
// starting with the next report that carries one.
void ZelAppCapturerSetEncoderBaseBaseLayerBwLimit(ZelAppCapturer *capturer, ZelUint32 bitsPerSecond)
{
    capturer->baseLayerBwLimit = bitsPerSecond;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Base layer BW limit is set to %d bps", (ZelInt32)bitsPerSecond);
}

ZelUint32 ZelAppCapturerGetPaceFlags(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    ZelUint32 flags = capturer->paceFlags;
    ZelMutexUnlock(&capturer->stateLock);
    return flags;
}

ZelUint32 ZelAppCapturerGetEncoderLimitReason(const ZelAppCapturer *capturer)
{
    if (capturer == nullptr)
        return 0;
    // Written by the encoder's thread after each frame.
    ZelUint32 v = __atomic_load_n(&capturer->encoderInfo[3], __ATOMIC_RELAXED);
    // Reduces the last frame's temporalMode to four answers: 1 and 2 pass through, 3 and 4 both
    // become 3, and other values give 0.
    return v == 1 || v == 2 ? v : v == 3 || v == 4 ? 3 : 0;
}

// The numSpatialLayers of the last frame report. It is loaded separately from the reason, so the
// two may belong to different frames.
ZelUint32 ZelAppCapturerGetEncoderLimitValue(const ZelAppCapturer *capturer)
{
    return capturer != nullptr ? __atomic_load_n(&capturer->encoderInfo[4], __ATOMIC_RELAXED) : 0;
}

// Looks at both records instead of calling Record, so that application video without an encoder
// does not hide the camera's.
ZelBool ZelAppCapturerHasVideoEncoder(ZelAppCapturer *capturer)
{
    if (capturer == nullptr)
        return ZEL_FALSE;
    ZelMutexLock(&capturer->stateLock);
    const bool has = (capturer->cameraRecord != nullptr && capturer->cameraRecord->encoder != nullptr) ||
                     (capturer->externalVideo != nullptr && capturer->externalVideo->encoder != nullptr);
    ZelMutexUnlock(&capturer->stateLock);
    return has ? ZEL_TRUE : ZEL_FALSE;
}
