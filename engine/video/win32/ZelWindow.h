// ZelWindow: the engine's native video window. Each window is a window of
// class "ZEL Renderer" made on the user-interface library's one message-loop
// thread "ZelWindow Message Loop", owns a renderer and a renderer thread
// "ZelWindow Renderer", has a window mode (free, fixed, native size, keep
// aspect, full screen, sizing decided by the owner), may have children
// anchored to its edges, and reports input and size changes to one event
// callback.
//
// The owner constructs and destructs a window from any thread but the
// message-loop thread; the native window's creation and WM_CLOSE are sent
// to that thread, so both block until it has handled them. Event callbacks,
// the children's moves and the sizing adjustments run on the message-loop
// thread, which writes the rectangles and mode bytes without the window
// lock; other threads read them under the lock.
#ifndef ZEL_WINDOW_H
#define ZEL_WINDOW_H

#include "ZelAllocator.h"
#include "ZelMediaFormat.h"
#include "ZelMutex.h"
#include "ZelRect.h"
#include "ZelScalarVectors.h"
#include "ZelSemaphore.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTypes.h"
#include "ZelYuv420Image.h"

typedef struct ZelWindow ZelWindow;
typedef struct ZelVideoFrame ZelVideoFrame;
typedef struct ZelWindowLabel ZelWindowLabel;
typedef struct ZelDirectXRenderer ZelDirectXRenderer;

// Window modes.
#define ZEL_WINDOW_MODE_FREE 0
#define ZEL_WINDOW_MODE_FIXED 1
#define ZEL_WINDOW_MODE_NATIVE_SIZE 2
#define ZEL_WINDOW_MODE_KEEP_ASPECT 3
#define ZEL_WINDOW_MODE_FULL_SCREEN 4
#define ZEL_WINDOW_MODE_OWNER_SIZING 5

// Child anchoring bits.
#define ZEL_WINDOW_CHILD_STRETCH_HEIGHT 1
#define ZEL_WINDOW_CHILD_ANCHOR_VERTICAL 2
#define ZEL_WINDOW_CHILD_ANCHOR_HORIZONTAL 4
#define ZEL_WINDOW_CHILD_STRETCH_WIDTH 8

// Events.
#define ZEL_WINDOW_EVENT_RESIZED 0
#define ZEL_WINDOW_EVENT_SIZING 1
#define ZEL_WINDOW_EVENT_DESTROYED 2
#define ZEL_WINDOW_EVENT_KEY_DOWN 3
#define ZEL_WINDOW_EVENT_KEY_UP 4
#define ZEL_WINDOW_EVENT_BUTTON_DOWN 5
#define ZEL_WINDOW_EVENT_BUTTON_UP 6
#define ZEL_WINDOW_EVENT_MOUSE_MOVE 7
#define ZEL_WINDOW_EVENT_WHEEL 8
#define ZEL_WINDOW_EVENT_REPAINT 10
#define ZEL_WINDOW_EVENT_NOTIFY 12

// The native messages of the library: the creator window's three creation
// requests and a window's notification.
#define ZEL_WINDOW_MESSAGE_CREATE_TOP_LEVEL 0x8001u
#define ZEL_WINDOW_MESSAGE_CREATE_CHILD 0x8002u
#define ZEL_WINDOW_MESSAGE_NOTIFY 0x8003u
#define ZEL_WINDOW_MESSAGE_CREATE_ON_MONITOR 0x8004u

typedef void (*ZelWindowEventCallback)(ZelWindow *window, ZelInt32 event, void *payload, void *userData);
typedef void (*ZelWindowDrawResultCallback)(ZelWindow *window, ZelInt32 result);

// Event 1's payload: the proposed window rectangle, which the callback may
// change, the edge class (0 left or right, 1 top or bottom, 2 a corner) and
// the tracking limits.
typedef struct ZelWindowSizing
{
    ZelRect *rect;
    ZelInt32 edge;
    ZelInt32 minWidth;
    ZelInt32 minHeight;
    ZelInt32 maxWidth;
    ZelInt32 maxHeight;
} ZelWindowSizing;

// Events 5 to 8's payload, nine 32-bit slots.
typedef struct ZelWindowMouseEvent
{
    ZelInt32 action;   // 0 press, 1 release, 2 move, 3 wheel
    ZelInt32 button;   // 0 none, 1 left, 2 right, 3 middle
    ZelInt32 clicks;   // 1 single press, 2 double click, 0 otherwise
    ZelInt32 x;        // client coordinates
    ZelInt32 y;
    ZelUint8 shift;
    ZelUint8 control;
    ZelUint8 alt;
    ZelUint8 zero;
    ZelInt32 reserved1;
    ZelInt32 wheelSteps;  // wheel delta / 120, truncated
    ZelInt32 reserved2;
} ZelWindowMouseEvent;

// Events 3 and 4's payload.
typedef struct ZelWindowKeyEvent
{
    ZelInt32 up;          // 0 down, 1 up
    ZelInt32 virtualKey;
    ZelInt32 repeat;      // low byte of the repeat count; 1 for up
} ZelWindowKeyEvent;

// One picture queued for the window's renderer thread; its image shares
// the planes of the picture given.
typedef struct ZelWindowPictureEntry
{
    ZelYuv420Image image;
    ZelTime elapsedTime;  // 0 for a clearing entry
    ZelUint32 aspectNumerator;
    ZelUint32 aspectDenominator;
    ZelUint8 sync;     // release doneSemaphore once handled
    ZelUint8 dropped;  // discard without drawing
} ZelWindowPictureEntry;

// A ring of entries: one slot stays free, 32 slots at first, doubling when
// full, never shrinking. Entries between read and write hold images.
typedef struct ZelWindowPictureQueue
{
    ZelWindowPictureEntry *begin;
    ZelWindowPictureEntry *end;
    ZelUint32 read;
    ZelUint32 write;
    ZelAllocator *allocator;
} ZelWindowPictureQueue;

// The queue's hard cap.
#define ZEL_WINDOW_QUEUE_CAP 16u

struct ZelWindow
{
    ZelAllocator *allocator;
    void *hwnd;
    void *parentHwnd;
    ZelRect clientRect;
    ZelRect windowRect;
    ZelInt32 scalingMode;
    ZelMutex lock;
    ZelMutex syncLock;
    ZelSemaphore renderSemaphore;
    ZelSemaphore doneSemaphore;
    ZelThread rendererThread;
    volatile ZelUint8 stopping;
    ZelUint8 backgroundColour[3];
    ZelRect videoRect;
    ZelUint8 geometryValid;
    ZelUint32 aspectWidth;
    ZelUint32 aspectHeight;
    ZelInt32 windowMode;
    ZelUint8 inSizeMove;
    ZelUint8 resizedDuringMove;
    ZelUint8 panEnabled;
    ZelUint8 overflow;
    ZelInt32 panOffsetX;
    ZelInt32 panOffsetY;
    ZelInt32 panOrigin[2];
    ZelInt32 alignX;
    ZelInt32 alignY;
    ZelInt32 childFlags;
    ZelVector_ZelVoidPtr children;
    ZelWindow *parent;
    ZelInt32 cursorSelection;
    ZelMutex labelLock;
    ZelInt32 ditherPolicy;
    ZelWindowEventCallback eventCallback;
    void *eventUserData;
    ZelInt32 lastDrawResult;
    ZelDirectXRenderer *renderer;
    ZelUint8 noSharpen;
    ZelUint32 queueLimit;
    ZelWindowDrawResultCallback drawResultCallback;
    ZelUint32 renderDelay;
    ZelUint32 sharpenLevel;
    ZelString name;
    // Set once the renderer thread has been joined, by whichever of the
    // native destruction and ZelWindowDestruct comes first.
    ZelUint8 rendererJoined;
    // The picture path: the queue the renderer thread drains (under lock),
    // the last picture given, and the sharpening step's working images.
    ZelWindowPictureQueue queue;
    ZelWindowPictureEntry lastEntry;
    ZelYuv420Image sharpenScratch;
    ZelYuv420Image sharpened;
    // Copies of the labels (ZelWindowLabel pointers), under labelLock.
    ZelVector_ZelVoidPtr labels;
    // The outcome of the synchronous request in flight (one at a time,
    // under syncLock): its draw's result, or 0 when it was discarded.
    ZelInt32 syncResult;
};

// Each returns the window, or null after undoing everything when the native
// window or the renderer cannot be made.
ZelWindow *ZelWindowConstruct(ZelWindow *window, const char *title, ZelUint32 width, ZelUint32 height,
                              ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator);
ZelWindow *ZelWindowConstructChild(ZelWindow *window, ZelWindow *parent, const ZelRect *rect, ZelInt32 childFlags,
                                   ZelBool border, ZelWindowEventCallback callback, void *userData,
                                   ZelAllocator *allocator);
ZelWindow *ZelWindowConstructInNativeWindow(ZelWindow *window, void *parentHwnd, const ZelRect *rect,
                                            ZelBool border, ZelWindowEventCallback callback, void *userData,
                                            ZelAllocator *allocator);
// The name the application renderer knows it by.
static inline ZelWindow *ZelWindowConstructInNative(ZelWindow *window, void *parentHwnd, const ZelRect *rect,
                                                    ZelBool border, ZelWindowEventCallback callback, void *userData,
                                                    ZelAllocator *allocator)
{
    return ZelWindowConstructInNativeWindow(window, parentHwnd, rect, border, callback, userData, allocator);
}
ZelWindow *ZelWindowConstructOnMonitor(ZelWindow *window, ZelUint32 monitor, const char *title,
                                       ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator);
// Ends the renderer thread and the native window (no destroyed event), then
// frees everything.
void ZelWindowDestruct(ZelWindow *window);

void ZelWindowShow(ZelWindow *window);
void ZelWindowHide(ZelWindow *window);
void ZelWindowMove(ZelWindow *window, const ZelRect *rect);
void ZelWindowSetClientSize(ZelWindow *window, ZelUint32 width, ZelUint32 height);
void ZelWindowSetTitle(ZelWindow *window, const char *title);
void ZelWindowSetBorder(ZelWindow *window, ZelBool on);
void ZelWindowRaise(ZelWindow *window);
void ZelWindowSetParent(ZelWindow *window, void *parentHwnd);
void ZelWindowReparent(ZelWindow *window, ZelWindow *newParent);
void ZelWindowReparentNative(ZelWindow *window, void *parentHwnd);
void ZelWindowSetMode(ZelWindow *window, ZelInt32 mode);
void ZelWindowSetScalingMode(ZelWindow *window, ZelInt32 mode);
void ZelWindowSetBackgroundColour(ZelWindow *window, ZelUint8 red, ZelUint8 green, ZelUint8 blue);
// False when memory runs out.
ZelBool ZelWindowSetName(ZelWindow *window, const char *name);
void ZelWindowSetDrawResultCallback(ZelWindow *window, ZelWindowDrawResultCallback callback);
// Native timer 1: each tick raises event 10.
void ZelWindowSetTimer(ZelWindow *window, ZelUint32 periodMs);
void ZelWindowKillTimer(ZelWindow *window);
// Sends (wait) or posts message 0x8003; the message-loop thread raises
// event 12 with the pointer.
void ZelWindowNotify(ZelWindow *window, void *pointer, ZelBool wait);
ZelBool ZelWindowSetVsync(ZelWindow *window, ZelBool on);
ZelBool ZelWindowSetCpuColorConversion(ZelWindow *window, ZelBool on);
ZelUint32 ZelWindowGetMonitorCount(void);
ZelRect ZelWindowGetMonitorRect(ZelUint32 monitor);
// The largest client extents the system gives a window: the screens' extent
// with a sizing frame on each side (the tracking maximum).
void ZelWindowGetLargestSize(ZelInt32 *width, ZelInt32 *height);
// The first monitor whose rectangle strictly contains the window's centre;
// 0 when none does.
ZelUint32 ZelWindowGetMonitorIndex(ZelWindow *window);
ZelUint32 ZelWindowGetPixelScaleFactor(ZelWindow *window);
ZelBool ZelWindowGetRenderFormats(ZelWindow *window, ZelVector_ZelMediaFormat *formats);
ZelBool ZelWindowGetConvertibleFormats(ZelWindow *window, ZelVector_ZelMediaFormat *formats);

// Pictures, from any thread. Each queues a picture (null: the last one
// again) for the renderer thread: false when the window is stopping, the
// queue is at its limit or the frame cannot be converted. The ToRect forms
// draw into the caller's rectangle instead of fitting the client area.
ZelBool ZelWindowRenderVideoFrame_(ZelWindow *window, const ZelVideoFrame *frame, ZelBool sync);
ZelBool ZelWindowRenderVideoFrameToRect_(ZelWindow *window, const ZelVideoFrame *frame, const ZelRect *rect,
                                         ZelBool sync);
ZelBool ZelWindowRenderVideoFrame(ZelWindow *window, const ZelVideoFrame *frame);
ZelBool ZelWindowRenderVideoFrameToRect(ZelWindow *window, const ZelVideoFrame *frame, const ZelRect *rect);
// Wait until the picture is handled and return the draw's result; 0 when
// the picture was refused or discarded without being drawn.
ZelInt32 ZelWindowRenderVideoFrameAndWait(ZelWindow *window, const ZelVideoFrame *frame);
ZelInt32 ZelWindowRenderVideoFrameToRectAndWait(ZelWindow *window, const ZelVideoFrame *frame, const ZelRect *rect);
// Discards everything queued and draws an empty picture.
void ZelWindowClearVideo(ZelWindow *window);
ZelInt32 ZelWindowClearVideoAndWait(ZelWindow *window);
// The lip-sync delay; entries older than it (from the newest) are dropped.
// Returns true.
ZelBool ZelWindowSetRenderDelay(ZelWindow *window, ZelUint32 milliseconds);

// Labels, from any thread, under labelLock: append a copy; replace all with
// copies; remove all. False when memory runs out (nothing changed).
ZelBool ZelWindowAddLabel(ZelWindow *window, const ZelWindowLabel *label);
ZelBool ZelWindowSetLabels(ZelWindow *window, const ZelWindowLabel *labels, ZelUint32 count);
void ZelWindowClearLabels(ZelWindow *window);

// The picture path's share of the window's life: the queue's defaults, the
// renderer thread's loop, and freeing what is left. The construction
// returns false, having undone itself, when memory runs out.
ZelBool ZelWindowPicturesConstruct(ZelWindow *window);
void ZelWindowPicturesDestruct(ZelWindow *window);
void ZelWindowRunRenderer(ZelWindow *window);

// The geometry steps the window procedure and the mode change use.
void ZelWindowSetFullScreen(ZelWindow *window, ZelBool on);
void ZelWindowResizeToAspect(ZelWindow *window);
void ZelWindowConstrainSizing(ZelWindow *window, ZelRect *rect, ZelInt32 edgeClass);
void ZelWindowMoveChildren(ZelWindow *window, ZelInt32 dx, ZelInt32 dy);

// The library's initialiser 6: the two window classes and the message-loop
// thread with its creator window.
ZelBool ZelWindowLibraryInitialize(void);
void ZelWindowLibraryUninitialize(void);
// The message-loop thread's id while it runs, else 0.
ZelThreadId ZelWindowGetMessageLoopThreadId(void);

#endif  // ZEL_WINDOW_H
