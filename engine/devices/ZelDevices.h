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

#endif  // ZEL_DEVICES_H
