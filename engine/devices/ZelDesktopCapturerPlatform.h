// The desktop capturer's platform part, called directly by the generic part.
// The implementation lives in win32/ over the GDI layer.
#ifndef ZEL_DESKTOP_CAPTURER_PLATFORM_H
#define ZEL_DESKTOP_CAPTURER_PLATFORM_H

#include "ZelDesktopCapturer.h"

// Allocates the platform part; null when memory runs out.
ZelDesktopCapturerWin32 *ZelDesktopCapturerConstruct_(ZelDesktopCapturer *capturer);
void ZelDesktopCapturerDestruct_(ZelDesktopCapturer *capturer);
// Creates and starts the capture thread; false when it cannot be made.
ZelBool ZelDesktopCapturerStart_(ZelDesktopCapturer *capturer);
// Waits for the capture thread to end (running already cleared) and
// releases it.
void ZelDesktopCapturerJoin_(ZelDesktopCapturer *capturer);

// One capture of the rectangle (left, top, width x height) into a top-down
// 32-bit buffer of width * height * 4 bytes, with the cursor when the flags
// ask for it and it lies there; false (logged) when the screen cannot be
// read. The capture thread's step, open to the benchmark.
ZelBool ZelDesktopCapturerCaptureDesktop_(ZelDesktopCapturer *capturer, ZelInt32 left, ZelInt32 top,
                                          ZelUint32 width, ZelUint32 height, ZelUint8 *buffer);

#endif  // ZEL_DESKTOP_CAPTURER_PLATFORM_H
