// ZelAudioPlaybackDevice: one speaker as the engine sees it. It owns its
// playback streams, pulls the next block out of every active stream when
// its back end asks for output, adds DTMF tones, mixes everything through
// its mixer, lets the mixed-data callback see and change the result, and
// hands the block to the back end. It also measures how fast the back end
// consumes samples and reports late requests.
//
// Devices are created and destroyed only by the playback manager, which
// also makes the virtual default device "Same as system". Threads: any
// thread starts, stops and configures; the back end's render thread calls
// ZelAudioPlaybackDeviceGetSamples. The lock is recursive. Lock order: a
// stream's lock, then the device lock, then a delay buffer's lock.
#ifndef ZEL_AUDIO_PLAYBACK_DEVICE_H
#define ZEL_AUDIO_PLAYBACK_DEVICE_H

#include <atomic>

#include "ZelAllocator.h"
#include "ZelAudioBuffer.h"
#include "ZelAudioDtmf.h"
#include "ZelAudioMixer.h"
#include "ZelAudioPlaybackStream.h"
#include "ZelAudioSamples.h"
#include "ZelList.h"
#include "ZelMutex.h"
#include "ZelScalarVectors.h"
#include "ZelString.h"
#include "ZelThread.h"
#include "ZelTypes.h"

typedef ZelAudioPlaybackStream *ZelAudioPlaybackStreamPtr;
ZEL_LIST_DECLARE(ZelAudioPlaybackStreamPtr)
ZEL_VECTOR_DECLARE(ZelAudioBufferStats)

typedef struct ZelAudioPlaybackDeviceCoreAudio ZelAudioPlaybackDeviceCoreAudio;
typedef struct ZelAudioPlaybackDeviceDirectSound ZelAudioPlaybackDeviceDirectSound;

typedef void (*ZelAudioPlaybackDeviceMixedDataCallback)(ZelAudioPlaybackDevice *device, ZelAudioSamples *mixed,
                                                        void *userData);

typedef enum ZelAudioPlaybackMode
{
    ZEL_AUDIO_PLAYBACK_MODE_EXCLUSIVE = 0,
    ZEL_AUDIO_PLAYBACK_MODE_MIXED = 1,
    ZEL_AUDIO_PLAYBACK_MODE_DUCKED = 2
} ZelAudioPlaybackMode;

#define ZEL_AUDIO_PLAYBACK_DEVICE_MIX_BUFFERS 50u
#define ZEL_AUDIO_PLAYBACK_DEVICE_MAX_SAMPLES 8192u

struct ZelAudioPlaybackDevice
{
    ZelString physicalName;
    ZelString name;
    ZelString id;
    ZelString physicalId;
    ZelString manufacturer;
    void *callbackUserData;
    ZelMutex lock;
    ZelAllocator *allocator;
    std::atomic<ZelUint8> started;  // the render loop's run condition
    ZelVector_ZelVoidPtr streams;   // ZelAudioPlaybackStream *, creation order
    ZelAudioPlaybackDeviceCoreAudio *backEnd;
    ZelAudioPlaybackDeviceDirectSound *directSound;  // the legacy back end's part
    ZelThread backEndThread;
    ZelUint8 muted;
    ZelUint32 volume;
    ZelUint32 sampleRate;
    ZelUint32 bitsPerSample;
    ZelUint32 channels;
    ZelInt16 *mixBuffers[ZEL_AUDIO_PLAYBACK_DEVICE_MIX_BUFFERS];
    ZelList_ZelAudioPlaybackStreamPtr activeStreams;
    ZelAudioPlaybackDeviceMixedDataCallback mixedDataCallback;
    ZelInt32 state;  // 0 started, 1 stopping, 2 stopped
    ZelAudioDtmfGenerator dtmf;
    ZelInt64 lastRequestTime;
    ZelInt64 clockWindowStart;
    ZelUint32 samplesInWindow;
    std::atomic<ZelUint32> measuredClock;
    ZelUint8 isVirtual;
    ZelAudioMixer mixer;
};

ZelAudioPlaybackDevice *ZelAudioPlaybackDeviceConstruct(ZelAudioPlaybackDevice *device, const char *name,
                                                        const char *id, const char *manufacturer,
                                                        void *callbackUserData, ZelBool isVirtual,
                                                        ZelAllocator *allocator);
// Stops the device and releases it; the streams themselves are not destroyed.
void ZelAudioPlaybackDeviceDestruct(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceEqual(ZelAudioPlaybackDevice *a, ZelAudioPlaybackDevice *b);
const char *ZelAudioPlaybackDeviceGetName(ZelAudioPlaybackDevice *device);
const char *ZelAudioPlaybackDeviceGetPhysicalName(ZelAudioPlaybackDevice *device);
const char *ZelAudioPlaybackDeviceGetManufacturer(ZelAudioPlaybackDevice *device);
const char *ZelAudioPlaybackDeviceGetId(ZelAudioPlaybackDevice *device);
const char *ZelAudioPlaybackDeviceGetPhysicalId(ZelAudioPlaybackDevice *device);
// The device selection's name for the physical id.
inline const char *ZelAudioPlaybackDeviceGetRealId(ZelAudioPlaybackDevice *device)
{
    return ZelAudioPlaybackDeviceGetPhysicalId(device);
}
ZelBool ZelAudioPlaybackDeviceIsVirtual(ZelAudioPlaybackDevice *device);
// The system's "open sound settings" action; true unless a configured
// program cannot be started.
ZelBool ZelAudioPlaybackDeviceShowControlPanel(void);

ZelAudioPlaybackStream *ZelAudioPlaybackDeviceAddStream(ZelAudioPlaybackDevice *device, ZelUintPtr userValue);
ZelBool ZelAudioPlaybackDeviceRemoveStream(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream);
void ZelAudioPlaybackDeviceRemoveAllStreams(ZelAudioPlaybackDevice *device);
ZelUint32 ZelAudioPlaybackDeviceGetNumStreams(ZelAudioPlaybackDevice *device);
ZelAudioPlaybackStream *ZelAudioPlaybackDeviceGetStreamAt(ZelAudioPlaybackDevice *device, ZelUint32 position);
void ZelAudioPlaybackDeviceActivateStream(ZelAudioPlaybackDevice *device, ZelAudioPlaybackStream *stream);
ZelBool ZelAudioPlaybackDeviceGetStreamStats(ZelAudioPlaybackDevice *device, ZelVector_ZelAudioBufferStats *stats);

ZelBool ZelAudioPlaybackDeviceStart(ZelAudioPlaybackDevice *device, ZelUint32 sampleRate, ZelUint32 channels,
                                    ZelUint32 bitsPerSample, void *callbackUserData);
void ZelAudioPlaybackDeviceStop(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceIsStarted(ZelAudioPlaybackDevice *device);
ZelInt32 ZelAudioPlaybackDeviceGetState(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceSetState(ZelAudioPlaybackDevice *device, ZelInt32 state);
// The render thread's request for count samples (all channels).
ZelBool ZelAudioPlaybackDeviceGetSamples(ZelAudioPlaybackDevice *device, ZelInt16 *output, ZelUint32 count);
ZelUint32 ZelAudioPlaybackDeviceGetSampleRate(ZelAudioPlaybackDevice *device);
ZelUint32 ZelAudioPlaybackDeviceGetNumChannels(ZelAudioPlaybackDevice *device);
ZelUint32 ZelAudioPlaybackDeviceGetBitsPerSample(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceSetMixedDataCallback(ZelAudioPlaybackDevice *device,
                                                ZelAudioPlaybackDeviceMixedDataCallback callback);
// The name the application renderer knows it by.
static inline void ZelAudioPlaybackDeviceSetMixCallback(ZelAudioPlaybackDevice *device,
                                                        ZelAudioPlaybackDeviceMixedDataCallback callback)
{
    ZelAudioPlaybackDeviceSetMixedDataCallback(device, callback);
}
ZelUint32 ZelAudioPlaybackDeviceGetMeasuredSampleRate(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceSwitchVirtualDevice(ZelAudioPlaybackDevice *virtualDevice,
                                                  ZelAudioPlaybackDevice *physical);

ZelUint32 ZelAudioPlaybackDeviceGetVolume(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceSetVolume(ZelAudioPlaybackDevice *device, ZelUint32 percent);
void ZelAudioPlaybackDeviceMute(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceUnmute(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceIsMuted(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDevicePlayDtmfTone(ZelAudioPlaybackDevice *device, char digit, ZelUint32 durationMs);
// The client logic plays the local tone on its speaker by this name.
inline ZelBool ZelAudioSpeakerPlayDtmfTone(ZelAudioPlaybackDevice *speaker, char digit, ZelUint32 durationMs)
{
    return ZelAudioPlaybackDevicePlayDtmfTone(speaker, digit, durationMs);
}
ZelBool ZelAudioPlaybackDeviceStartDtmfTone(ZelAudioPlaybackDevice *device, char digit);
void ZelAudioPlaybackDeviceStopDtmfTones(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceSetMode(ZelAudioPlaybackDevice *device, ZelAudioPlaybackMode mode);
ZelBool ZelAudioPlaybackDeviceGetMode(ZelAudioPlaybackDevice *device, ZelAudioPlaybackMode *mode);

// Module: the "ZelAudioPlaybackDevice" category and the device back end.
ZelBool ZelAudioPlaybackDeviceInitialize(void);
void ZelAudioPlaybackDeviceUninitialize(void);
ZelInt32 ZelAudioPlaybackDeviceGetLogCategory_(void);

// The back end's entry points (win32/).
// The legacy back end (over the ring-buffer service): a 500 ms looping
// buffer fed by a polling render thread; the mode follows the system
// version.
ZelBool ZelAudioPlaybackDeviceDirectSoundConstruct(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceDirectSoundDestruct(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceDirectSoundStart(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceDirectSoundStop(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceDirectSoundGetMode(ZelAudioPlaybackMode *mode);
ZelBool ZelAudioPlaybackDeviceCoreAudioInitialize(void);
void ZelAudioPlaybackDeviceCoreAudioUninitialize(void);
ZelBool ZelAudioPlaybackDeviceCoreAudioConstruct(ZelAudioPlaybackDevice *device);
void ZelAudioPlaybackDeviceCoreAudioDestruct(ZelAudioPlaybackDevice *device);
// Called with the device lock held and the started flag set.
ZelBool ZelAudioPlaybackDeviceCoreAudioStart(ZelAudioPlaybackDevice *device);
// Called after the started flag was cleared, without the lock.
void ZelAudioPlaybackDeviceCoreAudioStop(ZelAudioPlaybackDevice *device);
ZelBool ZelAudioPlaybackDeviceCoreAudioSwitchVirtualDevice(ZelAudioPlaybackDevice *virtualDevice,
                                                           ZelAudioPlaybackDevice *physical);
// Gives every stream a new, empty delay buffer in the device's current
// format; name, user value, volume and mute stay. False when one cannot be
// built.
ZelBool ZelAudioPlaybackDeviceRebuildStreams_(ZelAudioPlaybackDevice *device);

#endif  // ZEL_AUDIO_PLAYBACK_DEVICE_H
