// The camera back end: finds a camera by its device path, lists its modes,
// builds and runs the capture for a chosen mode, and wraps every sample in a
// frame without copying it.
//
// The system's capture graph is collapsed into the camera service's calls
// (media/CameraService.h): a graph holder stands for the graph builder and is
// shared by copies of a capturer; the context's sample sink stands for the
// grabber's callback object and points back at the capturer.
#include <atomic>
#include <new>
#include <stdio.h>
#include <string.h>

#include "ZelBinarySemaphore.h"
#include "ZelDevices.h"
#include "ZelDevicesPlatformShared.h"
#include "ZelLog.h"
#include "ZelTime.h"
#include "ZelVideoCapturerDirectShow.h"
#include "ZelVideoCapturerPlatform.h"
#include "win/Process.h"
#include "win/Text.h"
#include "win/Window.h"

using media::GUID;
using media::HRESULT;

// Connects a video capturer to a camera of the media service. Enumeration gives each camera a name
// and an id, and construction, start and the settings dialog each look the camera up again by that
// id. Construction turns the camera's modes into a list of capabilities; start picks or rewrites a
// mode to fit the chosen configuration, renders the stream and runs it. Samples arrive on the
// camera's streaming thread and go through ZelVideoCapturerProcessFrame to the capturer. A context
// exists from start to stop and must outlast the stream, because that thread reads it without a
// lock.
#define BACKEND_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelVideoCapturerGetLogCategory(), __VA_ARGS__)

namespace {

// The graph builder's stand-in: the camera the graph was built over.
struct GraphHolder
{
    // One count for each context that points here; the last release destroys the holder.
    std::atomic<ZelInt32> refCount;
    media::CameraRef camera;
    // Kept here so that the block goes back to the allocator it came from, whichever capturer
    // releases last.
    ZelAllocator *allocator;
};

}  // namespace

// What a capturer holds while it captures or shares a capture; its context pointer is null
// otherwise.
struct ZelVideoCapturerContext
{
    // Counted reference, given up in ContextFree.
    GraphHolder *holder;
    GUID grabberSubtype;  // GUID_NULL unless a decoder must be put in between
    ZelVideoCapturer *capturer;
    // The configuration the capture runs with, copied before the stream
    // starts: the streaming thread reads it without the state lock, which a
    // failing start holds while it waits for that thread to end.
    ZelVideoCapability configuration;
};

namespace {

// The count starts at 1, and that reference belongs to the caller until ContextCreate succeeds
// with it.
GraphHolder *GraphHolderCreate(ZelAllocator *allocator)
{
    void *block = ZelAllocatorAllocate(allocator, sizeof(GraphHolder));
    if (block == NULL)
        return NULL;
    GraphHolder *holder = new (block) GraphHolder();
    holder->refCount = 1;
    holder->allocator = allocator;
    return holder;
}

void GraphHolderRelease(GraphHolder *holder)
{
    if (--holder->refCount == 0)
    {
        // Read before the destructor runs, since the holder's fields are gone afterwards.
        ZelAllocator *allocator = holder->allocator;
        holder->~GraphHolder();
        ZelAllocatorDeallocate(allocator, holder, sizeof(GraphHolder));
    }
}

// Takes over one holder reference without counting it: start passes on the one it was created
// with, and ZelVideoCapturerShareContext_ adds one itself. On null the caller still owns its
// reference.
ZelVideoCapturerContext *ContextCreate(ZelVideoCapturer *capturer, GraphHolder *holder)
{
    ZelVideoCapturerContext *context =
        (ZelVideoCapturerContext *)ZelAllocatorAllocate(capturer->allocator, sizeof(ZelVideoCapturerContext));
    if (context == NULL)
        return NULL;
    context->holder = holder;
    context->grabberSubtype = media::GUID_NULL;
    context->capturer = capturer;
    context->configuration = capturer->configuration;
    return context;
}

// Does nothing without a context, so it can be called twice. The stream must have ended first, as
// the streaming thread reads the context.
void ContextFree(ZelVideoCapturer *capturer)
{
    ZelVideoCapturerContext *context = capturer->context;
    if (context == NULL)
        return;
    capturer->context = NULL;
    GraphHolderRelease(context->holder);
    ZelAllocatorDeallocate(capturer->allocator, context, sizeof(ZelVideoCapturerContext));
}

// Which of the grabber's callbacks a start asks for: 0 the sample callback,
// 1 the buffer callback (tests only).
std::atomic<ZelInt32> s_grabberCallback{0};

// The order counts: ConfigureCaptureFilter_ searches all modes for one code before it turns to the
// next.
const ZelUint32 kDvCodes[] = {media::MakeFourcc('d', 'v', 's', 'd'), media::MakeFourcc('d', 'v', 'h', 'd'),
                              media::MakeFourcc('d', 'v', 's', 'l'), media::MakeFourcc('d', 'v', '2', '5'),
                              media::MakeFourcc('d', 'v', '5', '0'), media::MakeFourcc('d', 'v', 'h', '1'),
                              media::MakeFourcc('d', 'v', ' ', ' ')};

bool IsDvFormat(const ZelMediaFormat *format)
{
    for (ZelUint32 code : kDvCodes)
        if (format->value == code)
            return true;
    return false;
}

ZelMediaFormat FormatOf(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f;
}

// Rows of these formats are stored bottom-up.
bool IsBottomUp(const ZelMediaFormat *format)
{
    static const char *const kBottomUp[] = {"ARGB", "24BG", "BGRA", "raw ", "RGBA"};
    for (const char *text : kBottomUp)
        if (format->value == FormatOf(text).value)
            return true;
    return false;
}

// Frame rates offered between a mode's shortest and longest interval: 5,
// 10, 15, 20, 25, 30 and 60 per second.
const ZelTime kFixedIntervals[] = {200000000, 100000000, 66666666, 50000000, 40000000, 33333333, 16666666};

struct FindContext
{
    const char *id;
    media::CameraRef found;
};

// Returning false ends the enumeration, so of several cameras with the same id the first one is
// found.
ZelBool FindVisitor(void *context, const char *, const char *id, const char *, const media::CameraRef &camera)
{
    FindContext *find = (FindContext *)context;
    if (strcmp(id, find->id) != 0)
        return ZEL_TRUE;
    find->found = camera;
    return ZEL_FALSE;
}

}  // namespace

// Calls the visitor for each usable camera until it returns false. Stopping early or finding no
// camera still counts as success; false means COM was not held or the system's enumeration failed.
ZelBool ZelVideoCapturerEnumerateDevices_(ZelVideoDeviceVisitor_ visitor, void *context, ZelBool managerLogs,
                                          ZelInt32 category)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    std::vector<media::DeviceEntry> devices;
    HRESULT hr = media::EnumerateVideoInputDevices(&devices);
    if (!media::Succeeded(hr))
        return ZEL_FALSE;
    // Advances for each camera offered, named or not, and skips those whose property bag does not
    // bind. A named camera followed by an unnamed one gives the latter "camera-1".
    int numbered = 0;
    for (const media::DeviceEntry &device : devices)
    {
        if (!device.bagBinds)
        {
            if (managerLogs)
                ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category, "Unable to get property bag during capturer enumeration");
            continue;
        }
        char name[256], id[256], description[256];
        if (device.friendlyName && !device.friendlyName->empty())
            ZelDevicesUtf16ToUtf8(*device.friendlyName, name, 256);
        else
            snprintf(name, sizeof name, "camera-%d", numbered);
        if (managerLogs)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_INFO, category, "Acquiring information for capturer %s...", name);
        if (!device.devicePath)
        {
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_DEBUG, category, "No DevicePath property for device %s", name);
            // The name doubles as the id when there is no path. Both buffers hold 256 bytes, so
            // the copy fits. The id of an unnamed camera then depends on its place in the list.
            strcpy(id, name);
        }
        else if (device.devicePath->empty())
            strcpy(id, name);
        else
            ZelDevicesUtf16ToUtf8(*device.devicePath, id, 256);
        const char *describe = NULL;
        if (device.description && !device.description->empty())
        {
            ZelDevicesUtf16ToUtf8(*device.description, description, 256);
            describe = description;
        }
        numbered++;
        if (!visitor(context, name, id, describe, device.camera))
            break;
    }
    return ZEL_TRUE;
}

// Null means either that the enumeration failed or that no camera has this id; callers treat both
// alike.
media::CameraRef FindMoniker_(ZelAllocator *allocator, const char *id)
{
    (void)allocator;
    FindContext find{id, nullptr};
    if (!ZelVideoCapturerEnumerateDevices_(FindVisitor, &find, ZEL_FALSE, ZelVideoCapturerGetLogCategory()))
        return nullptr;
    return find.found;
}

// Tries the known subtypes first and then the compression code in the video header; false if
// neither gives a format.
ZelBool ZelVideoCapturerFormatFromMediaType_(const media::MediaType *type, ZelMediaFormat *format)
{
    struct Known
    {
        GUID subtype;
        ZelUint32 value;
    };
    // The palette types map to the plain numbers 1, 4 and 8 rather than to character codes. RGB32
    // and ARGB32 both become BGRA, so the two cannot be told apart afterwards.
    const Known known[] = {
        {media::MEDIASUBTYPE_RGB32, FormatOf("BGRA").value},  {media::MEDIASUBTYPE_RGB24, FormatOf("24BG").value},
        {media::MEDIASUBTYPE_RGB1, 1},                         {media::MEDIASUBTYPE_RGB4, 4},
        {media::MEDIASUBTYPE_RGB8, 8},                         {media::MEDIASUBTYPE_RGB565, FormatOf("L565").value},
        {media::MEDIASUBTYPE_RGB555, FormatOf("L555").value}, {media::MEDIASUBTYPE_ARGB32, FormatOf("BGRA").value},
        {media::MEDIASUBTYPE_MJPG, FormatOf("MJPG").value},
    };
    for (const Known &k : known)
        if (type->subtype == k.subtype)
        {
            ZelMediaFormatConstruct(format, k.value);
            return ZEL_TRUE;
        }
    // The video header may be read only when the format block is of this kind, large enough and
    // present.
    if (type->formattype == media::FORMAT_VideoInfo && type->cbFormat >= media::kVideoInfoHeaderSize &&
        type->hasFormat)
    {
        ZelUint32 code = type->video.biCompression;
        // One code covers two sample sizes here, so the bit count decides: 8 gives BYR1, 16 gives
        // BYR2, and other depths keep the code.
        if (code == FormatOf("GRBG").value)
        {
            if (type->video.biBitCount == 8)
                code = FormatOf("BYR1").value;
            else if (type->video.biBitCount == 16)
                code = FormatOf("BYR2").value;
        }
        ZelMediaFormatConstruct(format, code);
        return ZEL_TRUE;
    }
    return ZEL_FALSE;
}

// Checks that the camera can be bound and configured, then fills the capability list with every
// combination of mode, interval and format. The camera reference is dropped on return; start finds
// it again by id.
ZelVideoCapturer *ZelVideoCapturerConstruct_(ZelVideoCapturer *capturer)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return NULL;
    const char *name = ZelStringCStr(&capturer->name);
    media::CameraRef camera = FindMoniker_(capturer->allocator, ZelStringCStr(&capturer->id));
    if (!camera)
        return NULL;
    if (!media::Succeeded(camera->Bind()))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "BindToObject failed for component %s", name);
        return NULL;
    }
    HRESULT hr = camera->FindPin(media::PIN_CATEGORY_CAPTURE);
    if (hr == media::E_FAIL)
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find capture pin for component %s", name);
    if (!media::Succeeded(hr))
        return NULL;
    if (!media::Succeeded(camera->QueryStreamConfig()))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find streaming interface for component %s", name);
        return NULL;
    }
    int count = camera->GetNumberOfCapabilities();
    for (int i = 0; i < count; ++i)
    {
        media::MediaType type;
        media::StreamCaps caps;
        // Only S_OK counts, so a success code such as S_FALSE skips the mode too.
        if (camera->GetStreamCaps(i, &type, &caps) != media::S_OK || type.formattype != media::FORMAT_VideoInfo)
            continue;
        // The size may be negative, a negative height meaning top-down rows, while a capability
        // holds the plain size. Widening before the negation keeps the lowest 32-bit value from
        // overflowing.
        ZelUint32 width = (ZelUint32)(type.video.biWidth < 0 ? -(ZelInt64)type.video.biWidth : type.video.biWidth);
        ZelUint32 height = (ZelUint32)(type.video.biHeight < 0 ? -(ZelInt64)type.video.biHeight : type.video.biHeight);
        // The service counts in units of 100 ns and capabilities in ns: 333333 becomes 33333300. A
        // longest interval of 0 is taken as no upper limit.
        ZelTime shortest = caps.MinFrameInterval * 100;
        ZelTime longest = caps.MaxFrameInterval != 0 ? caps.MaxFrameInterval * 100 : ZEL_TIME_MAX;
        if (shortest > longest)
        {
            BACKEND_LOG(ZEL_LOG_LEVEL_WARNING,
                        "Video Capturer %s (%s) has a capability with an invalid frame interval range [%lld - %lld].  "
                        "Using [%lld - %lld] instead.",
                        name, ZelStringCStr(&capturer->id), (long long)shortest, (long long)longest, (long long)longest,
                        (long long)longest);
            // A reversed range shrinks to one interval, so the block below adds nothing more.
            shortest = longest;
        }
        // The second entry is what a decoder can make of the first. It must agree with the decoder
        // choices in ConfigureCaptureFilter_, or a listed mode could not be started. An unknown
        // format leaves n at 0 and the mode adds no capability.
        ZelMediaFormat formats[2];
        ZelUint32 n = 0;
        if (ZelVideoCapturerFormatFromMediaType_(&type, &formats[0]))
        {
            n = 1;
            if (formats[0].value == FormatOf("MJPG").value)
                formats[n++] = FormatOf("BGRA");
            else if (IsDvFormat(&formats[0]))
                formats[n++] = FormatOf("YUY2");
        }
        // Room for both ends of the range and every fixed interval.
        ZelTime intervals[2 + ZEL_ARRAY_SIZE(kFixedIntervals)];
        ZelUint32 m = 0;
        intervals[m++] = longest;
        if (shortest != longest)
        {
            for (ZelTime t : kFixedIntervals)
                if (t - shortest > 1000 && longest - t > 1000)
                    intervals[m++] = t;
            intervals[m++] = shortest;
        }
        for (ZelUint32 j = 0; j < m; ++j)
            for (ZelUint32 f = 0; f < n; ++f)
            {
                ZelVideoCapability capability;
                ZelVideoCapabilityConstruct(&capability, &formats[f], width, height, intervals[j]);
                if (!ZelVector_ZelVideoCapabilityPushBack(&capturer->capabilities, &capability))
                    return NULL;
            }
    }
    return capturer;
}

// Describes a mode at its fastest rate. It also changes the type passed in: the frame time is set
// to the shortest interval when the two differ, and a caller that keeps the type keeps that
// change.
ZelBool ZelVideoCapturerConstructCapabilityFromMediaType(ZelVideoCapability *capability, media::MediaType *type,
                                                         const media::StreamCaps *caps)
{
    if (type->formattype != media::FORMAT_VideoInfo)
        return ZEL_FALSE;
    // The shortest interval comes first, then the type's own frame time, and with neither the
    // interval is ZEL_TIME_MAX.
    ZelTime interval = caps->MinFrameInterval != 0    ? caps->MinFrameInterval * 100
                       : type->video.AvgTimePerFrame != 0 ? type->video.AvgTimePerFrame * 100
                                                          : ZEL_TIME_MAX;
    ZelMediaFormat format;
    if (!ZelVideoCapturerFormatFromMediaType_(type, &format))
        return ZEL_FALSE;
    if (caps->MinFrameInterval != 0 && caps->MinFrameInterval != type->video.AvgTimePerFrame)
    {
        // The shortest interval is not 0 in this branch, so the division is defined.
        BACKEND_LOG(ZEL_LOG_LEVEL_DEBUG, "Found higher frame rate using legacy interface. %lld fps (%lld)",
                    (long long)(ZEL_TIME_NS_PER_SEC / interval), (long long)interval);
        type->video.AvgTimePerFrame = caps->MinFrameInterval;
    }
    capability->format = format;
    capability->width = (ZelUint32)type->video.biWidth;
    capability->height = (ZelUint32)type->video.biHeight;
    capability->frameInterval = interval;
    return ZEL_TRUE;
}

// Sets the camera's format for the configuration, first from a mode that matches exactly, else
// from one rewritten to fit. The capturer's context must already exist, because the decoder choice
// is stored there for RenderStream.
ZelBool ConfigureCaptureFilter_(ZelVideoCapturer *capturer, media::Camera *camera)
{
    const char *name = ZelStringCStr(&capturer->name);
    const ZelVideoCapability wanted = capturer->configuration;
    // In the service's 100 ns units, rounded down: 33333333 ns gives 333333.
    const ZelInt64 wanted100 = wanted.frameInterval / 100;
    if (camera->FindPin(media::PIN_CATEGORY_CAPTURE) == media::E_FAIL)
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to find capture pin for source filter %s", name);
        return ZEL_FALSE;
    }
    if (!media::Succeeded(camera->QueryStreamConfig()))
        return ZEL_FALSE;
    int count = camera->GetNumberOfCapabilities();
    media::MediaType chosen;
    bool found = false;

    // The exact mode: size and format equal, interval inside its range.
    for (int i = 0; i < count && !found; ++i)
    {
        media::MediaType type;
        media::StreamCaps caps;
        if (camera->GetStreamCaps(i, &type, &caps) != media::S_OK)
            continue;
        ZelVideoCapability c;
        if (!ZelVideoCapturerConstructCapabilityFromMediaType(&c, &type, &caps))
            continue;
        ZelTime low = caps.MinFrameInterval * 100;
        ZelTime high = caps.MaxFrameInterval != 0 ? caps.MaxFrameInterval * 100 : ZEL_TIME_MAX;
        if (c.width == wanted.width && c.height == wanted.height && c.format.value == wanted.format.value &&
            low <= wanted.frameInterval && wanted.frameInterval <= high)
        {
            // A difference of one unit is taken as rounding and left alone: against 333333 a frame
            // time of 333334 stays, while 400000 is replaced.
            if (type.video.AvgTimePerFrame - wanted100 > 1 || wanted100 - type.video.AvgTimePerFrame > 1)
                type.video.AvgTimePerFrame = wanted100;
            chosen = type;
            found = true;
        }
    }

    if (!found)
    {
        // Otherwise the first type of the wanted format, else one a decoder
        // can turn into it (MJPG into RGB32, DV into YUY2), rewritten to the
        // wanted size and rate.
        int pick = -1;
        // Stays GUID_NULL when the camera delivers the wanted format itself, which means no
        // decoder.
        GUID grabber = media::GUID_NULL;
        media::MediaType type;
        media::StreamCaps caps;
        ZelMediaFormat format;
        // Setting pick ends the loop before GetStreamCaps can overwrite type, so type still holds
        // the chosen mode below. The later searches rely on the same thing.
        for (int i = 0; i < count && pick < 0; ++i)
            if (camera->GetStreamCaps(i, &type, &caps) == media::S_OK &&
                ZelVideoCapturerFormatFromMediaType_(&type, &format) && format.value == wanted.format.value)
                pick = i;
        if (pick < 0)
        {
            for (int i = 0; i < count && pick < 0; ++i)
                if (camera->GetStreamCaps(i, &type, &caps) == media::S_OK &&
                    ZelVideoCapturerFormatFromMediaType_(&type, &format) && format.value == FormatOf("MJPG").value)
                {
                    // MJPG is offered only as itself or as BGRA, so any other wish ends the call.
                    // The subtype is checked as well because the code may have come from the video
                    // header instead.
                    if (type.subtype != media::MEDIASUBTYPE_MJPG || wanted.format.value != FormatOf("BGRA").value)
                        return ZEL_FALSE;
                    pick = i;
                    grabber = media::MEDIASUBTYPE_RGB32;
                }
        }
        if (pick < 0)
        {
            for (ZelUint32 code : kDvCodes)
            {
                for (int i = 0; i < count && pick < 0; ++i)
                    if (camera->GetStreamCaps(i, &type, &caps) == media::S_OK &&
                        ZelVideoCapturerFormatFromMediaType_(&type, &format) && format.value == code)
                    {
                        // DV is turned only into YUY2, the second format construction lists for
                        // it.
                        if (wanted.format.value != FormatOf("YUY2").value)
                            return ZEL_FALSE;
                        pick = i;
                        grabber = media::MEDIASUBTYPE_YUY2;
                    }
                if (pick >= 0)
                    break;
            }
        }
        // The rewrite below fills in the video header, so the picked type must have one.
        if (pick < 0 || type.formattype != media::FORMAT_VideoInfo)
            return ZEL_FALSE;
        // Written before start calls RenderStream, which reads it. An exact match leaves the
        // GUID_NULL set by ContextCreate.
        capturer->context->grabberSubtype = grabber;
        media::VideoInfo &v = type.video;
        if (v.AvgTimePerFrame - wanted100 > 1 || wanted100 - v.AvgTimePerFrame > 1)
            v.AvgTimePerFrame = wanted100;
        v.biWidth = (ZelInt32)wanted.width;
        // The sign gives the row order, so it is kept from the camera's own mode and only the size
        // changes.
        v.biHeight = v.biHeight < 0 ? -(ZelInt32)wanted.height : (ZelInt32)wanted.height;
        // The 64-bit product avoids overflow. 640 x 480 at 24 bits is 7372800 bits, so the image
        // size is 921600 bytes, and at 333333 units a frame the bit rate comes to 221184221.
        ZelInt64 bits = (ZelInt64)v.biBitCount * wanted.height * wanted.width;
        v.biSizeImage = (ZelUint32)(bits / 8);
        type.lSampleSize = v.biSizeImage;
        // An interval below 100 ns has no rate in 100-ns units; the bit
        // rate is then left at 0 instead of dividing by it.
        v.dwBitRate = wanted100 != 0 ? (ZelUint32)(bits * 10000000 / wanted100) : 0;
        BACKEND_LOG(ZEL_LOG_LEVEL_DEBUG,
                    "Setting custom capture filter parameters for %s: %ldx%ld@%lld per frame bitCount: %hd", name,
                    (long)v.biWidth, (long)v.biHeight, (long long)v.AvgTimePerFrame, (short)v.biBitCount);
        chosen = type;
    }
    // Nothing reaches the camera before this call; the searches above only read its modes.
    if (!media::Succeeded(camera->SetFormat(chosen)))
    {
        BACKEND_LOG(ZEL_LOG_LEVEL_ERROR, "Unable to set format on capture filter %s", name);
        return ZEL_FALSE;
    }
    return ZEL_TRUE;
}

// The grabber's sample callback on the camera's streaming thread.
static void ZelVideoCapturerSampleCallback_(ZelVideoCapturer *capturer, const media::Sample &sample)
{
    ZelTime captureTime;
    // Times are tried in turn, and a sample time of exactly 0.0 counts as missing. The sample time
    // is in seconds, so 1.5 becomes 1500000000 ns; the next two are in 100 ns units. The engine's
    // clock comes last.
    if (sample.sampleTime != 0.0)
        captureTime = (ZelTime)(sample.sampleTime * 1e9);
    else if (sample.getTimeResult == media::S_OK)
        captureTime = sample.start * 100;
    else if (sample.getMediaTimeResult == media::S_OK)
        captureTime = sample.mediaStart * 100;
    else
        captureTime = ZelTimeGetCurrentMonotonicTime();
    ZelVideoCapturerProcessFrame(capturer, sample.buffer, sample.length, captureTime,
                                 ZelTimeGetCurrentWallClockTime());
}

// The grabber's buffer callback: only the sample time comes with the bytes,
// so without it the clock stands in for the capture time.
static void ZelVideoCapturerBufferCallback_(ZelVideoCapturer *capturer, double sampleTime, const uint8_t *buffer,
                                            ZelUint32 length)
{
    ZelTime captureTime = sampleTime != 0.0 ? (ZelTime)(sampleTime * 1e9) : ZelTimeGetCurrentMonotonicTime();
    ZelVideoCapturerProcessFrame(capturer, buffer, length, captureTime, ZelTimeGetCurrentWallClockTime());
}

void ZelVideoCapturerSetGrabberCallbackForTesting_(ZelInt32 which)
{
    // Read once in each start, so a change does not affect a capture already running.
    s_grabberCallback = which;
}

// Builds the context, binds and configures the camera, renders the stream and runs it. Once the
// context exists, every failure goes through the one exit that stops the stream and frees the
// context.
ZelBool ZelVideoCapturerStart_(ZelVideoCapturer *capturer)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    const char *name = ZelStringCStr(&capturer->name);
    GraphHolder *holder = GraphHolderCreate(capturer->allocator);
    if (holder == NULL)
        return ZEL_FALSE;
    // Must exist before the configuration step, which writes the decoder choice into it, and
    // before the stream runs, as the callbacks read the configuration from it.
    capturer->context = ContextCreate(capturer, holder);
    if (capturer->context == NULL)
    {
        // No context took the reference over, so it is released here.
        GraphHolderRelease(holder);
        return ZEL_FALSE;
    }
    // Declared ahead of the first goto because the failure exit reads it together with the camera.
    bool running = false;
    media::CameraRef camera = FindMoniker_(capturer->allocator, ZelStringCStr(&capturer->id));
    if (!camera)
        goto fail;
    if (!media::Succeeded(camera->Bind()))
    {
        ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelDeviceManagerGetLogCategory(),
                       "IMoniker::BindToObject failed for video capturer %s", name);
        goto fail;
    }
    // Stop and the contexts that share this holder reach the camera through it.
    holder->camera = camera;
    if (!ConfigureCaptureFilter_(capturer, camera.get()))
        goto fail;
    {
        // A camera with a preview pin has its capture pin rendered; one
        // without has the builder split its capture pin for a preview.
        const GUID &category = camera->FindPin(media::PIN_CATEGORY_PREVIEW) == media::S_OK
                                   ? media::PIN_CATEGORY_CAPTURE
                                   : media::PIN_CATEGORY_PREVIEW;
        HRESULT hr = camera->RenderStream(category, capturer->context->grabberSubtype);
        // A failed render is only logged; whether the start succeeds is decided by the run call
        // and the state check below.
        if (hr != media::S_OK && hr != media::VFW_S_NOPREVIEWPIN)
            ZEL_LOG_PRINTF(ZEL_LOG_LEVEL_ERROR, ZelDeviceManagerGetLogCategory(),
                           "ICaptureGraphBuilder2::RenderStream failed for video capturer %s", name);
        if (s_grabberCallback.load() == 1)
            hr = camera->RunWithBufferCallback([capturer](double sampleTime, const uint8_t *buffer, ZelUint32 length) {
                ZelVideoCapturerBufferCallback_(capturer, sampleTime, buffer, length);
            });
        else
            hr = camera->Run([capturer](const media::Sample &s) { ZelVideoCapturerSampleCallback_(capturer, s); });
        if (!media::Succeeded(hr))
            goto fail;
        // From here on the failure exit has a stream to stop before it frees the context.
        running = true;
        media::FilterState state;
        hr = camera->GetState(50, &state);
        // The intermediate state is a success code, so Succeeded alone would let through a stream
        // that has not settled yet.
        if (hr == media::VFW_S_STATE_INTERMEDIATE || !media::Succeeded(hr) || state == media::FilterState::Stopped)
            goto fail;
    }
    return ZEL_TRUE;

fail:
    // The stream stops first, because its thread may still be reading the context freed next.
    if (running)
        camera->Stop();
    ContextFree(capturer);
    return ZEL_FALSE;
}

ZelBool ZelVideoCapturerStop_(ZelVideoCapturer *capturer)
{
    ZelVideoCapturerContext *context = capturer->context;
    // Stopping a capturer that has no context counts as success.
    if (context == NULL)
        return ZEL_TRUE;
    // A reference of its own keeps the camera alive through this call even if ContextFree drops
    // the last holder.
    media::CameraRef camera = context->holder->camera;
    if (camera)
        camera->Stop();
    ContextFree(capturer);
    return ZEL_TRUE;
}

// Gives a copy of a capturer its own context over the same camera. The other capturer must have a
// context.
ZelBool ZelVideoCapturerShareContext_(ZelVideoCapturer *capturer, const ZelVideoCapturer *other)
{
    ZelVideoCapturerContext *context = ContextCreate(capturer, other->context->holder);
    if (context == NULL)
        return ZEL_FALSE;
    context->grabberSubtype = other->context->grabberSubtype;
    // ContextCreate took the configuration of the new capturer; the running stream uses the other
    // one's, so that replaces it.
    context->configuration = other->context->configuration;
    // Counted only after the allocation has worked, so a failure leaves the count as it was. With
    // two contexts it is 2, and each ContextFree takes one off.
    context->holder->refCount++;
    capturer->context = context;
    return ZEL_TRUE;
}

// Wraps the bytes in a frame and delivers it. The bytes are not copied, so they must stay valid
// for the whole call. False means that no frame could be built and nothing was delivered.
ZelBool ZelVideoCapturerProcessFrame(ZelVideoCapturer *capturer, const void *data, ZelUint32 length,
                                     ZelTime captureTime, ZelTime wallClockTime)
{
    ZelVideoCapability configuration;
    // With a context the copy made at start is read without the lock. Without one the live
    // configuration is used, and that needs the lock.
    if (capturer->context != NULL)
        configuration = capturer->context->configuration;
    else
    {
        ZelMutexLock(&capturer->stateLock);
        configuration = capturer->configuration;
        ZelMutexUnlock(&capturer->stateLock);
    }
    ZelInt32 height = (ZelInt32)configuration.height;
    // A negative height tells the frame that its rows run bottom-up, so 480 becomes -480.
    if (IsBottomUp(&configuration.format))
        height = -height;
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromBuffer(&frame, data, length, &configuration.format, (ZelInt32)configuration.width,
                                         height, 1, 1, captureTime, wallClockTime, capturer->allocator) == NULL)
        return ZEL_FALSE;
    ZelVideoCapturerDeliverFrame(capturer, &frame);
    ZelVideoFrameDestruct(&frame);
    return ZEL_TRUE;
}

// Nothing is registered here; the success result lets the caller carry on. The same holds for the
// unsuspended callback.
ZelBool ZelVideoCapturerRegisterSuspendedCallback_(ZelVideoCapturer *capturer)
{
    (void)capturer;
    return ZEL_TRUE;
}

ZelBool ZelVideoCapturerRegisterUnsuspendedCallback_(ZelVideoCapturer *capturer)
{
    (void)capturer;
    return ZEL_TRUE;
}

void ZelVideoCapturerSetOption_(ZelVideoCapturer *capturer, ZelUint8 option)
{
    (void)capturer;
    (void)option;
}

namespace {

// The camera bound, with the settings pages it lists; false when it cannot
// be found or bound or lists none. The caller holds the COM guard.
bool SettingsPages(ZelVideoCapturer *capturer, media::CameraRef *camera, std::vector<GUID> *pages)
{
    *camera = FindMoniker_(capturer->allocator, ZelStringCStr(&capturer->id));
    // The order matters: the pages can be asked for only once the camera has been found and bound.
    return *camera && media::Succeeded((*camera)->Bind()) && media::Succeeded((*camera)->GetPropertyPages(pages));
}

}  // namespace

// Binds the camera to find out, so each call does a full lookup and nothing is remembered.
ZelBool ZelVideoCapturerHasSettingsDialog_(ZelVideoCapturer *capturer)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    media::CameraRef camera;
    std::vector<GUID> pages;
    return SettingsPages(capturer, &camera, &pages) ? ZEL_TRUE : ZEL_FALSE;
}

// Looks the camera up afresh, so the dialog needs no running capture. The property frame is modal,
// so the call returns once the user closes it.
ZelBool ZelVideoCapturerShowPropertyPage_(ZelVideoCapturer *capturer, void *parentWindow)
{
    ZelDevicesComScope com;
    if (!com.Held())
        return ZEL_FALSE;
    media::CameraRef camera;
    std::vector<GUID> pages;
    if (!SettingsPages(capturer, &camera, &pages))
        return ZEL_FALSE;
    std::u16string caption;
    if (!media::Succeeded(camera->QueryFilterInfo(&caption)))
        return ZEL_FALSE;
    // The form without a window has the desktop own the dialog.
    win::HWND parent = parentWindow != NULL ? (win::HWND)parentWindow : win::GetDesktopWindow();
    return media::Succeeded(media::OleCreatePropertyFrame(parent, 0, 0, caption, camera, pages, 0));
}

// Enters the graph in the table of running objects. Once the pointer has been checked the
// registration is set to 0, so the early failures leave it at 0.
media::HRESULT ZelVideoCapturerRegisterGraph(const media::CameraRef &graph, ZelUint32 *registration)
{
    if (registration == NULL)
        return media::E_POINTER;
    *registration = 0;
    if (!graph)
        return media::E_POINTER;
    ZelDevicesComScope com;
    if (!com.Held())
        return media::E_FAIL;
    // A graph viewer lists the table's entries by this name; the format
    // keeps the low 32 bits of the address, as the viewer expects.
    char item[64];
    // Both numbers are padded to eight hex digits: address 0x1A2B3C4D5E0 and process 1234 give
    // "FilterGraph b3c4d5e0 pid 000004d2".
    snprintf(item, sizeof item, "FilterGraph %08x pid %08x", (unsigned)(uintptr_t)graph.get(),
             (unsigned)win::GetCurrentProcessId());
    return media::RegisterRunningObject(graph, u"!", win::Utf8ToUtf16(item), registration);
}

ZelBool ZelVideoCapturerPlatformInitialize_(void)
{
    // The service keeps using this object, which is a function-level static and so stays valid
    // until the process exits.
    media::SetTimeSource(ZelDevicesEngineTimeSource());
    return ZEL_TRUE;
}

void ZelVideoCapturerPlatformUninitialize_(void)
{
    // Takes the engine's clock out of the service again, undoing the initialisation.
    media::SetTimeSource(nullptr);
}
