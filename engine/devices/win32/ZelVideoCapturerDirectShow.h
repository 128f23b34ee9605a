// The camera back end's internal seams over the camera service, shared by
// the capturer back end and the manager's device list (both number and name
// devices the same way), and open to the tests.
#ifndef ZEL_VIDEO_CAPTURER_DIRECT_SHOW_H
#define ZEL_VIDEO_CAPTURER_DIRECT_SHOW_H

#include "ZelAllocator.h"
#include "ZelVideoCapability.h"
#include "ZelVideoCapturer.h"
#include "media/CameraService.h"

// Called once per device whose property bag binds, in enumeration order:
// the name (the friendly name, or "camera-%d" numbered among such devices),
// the id (the device path, or the name), the description (null when missing
// or empty) and the camera. Returning false ends the walk.
typedef ZelBool (*ZelVideoDeviceVisitor_)(void *context, const char *name, const char *id, const char *description,
                                          const media::CameraRef &camera);

// Walks the video input devices; false when they cannot be enumerated (an
// empty category is a successful walk). With managerLogs, the walk logs what
// the manager's scan logs (property bag failures, each device acquired)
// under category; the missing device path is logged either way.
ZelBool ZelVideoCapturerEnumerateDevices_(ZelVideoDeviceVisitor_ visitor, void *context, ZelBool managerLogs,
                                          ZelInt32 category);

// The first device whose id equals id; null when none or on enumeration
// failure.
media::CameraRef FindMoniker_(ZelAllocator *allocator, const char *id);

// Chooses and sets the camera's format for the capturer's configuration,
// recording the grabber subtype a decoder needs in the capturer's context.
ZelBool ConfigureCaptureFilter_(ZelVideoCapturer *capturer, media::Camera *camera);

// One mode's capability from a media type (format block VIDEOINFO only); may
// rewrite the type's AvgTimePerFrame to the shortest interval.
ZelBool ZelVideoCapturerConstructCapabilityFromMediaType(ZelVideoCapability *capability, media::MediaType *type,
                                                         const media::StreamCaps *caps);

// The engine format of a media type; false for a type that is not
// recognised.
ZelBool ZelVideoCapturerFormatFromMediaType_(const media::MediaType *type, ZelMediaFormat *format);

// A debugging aid, not used by a start: registers a capture graph in the
// running-object table under the item "FilterGraph <address> pid <process>"
// (delimiter "!"), so that a graph viewer can attach to it. S_OK with the
// registration key; otherwise the table's failure (nothing is logged) or
// E_POINTER for a missing graph or key.
media::HRESULT ZelVideoCapturerRegisterGraph(const media::CameraRef &graph, ZelUint32 *registration);

// Which grabber callback the next starts ask for: 0 the sample callback (the
// default, what the product uses), 1 the buffer callback. Tests only.
void ZelVideoCapturerSetGrabberCallbackForTesting_(ZelInt32 which);

#endif  // ZEL_VIDEO_CAPTURER_DIRECT_SHOW_H
