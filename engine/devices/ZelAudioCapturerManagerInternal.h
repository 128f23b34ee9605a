// The internal audio capturer manager shared by every handle, and the
// operations the tracking thread calls.
#ifndef ZEL_AUDIO_CAPTURER_MANAGER_INTERNAL_H
#define ZEL_AUDIO_CAPTURER_MANAGER_INTERNAL_H

#include "ZelAudioCapturerManager.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelScalarVectors.h"

typedef ZelAudioCapturerManager *ZelAudioCapturerManagerPtr;
ZEL_LIST_DECLARE(ZelAudioCapturerManagerPtr)

typedef struct ZelAudioDeviceManagerCoreAudio ZelAudioDeviceManagerCoreAudio;

struct ZelAudioCapturerManagerInternal
{
    ZelMutex lock;  // capturers, listeners, every refresh and callback
    ZelMutex startStopLock;
    ZelAllocator *allocator;
    ZelList_ZelAudioCapturerManagerPtr listeners;
    ZelVector_ZelVoidPtr capturers;  // ZelAudioCapturer *; the virtual one first
    ZelUint32 listenerCount;
    ZelAudioDeviceManagerCoreAudio *platform;
    void *initialUserData;
};

// Reconciles the capturers with the devices present now.
void ZelAudioCapturerManagerInternalUpdate(ZelAudioCapturerManagerInternal *manager);
// Removes every capturer, with removal events.
void ZelAudioCapturerManagerInternalRemoveAll(ZelAudioCapturerManagerInternal *manager);
// The internal manager while the module runs (tests).
ZelAudioCapturerManagerInternal *ZelAudioCapturerManagerGetInternalForTesting(void);
// The legacy back end's detector window while it exists, or null (tests).
void *ZelAudioCapturerManagerGetDetectorWindowForTesting(void);

#endif  // ZEL_AUDIO_CAPTURER_MANAGER_INTERNAL_H
