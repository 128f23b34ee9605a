// The devices module's start and stop: a reference-counted table of ten
// (initialise, uninitialise) pairs, run in order and undone in reverse:
// runtime utilities, operating-system layer, the "ZelDeviceManager" category
// with the devices lock, the audio playback manager, the audio capturer
// manager, the video capturer manager, then the categories of the desktop
// capturer, the window capturer, the video file capturer and the audio file
// capturer. Entries of parts not built yet are empty and succeed.
//
// Starts and stops are not locked: the engine starts modules from one thread.
#ifndef ZEL_DEVICES_H
#define ZEL_DEVICES_H

#include "ZelMutex.h"
#include "ZelTypes.h"

ZelBool ZelDeviceManagerInitialize(void);
void ZelDeviceManagerUninitialize(void);

// The "ZelDeviceManager" category; -1 before the module's first start.
ZelInt32 ZelDeviceManagerGetLogCategory(void);
// The devices lock, valid while the module runs.
ZelMutex *ZelDeviceManagerGetLock(void);

// Test hook: every start of the named managers fails from now on, as a
// first start that cannot scan would; managers is a mask of the values
// below, 0 ends it. Handles already started are not touched.
#define ZEL_DEVICES_VIDEO_CAPTURER_MANAGER 0x1u
#define ZEL_DEVICES_AUDIO_CAPTURER_MANAGER 0x2u
#define ZEL_DEVICES_AUDIO_PLAYBACK_MANAGER 0x4u
void ZelDevicesFailManagerStartForTesting(ZelUint32 managers);
// True while the hook makes manager's starts fail (the managers ask it).
ZelBool ZelDevicesManagerStartFailsForTesting(ZelUint32 manager);

#endif  // ZEL_DEVICES_H
