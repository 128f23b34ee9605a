// The pre-call device tests: the camera's self view, the microphone
// captured without sending and a sound on the selected speaker, each
// allowed only while idle and reported with OUT 2830 (device, action,
// result: 1 done, 2 refused or failed).
#ifndef APP_LOGIC_DEVICE_TESTS_H
#define APP_LOGIC_DEVICE_TESTS_H

#include "AppLogic.h"
#include "AppLogicAudio.h"
#include "ZelAudioPlaybackDevice.h"
#include "ZelTypes.h"

#define SARVO_CLIENT_IN_EVENT_PRECALL_TEST_CAMERA 3245u
#define SARVO_CLIENT_IN_EVENT_PRECALL_TEST_MICROPHONE 3246u
#define SARVO_CLIENT_IN_EVENT_START_PRECALL_TEST_SPEAKER 3247u
#define SARVO_CLIENT_IN_EVENT_STOP_PRECALL_TEST_SPEAKER 3248u
#define SARVO_CLIENT_OUT_EVENT_DEVICE_TEST_STATUS 2830u
#define SARVO_CLIENT_OUT_EVENT_PLAY_SOUND_DONE 1105u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_PLAY_SOUND_DONE 201100u
#define APP_INTERNALEVENT_SOUNDTHREADEND 9u

// OUT 2830 {device (1 speaker, 2 microphone, 3 camera), action (1 start,
// 2 stop), result (1 success, 2 failure)}.
void LogicSendDeviceTestStatus(ZelUint32 device, AppLogic *logic, ZelUint32 action, ZelUint32 result);
// The camera test's self view: preview mode 2, the self-view watch on, the
// capturer's preview started; false when the preview does not start (the
// watch is left on for the caller to undo).
ZelBool LogicBeginCameraTestPreview(AppLogic *logic);
// Each true when the test runs afterwards.
ZelBool LogicStartCameraTest(AppLogic *logic);
ZelBool LogicStartMicrophoneTest(AppLogic *logic);
// Copies the WAVE image (no more than the record's length and the image's
// RIFF length) before the test's thread plays it.
ZelBool LogicStartSpeakerTest(const SarvoClientSoundRecord *record, AppLogic *logic);
void LogicStopSpeakerTest(AppLogic *logic);

// The IN events' handlers (action 1 start, 2 stop).
void OnGuiPrecallTestCamera(AppLogic *logic, ZelUint32 action);
void OnGuiPrecallTestMicrophone(AppLogic *logic, ZelUint32 action);
void OnGuiPrecallTestSpeakerStart(AppLogic *logic, const SarvoClientSoundRecord *record);
void OnGuiPrecallTestSpeakerStop(AppLogic *logic);

ZelBool AppLogicCameraTestRunning(void);
ZelBool AppLogicMicrophoneTestRunning(void);
ZelBool AppLogicSpeakerTestRunning(void);
// A sound thread exists.
ZelBool AppLogicSoundBusy(void);

// The logic's stop and the call-end reset end every test (camera, speaker,
// microphone).
void AppLogicDeviceTestsStop(AppLogic *logic);
// The speaker manager's removal listener, before the manager frees
// speaker: when the sound thread plays it, the thread stops and lets go of
// it first.
void AppLogicDeviceTestsSpeakerRemoved(ZelAudioPlaybackDevice *speaker);
// The join's start: the running tests stop (camera, speaker, microphone),
// each stop reported to the host; the sound thread is joined.
void AppLogicStopDeviceTestsForJoin(AppLogic *logic);
void AppLogicDeviceTestsRegister(void);

// Test hook: called as a join of the sound thread begins, by whichever of
// the end event and the stop joins it; null ends it.
typedef void (*AppLogicSoundJoinHook)(void *context);
void AppLogicSetSoundJoinHookForTest(AppLogicSoundJoinHook hook, void *context);

#endif  // APP_LOGIC_DEVICE_TESTS_H
