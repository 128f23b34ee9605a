// ZelVideoCapturerManager: a handle on the process-wide list of cameras.
//
// Every handle shares one internal manager, built when the devices module
// starts. The first handle to start scans the cameras and starts the
// detector thread that follows arrivals and removals; further handles only
// register and receive the current cameras as addition notices; the last
// handle to stop ends the detector and destroys every capturer. Capturers
// are created and destroyed only by the manager: a capturer handed to a
// listener stays valid until its removal notice has been delivered.
//
// Threads: Start, Stop and the queries from any thread. Listener callbacks
// run with the manager's device lock held, on the thread doing the scan,
// Start or Stop; a listener may use the capturer but must not start or stop
// a handle. Lock order: start-stop lock, then device lock.
#ifndef ZEL_VIDEO_CAPTURER_MANAGER_H
#define ZEL_VIDEO_CAPTURER_MANAGER_H

#include "ZelAllocator.h"
#include "ZelTypes.h"
#include "ZelVideoCapturer.h"

typedef struct ZelVideoCapturerManager ZelVideoCapturerManager;
typedef struct ZelVideoCapturerManagerInternal ZelVideoCapturerManagerInternal;

#define ZEL_VIDEO_CAPTURER_MANAGER_EVENT_ADDED 0u
#define ZEL_VIDEO_CAPTURER_MANAGER_EVENT_REMOVED 1u

typedef void (*ZelVideoCapturerManagerCallback)(ZelVideoCapturerManager *handle, ZelUint32 event,
                                                ZelVideoCapturer *capturer, void *userData);

struct ZelVideoCapturerManager
{
    ZelVideoCapturerManagerCallback callback;
    void *userData;
    ZelVideoCapturerManagerInternal *internal;  // while started
};

// Clears the fields (the allocator is not kept).
ZelVideoCapturerManager *ZelVideoCapturerManagerConstruct(ZelVideoCapturerManager *handle, ZelAllocator *allocator);
void ZelVideoCapturerManagerDestruct(ZelVideoCapturerManager *handle);
// False when the first start cannot scan or start its detector, or memory
// runs out.
ZelBool ZelVideoCapturerManagerStart(ZelVideoCapturerManager *handle, ZelVideoCapturerManagerCallback callback,
                                     void *userData);
void ZelVideoCapturerManagerStop(ZelVideoCapturerManager *handle);
// 0 when the handle is not started.
ZelUint32 ZelVideoCapturerManagerGetNumDevices(ZelVideoCapturerManager *handle);
// Null when not started or index out of range.
ZelVideoCapturer *ZelVideoCapturerManagerGetDeviceAt(ZelVideoCapturerManager *handle, ZelUint32 index);
ZelVideoCapturer *ZelVideoCapturerManagerGetDefaultDevice(ZelVideoCapturerManager *handle);
// One scan now when a handle is started; true when none is, or when the scan
// could enumerate.
ZelBool ZelVideoCapturerManagerRescan(void);

// Entry of the devices module's table: the categories, the platform part
// and the internal manager.
ZelBool ZelVideoCapturerManagerInitialize(void);
void ZelVideoCapturerManagerUninitialize(void);

// Test hook: the next first start runs the polling detector (a scan every
// 5 s) instead of the notification window's.
void ZelVideoCapturerManagerUsePollingDetectorForTesting(ZelBool polling);

#endif  // ZEL_VIDEO_CAPTURER_MANAGER_H
