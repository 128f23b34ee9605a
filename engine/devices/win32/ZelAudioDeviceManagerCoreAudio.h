// The Core Audio device manager: one process-wide object that serves the
// audio capturer manager and the audio playback manager at once. It lists
// the active endpoints of a direction, finds the default endpoint (the
// communications role) and an endpoint by id, and tracks endpoint changes:
// the endpoint service's notices only set an interlocked pending flag, and
// the processing thread "ZelAudioCapturerManagerDeviceProcessing" polls it
// every 10 ms and refreshes the playback manager, then the capture manager.
// A burst of notices therefore costs one refresh of each.
//
// The object lives while either manager's module runs (reference-counted).
// Tracking runs while either manager is started: the first start begins it,
// the last stop ends it. Any thread may call the lookups; each holds a COM
// guard for its duration.
#ifndef ZEL_AUDIO_DEVICE_MANAGER_CORE_AUDIO_H
#define ZEL_AUDIO_DEVICE_MANAGER_CORE_AUDIO_H

#include <atomic>

#include "ZelAudioBackEnd.h"
#include "ZelBinarySemaphore.h"
#include "ZelMutex.h"
#include "ZelThread.h"
#include "media/AudioEndpoint.h"

class ZelAudioNotificationClient;

// A manager's refresh, run by the processing thread.
typedef void (*ZelAudioDeviceManagerCoreAudioUpdate)(void *manager);

typedef void (*ZelAudioDeviceManagerCoreAudioCallback)(void *userData);

struct ZelAudioDeviceManagerCoreAudio
{
    media::audio::EnumeratorRef enumerator;
    ZelAudioNotificationClient *notificationClient;
    ZelAllocator *allocator;
    std::atomic<ZelInt32> pending;
    std::atomic<ZelUint8> processing;
    ZelThread processingThread;
    ZelBinarySemaphore processingWake;  // ends the 10 ms pause early at stop
    // Per direction (render, capture): the attached manager and its refresh.
    std::atomic<void *> managers[2];
    std::atomic<ZelAudioDeviceManagerCoreAudioUpdate> update[2];
    ZelBool started;
    ZelMutex trackingLock;  // started, trackers, the thread
    ZelUint32 trackers;     // managers that asked for tracking
    std::atomic<ZelBool> tracking[2];  // per direction: that side's manager is refreshed
    ZelInt32 users;         // modules that hold the object
    // What tests read of the processing thread: the end of its current
    // pause (0 while it works) and the refreshes it has run.
    std::atomic<ZelTime> pausedUntil;
    std::atomic<ZelUint32> refreshes;
};

// The module entries: the "ZelAudioCommonCoreAudio" category (reference-
// counted), and the device manager of the capture or playback side (each
// stores its side's back-end flag; with Core Audio the first creates the
// device manager).
ZelBool ZelAudioCommonCoreAudioInitialize(void);
void ZelAudioCommonCoreAudioUninitialize(void);
ZelBool ZelAudioDeviceManagerCoreAudioInitializeForCapture(void);
void ZelAudioDeviceManagerCoreAudioUninitializeForCapture(void);
ZelBool ZelAudioDeviceManagerCoreAudioInitializeForPlayback(void);
void ZelAudioDeviceManagerCoreAudioUninitializeForPlayback(void);
ZelBool ZelAudioCapturerManagerUsesCoreAudio(void);
ZelBool ZelAudioPlaybackManagerUsesCoreAudio(void);

// The process-wide device manager, null when none was created.
ZelAudioDeviceManagerCoreAudio *ZelAudioDeviceManagerCoreAudioGet(void);

// Appends one description per active endpoint of the direction; false when
// the endpoints cannot be listed.
ZelBool ZelAudioDeviceManagerCoreAudioGetDevices(ZelAudioDeviceManagerCoreAudio *manager,
                                                 ZelVector_ZelAudioDeviceDescription *list, ZelUint32 direction);
// The default endpoint's id (communications role); false when there is none.
ZelBool ZelAudioDeviceManagerCoreAudioGetDefaultDeviceId(ZelAudioDeviceManagerCoreAudio *manager,
                                                         ZelUint32 direction, ZelString *id);
media::audio::EndpointRef ZelAudioCommonCoreAudioGetDefaultDevice(ZelUint32 direction);
// The active endpoint with that id; for "0" (a virtual device before its
// first switch) the default endpoint. Null for any other unknown id.
media::audio::EndpointRef ZelAudioDeviceManagerCoreAudioGetDeviceFromId(const char *id, ZelUint32 direction,
                                                                       ZelAllocator *allocator);
ZelBool ZelAudioDeviceManagerCoreAudioRegisterEndpointNotificationCallback(
    ZelAudioDeviceManagerCoreAudio *manager, ZelAudioDeviceManagerCoreAudioCallback callback, void *userData);
void ZelAudioDeviceManagerCoreAudioUnregisterEndpointNotificationCallback(ZelAudioDeviceManagerCoreAudio *manager);
// Links the manager of a direction (with its refresh) and the device
// manager, each to the other; false without a device manager.
ZelBool ZelAudioDeviceManagerCoreAudioAttach(ZelUint32 direction, void *manager,
                                             ZelAudioDeviceManagerCoreAudioUpdate update,
                                             ZelAudioDeviceManagerCoreAudio **slot);
void ZelAudioDeviceManagerCoreAudioDetach(ZelUint32 direction);
// The two managers' attachments: each stores the manager in the device
// manager (with its refresh) and the device manager in the manager's
// platform slot; false without a device manager.
typedef struct ZelAudioCapturerManagerInternal ZelAudioCapturerManagerInternal;
typedef struct ZelAudioPlaybackManagerInternal ZelAudioPlaybackManagerInternal;
ZelBool ZelAudioDeviceManagerCoreAudioAttachCapturerManager(ZelAudioCapturerManagerInternal *manager);
ZelBool ZelAudioDeviceManagerCoreAudioAttachPlaybackManager(ZelAudioPlaybackManagerInternal *manager);
// Tracking for the manager of a direction: the first start begins notices
// and the processing thread, which refreshes only the sides being tracked;
// the last stop ends them.
ZelBool ZelAudioDeviceManagerCoreAudioStartDeviceDetector_(ZelAudioDeviceManagerCoreAudio *manager,
                                                          ZelUint32 direction);
void ZelAudioDeviceManagerCoreAudioStopDeviceDetector_(ZelAudioDeviceManagerCoreAudio *manager, ZelUint32 direction);

#endif  // ZEL_AUDIO_DEVICE_MANAGER_CORE_AUDIO_H
