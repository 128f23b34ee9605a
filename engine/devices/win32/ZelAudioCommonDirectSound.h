// What the legacy ("DirectSound") audio back ends share: the common module
// with its log category, the device property-set lookups between device
// GUIDs, wave device ids and device interface paths, the device lists and
// default devices of both directions, and the device-change detector
// window of both managers.
//
// Any thread may call these; the lookups hold no state between calls.
#ifndef ZEL_AUDIO_COMMON_DIRECT_SOUND_H
#define ZEL_AUDIO_COMMON_DIRECT_SOUND_H

#include <atomic>

#include "ZelAudioBackEnd.h"
#include "ZelBinarySemaphore.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTypes.h"
#include "media/RingAudio.h"

ZelInt32 ZelAudioCommonDirectSoundGetLogCategory_(void);

// The driver's private property set; an HRESULT (the failing step's code).
media::HRESULT ZelAudioCommonDirectSoundCreate_(media::ring::PropertySetRef *propertySet);
// The wave device id and interface path (at most size bytes with its
// terminator) of a device GUID; false when the lookup fails or the path
// does not fit.
ZelBool ZelAudioCommonDirectSoundGetInfoFromGUID_(const win::GUID &device, ZelUint32 *waveId, char *path,
                                                  ZelUint32 size);
// The GUID and wave id of the WDM device of the direction whose interface
// path is exactly path; false when there is none.
ZelBool ZelAudioCommonDirectSoundGetInfoFromInterface_(const char *path, win::GUID *device, ZelUint32 *waveId,
                                                       ZelUint32 direction);

// The devices of a direction as {description, "none", interface path};
// false when the enumeration fails.
ZelBool ZelAudioCommonDirectSoundGetDevices_(ZelVector_ZelAudioDeviceDescription *list, ZelUint32 direction);
// The interface path of the default device of the direction; false when
// there is no default.
ZelBool ZelAudioCommonDirectSoundGetDefaultDeviceId_(ZelUint32 direction, ZelString *id);

// The detector thread of a manager: a hidden window that receives the
// device-change notices of audio device interfaces. A notice of arrival or
// removal scans after 500 ms and again after 1 s; the window's end removes
// every device. The manager's scan and remove-all run on the thread.
typedef struct ZelAudioDirectSoundDetector
{
    ZelThread thread;
    const char *windowClass;  // also the window's title
    const char *threadName;
    void (*scan)(void *manager);
    void (*removeAll)(void *manager);
    void *manager;
    std::atomic<void *> window;        // set while the window exists
    ZelBinarySemaphore ready;          // posted once the window exists or the thread gave up
    std::atomic<ZelBool> started;
} ZelAudioDirectSoundDetector;

// Starts the thread at the middle priority; false (logged with the
// manager's texts) when it cannot be made or started.
ZelBool ZelAudioDirectSoundDetectorStart(ZelAudioDirectSoundDetector *detector, ZelInt32 category,
                                         const char *constructFailedText, const char *startFailedText);
// Closes the window and joins the thread; also when the thread ended
// without a window.
void ZelAudioDirectSoundDetectorStop(ZelAudioDirectSoundDetector *detector);

#endif  // ZEL_AUDIO_COMMON_DIRECT_SOUND_H
