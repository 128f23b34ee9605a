// The internal audio playback manager shared by every handle.
#ifndef ZEL_AUDIO_PLAYBACK_MANAGER_INTERNAL_H
#define ZEL_AUDIO_PLAYBACK_MANAGER_INTERNAL_H

#include <atomic>

#include "ZelAudioPlaybackManager.h"
#include "ZelBinarySemaphore.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelScalarVectors.h"
#include "ZelThread.h"

typedef ZelAudioPlaybackManager *ZelAudioPlaybackManagerPtr;
ZEL_LIST_DECLARE(ZelAudioPlaybackManagerPtr)

typedef struct ZelAudioDeviceManagerCoreAudio ZelAudioDeviceManagerCoreAudio;

struct ZelAudioPlaybackManagerInternal
{
    ZelMutex lock;  // devices, listeners, every scan
    ZelMutex startStopLock;
    ZelAllocator *allocator;
    ZelList_ZelAudioPlaybackManagerPtr listeners;
    ZelVector_ZelVoidPtr devices;  // ZelAudioPlaybackDevice *; the virtual one first
    ZelThread detectorThread;      // the generic polling detector
    std::atomic<ZelInt32> running;
    ZelBinarySemaphore pollWake;  // ends the polling detector's sleep at stop
    std::atomic<ZelTime> pollPausedUntil;  // what tests read of the polling detector
    ZelUint32 listenerCount;
    ZelAudioDeviceManagerCoreAudio *backEnd;
    void *deviceUserData;
    ZelBool polling;  // the next first start runs the generic polling detector
};

// One scan; true.
ZelBool ZelAudioPlaybackManagerInternalUpdate(ZelAudioPlaybackManagerInternal *manager);
// The generic polling detector: a scan, then a scan every 5 s while running;
// every non-virtual device removed at the end.
ZelBool ZelAudioPlaybackManagerInternalStart(ZelAudioPlaybackManagerInternal *manager);
void ZelAudioPlaybackManagerInternalStop(ZelAudioPlaybackManagerInternal *manager);
ZelAudioPlaybackManagerInternal *ZelAudioPlaybackManagerGetInternalForTesting(void);
// The legacy back end's detector window while it exists, or null (tests).
void *ZelAudioPlaybackManagerGetDetectorWindowForTesting(void);
// The next first start watches with the polling detector instead of the
// endpoint notices.
void ZelAudioPlaybackManagerUsePollingDetectorForTesting(ZelBool polling);

#endif  // ZEL_AUDIO_PLAYBACK_MANAGER_INTERNAL_H
