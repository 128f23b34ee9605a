// The capture audio side of the capturer: the per-frame pipeline (voice
// detection, noise suppression, gain control, the noise attenuator, the
// level), the smoothed capture level, DTMF insertion, and the
// "AudioEncoderThread" that alone hands frames to the media session's
// encoder through a queue of 10.
//
// Threads: the pipeline runs on the device's capture thread (or the caller
// of ZelAppCapturerSendExternalAudioFrame); only the encode thread calls the
// encoder.
#ifndef ZEL_APP_CAPTURER_AUDIO_H
#define ZEL_APP_CAPTURER_AUDIO_H

#include "ZelAllocator.h"
#include "ZelAudioAES.h"
#include "ZelAudioCapturer.h"
#include "ZelAudioNoiseAttenuator.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioVoiceDetector.h"
#include "ZelLocalParticipant.h"
#include "ZelMediaFrame.h"
#include "ZelQueue.h"
#include "ZelThread.h"
#include "ZelTypes.h"

typedef struct ZelAppCapturer ZelAppCapturer;
typedef struct ZelClientMediaSession ZelClientMediaSession;

// The processing objects of one microphone or application audio source.
typedef struct ZelAppCapturerAudioPipeline
{
    ZelAllocator *allocator;
    ZelUint32 sampleRate;
    ZelUint32 channels;
    ZelUint32 frameSamples;
    ZelAudioVoiceDetector *voiceDetector;
    ZelAudioOldAgc *agc;
    ZelAudioNoiseSuppressor *noiseSuppressor;
    ZelAudioNoiseAttenuator *noiseAttenuator;
} ZelAppCapturerAudioPipeline;

// Builds the voice detector (10 ms blocks), the gain control (target 77,
// enabled), the noise suppressor (40 ms, on) and the attenuator for mono
// audio of sampleRate in frames of frameMs. Null when one cannot be built.
ZelAppCapturerAudioPipeline *ZelAppCapturerAudioPipelineConstruct(ZelAppCapturerAudioPipeline *pipeline,
                                                                  ZelUint32 sampleRate, ZelUint32 frameMs,
                                                                  ZelAllocator *allocator);
void ZelAppCapturerAudioPipelineDestruct(ZelAppCapturerAudioPipeline *pipeline);
// Resets the noise suppressor, the gain control and the attenuator.
void ZelAppCapturerAudioPipelineReset(ZelAppCapturerAudioPipeline *pipeline);
// Runs the steps on count samples in place and returns the frame's level in
// dBFS; voice (may be null) receives the speech flag. The objects are
// rebuilt when the rate, channel count or frame length changes; a frame the
// gain control cannot be rebuilt for returns 1 (not to be sent). With an
// echo suppressor that is on (aes, the attached participant's), it runs in
// place of the noise suppressor, rebuilt for the frame's rate and length
// when they differ from its own; a muted gain control zeroes the frame and
// keeps only the suppressor tracking.
ZelInt32 ZelAppCapturerAudioPipelineProcess(ZelAppCapturerAudioPipeline *pipeline, ZelInt16 *samples,
                                            ZelUint32 count, ZelUint32 sampleRate, ZelUint32 channels,
                                            ZelUint8 *voice = nullptr, ZelAudioAES *aes = nullptr);

// The smoothed capture level after a frame of level L: falls by at most
// 1 dB per frame, never below -96, and rises almost at once.
ZelInt32 ZelAppCapturerSmoothLevel(ZelInt32 smoothed, ZelInt32 frameLevel);

// The application audio source (and the microphone once it is built).
typedef struct ZelAppCapturerMicrophone
{
    ZelAppCapturer *capturer;
    ZelLocalSource source;  // held while hasSource
    ZelUint8 hasSource;
    ZelUint8 sourceAdded;
    char name[64];
    ZelUint32 sampleRate;
    ZelUint32 channels;
    ZelUint32 bitsPerSample;
    ZelUint32 frameMs;
} ZelAppCapturerMicrophone;

typedef struct ZelAppCapturerAudioThread
{
    ZelAllocator *allocator;
    ZelThread thread;
    ZelQueue queue;
    ZelLocalSource source;  // a reference, for the thread's whole life
    ZelClientMediaSession *session;
    ZelUint32 sourceId;
} ZelAppCapturerAudioThread;

// Starts "AudioEncoderThread" feeding source, which must have been added to
// its local participant; true when one already runs.
ZelBool ZelAudioEncodeThreadStart(ZelAppCapturer *capturer, ZelLocalSource *source);
// Stops the queue, joins the thread and releases the frames still queued.
void ZelAudioEncodeThreadStop(ZelAppCapturer *capturer);
// A copy of frame to the encode thread: at most two tries 10 ms apart.
ZelBool ZelAppSendAudioFrame(ZelMediaFrame *frame, ZelAppCapturer *capturer);

// Slot 17 for an audio source: a microphone whose encoder wants another
// rate or channel count is restarted with the encoder's.
void ZelAppCapturerOnAudioEncoderCreated(ZelAppCapturer *capturer, ZelLocalSource *source, void *encoder);
// Starts the microphone's device with the record's values and the
// capture-audio callback.
ZelBool ZelAppCapturerRestartMicrophone(ZelAppCapturer *capturer, ZelAudioCapturer *microphone,
                                        ZelAppCapturerMicrophone *record);

// The capture-audio callback: processes, levels, adds DTMF and sends one
// "*PCM" frame while audio runs.
void ZelAppCapturerOnAudioFrame(void *reserved, ZelMediaFrame *frame, ZelAppCapturerMicrophone *record);

// Application audio into the local source "Application-External-Audio" of
// the attached participant: mono 16-bit frames of frameMs at sampleRate.
// Send returns false unless the source runs.
ZelBool ZelAppCapturerStartExternalAudio(ZelAppCapturer *capturer, ZelUint32 sampleRate, ZelUint32 bitsPerSample,
                                         ZelUint32 frameMs);
ZelBool ZelAppCapturerSendExternalAudioFrame(ZelAppCapturer *capturer, const ZelInt16 *samples);
void ZelAppCapturerStopExternalAudio(ZelAppCapturer *capturer);

void ZelAppCapturerMuteAudio(ZelAppCapturer *capturer);
void ZelAppCapturerUnmuteAudio(ZelAppCapturer *capturer);
void ZelAppCapturerSetLevelOverride(ZelAppCapturer *capturer, ZelBool on);
ZelInt32 ZelAppCapturerGetLevel(ZelAppCapturer *capturer);
// The client logic's energy query reads the microphone figure by this name.
inline ZelInt32 ZelAppCapturerGetAudioEnergy(ZelAppCapturer *capturer) { return ZelAppCapturerGetLevel(capturer); }

ZelBool ZelAppCapturerPlayDtmfTone(ZelAppCapturer *capturer, char digit, ZelUint32 milliseconds);
ZelBool ZelAppCapturerStartDtmfTone(ZelAppCapturer *capturer, char digit);
void ZelAppCapturerClearDtmfTones(ZelAppCapturer *capturer);

#endif  // ZEL_APP_CAPTURER_AUDIO_H
