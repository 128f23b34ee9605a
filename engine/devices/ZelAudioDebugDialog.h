// ZelAudioDebugDialog: the "Audio Debug" window. Once a second it shows the
// measured clocks of the chosen speaker and microphone and, for up to five
// active playback streams, the fill of each stream's delay buffer as a
// coloured bar with its marks, overruns and underruns. The window runs on a
// thread of its own; the client logic replaces the devices at any time.
#ifndef ZEL_AUDIO_DEBUG_DIALOG_H
#define ZEL_AUDIO_DEBUG_DIALOG_H

#include "ZelAllocator.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelMutex.h"
#include "ZelTypes.h"

typedef struct ZelAudioDebugDialogWindow ZelAudioDebugDialogWindow;

typedef struct ZelAudioDebugDialog
{
    ZelAudioPlaybackDevice *playbackDevice;
    ZelAudioCapturer *capturer;
    ZelUint32 rows;
    ZelMutex lock;  // the two devices and the statistics
    ZelAllocator *allocator;
    ZelVector_ZelAudioBufferStats statistics;
    ZelAudioDebugDialogWindow *window;
} ZelAudioDebugDialog;

#define ZEL_AUDIO_DEBUG_ROWS 5u
#define ZEL_AUDIO_DEBUG_ID_LABEL 200
#define ZEL_AUDIO_DEBUG_ID_PLAYBACK_CLOCK 202
#define ZEL_AUDIO_DEBUG_ID_CAPTURER_CLOCK 203
// Row i's controls: ZEL_AUDIO_DEBUG_ID_ROW(i) + 0 name, + 1 bar, + 2 fill,
// + 3 overrun, + 4 underrun, + 5, + 6, + 7 the low, high and maximum marks.
#define ZEL_AUDIO_DEBUG_ID_ROW(i) (204 + 8 * (i))
#define ZEL_AUDIO_DEBUG_TIMER 1u
#define ZEL_AUDIO_DEBUG_PERIOD_MS 1000u

// Bar colours (0x00BBGGRR).
#define ZEL_AUDIO_DEBUG_RED 0x000000FFu
#define ZEL_AUDIO_DEBUG_YELLOW 0x0000FFFFu
#define ZEL_AUDIO_DEBUG_GREEN 0x0000FF00u

ZelAudioDebugDialog *ZelAudioDebugDialogConstruct(ZelAudioDebugDialog *dialog, ZelAudioPlaybackDevice *playbackDevice,
                                                  ZelAudioCapturer *capturer, ZelAllocator *allocator);
// Closes an open window, waits for its thread and frees everything.
void ZelAudioDebugDialogDestruct(ZelAudioDebugDialog *dialog);
void ZelAudioDebugDialogSetPlaybackDevice(ZelAudioDebugDialog *dialog, ZelAudioPlaybackDevice *device);
void ZelAudioDebugDialogSetCapturer(ZelAudioDebugDialog *dialog, ZelAudioCapturer *capturer);
// Opens the window on a new thread unless one is open.
void ZelAudioDebugDialogShow(ZelAudioDebugDialog *dialog);
// Closes an open window (synchronously) and waits for its thread.
void ZelAudioDebugDialogClose(ZelAudioDebugDialog *dialog);

// The bar colour for a fill against the marks, all in milliseconds.
ZelUint32 ZelAudioDebugBarColour(ZelInt64 fill, ZelInt64 low, ZelInt64 high, ZelInt64 max);

// The open window (a win::HWND), null when none; waits for a window thread
// still making its window.
void *ZelAudioDebugDialogWaitForWindow(ZelAudioDebugDialog *dialog);

#endif  // ZEL_AUDIO_DEBUG_DIALOG_H
