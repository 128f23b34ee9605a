// ZelAudioCapturerManager: a handle on the process-wide list of microphones.
//
// Every handle is a listener on one internal manager, built when the devices
// module starts. The first handle to start scans the microphones and starts
// tracking endpoint changes; later handles receive the current capturers as
// addition events; the last handle to stop ends the tracking and destroys
// every capturer. With the endpoint service, position 0 holds the virtual
// capturer "Same as system", which follows the system's default
// communications microphone (event 2 when it moves).
//
// Threads: Start, Stop and the queries from any thread. Listener callbacks
// run with the manager lock held, on the refreshing thread; a callback must
// not start or stop a handle. Lock order: start-stop lock, then manager lock.
#ifndef ZEL_AUDIO_CAPTURER_MANAGER_H
#define ZEL_AUDIO_CAPTURER_MANAGER_H

#include "ZelAllocator.h"
#include "ZelAudioCapturer.h"
#include "ZelTypes.h"

typedef struct ZelAudioCapturerManager ZelAudioCapturerManager;
typedef struct ZelAudioCapturerManagerInternal ZelAudioCapturerManagerInternal;

typedef enum ZelAudioCapturerManagerEvent
{
    ZEL_AUDIO_CAPTURER_MANAGER_DEVICE_ADDED = 0,
    ZEL_AUDIO_CAPTURER_MANAGER_DEVICE_REMOVED = 1,
    ZEL_AUDIO_CAPTURER_MANAGER_VIRTUAL_DEVICE_SWITCHED = 2
} ZelAudioCapturerManagerEvent;

typedef void (*ZelAudioCapturerManagerCallback)(ZelAudioCapturerManager *handle, ZelAudioCapturerManagerEvent event,
                                                ZelAudioCapturer *capturer, void *userData);

struct ZelAudioCapturerManager
{
    ZelAudioCapturerManagerCallback callback;
    void *userData;
    ZelAudioCapturerManagerInternal *manager;  // while started
};

ZelAudioCapturerManager *ZelAudioCapturerManagerConstruct(ZelAudioCapturerManager *handle, ZelAllocator *allocator);
void ZelAudioCapturerManagerDestruct(ZelAudioCapturerManager *handle);
// False when the first start cannot start tracking or memory runs out.
ZelBool ZelAudioCapturerManagerStart(ZelAudioCapturerManager *handle, ZelAudioCapturerManagerCallback callback,
                                     void *userData);
ZelBool ZelAudioCapturerManagerStartListener(ZelAudioCapturerManager *handle,
                                             ZelAudioCapturerManagerCallback callback, void *userData);
void ZelAudioCapturerManagerStop(ZelAudioCapturerManager *handle);
ZelUint32 ZelAudioCapturerManagerGetNumDevices(ZelAudioCapturerManager *handle);
ZelAudioCapturer *ZelAudioCapturerManagerGetDeviceAt(ZelAudioCapturerManager *handle, ZelUint32 index);
// The physical capturer of the system's default capture device, or null.
ZelAudioCapturer *ZelAudioCapturerManagerGetDefaultDevice(ZelAudioCapturerManager *handle);

// Entry of the devices module's table.
ZelBool ZelAudioCapturerManagerInitialize(void);
void ZelAudioCapturerManagerUninitialize(void);

#endif  // ZEL_AUDIO_CAPTURER_MANAGER_H
