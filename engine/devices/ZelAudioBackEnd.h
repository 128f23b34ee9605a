// The audio back-end choice and what both audio managers share about the
// devices they list.
//
// The engine's audio devices run over one of two system audio interfaces:
// the endpoint service with shared-mode clients ("Core Audio") or the
// legacy buffer interface ("DirectSound"). ZelCoreAudioIsSupported decides
// once per process; each audio module copies the answer into its own flag
// when it starts and every back-end operation of that module tests the
// flag.
//
// Any thread may call these.
#ifndef ZEL_AUDIO_BACK_END_H
#define ZEL_AUDIO_BACK_END_H

#include "ZelAllocator.h"
#include "ZelString.h"
#include "ZelTypes.h"
#include "ZelVector.h"

// True for the endpoint service. The first call reads SARVO_AUDIO_FRAMEWORK
// ("DirectSound" in any ASCII case selects the legacy interface) and whether
// the endpoint service opens, and logs the choice; later calls return the
// stored answer without logging.
ZelBool ZelCoreAudioIsSupported(void);
// Test hook: the next call decides afresh.
void ZelCoreAudioResetChoiceForTesting(void);

// One enumerated audio device.
typedef struct ZelAudioDeviceDescription
{
    ZelString name;
    ZelString manufacturer;
    ZelString id;
} ZelAudioDeviceDescription;

ZEL_VECTOR_DECLARE(ZelAudioDeviceDescription)

// Appends {name, manufacturer, id}; false when memory runs out.
ZelBool ZelAudioDeviceDescriptionAppend(ZelVector_ZelAudioDeviceDescription *list, const char *name,
                                        const char *manufacturer, const char *id);

// Directions of the endpoint service.
#define ZEL_AUDIO_DIRECTION_RENDER 0u
#define ZEL_AUDIO_DIRECTION_CAPTURE 1u

// The legacy back ends' common module (reference-counted): its log category
// and the ring buffers on the engine's clock.
ZelBool ZelAudioCommonDirectSoundInitialize(void);
void ZelAudioCommonDirectSoundUninitialize(void);

#endif  // ZEL_AUDIO_BACK_END_H
