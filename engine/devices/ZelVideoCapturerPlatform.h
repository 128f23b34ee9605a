// The camera back end's entry points, called directly by the generic video
// capturer and the video capturer manager (there is no operation table).
// The implementation lives in win32/ over the camera service of the platform
// layer.
#ifndef ZEL_VIDEO_CAPTURER_PLATFORM_H
#define ZEL_VIDEO_CAPTURER_PLATFORM_H

#include "ZelTypes.h"
#include "ZelVideoCapturer.h"

// Finds the device by the capturer's id and appends every mode it offers;
// the capturer, or null when the device cannot be opened.
ZelVideoCapturer *ZelVideoCapturerConstruct_(ZelVideoCapturer *capturer);
// Builds and runs the capture for the current configuration.
ZelBool ZelVideoCapturerStart_(ZelVideoCapturer *capturer);
// Stops the capture and ends the context; true when there was none.
ZelBool ZelVideoCapturerStop_(ZelVideoCapturer *capturer);
// Gives a copy its own context over the same capture graph; false when
// memory runs out.
ZelBool ZelVideoCapturerShareContext_(ZelVideoCapturer *capturer, const ZelVideoCapturer *other);
// Wraps one sample in a frame (no copy) and delivers it.
ZelBool ZelVideoCapturerProcessFrame(ZelVideoCapturer *capturer, const void *data, ZelUint32 length,
                                     ZelTime captureTime, ZelTime wallClockTime);
// Hooks the generic part calls; they do nothing on this back end.
ZelBool ZelVideoCapturerRegisterSuspendedCallback_(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerRegisterUnsuspendedCallback_(ZelVideoCapturer *capturer);
void ZelVideoCapturerSetOption_(ZelVideoCapturer *capturer, ZelUint8 option);
// Shows the camera's own settings pages in a modal frame owned by the
// window (the desktop window for null); true when the frame was shown and
// closed without error, false when the camera has no pages or a call fails.
ZelBool ZelVideoCapturerShowPropertyPage_(ZelVideoCapturer *capturer, void *parentWindow);
// Whether the camera can be bound and lists its own settings pages.
ZelBool ZelVideoCapturerHasSettingsDialog_(ZelVideoCapturer *capturer);

// The platform part's start and stop: the camera service paces its frames
// on the engine's clock from here on.
ZelBool ZelVideoCapturerPlatformInitialize_(void);
void ZelVideoCapturerPlatformUninitialize_(void);

#endif  // ZEL_VIDEO_CAPTURER_PLATFORM_H
