// ZelWindowCapturer: captures one application window for sharing.
//
// A capture thread "ZelWindowCapturer" lives from construction to
// destruction; while started it grabs the window's pixels from the screen
// at the interval, works out which parts other windows hide (or which lie
// off every monitor) and then has the window draw itself or hatches the
// hidden parts, draws the cursor in when it lies over the window, and hands
// each picture out as a "BGRA" frame valid only during the frame callback.
// The state callback reports moves and resizes (event 0), the window's end
// (1), minimising (2) and restoring (3).
//
// Start, Stop and destruction come from the owner's threads; both callbacks
// run on the capture thread, the frame callback outside the lock. No frame
// callback runs once Stop has returned. Intervals and waits follow the
// engine's clock.
#ifndef ZEL_WINDOW_CAPTURER_H
#define ZEL_WINDOW_CAPTURER_H

#include "ZelAllocator.h"
#include "ZelCondition.h"
#include "ZelTypes.h"
#include "ZelVideoFrame.h"

typedef struct ZelWindowCapturer ZelWindowCapturer;
typedef struct ZelWindowCapturerWin32 ZelWindowCapturerWin32;

typedef void (*ZelWindowCapturerFrameCallback)(ZelWindowCapturer *capturer, const ZelVideoFrame *frame,
                                               void *userData);
typedef void (*ZelWindowCapturerStateCallback)(ZelWindowCapturer *capturer, ZelUint32 event, ZelUint32 width,
                                               ZelUint32 height, void *userData);

#define ZEL_WINDOW_CAPTURER_STATE_RUNNING 0u
#define ZEL_WINDOW_CAPTURER_STATE_MINIMIZED 1u
#define ZEL_WINDOW_CAPTURER_STATE_STOPPING 2u
#define ZEL_WINDOW_CAPTURER_STATE_STOPPED 3u

#define ZEL_WINDOW_CAPTURER_EVENT_RECT_CHANGED 0u
#define ZEL_WINDOW_CAPTURER_EVENT_GONE 1u
#define ZEL_WINDOW_CAPTURER_EVENT_MINIMIZED 2u
#define ZEL_WINDOW_CAPTURER_EVENT_RESTORED 3u

// Flag bit 0: draw the cursor; bit 1: hatch the hidden parts instead of
// having the window draw itself.
#define ZEL_WINDOW_CAPTURER_FLAG_CURSOR 0x1u
#define ZEL_WINDOW_CAPTURER_FLAG_HATCH 0x2u

#define ZEL_WINDOW_CAPTURER_DEFAULT_INTERVAL 333333333

struct ZelWindowCapturer
{
    ZelAllocator *allocator;  // the platform part and the pixel buffer
    ZelConditionLock lock;    // every field below
    ZelCondition startCondition;    // the thread waits on it while stopped (and between passes)
    ZelCondition stoppedCondition;  // Stop waits on it for the thread's acknowledgement
    ZelUint32 state;
    ZelUint8 alive;  // the thread ends when 0
    void *window;    // the shared window; cleared when it disappears
    ZelTime frameInterval;
    ZelWindowCapturerFrameCallback frameCallback;
    ZelWindowCapturerStateCallback stateCallback;
    ZelUint32 flags;
    void *userData;
    ZelWindowCapturerWin32 *platform;
};

// A stopped capturer with its thread started; null (logged) on failure.
ZelWindowCapturer *ZelWindowCapturerConstruct(ZelWindowCapturer *capturer, ZelAllocator *allocator);
// Stops, ends the thread and frees everything.
void ZelWindowCapturerDestruct(ZelWindowCapturer *capturer);
// Starts capturing the window every interval ns when stopped (waiting while
// a stop is in progress); otherwise nothing changes. True.
ZelBool ZelWindowCapturerStart(ZelWindowCapturer *capturer, void *window, ZelWindowCapturerFrameCallback frameCallback,
                               ZelWindowCapturerStateCallback stateCallback, ZelUint32 flags, ZelTime interval,
                               void *userData);
// Returns once the thread has acknowledged the stop; nothing when stopped
// or stopping.
void ZelWindowCapturerStop(ZelWindowCapturer *capturer);
ZelUint32 ZelWindowCapturerGetState(ZelWindowCapturer *capturer);
void ZelWindowCapturerSetState(ZelWindowCapturer *capturer, ZelUint32 state);
// Moves the state from `expected` to `state`; false (unchanged) when it was
// something else by then, as when a stop came in meanwhile.
ZelBool ZelWindowCapturerChangeState(ZelWindowCapturer *capturer, ZelUint32 expected, ZelUint32 state);
// Calls the frame callback when there is one and the state is running.
void ZelWindowCapturerExecuteCallback(ZelWindowCapturer *capturer, const ZelVideoFrame *frame, void *userData);

// Registers "ZelWindowCapturer" and "ZelWindowOverlap"; true.
ZelBool ZelWindowCapturerInitialize(void);
void ZelWindowCapturerUninitialize(void);
ZelInt32 ZelWindowCapturerGetLogCategory(void);
ZelInt32 ZelWindowCapturerGetOverlapLogCategory(void);

#endif  // ZEL_WINDOW_CAPTURER_H
