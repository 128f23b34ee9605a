// ZelDesktopCapturer: captures the whole area of one screen of the screen
// manager for desktop sharing, with the mouse cursor drawn in when it lies
// on that screen, and hands each picture out as a "BGRA" frame.
//
// The owner constructs it, starts it on a screen record (which must outlive
// the capture) and stops it. A capture thread "ZelDesktopCapturer" exists
// from each Start to the matching Stop; it copies the screen's rectangle at
// the interval, reading the rectangle afresh each pass. The frame callback
// runs on that thread and holds its own copy of the pixels only for the
// call; no callback runs once Stop has returned. Start and Stop come from
// the owner's threads; intervals and waits follow the engine's clock.
#ifndef ZEL_DESKTOP_CAPTURER_H
#define ZEL_DESKTOP_CAPTURER_H

#include "ZelAllocator.h"
#include "ZelCondition.h"
#include "ZelScreenManager.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"

typedef struct ZelDesktopCapturer ZelDesktopCapturer;
typedef struct ZelDesktopCapturerWin32 ZelDesktopCapturerWin32;

typedef void (*ZelDesktopCapturerFrameCallback)(ZelDesktopCapturer *capturer, const ZelVideoFrame *frame,
                                                void *userData);

#define ZEL_DESKTOP_CAPTURER_STATE_RUNNING 0u
#define ZEL_DESKTOP_CAPTURER_STATE_STOPPING 1u
#define ZEL_DESKTOP_CAPTURER_STATE_STOPPED 2u

// Flag bit 0: draw the cursor.
#define ZEL_DESKTOP_CAPTURER_FLAG_CURSOR 0x1u

#define ZEL_DESKTOP_CAPTURER_DEFAULT_INTERVAL 333333333

struct ZelDesktopCapturer
{
    ZelAllocator *allocator;  // the platform part and the pixel buffer
    ZelUint8 running;         // the capture thread keeps going while 1
    ZelTime frameInterval;
    ZelDesktopCapturerFrameCallback callback;
    ZelUint32 flags;
    ZelScreen *screen;      // null while stopped
    ZelConditionLock lock;  // running and state
    ZelCondition wake;      // a stop ends the thread's wait for its next pass
    ZelUint32 state;
    void *userData;
    ZelDesktopCapturerWin32 *platform;
};

// A stopped capturer; null (logged) when its lock or platform part cannot
// be made.
ZelDesktopCapturer *ZelDesktopCapturerConstruct(ZelDesktopCapturer *capturer, ZelAllocator *allocator);
// Stops, then frees everything.
void ZelDesktopCapturerDestruct(ZelDesktopCapturer *capturer);
// Starts capturing the screen every interval ns; waits while a stop is in
// progress. True when running (also when it already was, unchanged); false
// (logged) when the thread cannot be made.
ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer *capturer, ZelScreen *screen,
                                ZelDesktopCapturerFrameCallback callback, ZelUint32 flags, ZelTime interval,
                                void *userData);
// Ends the capture thread; nothing when stopped or stopping.
void ZelDesktopCapturerStop(ZelDesktopCapturer *capturer);
ZelBool ZelDesktopCapturerIsRunning(ZelDesktopCapturer *capturer);
ZelUint32 ZelDesktopCapturerGetState(ZelDesktopCapturer *capturer);
void ZelDesktopCapturerSetState(ZelDesktopCapturer *capturer, ZelUint32 state);
ZelScreen *ZelDesktopCapturerGetScreen(ZelDesktopCapturer *capturer);

// Registers "ZelDesktopCapturer"; true.
ZelBool ZelDesktopCapturerInitialize(void);
void ZelDesktopCapturerUninitialize(void);
ZelInt32 ZelDesktopCapturerGetLogCategory(void);

#endif  // ZEL_DESKTOP_CAPTURER_H
