// The internal video capturer manager shared by every handle, and what its
// generic part and its platform part (the notification detector in win32/)
// give each other.
#ifndef ZEL_VIDEO_CAPTURER_MANAGER_INTERNAL_H
#define ZEL_VIDEO_CAPTURER_MANAGER_INTERNAL_H

#include <atomic>

#include "ZelBinarySemaphore.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelVideoCapturerManager.h"

typedef ZelVideoCapturerManager *ZelVideoCapturerManagerPtr;
ZEL_LIST_DECLARE(ZelVideoCapturerManagerPtr)

// One device as a scan finds it.
typedef struct ZelVideoCapturerDeviceRecord
{
    ZelString name;
    ZelString description;  // "unknown" when the device has none
    ZelString id;           // the device path, or the name
    ZelUint32 attributes;
} ZelVideoCapturerDeviceRecord;

ZEL_VECTOR_DECLARE(ZelVideoCapturerDeviceRecord)

struct ZelVideoCapturerManagerInternal
{
    ZelMutex deviceLock;  // capturers, listeners, every scan
    ZelMutex startStopLock;
    ZelAllocator *allocator;
    ZelList_ZelVideoCapturerManagerPtr listeners;
    ZelVector_ZelVoidPtr capturers;  // ZelVideoCapturer *, from allocator
    ZelThread detectorThread;
    ZelBool detectorConstructed;
    std::atomic<ZelUint32> running;  // the polling detector runs while 1
    ZelBinarySemaphore pollWake;     // ends a polling detector's sleep early
    ZelUint32 startedHandles;
    ZelBool polling;  // the detector of the next first start polls
    // The detector thread's hidden window once published, and whether the
    // thread has ended without one; either ends Stop's wait on ready.
    std::atomic<void *> window;
    std::atomic<ZelBool> detectorEnded;
    ZelBinarySemaphore detectorReady;
};

// One scan under the device lock; false when the devices cannot be
// enumerated (nothing changes then).
ZelBool ZelVideoCapturerManagerScan_(ZelVideoCapturerManagerInternal *manager);
// Removes every camera, with removal notices to the listeners still there.
void ZelVideoCapturerManagerRemoveAll_(ZelVideoCapturerManagerInternal *manager);

// The platform part: the device list, and the notification detector.
ZelBool ZelVideoCapturerManagerBuildDeviceList_(ZelVector_ZelVideoCapturerDeviceRecord *devices,
                                                ZelAllocator *allocator);
ZelInt32 ZelVideoCapturerManagerDetectorThread_(ZelThread *thread, void *argument);
// Closes the detector's window and so ends its loop.
void ZelVideoCapturerManagerStopDetector_(ZelVideoCapturerManagerInternal *manager);

ZelInt32 ZelVideoCapturerManagerGetLogCategory_(void);

#endif  // ZEL_VIDEO_CAPTURER_MANAGER_INTERNAL_H
