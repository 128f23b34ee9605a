// The call's audio as the logic drives it: the echo-cancellation and
// gain-control stages of the microphone, volumes, mutes and the
// microphone's master volume, the start of capture, the host's sounds and
// tones, and audio the host takes from the conference or sends into it.
//
// Threads: everything runs on the logic's event thread except the volume
// and mute requests (the host's thread), the sound thread and the acquired
// audio callback (the renderer's audio thread).
#ifndef APP_LOGIC_AUDIO_H
#define APP_LOGIC_AUDIO_H

#include <stddef.h>

#include <string>

#include "AppLogic.h"
#include "AppLogicAudioState.h"
#include "ZelTypes.h"
#include "renderer/ZelAppRenderer.h"

// IN events.
#define SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_IN 500u
#define SARVO_CLIENT_IN_EVENT_MUTE_AUDIO_OUT 501u
#define SARVO_CLIENT_IN_EVENT_PLAY_SOUND 1000u
#define SARVO_CLIENT_IN_EVENT_PLAY_RINGTONE 1001u
#define SARVO_CLIENT_IN_EVENT_PLAY_CALLING_TONE 1002u
#define SARVO_CLIENT_IN_EVENT_SET_ECHO_CANCEL 1101u
#define SARVO_CLIENT_IN_EVENT_SET_AUDIO_AGC 1200u
#define SARVO_CLIENT_IN_EVENT_START_ACQUIRE_AUDIO 3220u
#define SARVO_CLIENT_IN_EVENT_STOP_ACQUIRE_AUDIO 3221u
#define SARVO_CLIENT_IN_EVENT_START_AUDIO_SEND 3230u
#define SARVO_CLIENT_IN_EVENT_STOP_AUDIO_SEND 3231u
#define SARVO_CLIENT_IN_EVENT_SEND_AUDIO_FRAME 3232u
// Requests.
#define SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_IN 100301u
#define SARVO_CLIENT_REQUEST_GET_VOLUME_AUDIO_OUT 100302u
#define SARVO_CLIENT_REQUEST_SET_VOLUME_AUDIO_OUT 100303u
#define SARVO_CLIENT_REQUEST_GET_ECHO_RECOMMENDATION 101300u
// OUT events.
#define SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_IN 1500u
#define SARVO_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT 1501u
#ifndef SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN
#define SARVO_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN 1503u
#endif
#define SARVO_CLIENT_OUT_EVENT_ACQUIRED_AUDIO_FRAME 2810u
#define SARVO_CLIENT_PRIVATE_OUT_EVENT_LOW_MICROPHONE_VOLUME 202110u
// Internal events.
#define APP_INTERNALEVENT_AUDIO_RESTART_THREADEND 25u

// SET_VOLUME_AUDIO_IN's refusal while gain control is on.
#define SARVO_CLIENT_REQUEST_AGC_ON 0x800000u
// Error codes of OUT 100.
#define APP_AUDIO_ERROR_START_FAILED 35u
#define APP_AUDIO_ERROR_EVENT_REFUSED 86u

// The master volume the microphone is raised to, and the level below which
// the host hears of a low volume.
#define APP_AUDIO_MIN_MASTER_VOLUME 40u
#define APP_AUDIO_LOW_MASTER_VOLUME 10u
// How long an audio restart holds the host's unmutes back.
#define APP_AUDIO_RESTART_MS 2000u
// The statistics thread finds a pair coupled after this many cycles in a row
// with the echo suppressor's coupling at or above this level (dB).
#define APP_AUDIO_ECHO_COUPLED_DB (-5)
#define APP_AUDIO_ECHO_COUPLED_CYCLES 3u

// The sound records of PLAY_SOUND, PLAY_RINGTONE and PLAY_CALLING_TONE: the
// image's address in the host's memory and its length in bytes.
typedef struct SarvoClientSoundRecord
{
    const void *image;
    ZelUint32 length;
} SarvoClientSoundRecord;
#define SARVO_CLIENT_SOUND_RECORD_SIZE (offsetof(SarvoClientSoundRecord, length) + 4u)

// OUT 2810's block before the samples.
#define APP_ACQUIRED_AUDIO_HEADER 288u
#define APP_ACQUIRED_AUDIO_URI_SIZE 257u
// OUT 202110's record: u32 device type, u32 volume, char[128] name.
#define APP_LOW_VOLUME_RECORD_SIZE 136u
// SEND_AUDIO_FRAME's header before the samples.
#define APP_SEND_AUDIO_FRAME_HEADER 20u

// ---- WAVE images ------------------------------------------------------------

// Results of ParseWaveImage.
#define APP_WAVE_OK 0u
#define APP_WAVE_NOT_RIFF 1u
#define APP_WAVE_NOT_WAVE 2u
#define APP_WAVE_SHORT_FORMAT 4u
#define APP_WAVE_NO_SOUND 8u
#define APP_WAVE_CHUNK_PAST_END 16u

// Finds the sound of a RIFF/WAVE image of length bytes. Chunks are read only
// inside the smaller of length and the RIFF size + 8; a chunk that would end
// past it is refused. On success sound holds the data, its size and the
// format chunk.
ZelUint32 ParseWaveImage(const void *image, ZelUint32 length, AppLogicSound *sound);

// ---- speaker volume scale ----------------------------------------------------

// The host's 0..65535 and the renderer's percent: 0..200 %, or 0..125 % for a
// speaker whose name holds "Chat 50" (null: no speaker).
ZelUint32 SpeakerVolumeScaleToPercent(const char *speakerName, ZelUint32 value);
ZelUint32 SpeakerVolumePercentToScale(const char *speakerName, ZelUint32 percent);

// ---- echo cancellation and gain control --------------------------------------

// 0 none, 1 supported but not switchable, 2 switchable.
ZelUint32 LogicGetOsVoiceProcessingSupport(AppLogic *logic);
ZelUint32 LogicGetOsAutoGainSupport(AppLogic *logic);
void ApplyEchoCancellation(AppLogic *logic, ZelBool enabled);
void ApplyAgcSettingToDevice(AppLogic *logic, ZelBool enabled);
void LogicApplyAudioProcessing(AppLogic *logic);
ZelBool AuditEchoCancellationState(AppLogic *logic);
void LogicUpdateEchoCancellationSetting(AppLogic *logic, ZelBool enableOverride);
void OnGuiSetAudioSetting(AppLogic *logic, ZelBool echoCancellation, ZelBool agc);
// The 12-byte record: u32 speaker index, u32 microphone index, u8 result.
ZelUint32 GetEchoRecommendation(void *record, ZelUint32 size);
ZelBool AudioEchoCouplingDataConstruct(AppLogic *logic);
void AudioEchoCouplingDataUpdate(AppLogic *logic);
void AudioEchoCouplingDataDestruct(AppLogic *logic);
// The statistics thread's start: builds the data when needed, forgets what
// an earlier call measured and takes the selected pair; false when the data
// cannot be built.
ZelBool AudioEchoCouplingDataStart(AppLogic *logic);
// One statistics cycle's reading: with a known pair not yet found coupled
// and a microphone, the echo suppressor's coupling level (-99 dB while it is
// off) goes to AudioEchoCouplingCount.
void AudioEchoCouplingMeasure(AppLogic *logic);
struct ZelApp;
// The capturer's echo suppressor's coupling level into level; false (level
// untouched) while the capturer has no suppressor.
bool AppLogicEchoCouplingOf(ZelApp *app, ZelInt32 *level);
// A level below APP_AUDIO_ECHO_COUPLED_DB starts the count again; the
// APP_AUDIO_ECHO_COUPLED_CYCLES-th in a row at or above it marks the pair
// coupled.
void AudioEchoCouplingCount(AppLogic *logic, ZelInt32 level);
typedef struct AppLogicEchoCouplingState
{
    bool pairKnown;
    bool coupled;
    ZelUint32 count;
    std::string microphone;
    std::string speaker;
} AppLogicEchoCouplingState;
AppLogicEchoCouplingState AudioEchoCouplingGetState(AppLogic *logic);

// ---- volumes, mutes, capture ------------------------------------------------

ZelBool LogicIsMicrophoneInUse(AppLogic *logic);
void ApplySpeakerVolumeToDevice(AppLogic *logic);
ZelUint32 SetSpeakerVolume(AppLogic *logic, void *record, ZelUint32 size);
ZelUint32 GetSpeakerVolume(AppLogic *logic, void *record, ZelUint32 size);
ZelUint32 SetMicrophoneVolume(AppLogic *logic, void *record, ZelUint32 size);
void LogicApplyMicrophoneStreamGain(AppLogic *logic);
void LogicApplyMicrophoneVolume(AppLogic *logic, ZelBool remember);
void LogicUpdateMicrophoneMasterVolume(AppLogic *logic, ZelBool remember);
void LogicSaveMicMasterVolume(AppLogic *logic);
void LogicRestoreMicMasterVolume(AppLogic *logic);
void CheckMicrophoneMasterVolume(AppLogic *logic);
void LogicOnOsDefaultMicrophoneChanged(AppLogic *logic);
ZelBool StartAudioCapt(AppLogic *logic);
// At the join's end (event thread, the call just joined, its microphone
// not muted): a microphone on the capturer that does not run is started. A
// microphone lost while the join worker started the capture is replaced on
// the event thread, which starts a replacement only in a joined call.
void LogicStartStoppedCallMicrophone(AppLogic *logic);
void MicrophoneMute(AppLogic *logic);
void MicrophoneUnmute(AppLogic *logic);
void SetMicrophoneMute(ZelBool mute, AppLogic *logic);
ZelBool SetMicrophoneMuteByServer(ZelBool mute, AppLogic *logic);
void MuteSpeaker(AppLogic *logic);
void UnmuteSpeaker(AppLogic *logic);
void SetSpeakerMute(AppLogic *logic, ZelBool mute);
void StopAllSpeakers(AppLogic *logic);
void SetMuteOptionsFromGlobalSettings(AppLogic *logic);
// The end of an audio restart (event thread): the held unmutes go to the
// host's event path in a joined call and are dropped in any other state.
void LogicAudioRestartTimeout(AppLogic *logic);

// ---- system default change and audio restart ----------------------------------

// The system's default microphone or speaker (type) changed and the device
// was selected again; echoWasOn is the echo-cancellation flag before the
// change was handled. In a joined call where echo cancellation stayed on,
// the microphone is in use and the engine's echo suppressor runs, the
// suppressor is reset for the side that changed; when the call's device of
// that type follows the system default, the audio restarts.
void LogicAudioSystemDefaultChanged(AppLogic *logic, ZelUint32 type, ZelBool echoWasOn);
// Arms the restart, or moves its end to APP_AUDIO_RESTART_MS from now.
void LogicAudioRestartBegin(AppLogic *logic);
ZelBool LogicAudioRestarting(void);
// The host's mute request for the microphone or the speaker: true when it
// is an unmute held until the restart ends (the caller then does nothing);
// a mute drops a held unmute of its side.
ZelBool LogicAudioHoldUnmute(AppLogic *logic, ZelBool microphone, ZelBool mute);
// The restart thread's end event.
void LogicAudioRestartEnded(AppLogic *logic);
// The logic's stop ends a waiting restart without its end event; the start
// allows restarts again.
void LogicAudioRestartStop(AppLogic *logic);
void LogicAudioRestartAllow(void);

// ---- sounds -----------------------------------------------------------------

// Each takes the host's sound record (image and length).
void OnGuiPlaySound(AppLogic *logic, const SarvoClientSoundRecord *record);
void OnGuiPlayRingtone(AppLogic *logic, const SarvoClientSoundRecord *record);
void OnGuiPlayCallingtone(AppLogic *logic, const SarvoClientSoundRecord *record);
// A sound thread of this unit exists.
ZelBool AppLogicAudioSoundBusy(void);
// The speaker manager's removal listener, under the manager's lock: a sound
// playing on speaker ends, and this returns once it has let go of it.
void AppLogicAudioSoundSpeakerRemoved(AppLogic *logic, ZelAudioPlaybackDevice *speaker);
// The sound thread's end event: joins it and tells the host the image is
// free (OUT 1105 and 201100); false when no sound thread of this unit ran.
ZelBool AppLogicAudioOnSoundThreadEnd(AppLogic *logic);
// The host's answer (event thread): a ring tone still playing stops now and
// its thread is joined, as its end event would (OUT 1105 and 201100); its
// end event then finds nothing to do.
void AppLogicAudioEndRingtone(AppLogic *logic);

// Test hook: called on the sound thread with the monotonic time at which each
// frame went to its stream (null removes it).
typedef void (*AppLogicAudioFrameHook)(ZelTime when, void *context);
void AppLogicAudioSetFrameHookForTest(AppLogicAudioFrameHook hook, void *context);
// Test hook: called as the call's capture starts (the join worker's media
// start), before the microphone is read (null removes it).
typedef void (*AppLogicCaptureStartHook)(void *context);
void AppLogicAudioSetCaptureStartHookForTest(AppLogicCaptureStartHook hook, void *context);

// ---- acquired and sent audio ------------------------------------------------

void OnGuiStartAcquireAudio(AppLogic *logic, ZelUint32 count);
void OnGuiStopAcquireAudio(AppLogic *logic);
void LogicAcquireAudioStart(AppLogic *logic);
void LogicAcquireAudioStop(AppLogic *logic);
void ReceivedAcquiredAudioFrame(ZelAppRenderer *renderer, ZelRemoteSource *source, const void *frame,
                                void *logic);
void OnGuiSendAudioStart(AppLogic *logic, const void *record, ZelUint32 size);
void OnGuiSendAudioStop(AppLogic *logic);
// The SEND_AUDIO_FRAME block; false (logged) for one that does not hold its
// samples or a format other than mono or stereo of 8 or 16 bits.
ZelBool OnGuiSendAudioFrame(AppLogic *logic, const void *record, ZelUint32 size);

// ---- the unit ---------------------------------------------------------------

void AppLogicAudioRegister(void);
// The logic's stop: ends the sound thread without a report and puts the
// microphone's master volume back.
void AppLogicAudioStop(AppLogic *logic);

#endif  // APP_LOGIC_AUDIO_H
