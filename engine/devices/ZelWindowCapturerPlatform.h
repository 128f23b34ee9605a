// The window capturer's platform part, called directly by the generic part.
// The implementation lives in win32/ over the window model and GDI layer.
#ifndef ZEL_WINDOW_CAPTURER_PLATFORM_H
#define ZEL_WINDOW_CAPTURER_PLATFORM_H

#include "ZelWindowCapturer.h"

// Allocates the platform part into capturer->platform and starts the
// capture thread; null (logged, capturer->platform null) when the thread
// cannot be made.
ZelWindowCapturerWin32 *ZelWindowCapturerConstruct_(ZelWindowCapturer *capturer);
// Waits for the thread to end (alive already cleared) and frees the part.
void ZelWindowCapturerDestruct_(ZelWindowCapturer *capturer);

#endif  // ZEL_WINDOW_CAPTURER_PLATFORM_H
