// What the engine's own units read of the API's process-wide state.
#ifndef SARVO_CLIENT_INTERNAL_H
#define SARVO_CLIENT_INTERNAL_H

#include "SarvoClient.h"
#include "ZelAllocator.h"
#include "ZelTypes.h"

// The API state (SARVO_CLIENT_STATE_*), read without a lock.
ZelInt32 SarvoClientGetApiState(void);
// The console-log mode set by SarvoClientConsoleLogConfigure.
ZelUint32 SarvoClientGetConsoleLogMode(void);
// The process-wide optional-feature switches.
const SarvoClientFeatureControl *SarvoClientGetOptionalFeatures(void);
// Replaces the process-wide copy with the host's seven flags; true.
ZelBool AppLogicSetOptionalFeatures(const SarvoClientFeatureControl *features);

// The library's log listeners; null while they are not built.
struct AppLogSettings;
extern "C" struct AppLogSettings *SarvoClientGetLogSettings(void);

// Test hook: the allocator the next library initialisation gives the
// engine's objects in place of the default (null: the default).
extern "C" void SarvoClientSetAllocatorForTest(ZelAllocator *allocator);

// Test hook: the next starts fail at the step whose failure code is code
// (14, 15, 4, 10, 11, 12 or 13) as if the step's own call had failed;
// 0 ends it. For steps no test can make fail for real.
extern "C" void SarvoClientFailStartStepForTest(ZelUint32 code);

// OUT event 100: code at 0, detail at 4, text from 16; 276 bytes, the rest 0.
#define SARVO_CLIENT_OUT_EVENT_ERROR 100u
#define SARVO_CLIENT_OUT_EVENT_LOGIC_STARTED 200u
#define SARVO_CLIENT_OUT_EVENT_CONSOLE_LOG 3100u
#define SARVO_CLIENT_ERROR_RECORD_SIZE 276u
typedef struct SarvoClientOutEventError
{
    ZelUint32 errorCode;
    ZelUint32 detail;
    ZelUint8 reserved[8];
    char text[260];  // the remote party's name for the codes that name one
} SarvoClientOutEventError;
static_assert(sizeof(SarvoClientOutEventError) == SARVO_CLIENT_ERROR_RECORD_SIZE, "host record layout");
// The queue refused an event.
#define SARVO_CLIENT_ERROR_QUEUE_REFUSED 86u

// Calls callback with a zero-filled error record; nothing without callback.
void SarvoClientSendError(SarvoClientEventCallback callback, void *data, ZelUint32 code, ZelUint32 detail);

#endif  // SARVO_CLIENT_INTERNAL_H
