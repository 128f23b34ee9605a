// ZelAudioCapturer: one microphone as the engine sees it, either a physical
// capture device or the virtual default device "Same as system" that follows
// the device the system uses for communications.
//
// The back end (ZelAudioCapturerPlatform.h) delivers 16-bit PCM in chunks of
// any size at the device's rate and channel count through
// ZelAudioCapturerAddSamples. The capturer re-blocks the stream into frames
// of exactly one packet interval, converts them to the requested rate and
// channel count, applies software gain, mute and DTMF tones, measures the
// level and hands each frame to the frame callback. It also keeps the
// device's identity, the run state, the wishes for the system's voice
// processing and gain control, and passes master volume calls through.
//
// Ownership: the audio capturer manager constructs and destroys capturers.
// Threads: Start, Stop, the getters and setters from any thread; frames
// arrive on the back end's capture thread, which holds the lock only to copy
// the callbacks. A callback must not stop its own capturer. After Stop
// returns no callback is running or starts. Name and id never change after
// construction.
#ifndef ZEL_AUDIO_CAPTURER_H
#define ZEL_AUDIO_CAPTURER_H

#include <atomic>

#include "ZelAllocator.h"
#include "ZelAudioBuffer.h"
#include "ZelAudioDtmf.h"
#include "ZelAudioSamples.h"
#include "ZelMediaFrame.h"
#include "ZelMutex.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTypes.h"

typedef struct ZelAudioCapturer ZelAudioCapturer;
typedef struct ZelAudioCapturerCoreAudio ZelAudioCapturerCoreAudio;
typedef struct ZelAudioCapturerDirectSound ZelAudioCapturerDirectSound;

typedef void (*ZelAudioCapturerFrameCallback)(ZelAudioCapturer *capturer, const ZelMediaFrame *frame, void *userData);

typedef enum ZelAudioCapturerState
{
    ZEL_AUDIO_CAPTURER_STATE_STARTED = 0,
    ZEL_AUDIO_CAPTURER_STATE_STOPPING = 1,
    ZEL_AUDIO_CAPTURER_STATE_STOPPED = 2
} ZelAudioCapturerState;

#define ZEL_AUDIO_CAPTURER_OS_FEATURE_VOICE_PROCESSING 0u
#define ZEL_AUDIO_CAPTURER_OS_FEATURE_AUTO_GAIN 1u

typedef struct ZelAudioCapturerOsFeature
{
    ZelUint32 id;
    ZelUint8 wanted;
    ZelBool (*set)(ZelAudioCapturer *capturer, ZelBool on);
    ZelBool (*get)(ZelAudioCapturer *capturer, ZelBool *on);
} ZelAudioCapturerOsFeature;

struct ZelAudioCapturer
{
    ZelMutex lock;
    ZelAllocator *allocator;
    ZelString physicalName;
    ZelString name;
    ZelString id;
    ZelString physicalId;
    ZelString manufacturer;
    std::atomic<ZelUint8> started;  // the capture loop's run condition
    ZelAudioCapturerFrameCallback rawFrameCallback;
    ZelAudioCapturerFrameCallback frameCallback;
    void *userData;
    ZelUint32 packetInterval;  // ms
    ZelThread captureThread;
    ZelAudioCapturerCoreAudio *backEnd;
    ZelAudioCapturerDirectSound *directSound;  // the legacy back end's part
    std::atomic<ZelUint32> volume;  // percent, 0 to 100
    std::atomic<ZelUint8> muted;
    ZelUint32 actualSampleRate;
    ZelUint32 actualChannels;
    ZelUint32 sampleRate;
    ZelUint32 bitsPerSample;
    ZelUint32 channels;
    ZelUint32 ringSize;
    ZelUint32 ringIndex;
    ZelAudioSamples *ring;
    ZelUint32 bytesPerFrame;
    ZelUint32 samplesPerFrame;
    ZelAudioCapturerState state;
    ZelTime frameClock;
    ZelAudioDtmfGenerator toneGenerator;
    ZelAudioBuffer audioBuffer;
    ZelInt16 *toneScratch;  // samples per frame, allocated at start
    ZelTime lastDelivery;
    ZelTime skewWindowStart;
    ZelUint32 skewWindowSamples;
    std::atomic<ZelUint32> measuredSampleRate;
    ZelUint8 isVirtual;
    ZelAudioCapturerOsFeature osFeatures[2];
    ZelUint8 osFeaturesSupported;
};

// Builds the capturer and its back-end part on the physical id; a virtual
// capturer shows "Same as system", "0" and "Default OS device". Null (with
// everything undone) on failure.
ZelAudioCapturer *ZelAudioCapturerConstruct(ZelAudioCapturer *capturer, const char *name, const char *id,
                                            const char *manufacturer, void *userData, ZelBool isVirtual,
                                            ZelBool osFeaturesSupported, ZelAllocator *allocator);
void ZelAudioCapturerDestruct(ZelAudioCapturer *capturer);
// Copies of a capturer that is not started: strings, settings, callbacks,
// state, timing and OS-feature records (no ring, buffer or back-end part).
// Null when the source is started or a copy fails.
ZelAudioCapturer *ZelAudioCapturerConstructCopy(ZelAudioCapturer *capturer, ZelAudioCapturer *source);
ZelAudioCapturer *ZelAudioCapturerAssign(ZelAudioCapturer *capturer, ZelAudioCapturer *source);
// Same id and name.
ZelBool ZelAudioCapturerEqual(ZelAudioCapturer *a, ZelAudioCapturer *b);

const char *ZelAudioCapturerGetName(ZelAudioCapturer *capturer);
const char *ZelAudioCapturerGetPhysicalName(ZelAudioCapturer *capturer);
const char *ZelAudioCapturerGetId(ZelAudioCapturer *capturer);
const char *ZelAudioCapturerGetPhysicalId(ZelAudioCapturer *capturer);
// The device selection's name for the physical id.
inline const char *ZelAudioCapturerGetRealId(ZelAudioCapturer *capturer)
{
    return ZelAudioCapturerGetPhysicalId(capturer);
}
const char *ZelAudioCapturerGetManufacturer(ZelAudioCapturer *capturer);
void *ZelAudioCapturerGetUserData(ZelAudioCapturer *capturer);
void ZelAudioCapturerSetUserData(ZelAudioCapturer *capturer, void *userData);
ZelUint32 ZelAudioCapturerGetPacketInterval(ZelAudioCapturer *capturer);
ZelUint32 ZelAudioCapturerGetSampleRate(ZelAudioCapturer *capturer);
ZelUint32 ZelAudioCapturerGetBitsPerSample(ZelAudioCapturer *capturer);
ZelUint32 ZelAudioCapturerGetNumChannels(ZelAudioCapturer *capturer);
ZelAudioCapturerState ZelAudioCapturerGetState(ZelAudioCapturer *capturer);
void ZelAudioCapturerSetState(ZelAudioCapturer *capturer, ZelAudioCapturerState state);
ZelBool ZelAudioCapturerIsStarted(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerIsVirtual(ZelAudioCapturer *capturer);
// The rate the last 10-s window measured, 0 before one completed.
ZelUint32 ZelAudioCapturerGetMeasuredSampleRate(ZelAudioCapturer *capturer);
void ZelAudioCapturerSetRawFrameCallback(ZelAudioCapturer *capturer, ZelAudioCapturerFrameCallback callback);

// Starts capture of frames of packetInterval ms at the rate, channel count
// and width given; true when running (also when it already was).
ZelBool ZelAudioCapturerStart(ZelAudioCapturer *capturer, ZelAudioCapturerFrameCallback callback,
                              ZelUint32 sampleRate, ZelUint32 channels, ZelUint32 bitsPerSample,
                              ZelUint32 packetInterval, void *userData);
// Clears the callbacks and stops the back end, joining its thread.
void ZelAudioCapturerStop(ZelAudioCapturer *capturer);
// The back end's delivery of count samples (all channels) of 16-bit PCM at
// the actual rate and channels, captured from wallClockTime on (ns since
// 1970). False when the chunk could not be buffered or a frame not made.
ZelBool ZelAudioCapturerAddSamples(ZelAudioCapturer *capturer, const ZelInt16 *samples, ZelUint32 count,
                                   ZelTime wallClockTime);

// Software gain in percent, stored at most 100.
void ZelAudioCapturerSetVolume(ZelAudioCapturer *capturer, ZelUint32 percent);
ZelUint32 ZelAudioCapturerGetVolume(ZelAudioCapturer *capturer);
void ZelAudioCapturerMute(ZelAudioCapturer *capturer);
void ZelAudioCapturerUnmute(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerIsMuted(ZelAudioCapturer *capturer);
ZelBool ZelAudioCapturerPlayTone(ZelAudioCapturer *capturer, char digit, ZelUint32 durationMs);
ZelBool ZelAudioCapturerStartTone(ZelAudioCapturer *capturer, char digit);
void ZelAudioCapturerStopTones(ZelAudioCapturer *capturer);

// The system's voice processing and automatic gain control of the device,
// as the endpoint service reports them (a capturer built over the legacy
// back end answers "no" and succeeds). Get and set reach the device only
// while the capturer runs; before, set records the wish and get returns it.
ZelBool ZelAudioCapturerIsVoiceProcessingSupported(ZelAudioCapturer *capturer, ZelBool *supported);
ZelBool ZelAudioCapturerIsVoiceProcessingChangeable(ZelAudioCapturer *capturer, ZelBool *changeable);
ZelBool ZelAudioCapturerIsAutoGainSupported(ZelAudioCapturer *capturer, ZelBool *supported);
ZelBool ZelAudioCapturerIsAutoGainChangeable(ZelAudioCapturer *capturer, ZelBool *changeable);
ZelBool ZelAudioCapturerSetVoiceProcessing(ZelAudioCapturer *capturer, ZelBool on);
ZelBool ZelAudioCapturerGetVoiceProcessing(ZelAudioCapturer *capturer, ZelBool *on);
ZelBool ZelAudioCapturerSetAutoGain(ZelAudioCapturer *capturer, ZelBool on);
ZelBool ZelAudioCapturerGetAutoGain(ZelAudioCapturer *capturer, ZelBool *on);

// The device's master volume, straight from the back end.
ZelBool ZelAudioCapturerIsMasterVolumeSupported(ZelAudioCapturer *capturer, ZelBool *supported);
ZelBool ZelAudioCapturerIsMasterVolumeChangeable(ZelAudioCapturer *capturer, ZelBool *changeable);
ZelBool ZelAudioCapturerSetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 percent);
ZelBool ZelAudioCapturerGetMasterVolume(ZelAudioCapturer *capturer, ZelUint32 *percent);

// Moves the virtual capturer onto the target's physical device; a running
// capturer is restarted there with its callbacks and settings.
ZelBool ZelAudioCapturerSwitchVirtualDevice(ZelAudioCapturer *virtualCapturer, ZelAudioCapturer *target);

// Module: the "ZelAudioCapturer" category and the back-end module.
ZelBool ZelAudioCapturerInitialize(void);
void ZelAudioCapturerUninitialize(void);

#endif  // ZEL_AUDIO_CAPTURER_H
