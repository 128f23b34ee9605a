// The camera's mode choice, the video frame path, the capture rate shaper and
// the send bit-rate model.
#include <stdio.h>
#include <string.h>

#include "ZelAppCapturer.h"
#include "ZelAppFramework.h"
#include "ZelAppRenderer.h"
#include "ZelLog.h"
#include "ZelTime.h"

// Takes video from the choice of a camera mode to the encoder. ConfigureCamera scores the modes
// against the encode budget and fills a record with capture size, crop and rates.
// ProcessVideoSample crops, converts and scales the frames that the decimation picks, hands them
// to the media session and the self view, and lets RateShape adjust the decimation from the
// measured rate. The bit-rate methods turn picture sizes into limits for the source. Locks nest in
// the order camera switch, video send, state, source, and the state lock is released before a
// picture is pushed or an event raised.
#define CAPTURER_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelAppFrameworkGetLogCategory(), __VA_ARGS__)

namespace {

// MJPG and ARGB are absent on purpose of the caller's choice: ConfigureCamera passes one of them
// to IsAccepted as the preferred format.
const ZelUint32 kAcceptedFormats[] = {
    ZEL_MEDIA_FORMAT_I420, ZEL_MEDIA_FORMAT_NV21, ZEL_MEDIA_FORMAT_BYR1, ZEL_MEDIA_FORMAT_YU12,
    ZEL_MEDIA_FORMAT_NV12, ZEL_MEDIA_FORMAT_BYR2, ZEL_MEDIA_FORMAT_YUY2, ZEL_MEDIA_FORMAT_RGBA,
    ZEL_MEDIA_FORMAT_BGRA, ZEL_MEDIA_FORMAT_HDYC, ZEL_MEDIA_FORMAT_24BG, ZEL_MEDIA_FORMAT_YUYV,
    ZEL_MEDIA_FORMAT_UYVY, ZEL_MEDIA_FORMAT_420F, ZEL_MEDIA_FORMAT_YUVS, ZEL_MEDIA_FORMAT_420V,
    ZEL_MEDIA_FORMAT_2VUY};

bool IsAccepted(ZelUint32 format, ZelUint32 preferred)
{
    if (format == preferred)
        return true;
    for (ZelUint32 f : kAcceptedFormats)
        if (f == format)
            return true;
    return false;
}

// The array parameter is really a pointer, so its size is not checked by the compiler: callers
// must supply five bytes.
void FormatName(ZelUint32 format, char name[5])
{
    ZelMediaFormat f;
    ZelMediaFormatConstruct(&f, format);
    ZelMediaFormatGetName(&f, name);
    ZelMediaFormatDestruct(&f);
}

// Six values compared from the first to the last, larger being better. A later value counts only
// when all earlier ones are equal.
struct Score
{
    ZelInt32 v[6];
};

// Equal scores give false, so ConfigureCamera keeps the mode that came earlier in the list.
bool Better(const Score &a, const Score &b)
{
    for (int i = 0; i < 6; i++)
        if (a.v[i] != b.v[i])
            return a.v[i] > b.v[i];
    return false;
}

// The bytes a top-down or bottom-up buffer of the format needs for
// width x height pixels; 0 for a format the path does not read raw.
ZelUint64 NeededBytes(ZelUint32 format, ZelUint64 w, ZelUint64 h)
{
    switch (format)
    {
    // For 5x3 pixels this is 15 + 3 + 3 * 2 = 24 bytes.
    case ZEL_MEDIA_FORMAT_I420:
    case ZEL_MEDIA_FORMAT_YU12:
        // V starts a quarter of the luma area after U, and an odd row or
        // column still has its chroma sample.
        return w * h + w * h / 4 + ((w + 1) / 2) * ((h + 1) / 2);
    case ZEL_MEDIA_FORMAT_NV12:
    case ZEL_MEDIA_FORMAT_NV21:
    case ZEL_MEDIA_FORMAT_420F:
    case ZEL_MEDIA_FORMAT_420V:
        // Interleaved chroma takes a full row of U and V pairs, so an odd width is rounded up: 5x3
        // needs 15 + 6 * 2 = 27 bytes.
        return w * h + ((w + 1) & ~(ZelUint64)1) * ((h + 1) / 2);
    case ZEL_MEDIA_FORMAT_YUY2:
    case ZEL_MEDIA_FORMAT_YUVS:
    case ZEL_MEDIA_FORMAT_YUYV:
    case ZEL_MEDIA_FORMAT_UYVY:
    case ZEL_MEDIA_FORMAT_HDYC:
    case ZEL_MEDIA_FORMAT_2VUY:
        return w * h * 2;
    case ZEL_MEDIA_FORMAT_24BG:
        return w * h * 3;
    case ZEL_MEDIA_FORMAT_RGBA:
    case ZEL_MEDIA_FORMAT_BGRA:
    case ZEL_MEDIA_FORMAT_ARGB:
    case ZEL_MEDIA_FORMAT_BYR1:
    case ZEL_MEDIA_FORMAT_BYR2:
        return w * h * 4;
    default:
        return 0;
    }
}

// Widening before the negation makes the most negative value come out as 2147483648 instead of
// overflowing.
ZelUint32 Magnitude(ZelInt32 v)
{
    return v < 0 ? (ZelUint32)(-(ZelInt64)v) : (ZelUint32)v;
}

// Rounds the rate the CPU can encode down to a standard step, for example 22 to 15 and 45 to 30.
// Below 5 the result is 5, more than the CPU can do, and the divisor in ConfigureCamera then
// reduces it.
ZelUint32 LargestStep(ZelUint32 cpuFps)
{
    if (cpuFps < 10)
        return 5;
    if (cpuFps < 15)
        return 10;
    if (cpuFps < 30)
        return 15;
    if (cpuFps < 60)
        return 30;
    return 60;
}

}  // namespace

// Returns a zeroed record without a source, capability or picture, so the matching flags read as
// absent. A null name becomes an empty one and a long name is cut to fit. The caller owns the
// record and gives it back through ZelAppCapturerCameraFree.
ZelAppCapturerCamera *ZelAppCapturerCameraCreate(ZelAppCapturer *capturer, const char *name)
{
    ZelAppCapturerCamera *record =
        (ZelAppCapturerCamera *)ZelAllocatorAllocate(capturer->allocator, sizeof(ZelAppCapturerCamera));
    if (record == nullptr)
        return nullptr;
    memset((void *)record, 0, sizeof(*record));
    record->capturer = capturer;
    snprintf(record->name, sizeof(record->name), "%s", name != nullptr ? name : "");
    record->decimation = record->previewDecimation = 1;
    ZelVideoTemporalFilterConstruct(&record->temporalFilter, capturer->allocator);
    if (ZelRateTrackerConstruct(&record->captureRate, 1000000000, capturer->allocator) == nullptr)
    {
        ZelAllocatorDeallocate(capturer->allocator, record, sizeof(ZelAppCapturerCamera));
        return nullptr;
    }
    return record;
}

// Accepts null. The picture and the capability are destructed only if their flags say they were
// made. The allocator is reached through the record's capturer, so the record's own memory has to
// go last.
void ZelAppCapturerCameraFree(ZelAppCapturerCamera *record)
{
    if (record == nullptr)
        return;
    ZelAppCapturerReleaseSource(record->capturer, &record->source, &record->hasSource, &record->sourceAdded);
    if (record->hasPicture)
        ZelYuv420ImageDestruct(&record->picture);
    if (record->hasCapability)
        ZelVideoCapabilityDestruct(&record->capability);
    ZelRateTrackerDestruct(&record->captureRate);
    ZelVideoTemporalFilterDestruct(&record->temporalFilter);
    ZelAllocatorDeallocate(record->capturer->allocator, record, sizeof(ZelAppCapturerCamera));
}

// Derives how many captured frames pass for each encoded one and each previewed one. A rate of 0
// means that targetFps stands in for the measured rate.
void ZelAppCapturerComputeDecimations(ZelAppCapturerCamera *record, ZelUint32 rate)
{
    ZelAppCapturer *c = record->capturer;
    ZelUint32 target = record->targetFps;
    ZelUint32 encode = record->encodeFps ? record->encodeFps : 1;
    // Rounds up but forgives one surplus frame: 30 captured for 15 encoded gives 43 / 15 = 2, 31
    // still gives 44 / 15 = 2, and 32 gives 45 / 15 = 3. The guard keeps the unsigned subtraction
    // from wrapping.
    ZelUint32 d = (target + encode >= 2) ? (target + encode - 2) / encode : 0;
    record->decimation = d < 1 ? 1 : d;
    ZelUint32 r = rate ? rate : target;
    // The preview period is built as a multiple of the decimation, because ProcessVideoSample
    // looks at the preview inside the decimated branch. With decimation 2, rate 60 and at most 15
    // previews a second, perPreview is 30, steps is 2 and the period is 4 frames.
    ZelUint64 perPreview = (ZelUint64)record->decimation * (c->maxPreviewRate ? c->maxPreviewRate : 1);
    ZelUint64 steps = (r + perPreview - 1) / perPreview;
    ZelUint64 p = record->decimation * steps;
    record->previewDecimation = p < 1 ? 1 : (ZelUint32)p;
}

// The result is in nanoseconds. 1080 lines at 60 are paced at 33366700, roughly every second
// frame. The test for 59 fits the truncating division in ConfigureCamera, where an interval of
// 16683300 becomes 59. Other modes use the target rate, so 30 gives 33333333, and a target of 0
// gives 0.
ZelTime ZelAppCapturerGetFrameInterval(const ZelAppCapturerCamera *record)
{
    if (record->captureHeight == 1080 && record->cameraFps == 60)
        return 33366700;
    if (record->captureHeight == 720 && record->cameraFps == 60)
        return 16666600;
    if (record->captureHeight == 720 && record->cameraFps == 59)
        return 16683300;
    return record->targetFps ? 1000000000 / record->targetFps : 0;
}

// Scores each usable mode and copies the best one into the record together with its crop and
// rates. An empty or null capability list makes it ask the open camera instead. With strictRate
// set, modes faster than the CPU can encode are skipped rather than slowed down. On failure the
// record keeps its previous configuration.
ZelBool ConfigureCamera(ZelAppCapturerCamera *record, const ZelVector_ZelVideoCapability *capabilities,
                        ZelAppCapturer *capturer, ZelBool strictRate)
{
    ZelUint32 budget = capturer->maxEncodePixelRate;
    // The CPU limit can lower the configured budget but not raise it.
    if (capturer->useCpuLimit && capturer->cpuEncodePixelRate < budget)
        budget = capturer->cpuEncodePixelRate;
    const char *cameraName = capturer->camera != nullptr ? ZelStringCStr(ZelVideoCapturerGetName(capturer->camera))
                                                         : record->name;
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Camera detected: %s", cameraName);
    // The fraction is printed as two digits from integers: 10368000 leaves a remainder of 3456000
    // and shows as 1.50.
    CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "CPU encoding limit = %u.%02u VGA@30 (%u pixels/sec)", budget / 6912000,
                 (ZelUint32)((ZelUint64)(budget % 6912000) * 100 / 6912000), budget);

    ZelVector_ZelVideoCapability own;
    bool ownList = false;
    const ZelVector_ZelVideoCapability *list = capabilities;
    if (list == nullptr || ZelVector_ZelVideoCapabilitySize(list) == 0)
    {
        list = nullptr;
        if (capturer->camera != nullptr && ZelVector_ZelVideoCapabilityConstructDefault(&own, capturer->allocator) != nullptr)
        {
            // Set before the query, so the constructed vector is destructed at the end even if the
            // camera reports nothing.
            ownList = true;
            if (ZelVideoCapturerGetCapabilities(capturer->camera, &own))
                list = &own;
        }
    }
    // MJPG is acceptable only while a decoder callback is set. Without one, ARGB takes the
    // preferred place.
    ZelUint32 preferred = capturer->mjpegDecoder != nullptr ? ZEL_MEDIA_FORMAT_MJPG : ZEL_MEDIA_FORMAT_ARGB;
    bool found = false;
    Score best = {};
    const ZelVideoCapability *bestCap = nullptr;
    ZelUint32 bW = 0, bH = 0, bFps = 0, bCropW = 0, bCropH = 0, bTarget = 0, bCpu = 0, bEncode = 0;
    ZelUint32 count = list != nullptr ? ZelVector_ZelVideoCapabilitySize(list) : 0;
    ZelUint64 A = capturer->aspectWidth, B = capturer->aspectHeight;
    for (ZelUint32 i = 0; i < count; i++)
    {
        const ZelVideoCapability *cap = ZelVector_ZelVideoCapabilityAt(list, i);
        ZelUint32 format = ZelMediaFormatGetValue(ZelVideoCapabilityGetFormat(cap));
        char option[5];
        FormatName(format, option);
        if (!IsAccepted(format, preferred))
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Camera option: %s. Format not supported.", option);
            continue;
        }
        ZelTime interval = ZelVideoCapabilityGetFrameInterval(cap);
        // A non-positive interval gives 0, and so does one longer than a second through the
        // integer division. Both are skipped below, which keeps later divisions away from a zero
        // rate.
        ZelUint64 fps64 = interval > 0 ? (ZelUint64)(1000000000 / interval) : 0;
        if (fps64 == 0)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Camera option: Frame rate = 0. Ignoring.");
            continue;
        }
        ZelUint32 fps = fps64 > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZelUint32)fps64;
        ZelUint64 W = ZelVideoCapabilityGetWidth(cap);
        ZelUint64 H = Magnitude((ZelInt32)ZelVideoCapabilityGetHeight(cap));
        ZelUint64 cropW, cropH;
        // Finds the largest window of the wanted aspect inside the capture size, with the cut
        // dimension rounded down to even. For 16:9, 640x480 keeps its width and becomes 640x360.
        // For 4:3, 1280x720 keeps its height and becomes 960x720.
        if (B == 0 || A == 0)
            cropW = cropH = 0;
        else if (A * H <= B * W)
            cropH = H, cropW = (A * H / B) & ~(ZelUint64)1;
        else
            cropW = W, cropH = (B * W / A) & ~(ZelUint64)1;
        ZelUint64 pixels = cropW * cropH;
        // The budget is in pixels per second, so 27648000 allows 30 frames a second of 1280x720. A
        // picture too large for even one frame a second gives 0 and is rejected, which also
        // protects the division by m below.
        ZelUint64 cpuFps = pixels ? budget / pixels : 0;
        if (cropW == 0 || cropH == 0 || cpuFps == 0)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Camera option: %s, %ux%u at %u FPS. Not supported.", option, (ZelUint32)W,
                         (ZelUint32)H, fps);
            continue;
        }
        ZelUint32 coverage = (ZelUint32)(pixels * 100 / (W * H));
        ZelUint32 target = fps;
        if (cpuFps < fps)
        {
            if (strictRate)
                continue;
            // 1280x720 at 60 with a CPU rate of 30 becomes a target of 30.
            target = LargestStep((ZelUint32)cpuFps);
        }
        ZelUint64 m = cpuFps < 300 ? cpuFps : 300;
        // Brings the target within the CPU rate, itself capped at 300, by a whole divisor. A CPU
        // rate of 2 has a target of 5, so the divisor is (2 + 5 - 2) / 2 = 2 and 2 frames a second
        // are encoded.
        ZelUint64 divisor = (m + target - 2) / m;
        if (divisor < 1)
            divisor = 1;
        ZelUint32 encodeFps = (ZelUint32)(target / divisor);
        ZelInt32 cls;
        // The class combines smoothness and size, and the order of the tests matters. A mode under
        // minFrameRate is ranked lowest rather than excluded, so it can still win if nothing
        // better exists. 640x360 has 230400 pixels and just reaches the upper classes, where 25
        // frames a second separates 4 from 3.
        if (encodeFps < capturer->minFrameRate)
            cls = -1;
        else if (pixels < 57600)
            cls = 0;
        else if (encodeFps < 15)
            cls = 1;
        else if (pixels > 230399)
            cls = encodeFps < 25 ? 3 : 4;
        else
            cls = 2;
        Score s;
        // Keeping more than 64 percent of the captured area outranks everything else. Cropping
        // 640x480 to 640x360 keeps 75 percent and scores 1.
        s.v[0] = pixels * 100 > W * H * 64 ? 1 : 0;
        s.v[1] = cls;
        // Classes 0, 2 and 4 prefer more pixels and then a higher rate. In classes -1, 1 and 3 the
        // rate is the weak point, so it is compared first.
        bool pixelsFirst = cls == 0 || cls == 2 || cls == 4;
        s.v[2] = (ZelInt32)(pixelsFirst ? pixels : encodeFps);
        s.v[3] = (ZelInt32)(pixelsFirst ? encodeFps : pixels);
        // Among modes that are otherwise equal, I420 wins and MJPG loses.
        s.v[4] = format == ZEL_MEDIA_FORMAT_MJPG ? 0 : format == ZEL_MEDIA_FORMAT_I420 ? 2 : 1;
        s.v[5] = (ZelInt32)coverage;
        if (encodeFps != fps)
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                         "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u. Reduce to %u FPS (due to CPU with max "
                         "encode of %u FPS).",
                         option, (ZelUint32)W, (ZelUint32)H, fps, (ZelUint32)cropW, (ZelUint32)cropH, encodeFps,
                         (ZelUint32)cpuFps);
        else
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Camera option: %s, %ux%u at %u FPS --> Crop to %ux%u.", option,
                         (ZelUint32)W, (ZelUint32)H, fps, (ZelUint32)cropW, (ZelUint32)cropH);
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Score = {%d, %d, %d, %d, %d, %d}", s.v[0], s.v[1], s.v[2], s.v[3], s.v[4],
                     s.v[5]);
        if (!found || Better(s, best))
        {
            found = true;
            best = s;
            // This points into the capability list, so the list has to stay alive until the winner
            // is copied below.
            bestCap = cap;
            bW = (ZelUint32)W, bH = (ZelUint32)H, bFps = fps, bCropW = (ZelUint32)cropW, bCropH = (ZelUint32)cropH;
            bTarget = target, bCpu = (ZelUint32)cpuFps, bEncode = encodeFps;
        }
    }
    ZelBool result = ZEL_FALSE;
    if (!found)
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "%s not supported", cameraName);
    else
    {
        ZelVideoCapability copy;
        // The copy is made before the old capability is destructed, so a failed copy leaves the
        // record whole. Assigning it hands its contents to the record, which is why the local copy
        // is not destructed.
        if (ZelVideoCapabilityConstructCopy(&copy, bestCap) != nullptr)
        {
            if (record->hasCapability)
                ZelVideoCapabilityDestruct(&record->capability);
            record->capability = copy;
            record->hasCapability = 1;
            record->captureWidth = bW, record->captureHeight = bH, record->cameraFps = bFps;
            record->format = ZelMediaFormatGetValue(ZelVideoCapabilityGetFormat(bestCap));
            record->cropWidth = bCropW, record->cropHeight = bCropH;
            record->targetFps = bTarget, record->cpuFps = bCpu, record->encodeFps = bEncode;
            char option[5];
            FormatName(record->format, option);
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO,
                         "Optimal configuration for %s: %s. Capture %ux%u at %u FPS. Encode %ux%u at %u FPS.",
                         cameraName, option, bW, bH, bTarget, bCropW, bCropH, bEncode);
            // Must follow the new target and encode rates, since the decimations are computed from
            // them.
            ZelAppCapturerComputeDecimations(record, 0);
            result = ZEL_TRUE;
        }
    }
    // Comes after the last use of bestCap, which may point into this vector.
    if (ownList)
        ZelVector_ZelVideoCapabilityDestruct(&own);
    return result;
}

// Scales a dimension by up / down and keeps the result even by working on halves. 640 at 2 / 3
// gives 320 / 3 = 106, times 2 times 2 = 424. Dividing first rounds down to a multiple of 2 * up.
// A zero in either factor returns the dimension unchanged.
ZelUint32 GetCroppedDimention(ZelUint32 down, ZelUint32 up, ZelUint32 dimension)
{
    if (up == 0 || down == 0)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_ERROR, "Invalid paramaters used to crop video: up = %d & down = %d", (ZelInt32)up,
                     (ZelInt32)down);
        return dimension;
    }
    return (ZelUint32)((ZelUint64)up * ((dimension / 2) / down) * 2);
}

// Reads both scale fractions, which change under the state lock. The calls in FillEncodeSize come
// with that lock held.
void ZelAppCapturerGetEncodedSize(const ZelAppCapturer *capturer, const ZelAppCapturerCamera *record,
                                  ZelUint32 *width, ZelUint32 *height)
{
    ZelUint32 n = capturer->applied.numerator * capturer->user.numerator;
    ZelUint32 d = capturer->applied.denominator * capturer->user.denominator;
    *width = GetCroppedDimention(d, n, record->cropWidth);
    *height = GetCroppedDimention(d, n, record->cropHeight);
}

namespace {

// The frame's picture cropped, converted and downsampled into image; false
// when the frame is dropped.
bool MakePicture(ZelAppCapturerCamera *record, const ZelVideoFrame *frame, ZelUint32 n, ZelUint32 d,
                 ZelYuv420Image *image)
{
    ZelAppCapturer *c = record->capturer;
    ZelUint32 format = ZelMediaFormatGetValue(&frame->sample.format);
    ZelUint32 fw = Magnitude(frame->width), fh = Magnitude(frame->height);
    // The frame may be smaller than the configured crop, so the window is limited to it. Sizes and
    // offsets are even to keep the window aligned with the half-resolution chroma. A 1280 wide
    // frame cropped to 960 starts at x = 160.
    ZelUint32 w = (record->cropWidth < fw ? record->cropWidth : fw) & ~1u;
    ZelUint32 h = (record->cropHeight < fh ? record->cropHeight : fh) & ~1u;
    ZelInt32 x = (ZelInt32)(((fw - w) / 2) & ~1u), y = (ZelInt32)(((fh - h) / 2) & ~1u);
    const void *data = ZelVideoFrameGetImage(frame);
    // Runs before anything is allocated. The 16384 limit also keeps the signed casts and size
    // products below in range.
    if (w == 0 || h == 0 || data == nullptr || fw > 16384 || fh > 16384)
    {
        CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Video frame of %dx%d rejected", frame->width, frame->height);
        return false;
    }
    ZelYuv420Image window;
    bool made = false;
    if (format == ZEL_MEDIA_FORMAT_MJPG)
    {
        if (c->mjpegDecoder == nullptr)
            return false;
        ZelYuv420Image full;
        // Decodes the whole picture, with odd sizes rounded up to even, and crops it afterwards.
        // The failure path destructs the image whether the decoder or the crop failed.
        if (ZelYuv420ImageConstruct(&full, (fw + 1) & ~1u, (fh + 1) & ~1u, c->allocator, c->allocator) == nullptr)
            return false;
        if (!c->mjpegDecoder(ZelYuv420ImageGetY(&full), ZelYuv420ImageGetYPitch(&full), ZelYuv420ImageGetU(&full),
                             ZelYuv420ImageGetUPitch(&full), ZelYuv420ImageGetV(&full),
                             ZelYuv420ImageGetVPitch(&full), (const ZelUint8 *)data, frame->sample.size,
                             (ZelInt32)fw, (ZelInt32)fh) ||
            !ZelYuv420ImageCrop(&full, (ZelInt32)w, (ZelInt32)h, x, y))
        {
            ZelYuv420ImageDestruct(&full);
            return false;
        }
        // The window takes over the decoded image, so full is not destructed on this path.
        window = full;
        made = true;
    }
    else
    {
        // A 1x1 query serves as a lookup: each raw format listed in NeededBytes gives a non-zero
        // size for it. YUV420_IMAGE is let through separately and skips the byte count below.
        bool known = format == ZEL_MEDIA_FORMAT_YUV420_IMAGE || NeededBytes(format, 1, 1) != 0;
        if (!known)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Unknown Video frame format = %x rejected", format);
            return false;
        }
        if (format != ZEL_MEDIA_FORMAT_YUV420_IMAGE && NeededBytes(format, fw, fh) > frame->sample.size)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Video frame of %dx%d with %u bytes is too short and rejected",
                         frame->width, frame->height, frame->sample.size);
            return false;
        }
        ZelMediaFormat mf;
        ZelMediaFormatConstruct(&mf, format);
        made = ZelYuv420ImageConstructUsingMediaFormatCropped(&window, &mf, data, (ZelInt32)fw, frame->width,
                                                              frame->height, (ZelInt32)w, (ZelInt32)h, x, y,
                                                              c->allocator, c->allocator) != nullptr;
        ZelMediaFormatDestruct(&mf);
        if (!made)
        {
            CAPTURER_LOG(ZEL_LOG_LEVEL_INFO, "Video frame of %dx%d rejected", frame->width, frame->height);
            return false;
        }
    }
    // Without scaling the window itself becomes the result and passes to the caller.
    if (n == d)
    {
        *image = window;
        return true;
    }
    ZelUint32 dw = GetCroppedDimention(d, n, w), dh = GetCroppedDimention(d, n, h);
    bool scaled = false;
    // The step may shrink the picture but not enlarge it. A size that rounds to 0 or exceeds the
    // window drops the frame. The window is destructed either way, and on false the caller has no
    // image to destruct.
    if (dw > 0 && dh > 0 && dw <= w && dh <= h &&
        ZelYuv420ImageConstruct(image, dw, dh, c->allocator, c->allocator) != nullptr)
    {
        scaled = ZelYuv420ImageScale(&window, image, c->allocator);
        if (!scaled)
            ZelYuv420ImageDestruct(image);
    }
    ZelYuv420ImageDestruct(&window);
    return scaled;
}

// The current picture to the source's encoder while video runs and the
// source has an encoder: checked under the state lock, sent under the video
// send lock only (the push waits while the encoder's queue is full, and the
// encoder's thread needs the state lock for its PACE report to empty it).
void HandOver(ZelAppCapturerCamera *record, const ZelVideoFrame *frame)
{
    ZelAppCapturer *c = record->capturer;
    // External frames arrive with this lock already held by the same thread, so the mutex has to
    // allow recursive locking.
    ZelMutexLock(&c->videoSendLock);
    ZelMutexLock(&c->stateLock);
    ZelClientMediaSession *session = nullptr;
    ZelUint32 id = 0;
    bool send = record->encoder != nullptr && c->videoState == ZEL_APP_CAPTURER_STATE_RUNNING &&
                ZelAppCapturerSourceSession(c, &record->source, record->sourceAdded, &session, &id);
    ZelMutexUnlock(&c->stateLock);
    if (send)
    {
        ZelVideoFrame picture;
        // Wraps the record's stored picture with the times of the current frame. During a freeze
        // this sends the held picture again with advancing times.
        bool sent = ZelVideoFrameConstruct(&picture, &record->picture, frame->aspectNumerator,
                                           frame->aspectDenominator, frame->elapsedTime, frame->presentationTime,
                                           c->allocator) != nullptr;
        if (sent)
        {
            sent = ZelClientMediaSessionSendFrame(session, id, &picture.sample) == ZEL_CLIENT_SEND_FRAME_OK;
            ZelVideoFrameDestruct(&picture);
        }
        if (!sent)
            CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Video frame send to encoder failed");
    }
    ZelMutexUnlock(&c->videoSendLock);
}

}  // namespace

// Entry point for a captured frame. Every frame with a record counts towards the capture rate, but
// only those on the decimation step are converted. A frame that MakePicture drops returns before
// RateShape, so the counter stays put and the next frame takes its turn.
void ProcessVideoSample(void *reserved, const ZelVideoFrame *frame, ZelAppCapturerCamera *record)
{
    (void)reserved;
    if (frame == nullptr || record == nullptr)
        return;
    ZelAppCapturer *c = record->capturer;
    ZelRateTrackerUpdateNow(&record->captureRate, 1);
    ZelUint32 counter = __atomic_load_n(&record->frameCounter, __ATOMIC_RELAXED);
    // With a decimation of 3, counters 0, 3 and 6 are processed. The very first frame has counter
    // 0 and is therefore processed.
    if (counter % (record->decimation ? record->decimation : 1) == 0)
    {
        // Both fractions are read under one lock, so the scale is not a mix of old and new values.
        ZelMutexLock(&c->stateLock);
        ZelUint32 n = c->applied.numerator * c->user.numerator;
        ZelUint32 d = c->applied.denominator * c->user.denominator;
        ZelMutexUnlock(&c->stateLock);
        ZelYuv420Image image;
        if (!MakePicture(record, frame, n, d, &image))
            return;
        // A picture the filter cannot take goes on unfiltered.
        if (__atomic_load_n(&c->temporalFilter, __ATOMIC_RELAXED) != 0)
            ZelVideoTemporalFilterApply(&record->temporalFilter, &image);
        else
            ZelVideoTemporalFilterReset(&record->temporalFilter);
        // Freezing keeps the stored picture, but the first one is still needed, so it is stored
        // even while frozen. Otherwise the new image replaces the old, or is destructed when
        // frozen, so exactly one picture stays owned by the record.
        if (!record->freeze || !record->hasPicture)
        {
            if (record->hasPicture)
                ZelYuv420ImageDestruct(&record->picture);
            record->picture = image;
            record->hasPicture = 1;
        }
        else
            ZelYuv420ImageDestruct(&image);
        __atomic_add_fetch(&record->picturesMade, 1, __ATOMIC_RELAXED);
        HandOver(record, frame);
        // The self view: the renderer is read and given the picture under
        // the preview lock, which a stopping preview takes to clear it.
        ZelMutexLock(&c->previewLock);
        ZelAppRenderer *preview = (ZelAppRenderer *)c->previewRenderer;
        // With decimation 2 and preview decimation 4, the encoder path takes counters 0, 2 and 4
        // and the self view 0 and 4.
        if (preview != nullptr && counter % (record->previewDecimation ? record->previewDecimation : 1) == 0)
        {
            ZelVideoFrame picture;
            if (ZelVideoFrameConstruct(&picture, &record->picture, frame->aspectNumerator, frame->aspectDenominator,
                                       frame->elapsedTime, frame->presentationTime, c->allocator) != nullptr)
            {
                ZelAppRendererOnSelfViewFrame(preview, &picture);
                ZelVideoFrameDestruct(&picture);
            }
            __atomic_add_fetch(&c->previewFrames, 1, __ATOMIC_RELAXED);
        }
        ZelMutexUnlock(&c->previewLock);
    }
    RateShape(record);
}

// Advances the frame counter, refreshes the smoothed send bandwidth about once a second, and every
// 2 * targetFps frames re-derives the decimation from the measured capture rate. At a target of 30
// that is every 60 frames.
void RateShape(ZelAppCapturerCamera *record)
{
    ZelAppCapturer *c = record->capturer;
    ZelUint32 counter = __atomic_add_fetch(&record->frameCounter, 1, __ATOMIC_RELAXED);
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelMutexLock(&c->stateLock);
    if (now - c->timeBase > 1000000000 && c->videoState == ZEL_APP_CAPTURER_STATE_RUNNING &&
        c->localParticipant != nullptr)
    {
        // The send bandwidth left to video, smoothed over ten seconds.
        ZelClientMediaSession *session = &c->localParticipant->mediaSession;
        ZelUint32 bandwidth = ZelClientMediaSessionGetSendBandwidth(session);
        ZelUint32 audio = ZelClientMediaSessionGetSendBitRate(session, ZEL_CLIENT_MEDIA_TYPE_AUDIO);
        // All ones counts as no bandwidth value. The comparison with audio keeps the unsigned
        // subtraction from wrapping.
        ZelUint64 v = bandwidth == 0xFFFFFFFFu || bandwidth < audio ? 0 : bandwidth - audio;
        // A tenth of the new value joins nine tenths of the old: 1000000 followed by a reading of
        // 2000000 gives 1100000. The 64-bit factor keeps the product from overflowing.
        c->avgSendBw = (ZelUint32)((v + 9 * (ZelUint64)c->avgSendBw) / 10);
        c->timeBase = now;
    }
    ZelMutexUnlock(&c->stateLock);
    ZelUint32 period = 2 * record->targetFps;
    // A target of 0 ends here, before it could be used as a divisor.
    if (period == 0 || counter % period != 0)
        return;
    ZelUint32 rate = ZelRateTrackerGetCurrentRate(&record->captureRate);
    // With rate and t both at least 1, t + rate - 2 below cannot go under zero.
    if (rate < 1)
        rate = 1;
    ZelMutexLock(&c->stateLock);
    // The encoder is set under the state lock when the session makes it.
    if (record->encoder == nullptr)
    {
        ZelMutexUnlock(&c->stateLock);
        return;
    }
    bool half = record->halfRateCpu || record->halfRateBandwidth;
    ZelUint32 t = half ? record->encodeFps / 2 : record->encodeFps;
    if (t == 0)
        t = 1;
    ZelUint32 encode = record->encodeFps ? record->encodeFps : 1;
    // Uses the same one-frame tolerance as ZelAppCapturerComputeDecimations: u comes from the
    // measured rate, e from the encoder's configured rate.
    ZelUint32 u = (t + rate - 2) / t;
    u = u < 1 ? 1 : u;
    ZelUint32 e = (record->encoderFps + encode >= 2) ? (record->encoderFps + encode - 2) / encode : 0;
    e = e < 1 ? 1 : e;
    // Half rate takes the larger period and full rate the smaller. With 30 captured, encodeFps 30
    // and encoderFps 30, u and e are both 1. Halving makes t 15, u becomes 43 / 15 = 2, and every
    // second frame is encoded.
    ZelUint32 next = half ? (u > e ? u : e) : (u < e ? u : e);
    if (next != record->decimation)
    {
        record->decimation = next;
        CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "Capture rate = %u. Changing encode period to %u.", rate, next);
        // The call refreshes the preview period for the measured rate but also overwrites the
        // decimation, so the shaped value is saved and put back.
        ZelUint32 decimation = record->decimation;
        ZelAppCapturerComputeDecimations(record, rate);
        record->decimation = decimation;
    }
    ZelMutexUnlock(&c->stateLock);
}

// Computes the send bit rate for a picture size and, given a record, stores it and passes it to
// the source. With a null record it is a plain calculation. It takes the state lock itself, and
// callers with a record must keep that record alive throughout.
ZelUint32 ZelAppCapturerApplySendBitRate(ZelAppCapturer *capturer, ZelUint32 width, ZelUint32 height,
                                         ZelAppCapturerCamera *record)
{
    ZelUint64 p = (ZelUint64)width * height;
    ZelUint64 rate;
    // The lower pieces meet at their borders: 200000 pixels give 650000 by either formula and
    // 570000 give 1390000. As examples, 320x240 gives 372800, 640x480 gives 864400, 1280x720 gives
    // 1507200 and 1920x1080 gives 3036800.
    if (p > 2000000)
        rate = p / 2 + 2000000;
    else if (p > 570000)
        rate = p / 3 + 1200000;
    else if (p <= 200000)
        rate = p * 9 / 4 + 200000;
    else
        rate = 2 * p + 250000;
    // A send rate the user fixed holds whatever the picture size; all ones
    // then leaves the source to its encoder's own maximum.
    if (rate > capturer->maxSendBitRate || __atomic_load_n(&capturer->autoSendBitRate, __ATOMIC_RELAXED) == 0)
        rate = capturer->maxSendBitRate;
    if (record != nullptr)
    {
        record->sendBitRate = (ZelUint32)rate;
        ZelMutexLock(&capturer->stateLock);
        ZelClientMediaSession *session = nullptr;
        ZelUint32 id = 0;
        // The limit is written into the source even when it is in no session yet. The source's
        // lock nests inside the state lock here, so code holding the source lock must not wait for
        // the state lock.
        if (record->hasSource)
        {
            ZelMutexLock(&record->source.impl->lock);
            record->source.impl->maxEncodeBitRate = (ZelUint32)rate;
            ZelMutexUnlock(&record->source.impl->lock);
        }
        bool added = ZelAppCapturerSourceSession(capturer, &record->source, record->sourceAdded, &session, &id);
        ZelMutexUnlock(&capturer->stateLock);
        // Sent after the state lock is released, using the session and id looked up under it.
        if (added)
            ZelClientMediaSessionSetMaxEncodeBitRateSource(session, id, (ZelUint32)rate);
    }
    return (ZelUint32)rate;
}

// Half a bit per pixel plus 100000, levelling off at 800000. 1280x720 gives 560800, and the border
// fits: 1400001 / 2 + 100000 is 800000.
ZelUint32 ZelAppCapturerShareBitRate(ZelUint32 width, ZelUint32 height)
{
    ZelUint64 p = (ZelUint64)width * height;
    ZelUint64 roundedW = ((ZelUint64)width + 63) / 64 * 64, roundedH = ((ZelUint64)height + 63) / 64 * 64;
    // Sizes are rounded up to blocks of 64 for this check, so 3840x2160 counts as 3840x2176 and
    // passes while 4096x2560 is reported. The warning does not change the rate returned.
    if (roundedW * roundedH > 10240000)
        CAPTURER_LOG(ZEL_LOG_LEVEL_WARNING, "Windows resolution (%dx%d) too big to encode/share", (ZelInt32)width,
                     (ZelInt32)height);
    return p < 1400002 ? (ZelUint32)(p / 2 + 100000) : 800000;
}

// The caller holds the state lock. Application video takes precedence over the camera, and outside
// RUNNING the result is null.
static ZelAppCapturerCamera *RunningRecord(ZelAppCapturer *capturer)
{
    if (capturer->videoState != ZEL_APP_CAPTURER_STATE_RUNNING)
        return nullptr;
    return capturer->externalVideo != nullptr ? capturer->externalVideo : capturer->cameraRecord;
}

// Gives the running camera or application video source the send bit rate
// of its crop again.
static void ApplyToRunningSource(ZelAppCapturer *capturer)
{
    // The record is used after the state lock goes: a switch waits.
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = RunningRecord(capturer);
    ZelUint32 width = record != nullptr ? record->cropWidth : 0, height = record != nullptr ? record->cropHeight : 0;
    ZelMutexUnlock(&capturer->stateLock);
    if (record != nullptr)
        ZelAppCapturerApplySendBitRate(capturer, width, height, record);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
}

void ZelAppCapturerSetMaxVideoSendBitRate_(ZelAppCapturer *capturer, ZelUint32 bitsPerSecond)
{
    if (capturer->maxSendBitRate == bitsPerSecond)
        return;
    CAPTURER_LOG(ZEL_LOG_LEVEL_DEBUG, "User request to set encode bitrate to %u from %u", bitsPerSecond,
                 capturer->maxSendBitRate);
    // Stored before the source is updated, because ZelAppCapturerApplySendBitRate reads the limit
    // from the capturer.
    capturer->maxSendBitRate = bitsPerSecond;
    ApplyToRunningSource(capturer);
}

void ZelAppCapturerReapplySendBitRate(ZelAppCapturer *capturer, ZelBool flag)
{
    // Reducing the flag to 0 or 1 makes the comparison with the exchanged value work for any
    // non-zero input. If the setting is unchanged, the running source is left alone.
    const ZelUint8 on = flag ? 1 : 0;
    if (__atomic_exchange_n(&capturer->autoSendBitRate, on, __ATOMIC_RELAXED) == on)
        return;
    ApplyToRunningSource(capturer);
}

// Both callers hold the state lock, under which the scale fractions and half-rate flags are read.
static void FillEncodeSize(ZelAppCapturer *capturer, ZelAppCapturerCamera *record, ZelAppCapturerEvent *e)
{
    ZelAppCapturerGetEncodedSize(capturer, record, &e->encodeWidth, &e->encodeHeight);
    bool half = record->halfRateCpu || record->halfRateBandwidth;
    e->encodeFps = half ? record->encodeFps / 2 : record->encodeFps;
    e->halfRateCpu = record->halfRateCpu;
    e->halfRateBandwidth = record->halfRateBandwidth;
    ZelUint32 n = capturer->applied.numerator * capturer->user.numerator;
    ZelUint32 d = capturer->applied.denominator * capturer->user.denominator;
    // The fraction applies to each axis, so its square describes the area: 2 / 3 per axis is
    // reported as 4 / 9.
    e->numeratorSquared = n * n;
    e->denominatorSquared = d * d;
    e->spatialLayers = 0;
}

// Raises event 0 with the capture settings if the camera was configured, then event 1 with the
// encoded size. Both use the same structure, so event 1 then carries the capture fields too. The
// handler runs without the state lock, but a start of external video still holds the camera switch
// lock around it.
void ZelAppCapturerReportEncodeSize(ZelAppCapturer *capturer, ZelAppCapturerCamera *record,
                                    ZelBool cameraConfigured)
{
    if (capturer->event == nullptr || record == nullptr)
        return;
    ZelAppCapturerEvent e;
    memset(&e, 0, sizeof(e));
    if (cameraConfigured)
    {
        e.captureWidth = record->captureWidth;
        e.captureHeight = record->captureHeight;
        e.format = record->format;
        e.targetFps = record->targetFps;
        capturer->event(capturer, 0, &e, capturer->userData);
    }
    ZelMutexLock(&capturer->stateLock);
    FillEncodeSize(capturer, record, &e);
    ZelMutexUnlock(&capturer->stateLock);
    capturer->event(capturer, 1, &e, capturer->userData);
}

void ZelAppCapturerReportCurrentEncodeSize(ZelAppCapturer *capturer)
{
    if (capturer->event == nullptr)
        return;
    // Left uninitialised because ZelAppCapturerGetEncodeInfo clears it before filling it, and a
    // false result returns before it is used.
    ZelAppCapturerEvent e;
    if (!ZelAppCapturerGetEncodeInfo(capturer, &e))
        return;
    capturer->event(capturer, 1, &e, capturer->userData);
}

// Reports the current record in whatever state the video is, unlike RunningRecord. Without a
// record it returns false and leaves out untouched.
ZelBool ZelAppCapturerGetEncodeInfo(ZelAppCapturer *capturer, ZelAppCapturerEvent *out)
{
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = capturer->externalVideo != nullptr ? capturer->externalVideo : capturer->cameraRecord;
    if (record != nullptr)
    {
        memset(out, 0, sizeof(*out));
        FillEncodeSize(capturer, record, out);
    }
    ZelMutexUnlock(&capturer->stateLock);
    return record != nullptr;
}

// Brings the applied scale and the bandwidth's own scale back to 1 / 1 and forgets the PACE flags.
// The user's fraction is kept, so a new source can still start out scaled down.
static void ResetDownsampling(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->stateLock);
    capturer->bandwidth.numerator = capturer->bandwidth.denominator = 1;
    capturer->applied.numerator = capturer->applied.denominator = 1;
    capturer->paceFlags = 0;
    ZelMutexUnlock(&capturer->stateLock);
}

// Under the camera switch lock, as is the stop: the encoder settings and
// attaching a participant use the record after the state lock goes.
static ZelBool StartExternalVideo(ZelAppCapturer *capturer, ZelUint32 format, ZelUint32 width, ZelUint32 height,
                                  ZelUint32 fps)
{
    ZelMutexLock(&capturer->stateLock);
    // External video that is already running counts as success, and the new format, size and rate
    // are ignored. To change them, stop first. A running or open camera makes the start fail.
    if (capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->externalVideo != nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_TRUE;
    }
    if (capturer->videoState != ZEL_APP_CAPTURER_STATE_IDLE || capturer->camera != nullptr)
    {
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    // Reserves the video state while the record is built without the lock. Each failure below has
    // to return it to IDLE, or later starts would be refused.
    capturer->videoState = ZEL_APP_CAPTURER_STATE_STARTING;
    ZelMutexUnlock(&capturer->stateLock);

    ZelAppCapturerCamera *record = ZelAppCapturerCameraCreate(capturer, "Application-External-Video");
    if (record == nullptr)
    {
        ZelMutexLock(&capturer->stateLock);
        capturer->videoState = ZEL_APP_CAPTURER_STATE_IDLE;
        ZelMutexUnlock(&capturer->stateLock);
        return ZEL_FALSE;
    }
    // The application's picture is used whole, so crop equals capture size. Equal target and
    // encode rates give a decimation of 1: at 30 this is 58 / 30 = 1.
    record->captureWidth = record->cropWidth = width;
    record->captureHeight = record->cropHeight = height;
    record->cameraFps = record->targetFps = record->cpuFps = record->encodeFps = fps;
    record->format = format;
    ZelAppCapturerComputeDecimations(record, 0);
    ResetDownsampling(capturer);
    // The record is found before its source is added: an encoder made for
    // the source as soon as it is added (in a call, on the network's thread)
    // looks the record up by its source.
    ZelMutexLock(&capturer->stateLock);
    capturer->externalVideo = record;
    ZelMutexUnlock(&capturer->stateLock);
    if (!ZelAppCapturerCreateSource(capturer, &record->source, &record->hasSource, ZEL_SOURCE_TYPE_VIDEO,
                                    record->name, record) ||
        !ZelAppCapturerAddSource(capturer, &record->source, record->hasSource, &record->sourceAdded))
    {
        // The pointer is withdrawn under the lock before the record is freed, so a lookup cannot
        // return it afterwards.
        ZelMutexLock(&capturer->stateLock);
        capturer->externalVideo = nullptr;
        capturer->videoState = ZEL_APP_CAPTURER_STATE_IDLE;
        ZelMutexUnlock(&capturer->stateLock);
        ZelAppCapturerCameraFree(record);
        return ZEL_FALSE;
    }
    ZelAppCapturerReportEncodeSize(capturer, record, ZEL_TRUE);
    ZelAppCapturerApplySendBitRate(capturer, record->cropWidth, record->cropHeight, record);
    // RUNNING comes last: until then ZelAppCapturerSendExternalVideoFrame finds no record, so no
    // frame is processed before the source and its bit rate are set.
    ZelMutexLock(&capturer->stateLock);
    capturer->videoState = ZEL_APP_CAPTURER_STATE_RUNNING;
    ZelMutexUnlock(&capturer->stateLock);
    return ZEL_TRUE;
}

ZelBool ZelAppCapturerStartExternalVideo(ZelAppCapturer *capturer, ZelUint32 format, ZelUint32 width,
                                         ZelUint32 height, ZelUint32 fps)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelBool started = StartExternalVideo(capturer, format, width, height, fps);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
    return started;
}

// True means that external video was running, not that the picture reached the encoder: a dropped
// frame or a null one also returns true.
ZelBool ZelAppCapturerSendExternalVideoFrame(ZelAppCapturer *capturer, const ZelVideoFrame *frame)
{
    // The whole frame path runs under the video send lock: a stop on another
    // thread takes the record away under it, so never while a frame uses it.
    ZelMutexLock(&capturer->videoSendLock);
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record =
        capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING ? capturer->externalVideo : nullptr;
    ZelMutexUnlock(&capturer->stateLock);
    if (record != nullptr)
        ProcessVideoSample(nullptr, frame, record);
    ZelMutexUnlock(&capturer->videoSendLock);
    return record != nullptr ? ZEL_TRUE : ZEL_FALSE;
}

// Detaches the record and sets IDLE while holding the send lock, so it waits for a frame in
// progress and later frames find no record. If external video is not running, nothing is detached
// and the free receives null.
void ZelAppCapturerStopExternalVideo(ZelAppCapturer *capturer)
{
    ZelMutexLock(&capturer->cameraSwitchLock);
    ZelMutexLock(&capturer->videoSendLock);
    ZelMutexLock(&capturer->stateLock);
    ZelAppCapturerCamera *record = nullptr;
    if (capturer->videoState == ZEL_APP_CAPTURER_STATE_RUNNING && capturer->externalVideo != nullptr)
    {
        record = capturer->externalVideo;
        capturer->externalVideo = nullptr;
        capturer->videoState = ZEL_APP_CAPTURER_STATE_IDLE;
    }
    ZelMutexUnlock(&capturer->stateLock);
    ZelMutexUnlock(&capturer->videoSendLock);
    // Freed after the send and state locks are released but still under the camera switch lock,
    // which keeps a new start or a bit-rate update from overlapping with it.
    ZelAppCapturerCameraFree(record);
    ZelMutexUnlock(&capturer->cameraSwitchLock);
}
