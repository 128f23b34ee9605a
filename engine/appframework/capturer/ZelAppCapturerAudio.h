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
#include "ZelAudioNoiseAttenuator.h"
#include "ZelAudioNoiseSuppressor.h"
#include "ZelAudioOldAgc.h"
#include "ZelAudioVoiceDetector.h"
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
// Runs the steps on count samples in place and returns the frame's level in
// dBFS; voice (may be null) receives the speech flag. The objects are
// rebuilt when the rate, channel count or frame length changes; a frame the
// gain control cannot be rebuilt for returns 1 (not to be sent).
ZelInt32 ZelAppCapturerAudioPipelineProcess(ZelAppCapturerAudioPipeline *pipeline, ZelInt16 *samples,
                                            ZelUint32 count, ZelUint32 sampleRate, ZelUint32 channels,
                                            ZelUint8 *voice = nullptr);

// The smoothed capture level after a frame of level L: falls by at most
// 1 dB per frame, never below -96, and rises almost at once.
ZelInt32 ZelAppCapturerSmoothLevel(ZelInt32 smoothed, ZelInt32 frameLevel);

// The application audio source (and the microphone once it is built).
typedef struct ZelAppCapturerMicrophone
{
    ZelAppCapturer *capturer;
    char name[64];
    ZelClientMediaSession *session;  // the session the frames go to
    ZelUint32 sourceId;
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
    ZelClientMediaSession *session;
    ZelUint32 sourceId;
} ZelAppCapturerAudioThread;

// Starts "AudioEncoderThread" feeding the session's source; true when one
// already runs.
ZelBool ZelAudioEncodeThreadStart(ZelAppCapturer *capturer, ZelClientMediaSession *session, ZelUint32 sourceId);
// Stops the queue, joins the thread and releases the frames still queued.
void ZelAudioEncodeThreadStop(ZelAppCapturer *capturer);
// A copy of frame to the encode thread: at most two tries 10 ms apart.
ZelBool ZelAppSendAudioFrame(ZelMediaFrame *frame, ZelAppCapturer *capturer);

// The capture-audio callback: processes, levels, adds DTMF and sends one
// "*PCM" frame while audio runs.
void ZelAppCapturerOnAudioFrame(void *reserved, ZelMediaFrame *frame, ZelAppCapturerMicrophone *record);

// Application audio into the session's source: mono 16-bit frames of
// frameMs at sampleRate. Send returns false unless the source runs.
ZelBool ZelAppCapturerStartExternalAudio(ZelAppCapturer *capturer, ZelUint32 sampleRate, ZelUint32 bitsPerSample,
                                         ZelUint32 frameMs, ZelClientMediaSession *session, ZelUint32 sourceId);
ZelBool ZelAppCapturerSendExternalAudioFrame(ZelAppCapturer *capturer, const ZelInt16 *samples);
void ZelAppCapturerStopExternalAudio(ZelAppCapturer *capturer);

void ZelAppCapturerMuteAudio(ZelAppCapturer *capturer);
void ZelAppCapturerUnmuteAudio(ZelAppCapturer *capturer);
void ZelAppCapturerSetLevelOverride(ZelAppCapturer *capturer, ZelBool on);
ZelInt32 ZelAppCapturerGetLevel(ZelAppCapturer *capturer);

ZelBool ZelAppCapturerPlayDtmfTone(ZelAppCapturer *capturer, char digit, ZelUint32 milliseconds);
ZelBool ZelAppCapturerStartDtmfTone(ZelAppCapturer *capturer, char digit);
void ZelAppCapturerClearDtmfTones(ZelAppCapturer *capturer);

#endif  // ZEL_APP_CAPTURER_AUDIO_H
