// ZelAudioPlaybackManager: a handle on the process-wide list of speakers.
//
// Every handle is a listener on one internal manager, built when the devices
// module starts. The first handle to start scans the speakers and starts
// watching for changes; later handles receive the current devices as
// addition events; the last handle to stop ends the watching and destroys
// every device. With the endpoint service, position 0 holds the virtual
// device "Same as system", whose sound follows the system's default
// communications speaker (event 2 when it moves).
//
// Threads: Start, Stop and the queries from any thread. Listener callbacks
// run with the manager lock held, on the scanning thread; a callback must not
// start or stop a handle. Lock order: start-stop lock, then the manager
// lock, then a device's lock.
#ifndef ZEL_AUDIO_PLAYBACK_MANAGER_H
#define ZEL_AUDIO_PLAYBACK_MANAGER_H

#include "ZelAllocator.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelTypes.h"

typedef struct ZelAudioPlaybackManager ZelAudioPlaybackManager;
typedef struct ZelAudioPlaybackManagerInternal ZelAudioPlaybackManagerInternal;

#define ZEL_AUDIO_PLAYBACK_MANAGER_DEVICE_ADDED 0u
#define ZEL_AUDIO_PLAYBACK_MANAGER_DEVICE_REMOVED 1u
#define ZEL_AUDIO_PLAYBACK_MANAGER_VIRTUAL_DEVICE_SWITCHED 2u

typedef void (*ZelAudioPlaybackManagerCallback)(ZelAudioPlaybackManager *handle, ZelUint32 event,
                                                ZelAudioPlaybackDevice *device, void *userData);

struct ZelAudioPlaybackManager
{
    ZelAudioPlaybackManagerCallback callback;
    void *userData;
    ZelAudioPlaybackManagerInternal *internal;  // while started
};

ZelAudioPlaybackManager *ZelAudioPlaybackManagerConstruct(ZelAudioPlaybackManager *handle);
void ZelAudioPlaybackManagerDestruct(ZelAudioPlaybackManager *handle);
ZelBool ZelAudioPlaybackManagerStart(ZelAudioPlaybackManager *handle, ZelAudioPlaybackManagerCallback callback,
                                     void *userData);
void ZelAudioPlaybackManagerStop(ZelAudioPlaybackManager *handle);
ZelUint32 ZelAudioPlaybackManagerGetNumDevices(ZelAudioPlaybackManager *handle);
ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetDeviceAt(ZelAudioPlaybackManager *handle, ZelUint32 position);
ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetDefaultDevice(ZelAudioPlaybackManager *handle);
ZelAudioPlaybackDevice *ZelAudioPlaybackManagerGetVirtualDevice(ZelAudioPlaybackManager *handle);
// True when a handle is started; otherwise the result of one scan.
ZelBool ZelAudioPlaybackManagerRefresh(void);

// Entry of the devices module's table.
ZelBool ZelAudioPlaybackInitialize(void);
void ZelAudioPlaybackUninitialize(void);

#endif  // ZEL_AUDIO_PLAYBACK_MANAGER_H
