// The video file capturer.
//
// States: stopped (2) -Start-> running (0) -Stop-> stopping (1) -> stopped.
// Looping mode (the whole file in memory) has only the play thread;
// streaming mode also has the buffer thread, which refills the queue.
#include "ZelFileCapturer.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ZelLog.h"
#include "ZelTime.h"

static ZelInt32 s_fileCapturerCategory = -1;

#define FILE_LOG(level, ...) ZEL_LOG_PRINTF((level), s_fileCapturerCategory, __VA_ARGS__)

ZelBool ZelFileCapturerInitialize(void)
{
    s_fileCapturerCategory = ZelLogRegisterCategory("ZelLogFileCapturer", "Reads frames from file.");
    return ZEL_TRUE;
}

void ZelFileCapturerUninitialize(void)
{
}

// A header line is read into this many bytes (99 characters and the NUL).
#define ZEL_FILE_CAPTURER_LINE_SIZE 100

// Largest width or height a record may give.
#define ZEL_FILE_CAPTURER_MAX_DIMENSION 16384

namespace {

struct Header
{
    bool version = false, format = false, width = false, height = false, size = false, interval = false;
    bool badNumber = false;
    ZelMediaFormat formatValue{0};
    ZelInt64 widthValue = 0, heightValue = 0, sizeValue = 0;
    ZelTime intervalValue = 0;
};

enum ReadResult
{
    kRecord,
    kEnd,
    kBad
};

// A decimal number that ends the text or at its line feed; anything else
// (or an out-of-range value) marks the header bad.
ZelInt64 Number(const char *text, Header *header)
{
    char *end = NULL;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || (*end != '\0' && *end != '\n'))
        header->badNumber = true;
    return value;
}

// Parses "version=..,key=value,.." (the line starts with "version=").
// Runs of "=" before a key and before a value are skipped; unknown keys are
// ignored; a later pair overrides an earlier one.
void ParseHeader(const char *line, bool allowRate, Header *header)
{
    const char *p = line;
    while (*p != '\0')
    {
        while (*p == '=')
            ++p;
        const char *key = p;
        while (*p != '\0' && *p != '=' && *p != ',')
            ++p;
        size_t keyLength = (size_t)(p - key);
        if (*p != '=')
        {
            if (*p == ',')
                ++p;
            continue;
        }
        while (*p == '=')
            ++p;
        const char *value = p;
        while (*p != '\0' && *p != ',')
            ++p;
        char text[ZEL_FILE_CAPTURER_LINE_SIZE];
        size_t valueLength = (size_t)(p - value);
        memcpy(text, value, valueLength);
        text[valueLength] = '\0';
        if (*p == ',')
            ++p;
#define KEY_IS(name) (keyLength == sizeof(name) - 1 && memcmp(key, name, keyLength) == 0)
        if (KEY_IS("version"))
        {
            header->version = true;
        }
        else if (KEY_IS("format"))
        {
            // The line feed ends the last value; it is no part of a format.
            if (valueLength > 0 && text[valueLength - 1] == '\n')
                text[valueLength - 1] = '\0';
            header->format = text[0] != '\0';
            ZelMediaFormatConstructFromString(&header->formatValue, text);
        }
        else if (KEY_IS("width"))
        {
            header->width = true;
            header->widthValue = Number(text, header);
        }
        else if (KEY_IS("height"))
        {
            header->height = true;
            header->heightValue = Number(text, header);
        }
        else if (KEY_IS("size"))
        {
            header->size = true;
            header->sizeValue = Number(text, header);
        }
        else if (KEY_IS("interval"))
        {
            header->interval = true;
            header->intervalValue = Number(text, header);
        }
        else if (KEY_IS("rate") && allowRate)
        {
            // A rate of 0 (or below) has no interval; it leaves the header
            // without one.
            ZelInt64 rate = Number(text, header);
            header->interval = true;
            header->intervalValue =
                rate > 0 ? (ZelTime)((1000000000ull + (ZelUint64)rate / 2) / (ZelUint64)rate) : 0;
        }
#undef KEY_IS
    }
}

ZelUint32 Code(const char *text)
{
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, text);
    return f.value;
}

// The bytes a picture of a format the video side knows takes; -1 for a
// format it does not know (any size then goes), -2 for "*420", which is an
// image object and never a byte buffer.
ZelInt64 NeededSize(ZelUint32 code, ZelInt64 w, ZelInt64 h)
{
    static const char *const k420[] = {"I420", "YU12", "M420", "420f", "420v", "NV12", "NV21"};
    static const char *const k422[] = {"YUYV", "YUY2", "2vuy", "yuvs", "UYVY", "HDYC", "yuv2", "yuvu"};
    static const char *const k24[] = {"24BG", "raw "};
    static const char *const k32[] = {"BYR2", "BGRA", "RGBA", "ARGB"};
    if (code == Code("*420"))
        return -2;
    for (const char *c : k420)
        if (code == Code(c))
            return w * h + 2 * (((w + 1) / 2) * ((h + 1) / 2));
    for (const char *c : k422)
        if (code == Code(c))
            return ((w + 1) / 2) * 4 * h;
    for (const char *c : k24)
        if (code == Code(c))
            return w * h * 3;
    for (const char *c : k32)
        if (code == Code(c))
            return w * h * 4;
    if (code == Code("BYR1"))
        return w * h;
    return -1;
}

// Whether a parsed header describes a record that may be read.
bool Valid(const Header &h)
{
    if (!h.version || !h.format || !h.width || !h.height || !h.size || !h.interval || h.badNumber)
        return false;
    if (h.intervalValue <= 0 || h.widthValue <= 0 || h.heightValue <= 0 ||
        h.widthValue > ZEL_FILE_CAPTURER_MAX_DIMENSION || h.heightValue > ZEL_FILE_CAPTURER_MAX_DIMENSION)
        return false;
    if (h.sizeValue <= 0 || h.sizeValue > (ZelInt64)ZEL_FILE_CAPTURER_MAX_FRAME_SIZE)
        return false;
    ZelInt64 needed = NeededSize(h.formatValue.value, h.widthValue, h.heightValue);
    return needed == -1 || needed == h.sizeValue;
}

void FreeQueuedFrame(ZelAllocator *allocator, ZelVideoFrame *frame)
{
    void *data = ZelVideoFrameGetImage(frame);
    ZelUint32 size = frame->sample.size;
    ZelVideoFrameDestruct(frame);
    ZelAllocatorDeallocate(allocator, data, size);
    ZelAllocatorDeallocate(allocator, frame, sizeof(ZelVideoFrame));
}

}  // namespace

static void ZelFileCapturerFreeQueue_(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->queueLock);
    void *frame;
    while (ZelRingBuffer_ZelVoidPtrPop(&capturer->queue, &frame))
        FreeQueuedFrame(capturer->allocator, (ZelVideoFrame *)frame);
    ZelMutexUnlock(&capturer->queueLock);
}

static ZelUint32 ZelFileCapturerQueueSize_(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->queueLock);
    ZelUint32 n = ZelRingBuffer_ZelVoidPtrSize(&capturer->queue);
    ZelMutexUnlock(&capturer->queueLock);
    return n;
}

static ZelTime ZelFileCapturerInterval_(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->queueLock);
    ZelTime interval = capturer->frameInterval;
    ZelMutexUnlock(&capturer->queueLock);
    return interval;
}

// Reads one record into the queue.
static ReadResult ZelFileCapturerReadRecord_(ZelFileCapturer *capturer, FILE *file)
{
    char line[ZEL_FILE_CAPTURER_LINE_SIZE];
    if (fgets(line, sizeof line, file) == NULL)
        return kEnd;
    if (strncmp(line, "version=", 8) != 0)
        return kBad;
    Header header;
    ParseHeader(line, true, &header);
    if (!Valid(header))
        return kBad;
    ZelMutexLock(&capturer->queueLock);
    capturer->frameInterval = header.intervalValue;
    ZelMutexUnlock(&capturer->queueLock);
    ZelUint32 size = (ZelUint32)header.sizeValue;
    ZelVideoFrame *frame = (ZelVideoFrame *)ZelAllocatorAllocate(capturer->allocator, sizeof(ZelVideoFrame));
    if (frame == NULL)
        return kBad;
    void *data = ZelAllocatorAllocate(capturer->allocator, size);
    if (data == NULL)
    {
        ZelAllocatorDeallocate(capturer->allocator, frame, sizeof(ZelVideoFrame));
        return kBad;
    }
    if (fread(data, 1, size, file) != size ||
        ZelVideoFrameConstructFromBuffer(frame, data, size, &header.formatValue, (ZelInt32)header.widthValue,
                                         (ZelInt32)header.heightValue, 1, 1, 0, ZelTimeGetCurrentWallClockTime(),
                                         capturer->allocator) == NULL)
    {
        ZelAllocatorDeallocate(capturer->allocator, data, size);
        ZelAllocatorDeallocate(capturer->allocator, frame, sizeof(ZelVideoFrame));
        return kBad;
    }
    void *element = frame;
    ZelMutexLock(&capturer->queueLock);
    ZelBool pushed = ZelRingBuffer_ZelVoidPtrPush(&capturer->queue, &element);
    ZelMutexUnlock(&capturer->queueLock);
    if (!pushed)
    {
        FreeQueuedFrame(capturer->allocator, frame);
        return kBad;
    }
    return kRecord;
}

// Delivers a frame over a queued frame's data (no copy).
static void ZelFileCapturerDeliver_(ZelFileCapturer *capturer, const ZelVideoFrame *queued, ZelTime elapsed,
                                    ZelTime presentation)
{
    ZelVideoFrame frame;
    if (ZelVideoFrameConstructFromBuffer(&frame, ZelVideoFrameGetImage(queued), queued->sample.size,
                                         &queued->sample.format, queued->width, queued->height, 1, 1, elapsed,
                                         presentation, capturer->allocator) == NULL)
        return;
    if (capturer->callback != NULL)
        capturer->callback(capturer, &frame, capturer->userData);
    ZelVideoFrameDestruct(&frame);
}

static ZelBool ZelFileCapturerKeepGoing_(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    ZelBool running = capturer->running;
    ZelMutexUnlock(&capturer->lock);
    return running;
}

// Sleeps until the monotonic deadline; Stop ends the sleep early.
static void ZelFileCapturerSleepUntil_(ZelFileCapturer *capturer, ZelTime deadline)
{
    if (ZelBinarySemaphoreWaitUntil(&capturer->wake, deadline))
        ZelBinarySemaphorePost(&capturer->wake);  // leave it posted for the other thread
}

static ZelUint32 ZelFileCapturerBufferTarget_(ZelUint32 preloadCount)
{
    if (preloadCount == 0)
        return 60;
    ZelUint32 target = preloadCount - (ZelUint32)((double)preloadCount * 0.25);
    return target > 0 ? target : 1;
}

static ZelInt32 ZelFileCapturerThreadReadFromDisk_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelFileCapturer *capturer = (ZelFileCapturer *)argument;
    // Fewer than 10 queued frames wait for the buffer thread; a buffer
    // target below 10 lowers that threshold, or such a file would never play.
    ZelUint32 target = ZelFileCapturerBufferTarget_(capturer->preloadCount);
    ZelUint32 threshold = target < 10 ? target : 10;
    ZelTime wake = ZelTimeGetCurrentMonotonicTime();
    while (ZelFileCapturerKeepGoing_(capturer))
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelTime i = ZelFileCapturerInterval_(capturer);
        if (wake + 4 * i < now || now + 4 * i < wake)
        {
            FILE_LOG(ZEL_LOG_LEVEL_DEBUG, "File capturer thread woke up too early or too late; resetting wake up time");
            wake = now + i;
        }
        else
            wake = wake + i;
        if (ZelFileCapturerQueueSize_(capturer) >= threshold)
        {
            ZelMutexLock(&capturer->queueLock);
            void *queued = NULL;
            ZelRingBuffer_ZelVoidPtrPop(&capturer->queue, &queued);
            ZelMutexUnlock(&capturer->queueLock);
            ZelFileCapturerDeliver_(capturer, (ZelVideoFrame *)queued, wake, ZelTimeGetCurrentWallClockTime());
            FILE_LOG(ZEL_LOG_LEVEL_DEBUG, "File capturer (disk read) callback called");
            FreeQueuedFrame(capturer->allocator, (ZelVideoFrame *)queued);
        }
        // Too few frames: this turn delivers nothing but still waits for
        // its time instead of spinning.
        ZelFileCapturerSleepUntil_(capturer, wake);
    }
    return 0;
}

static ZelInt32 ZelFileCapturerThreadLoop_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelFileCapturer *capturer = (ZelFileCapturer *)argument;
    ZelTime wake = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 index = 0;
    ZelUint32 n = ZelFileCapturerQueueSize_(capturer);
    while (ZelFileCapturerKeepGoing_(capturer))
    {
        ZelTime now = ZelTimeGetCurrentMonotonicTime();
        ZelTime i = ZelFileCapturerInterval_(capturer);
        if (wake + 2 * i < now || now + i < wake)
            wake = now + i;
        else
            wake = wake + i;
        ZelMutexLock(&capturer->queueLock);
        ZelVideoFrame *queued = (ZelVideoFrame *)*ZelRingBuffer_ZelVoidPtrAt(&capturer->queue, index);
        ZelMutexUnlock(&capturer->queueLock);
        index = index + 1 == n ? 0 : index + 1;
        ZelFileCapturerDeliver_(capturer, queued, wake, ZelTimeGetCurrentWallClockTime());
        FILE_LOG(ZEL_LOG_LEVEL_DEBUG, "File capturer (non disk read) callback called");
        ZelFileCapturerSleepUntil_(capturer, wake);
    }
    return 0;
}

static ZelInt32 ZelFileCapturerThreadBuffer_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelFileCapturer *capturer = (ZelFileCapturer *)argument;
    ZelUint32 target = ZelFileCapturerBufferTarget_(capturer->preloadCount);
    // Records read since the last rewind; a whole pass without one means the
    // file holds nothing playable, and rewinding again would never end.
    ZelUint32 sinceRewind = 0;
    ZelBool rewound = ZEL_FALSE;
    while (ZelFileCapturerKeepGoing_(capturer))
    {
        while (ZelFileCapturerQueueSize_(capturer) < target && ZelFileCapturerKeepGoing_(capturer))
        {
            ReadResult r = ZelFileCapturerReadRecord_(capturer, capturer->file);
            if (r == kRecord)
                sinceRewind++;
            else if (r == kEnd)
            {
                if (rewound && sinceRewind == 0)
                {
                    FILE_LOG(ZEL_LOG_LEVEL_ERROR, "File capturer found no valid frame in a whole pass; stopping");
                    ZelMutexLock(&capturer->lock);
                    capturer->running = 0;
                    ZelMutexUnlock(&capturer->lock);
                    ZelBinarySemaphorePost(&capturer->wake);
                    return 1;
                }
                rewind(capturer->file);
                rewound = ZEL_TRUE;
                sinceRewind = 0;
            }
        }
        ZelFileCapturerSleepUntil_(capturer, ZelTimeGetCurrentMonotonicTime() + 100 * ZEL_TIME_NS_PER_MS);
    }
    return 0;
}

ZelFileCapturer *ZelFileCapturerConstruct(ZelFileCapturer *capturer, ZelAllocator *allocator)
{
    memset(capturer, 0, sizeof *capturer);
    capturer->allocator = allocator;
    capturer->state = ZEL_FILE_CAPTURER_STATE_STOPPED;
    if (ZelMutexConstruct(&capturer->lock) == NULL)
        return NULL;
    if (ZelMutexConstruct(&capturer->queueLock) == NULL)
    {
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    if (ZelBinarySemaphoreConstruct(&capturer->wake) == NULL)
    {
        ZelMutexDestruct(&capturer->queueLock);
        ZelMutexDestruct(&capturer->lock);
        return NULL;
    }
    ZelRingBuffer_ZelVoidPtrConstruct(&capturer->queue, allocator);
    return capturer;
}

void ZelFileCapturerDestruct(ZelFileCapturer *capturer)
{
    ZelFileCapturerStop(capturer);
    ZelFileCapturerFreeQueue_(capturer);
    ZelRingBuffer_ZelVoidPtrDestruct(&capturer->queue);
    ZelBinarySemaphoreDestruct(&capturer->wake);
    ZelMutexDestruct(&capturer->queueLock);
    ZelMutexDestruct(&capturer->lock);
}

static void ZelFileCapturerFail_(ZelFileCapturer *capturer)
{
    ZelFileCapturerFreeQueue_(capturer);
    if (capturer->file != NULL)
        fclose(capturer->file);
    capturer->file = NULL;
    ZelMutexLock(&capturer->lock);
    capturer->state = ZEL_FILE_CAPTURER_STATE_STOPPED;
    capturer->running = 0;
    ZelMutexUnlock(&capturer->lock);
}

ZelBool ZelFileCapturerStart(ZelFileCapturer *capturer, const char *fileName, ZelUint32 preloadCount,
                             ZelFileCapturerFrameCallback callback, void *userData)
{
    while (ZelFileCapturerGetState(capturer) == ZEL_FILE_CAPTURER_STATE_STOPPING)
    {
        ZelThreadSleep(100 * ZEL_TIME_NS_PER_MS);
        FILE_LOG(ZEL_LOG_LEVEL_DEBUG, "Closing state, polling for close state.");
    }
    ZelMutexLock(&capturer->lock);
    if (capturer->state != ZEL_FILE_CAPTURER_STATE_STOPPED)
    {
        ZelMutexUnlock(&capturer->lock);
        return ZEL_TRUE;
    }
    capturer->file = fopen(fileName, "rb");
    if (capturer->file == NULL)
    {
        capturer->state = ZEL_FILE_CAPTURER_STATE_STOPPED;
        capturer->running = 0;
        ZelMutexUnlock(&capturer->lock);
        return ZEL_FALSE;
    }
    capturer->callback = callback;
    capturer->userData = userData;
    capturer->running = 1;
    capturer->state = ZEL_FILE_CAPTURER_STATE_RUNNING;
    capturer->preloadCount = preloadCount;
    ZelMutexUnlock(&capturer->lock);

    ZelUint32 read = 0;
    capturer->streaming = 1;
    while (read < preloadCount)
    {
        ReadResult r = ZelFileCapturerReadRecord_(capturer, capturer->file);
        if (r == kRecord)
            read++;
        else if (r == kBad && !feof(capturer->file))
        {
            FILE_LOG(ZEL_LOG_LEVEL_ERROR, "File capturer cannot read frame %u of %s", read + 1, fileName);
            ZelFileCapturerFail_(capturer);
            return ZEL_FALSE;
        }
        else
        {
            capturer->streaming = 0;
            break;
        }
    }
    if (!capturer->streaming && read == 0)
    {
        // Nothing to loop over.
        FILE_LOG(ZEL_LOG_LEVEL_ERROR, "File capturer found no frame in %s", fileName);
        ZelFileCapturerFail_(capturer);
        return ZEL_FALSE;
    }
    ZelInt32 priority = (ZelThreadGetMinPriority() + ZelThreadGetMaxPriority()) / 2;
    while (ZelBinarySemaphoreWaitTimeout(&capturer->wake, 0))
    {
        // A post left from an earlier run would end the first sleep at once.
    }
    if (ZelThreadConstruct(&capturer->playThread, "File Capturer", priority, 0,
                           capturer->streaming ? ZelFileCapturerThreadReadFromDisk_ : ZelFileCapturerThreadLoop_,
                           capturer) == NULL)
    {
        ZelFileCapturerFail_(capturer);
        return ZEL_FALSE;
    }
    capturer->playConstructed = 1;
    if (capturer->streaming)
    {
        if (ZelThreadConstruct(&capturer->bufferThread, "File Capturer Buffer", priority, 0,
                               ZelFileCapturerThreadBuffer_, capturer) == NULL)
        {
            ZelThreadDestruct(&capturer->playThread);
            capturer->playConstructed = 0;
            ZelFileCapturerFail_(capturer);
            return ZEL_FALSE;
        }
        capturer->bufferConstructed = 1;
    }
    ZelThreadStart(&capturer->playThread);
    if (capturer->streaming)
        ZelThreadStart(&capturer->bufferThread);
    return ZEL_TRUE;
}

void ZelFileCapturerStop(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    if (capturer->state == ZEL_FILE_CAPTURER_STATE_STOPPED || capturer->state == ZEL_FILE_CAPTURER_STATE_STOPPING)
    {
        ZelMutexUnlock(&capturer->lock);
        return;
    }
    capturer->running = 0;
    capturer->state = ZEL_FILE_CAPTURER_STATE_STOPPING;
    ZelMutexUnlock(&capturer->lock);
    ZelBinarySemaphorePost(&capturer->wake);
    if (capturer->playConstructed)
        ZelThreadDestruct(&capturer->playThread);
    if (capturer->bufferConstructed)
        ZelThreadDestruct(&capturer->bufferThread);
    capturer->playConstructed = 0;
    capturer->bufferConstructed = 0;
    ZelFileCapturerFreeQueue_(capturer);
    capturer->callback = NULL;
    capturer->userData = NULL;
    if (capturer->file != NULL)
        fclose(capturer->file);
    capturer->file = NULL;
    ZelMutexLock(&capturer->lock);
    capturer->state = ZEL_FILE_CAPTURER_STATE_STOPPED;
    ZelMutexUnlock(&capturer->lock);
}

ZelBool ZelFileCapturerIsRunning(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    ZelBool running = capturer->running;
    ZelMutexUnlock(&capturer->lock);
    return running;
}

ZelUint32 ZelFileCapturerGetState(ZelFileCapturer *capturer)
{
    ZelMutexLock(&capturer->lock);
    ZelUint32 state = capturer->state;
    ZelMutexUnlock(&capturer->lock);
    return state;
}

void ZelFileCapturerSetState(ZelFileCapturer *capturer, ZelUint32 state)
{
    ZelMutexLock(&capturer->lock);
    capturer->state = state;
    ZelMutexUnlock(&capturer->lock);
}

ZelBool ZelFileCapturerReadAll(ZelFileCapturer *capturer, const char *fileName, ZelFileCapturerFrameCallback callback,
                               void *userData)
{
    FILE *file = fopen(fileName, "rb");
    if (file == NULL)
        return ZEL_FALSE;
    capturer->callback = callback;
    capturer->userData = userData;
    while (ZelFileCapturerReadRecord_(capturer, file) == kRecord)
    {
    }
    ZelBool atEnd = feof(file) ? ZEL_TRUE : ZEL_FALSE;
    fclose(file);
    if (atEnd)
    {
        ZelUint32 n = ZelFileCapturerQueueSize_(capturer);
        for (ZelUint32 i = 0; i < n; ++i)
        {
            ZelMutexLock(&capturer->queueLock);
            const ZelVideoFrame *queued = (const ZelVideoFrame *)*ZelRingBuffer_ZelVoidPtrAt(&capturer->queue, i);
            ZelMutexUnlock(&capturer->queueLock);
            ZelFileCapturerDeliver_(capturer, queued, 0, 0);
        }
    }
    ZelFileCapturerFreeQueue_(capturer);
    return atEnd;
}

ZelBool ZelFileCapturerGetFileInfo(const char *fileName, ZelTime *interval, ZelUint32 *height, ZelUint32 *width,
                                   ZelMediaFormat *format)
{
    FILE *file = fopen(fileName, "rb");
    if (file == NULL)
        return ZEL_FALSE;
    char line[ZEL_FILE_CAPTURER_LINE_SIZE];
    char *got = fgets(line, sizeof line, file);
    fclose(file);
    if (got == NULL)
        return ZEL_FALSE;
    Header header;
    ParseHeader(line, false, &header);
    if (header.width)
        *width = (ZelUint32)header.widthValue;
    if (header.height)
        *height = (ZelUint32)header.heightValue;
    if (header.interval)
        *interval = header.intervalValue;
    if (header.format)
        *format = header.formatValue;
    return strncmp(line, "version=", 8) == 0 && Valid(header) ? ZEL_TRUE : ZEL_FALSE;
}
