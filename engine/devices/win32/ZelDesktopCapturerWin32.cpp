// The desktop capturer's capture thread over the GDI layer: the screen's
// rectangle copied from the desktop's device context, read as top-down
// 32-bit rows, the cursor drawn in, and a copy handed to the callback.
#include <new>
#include <string.h>

#include "ZelCaptureCursor.h"
#include "ZelDesktopCapturerPlatform.h"
#include "ZelLog.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTime.h"
#include "ZelVideoMediaFormat.h"
#include "gdi/Desktop.h"

// Runs a thread that copies a screen's rectangle at a fixed interval and hands each picture to the
// capturer's callback. ZelDesktopCapturerStart_ creates the thread, whose loop reads the
// rectangle, grows a reusable buffer, has ZelDesktopCapturerCaptureDesktop_ fill it, and then
// sleeps until the turn's deadline or a stop. The buffer belongs to the thread, which frees it on
// its way out, so ZelDesktopCapturerDestruct_ releases only the platform record. That record must
// outlive the thread, so the join has to come before the destruct.
#define DESKTOP_LOG(level, ...) ZEL_LOG_PRINTF((level), ZelDesktopCapturerGetLogCategory(), __VA_ARGS__)

// The thread fields are handled by start and join, the buffer fields by the capture thread alone,
// so neither pair is locked.
struct ZelDesktopCapturerWin32
{
    ZelThread thread;
    ZelUint8 threadExists;
    ZelUint8 *buffer;  // only ever grows while the thread runs
    ZelUint32 bufferSize;
};

ZelDesktopCapturerWin32 *ZelDesktopCapturerConstruct_(ZelDesktopCapturer *capturer)
{
    void *memory = ZelAllocatorAllocate(capturer->allocator, sizeof(ZelDesktopCapturerWin32));
    if (memory == NULL)
        return NULL;
    // The value initialisation zeroes threadExists and the buffer fields; join and the first
    // capture turn depend on those zeros.
    return new (memory) ZelDesktopCapturerWin32{};
}

void ZelDesktopCapturerDestruct_(ZelDesktopCapturer *capturer)
{
    capturer->platform->~ZelDesktopCapturerWin32();
    ZelAllocatorDeallocate(capturer->allocator, capturer->platform, sizeof(ZelDesktopCapturerWin32));
}

ZelBool ZelDesktopCapturerCaptureDesktop_(ZelDesktopCapturer *capturer, ZelInt32 left, ZelInt32 top,
                                          ZelUint32 width, ZelUint32 height, ZelUint8 *buffer)
{
    ZelCaptureCursorInfo cursor;
    // A failed read leaves the record unset, and the short circuit keeps it from being looked at.
    // The position itself must lie inside the rectangle, with right and bottom edges excluded: for
    // left 1920 and width 1920, x 3839 counts and 3840 does not. The sums are 64-bit so that they
    // cannot overflow.
    ZelBool cursorHere = ZelCaptureCursorRead(&cursor) && cursor.x >= left && cursor.y >= top &&
                         (ZelInt64)cursor.x < (ZelInt64)left + width && (ZelInt64)cursor.y < (ZelInt64)top + height;
    gdi::HDC screen = gdi::GetDC(win::GetDesktopWindow());
    gdi::HDC memory = gdi::CreateCompatibleDC(screen);
    gdi::HBITMAP bitmap = gdi::CreateCompatibleBitmap(screen, (int)width, (int)height);
    // The memory context draws into whichever bitmap is selected. The previous one is kept because
    // it must be put back before this bitmap can be deleted.
    gdi::HBITMAP previous = gdi::SelectObject(memory, bitmap);
    // CAPTUREBLT brings layered windows into the copy, which SRCCOPY alone may leave out.
    ZelBool ok = gdi::BitBlt(memory, 0, 0, (int)width, (int)height, screen, left, top, gdi::SRCCOPY | gdi::CAPTUREBLT);
    if (ok)
    {
        gdi::BITMAPINFO info{};
        info.bmiHeader.biWidth = (ZelInt32)width;
        // A negative height asks for top-down rows, the layout ZelCaptureCursorDraw expects of its
        // picture.
        info.bmiHeader.biHeight = -(ZelInt32)height;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = gdi::BI_RGB;
        ok = gdi::GetDIBits(memory, bitmap, 0, height, buffer, &info, gdi::DIB_RGB_COLORS) == (int)height;
    }
    const ZelScreen *s = capturer->screen;
    if (!ok)
        DESKTOP_LOG(ZEL_LOG_LEVEL_WARNING, "Failed to get bitmap for desktop %s (%s): (%d, %d) %u x %u",
                    ZelStringCStr(&s->name), ZelStringCStr(&s->id), left, top, width, height);
    else if ((capturer->flags & ZEL_DESKTOP_CAPTURER_FLAG_CURSOR) != 0 && cursorHere)
        ZelCaptureCursorDraw(buffer, (ZelInt32)width, (ZelInt32)height, left, top, &cursor,
                             ZelDesktopCapturerGetLogCategory(), capturer->allocator);
    // The cleanup runs after success and failure alike. The bitmap is deselected first, then
    // deleted, then its context goes.
    gdi::SelectObject(memory, previous);
    gdi::DeleteObject(bitmap);
    gdi::DeleteDC(memory);
    gdi::ReleaseDC(win::GetDesktopWindow(), screen);
    return ok;
}

// Waits until the deadline or a stop.
static void ZelDesktopCapturerSleepUntil_(ZelDesktopCapturer *capturer, ZelTime deadline)
{
    ZelConditionLockLock(&capturer->lock);
    // The condition is tested again after each wake, so an early wake goes back to waiting. A
    // deadline already past returns at once.
    while (capturer->running && ZelTimeGetCurrentMonotonicTime() < deadline)
        ZelConditionWaitUntil(&capturer->wake, deadline);
    ZelConditionLockUnlock(&capturer->lock);
}

static ZelInt32 ZelDesktopCapturerThread_(ZelThread *thread, void *argument)
{
    (void)thread;
    ZelDesktopCapturer *capturer = (ZelDesktopCapturer *)argument;
    ZelDesktopCapturerWin32 *platform = capturer->platform;
    ZelMediaFormat format;
    ZelMediaFormatConstruct(&format, ZEL_MEDIA_FORMAT_BGRA);
    while (ZelDesktopCapturerIsRunning(capturer))
    {
        // Copied afresh on each turn, so a changed screen rectangle takes effect with the next
        // picture.
        const ZelRect rect = capturer->screen->rect;
        ZelInt64 width = (ZelInt64)rect.x1 - rect.x0, height = (ZelInt64)rect.y1 - rect.y0;
        // Taken before the capture, so the work counts towards the interval: at 40 ms, a turn that
        // takes 15 ms sleeps 25 ms. A turn that takes 50 ms does not sleep, and the lost time is
        // not caught up.
        ZelTime deadline = ZelTimeGetCurrentMonotonicTime() + capturer->frameInterval;
        // The layer refuses pictures beyond 2^26 pixels, so the size fits.
        ZelUint64 need = width > 0 && height > 0 ? (ZelUint64)width * (ZelUint64)height * 4u : 0;
        // Grows only when the picture no longer fits; 1920 x 1080 needs 8294400 bytes. The old
        // contents are not carried over because a capture rewrites the picture. The upper bound
        // keeps the size within the allocator's 32 bits.
        if (need > 0 && need <= 0xFFFFFFFFu && need > platform->bufferSize)
        {
            if (platform->buffer != NULL)
                ZelAllocatorDeallocate(capturer->allocator, platform->buffer, platform->bufferSize);
            platform->buffer = (ZelUint8 *)ZelAllocatorAllocate(capturer->allocator, (ZelUint32)need);
            // After a failed allocation the size is 0, so the test below skips the capture and the
            // next turn tries again.
            platform->bufferSize = platform->buffer != NULL ? (ZelUint32)need : 0;
        }
        if (need > 0 && need <= platform->bufferSize &&
            ZelDesktopCapturerCaptureDesktop_(capturer, rect.x0, rect.y0, (ZelUint32)width, (ZelUint32)height,
                                              platform->buffer))
        {
            // The frame holds its own copy, as the buffer is overwritten on the next turn. It is
            // destroyed right after the callback returns, so the callback must not keep the
            // pointer.
            ZelVideoFrame frame;
            if (ZelVideoFrameConstructCopyOfBuffer(&frame, platform->buffer, (ZelUint32)need, &format,
                                                   (ZelInt32)width, (ZelInt32)height, 1, 1, deadline,
                                                   ZelTimeGetCurrentWallClockTime(), capturer->allocator) != NULL)
            {
                if (capturer->callback != NULL)
                    capturer->callback(capturer, &frame, capturer->userData);
                ZelVideoFrameDestruct(&frame);
            }
        }
        // Reached after failures too, which paces the retries at the frame interval.
        ZelDesktopCapturerSleepUntil_(capturer, deadline);
    }
    if (platform->buffer != NULL)
        ZelAllocatorDeallocate(capturer->allocator, platform->buffer, platform->bufferSize);
    platform->buffer = NULL;
    platform->bufferSize = 0;
    return 0;
}

ZelBool ZelDesktopCapturerStart_(ZelDesktopCapturer *capturer)
{
    ZelDesktopCapturerWin32 *platform = capturer->platform;
    const ZelScreen *s = capturer->screen;
    DESKTOP_LOG(ZEL_LOG_LEVEL_INFO, "Starting desktop capturer: screen %s (%s) (%s): (%d, %d) %u x %u)",
                ZelStringCStr(&s->name), ZelStringCStr(&s->id), s->primary ? "primary" : "secondary", s->rect.x0,
                s->rect.y0, (ZelUint32)(s->rect.x1 - s->rect.x0), (ZelUint32)(s->rect.y1 - s->rect.y0));
    if (ZelThreadConstruct(&platform->thread, "ZelDesktopCapturer", 0, 0, ZelDesktopCapturerThread_, capturer) == NULL)
        return ZEL_FALSE;
    if (!ZelThreadStart(&platform->thread))
    {
        // A thread that did not start is destroyed here, and threadExists stays 0 so that join
        // leaves it alone.
        ZelThreadDestruct(&platform->thread);
        return ZEL_FALSE;
    }
    platform->threadExists = 1;
    return ZEL_TRUE;
}

void ZelDesktopCapturerJoin_(ZelDesktopCapturer *capturer)
{
    ZelDesktopCapturerWin32 *platform = capturer->platform;
    // The flag makes a join without a successful start, or a second join, do nothing.
    if (platform->threadExists)
        ZelThreadDestruct(&platform->thread);
    platform->threadExists = 0;
}
