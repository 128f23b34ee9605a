// ZelVideoCapturer: one camera of the machine. It holds the camera's
// identity (name, device path as id, description), its sorted list of
// capture modes, the configuration it was started with, its start and stop
// state, and the callbacks that receive frames and suspension reports. The
// platform part (the camera back end, ZelVideoCapturerPlatform.h) opens the
// device, lists its modes, runs the capture and feeds frames back through
// ZelVideoCapturerDeliverFrame.
//
// Ownership: the video capturer manager constructs and destroys capturers;
// a holder of a capturer pointer drops it on the manager's removal notice.
// Threads: Start, Stop and the queries may be called from any thread; frames
// arrive on the back end's streaming thread. No callback is called with a
// lock held, so a callback may call Stop or any query. After Stop returns no
// frame callback is running or starts.
#ifndef ZEL_VIDEO_CAPTURER_H
#define ZEL_VIDEO_CAPTURER_H

#include "ZelAllocator.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVideoCapability.h"
#include "ZelVideoFrame.h"

typedef struct ZelVideoCapturer ZelVideoCapturer;
typedef struct ZelVideoCapturerContext ZelVideoCapturerContext;

// The frame is valid only during the call.
typedef void (*ZelVideoCapturerFrameCallback)(ZelVideoCapturer *capturer, const ZelVideoFrame *frame, void *userData);
typedef void (*ZelVideoCapturerSuspensionCallback)(ZelVideoCapturer *capturer, void *userData);

#define ZEL_VIDEO_CAPTURER_STATE_STARTED 0u
#define ZEL_VIDEO_CAPTURER_STATE_STOPPING 1u
#define ZEL_VIDEO_CAPTURER_STATE_STOPPED 2u

struct ZelVideoCapturer
{
    ZelMutex stateLock;     // state, running, capabilities, configuration, user data, registration
    ZelMutex callbackLock;  // reading and clearing callbacks on the delivery and report paths
    ZelUint32 state;
    ZelUint8 running;  // the back end has been started and not yet stopped
    ZelUint8 inFrameCallback;
    ZelUint8 inSuspendedCallback;
    ZelUint8 inUnsuspendedCallback;
    ZelString name;
    ZelString id;
    ZelString description;
    ZelUint32 attributes;
    ZelVector_ZelVideoCapability capabilities;
    ZelVideoCapturerContext *context;  // the back end's capture context; null without a graph
    ZelAllocator *allocator;
    ZelVideoCapturerFrameCallback frameCallback;
    void *frameUserData;
    ZelVideoCapturerSuspensionCallback suspendedCallback;
    void *suspendedUserData;
    ZelVideoCapturerSuspensionCallback unsuspendedCallback;
    void *unsuspendedUserData;
    ZelVideoCapability configuration;
    ZelUint8 platformOption;
};

// Lifetime ---------------------------------------------------------------------

// Opens the device by its id and lists its modes (sorted, without
// duplicates). Both implementation choices are the camera back end here; the
// implementation data is ignored. Null when the device cannot be opened or
// memory runs out, with everything released.
ZelVideoCapturer *ZelVideoCapturerConstructWithImplementation(ZelVideoCapturer *capturer, const char *name,
                                                              const char *id, const char *description,
                                                              void *implementationData, ZelUint32 implementation,
                                                              ZelAllocator *allocator);
// The above with choice 0.
ZelVideoCapturer *ZelVideoCapturerConstruct(ZelVideoCapturer *capturer, const char *name, const char *id,
                                            const char *description, ZelAllocator *allocator);
// Stops, waits for running suspension callbacks, releases everything.
void ZelVideoCapturerDestruct(ZelVideoCapturer *capturer);
// Copies every field under the other's state lock; a copy of a capturer with
// a graph shares that graph. Null when memory runs out.
ZelVideoCapturer *ZelVideoCapturerConstructCopy(ZelVideoCapturer *capturer, ZelVideoCapturer *other);
ZelVideoCapturer *ZelVideoCapturerAssign(ZelVideoCapturer *capturer, ZelVideoCapturer *other);

// Control ----------------------------------------------------------------------

// Starts with the mode (format null: the first mode's format; interval 0:
// 33,333,333 ns). True when started or already running; false without modes
// and format, or when the back end cannot start. Waits for a stop in
// progress first.
ZelBool ZelVideoCapturerStart(ZelVideoCapturer *capturer, ZelUint32 width, ZelUint32 height,
                              const ZelMediaFormat *format, ZelTime frameInterval,
                              ZelVideoCapturerFrameCallback callback, void *userData);
void ZelVideoCapturerStop(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerRegisterSuspendedCallback(ZelVideoCapturer *capturer,
                                                  ZelVideoCapturerSuspensionCallback callback, void *userData);
ZelBool ZelVideoCapturerRegisterUnsuspendedCallback(ZelVideoCapturer *capturer,
                                                    ZelVideoCapturerSuspensionCallback callback, void *userData);
// Called by a back end that finds the device taken away or given back.
ZelBool ZelVideoCapturerNotifySuspended(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerNotifyUnsuspended(ZelVideoCapturer *capturer);
// Hands a frame to the frame callback (if one is set); always true.
ZelBool ZelVideoCapturerDeliverFrame(ZelVideoCapturer *capturer, const ZelVideoFrame *frame);

// Queries ----------------------------------------------------------------------

const ZelString *ZelVideoCapturerGetName(const ZelVideoCapturer *capturer);
const ZelString *ZelVideoCapturerGetId(const ZelVideoCapturer *capturer);
const ZelString *ZelVideoCapturerGetDescription(const ZelVideoCapturer *capturer);
ZelUint32 ZelVideoCapturerGetNumCapabilities(ZelVideoCapturer *capturer);
// Null when index is out of range.
const ZelVideoCapability *ZelVideoCapturerGetCapabilityAt(ZelVideoCapturer *capturer, ZelUint32 index);
// Copies the list into vector; false when the copy fails.
ZelBool ZelVideoCapturerGetCapabilities(ZelVideoCapturer *capturer, ZelVector_ZelVideoCapability *vector);
const ZelVideoCapability *ZelVideoCapturerGetConfiguration(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerSetConfiguration(ZelVideoCapturer *capturer, const ZelVideoCapability *capability);
ZelInt64 ZelVideoCapturerGetFrameRate(ZelVideoCapturer *capturer);
ZelTime ZelVideoCapturerGetFrameInterval(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerIsStarted(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerHasGraph(ZelVideoCapturer *capturer);
ZelUint32 ZelVideoCapturerGetState(ZelVideoCapturer *capturer);
void ZelVideoCapturerSetState(ZelVideoCapturer *capturer, ZelUint32 state);
ZelUint32 ZelVideoCapturerGetAttributes(ZelVideoCapturer *capturer);
void ZelVideoCapturerSetAttributes(ZelVideoCapturer *capturer, ZelUint32 attributes);
void ZelVideoCapturerSetOption(ZelVideoCapturer *capturer, ZelUint8 option);
void *ZelVideoCapturerGetUserData(ZelVideoCapturer *capturer);
void ZelVideoCapturerSetUserData(ZelVideoCapturer *capturer, void *userData);
// Whether device lists leave the camera out; never on this back end.
ZelBool ZelVideoCapturerIsHidden(const ZelVideoCapturer *capturer);
// True when the ids are equal.
ZelBool ZelVideoCapturerEqual(const ZelVideoCapturer *a, const ZelVideoCapturer *b);

// The device's own settings dialog, with a parent window or the desktop,
// and whether the device offers one.
ZelBool ZelVideoCapturerHasSettingsDialog(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerShowPropertyPage(ZelVideoCapturer *capturer, void *parentWindow);
ZelBool ZelVideoCapturerShowSettingsDialog(ZelVideoCapturer *capturer);

// The "ZelVideoCapturer" category: registered by the devices module's start.
ZelBool ZelVideoCapturerInitialize(void);
void ZelVideoCapturerUninitialize(void);
ZelInt32 ZelVideoCapturerGetLogCategory(void);

#endif  // ZEL_VIDEO_CAPTURER_H
