// The ring-buffer audio service: the machine's microphones and speakers as
// the legacy audio back end reads them, call by call.
//
// Devices are listed per direction by a callback enumeration (a GUID, a
// description and a module name each; the primary driver comes first,
// without a GUID). A private property set describes a device by GUID
// (property 5: wave device id, interface path, description, data flow and
// type) and enumerates the descriptions of all devices (property 7). A
// capture object makes looping capture buffers; a playback object makes
// looping secondary buffers. A buffer's cursors move with the time source
// while it runs: the capture (or play) cursor advances at the format's byte
// rate, and the read (or write) cursor stays a fixed distance ahead of the
// play cursor. Lock hands out up to two regions of the ring (the second one
// when the range wraps).
//
// A capture buffer's ring holds the device's source samples (interleaved
// 16-bit, looped) at the positions they were captured; a playback buffer's
// ring keeps what was written, and every byte the play cursor passes is
// appended to the device's loopback, so a test sees exactly what was played.
//
// The legacy wave-in mixer of a capture device (a wave-in destination line
// with a microphone source, each with one uniform volume control from 0 to
// 65,535) may be absent. GetVersionExA answers a configured version.
//
// Every time-dependent answer reads the installed time source (the engine
// installs its own clock, so cursors follow test time); without one, the
// steady clock. Thread-safe throughout.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/CameraService.h"
#include "win/Guid.h"

namespace media::ring {

inline constexpr HRESULT DSERR_BADFORMAT = HRESULT(0x88780064u);
inline constexpr HRESULT DSERR_NODRIVER = HRESULT(0x88780078u);
inline constexpr HRESULT DSERR_INVALIDCALL = HRESULT(0x88780032u);
inline constexpr HRESULT DSERR_BUFFERLOST = HRESULT(0x88780096u);

inline constexpr uint32_t DSCBSTART_LOOPING = 1;
inline constexpr uint32_t DSBPLAY_LOOPING = 1;
inline constexpr uint32_t DSSCL_PRIORITY = 2;
inline constexpr uint32_t DSBCAPS_GETCURRENTPOSITION2 = 0x00010000;
inline constexpr uint32_t DSBCAPS_GLOBALFOCUS = 0x00008000;

// The private property set of the legacy audio driver and its device set.
inline constexpr GUID CLSID_DirectSoundPrivate = {0x11AB3EC0, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID IID_IKsPropertySet = {0x31EFAC30, 0x515C, 0x11D0, {0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93}};
inline constexpr GUID DSPROPSETID_DirectSoundDevice = {0x84624F82, 0x25EC, 0x11D1, {0xA4, 0xD8, 0x00, 0xC0, 0x4F, 0xC2, 0x8A, 0xCA}};
inline constexpr GUID DSDEVID_DefaultPlayback = {0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
inline constexpr GUID DSDEVID_DefaultCapture = {0xDEF00001, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
// The device-interface class of audio devices, as device-change notices
// carry it.
inline constexpr GUID KSCATEGORY_AUDIO = {0x6994AD04, 0x93EF, 0x11D0, {0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

inline constexpr uint32_t DSPROPERTY_DIRECTSOUNDDEVICE_DESCRIPTION_A = 5;
inline constexpr uint32_t DSPROPERTY_DIRECTSOUNDDEVICE_ENUMERATE_A = 7;
// The size of the request a description query starts with (the GUID first).
inline constexpr uint32_t kDescriptionRequestBytes = 40;

enum DataFlow : uint32_t
{
    DataFlowRender = 0,
    DataFlowCapture = 1
};
enum DeviceType : uint32_t
{
    DeviceTypeEmulated = 0,
    DeviceTypeVxd = 1,
    DeviceTypeWdm = 2
};

// What properties 5 and 7 report of one device.
struct DeviceDescription
{
    DeviceType type = DeviceTypeWdm;
    DataFlow dataFlow = DataFlowCapture;
    GUID deviceId{};
    std::string description;
    std::string module;
    std::string interfacePath;
    uint32_t waveDeviceId = 0;
};

class PropertySet
{
public:
    virtual ~PropertySet() = default;
    // Property 5 for the device: the bytes its answer needs when data is
    // null, else the answer (bufferBytes must be at least that many).
    virtual HRESULT GetDescription(const GUID& device, uint32_t requestBytes, DeviceDescription* data,
                                   uint32_t bufferBytes, uint32_t* returnedBytes) = 0;
    // Property 7: the callback hears every device of both directions in
    // listing order until it returns false.
    virtual HRESULT Enumerate(bool (*callback)(const DeviceDescription& device, void* context), void* context) = 0;
};
using PropertySetRef = std::shared_ptr<PropertySet>;
// The driver library's class factory for the private class: a failure when
// a test made it fail (the step that fails is reported through the result).
enum class PropertySetStep
{
    None,
    LoadLibrary,
    GetProcAddress,
    GetClassObject,
    CreateInstance
};
HRESULT CreatePropertySet(PropertySetRef* set, PropertySetStep* failedStep);

// Enumeration: the callback hears (null GUID, "Primary ... Driver", "")
// first, then each device of the direction; it returns false to stop.
using EnumerateCallback = bool (*)(const GUID* guid, const std::u16string& description, const std::u16string& module,
                                   void* context);
HRESULT DirectSoundCaptureEnumerate(EnumerateCallback callback, void* context);
HRESULT DirectSoundEnumerate(EnumerateCallback callback, void* context);
// The device GUID of DSDEVID_DefaultCapture or DSDEVID_DefaultPlayback (or
// any device GUID, which maps to itself); DSERR_NODRIVER when there is none.
HRESULT GetDeviceID(const GUID& alias, GUID* device);

struct PcmFormat
{
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t samplesPerSec = 32000;
    uint32_t avgBytesPerSec = 64000;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
};

class Buffer
{
public:
    virtual ~Buffer() = default;
    // Capture: the capture and read cursors; playback: the play and write
    // cursors. Byte offsets into the ring.
    virtual HRESULT GetCurrentPosition(uint32_t* first, uint32_t* second) = 0;
    virtual HRESULT Lock(uint32_t offset, uint32_t bytes, uint8_t** region1, uint32_t* bytes1, uint8_t** region2,
                         uint32_t* bytes2) = 0;
    virtual HRESULT Unlock(uint8_t* region1, uint32_t bytes1, uint8_t* region2, uint32_t bytes2) = 0;
    // Capture: Start(DSCBSTART_LOOPING); playback: Play(DSBPLAY_LOOPING).
    virtual HRESULT Start(uint32_t flags) = 0;
    virtual HRESULT Stop() = 0;
    // Playback only: moves the play cursor.
    virtual HRESULT SetCurrentPosition(uint32_t offset) = 0;
};
using BufferRef = std::shared_ptr<Buffer>;

class CaptureDevice
{
public:
    virtual ~CaptureDevice() = default;
    // DSERR_BADFORMAT for a rate the device refuses.
    virtual HRESULT CreateCaptureBuffer(const PcmFormat& format, uint32_t bufferBytes, BufferRef* buffer) = 0;
};
using CaptureDeviceRef = std::shared_ptr<CaptureDevice>;

class PlaybackDevice
{
public:
    virtual ~PlaybackDevice() = default;
    virtual HRESULT SetCooperativeLevel(uintptr_t window, uint32_t level) = 0;
    virtual HRESULT CreateSoundBuffer(const PcmFormat& format, uint32_t flags, uint32_t bufferBytes,
                                      BufferRef* buffer) = 0;
};
using PlaybackDeviceRef = std::shared_ptr<PlaybackDevice>;

HRESULT DirectSoundCaptureCreate8(const GUID& device, CaptureDeviceRef* object);
HRESULT DirectSoundCreate(const GUID& device, PlaybackDeviceRef* object);

// The wave-in mixer ------------------------------------------------------------

inline constexpr uint32_t MMSYSERR_NOERROR = 0;
inline constexpr uint32_t MMSYSERR_BADDEVICEID = 2;
inline constexpr uint32_t MMSYSERR_INVALHANDLE = 5;
inline constexpr uint32_t MIXERR_INVALLINE = 1024;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE = 0x1003;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_LINE = 0x1002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 1;

using HMIXER = uintptr_t;

struct MixerCaps
{
    uint32_t destinations = 0;
};
struct MixerLine
{
    uint32_t lineId = 0;
    uint32_t componentType = 0;
    uint32_t connections = 0;  // sources of a destination line
};
struct MixerControl
{
    uint32_t controlId = 0;
    uint32_t controlType = 0;
    uint32_t flags = 0;
};

// mixerOpen on a wave-in device id.
uint32_t MixerOpen(HMIXER* mixer, uint32_t waveInDeviceId);
uint32_t MixerClose(HMIXER mixer);
uint32_t MixerGetDevCaps(HMIXER mixer, MixerCaps* caps);
// The destination line of that index.
uint32_t MixerGetDestination(HMIXER mixer, uint32_t destination, MixerLine* line);
// The source line of that index of a destination.
uint32_t MixerGetSource(HMIXER mixer, uint32_t destination, uint32_t source, MixerLine* line);
uint32_t MixerGetLineControls(HMIXER mixer, uint32_t lineId, std::vector<MixerControl>* controls);
// One uniform unsigned value.
uint32_t MixerGetControlDetails(HMIXER mixer, uint32_t controlId, uint32_t* value);
uint32_t MixerSetControlDetails(HMIXER mixer, uint32_t controlId, uint32_t value);

// GetVersionExA: the major and minor version of the system.
bool GetVersionEx(uint32_t* major, uint32_t* minor);

// The time source of every cursor (not owned); null restores the steady
// clock.
void SetTimeSource(TimeSource* source);

// Test hooks ---------------------------------------------------------------------

struct RingDeviceSpec
{
    DataFlow dataFlow = DataFlowCapture;
    GUID guid{};
    std::u16string description;
    std::string interfacePath;
    uint32_t waveDeviceId = 0;
    DeviceType type = DeviceTypeWdm;
    std::set<uint32_t> refusedRates;  // CreateCaptureBuffer / CreateSoundBuffer answer DSERR_BADFORMAT
    std::vector<int16_t> samples;     // capture source, looped; empty: silence
    bool hasMixer = true;             // capture devices only
    uint32_t mixerVolume = 65535;     // the microphone line's volume
    // The read (write) cursor's distance ahead of the capture (play) cursor.
    uint32_t cursorLeadMs = 10;
};

// Adds a device; the first of a direction becomes its default.
void AddDeviceForTesting(const RingDeviceSpec& spec);
void RemoveDeviceForTesting(const GUID& guid);
void SetDefaultDeviceForTesting(DataFlow flow, const GUID& guid);
// The running buffers of the device stop moving for ns of source time from
// now on (their cursors resume where they stood).
void StallForTesting(const GUID& guid, int64_t ns);
// The next count position reads (locks) of the device's buffers fail.
void FailPositionReadsForTesting(const GUID& guid, uint32_t count);
void FailLocksForTesting(const GUID& guid, uint32_t count);
void FailPropertySetForTesting(PropertySetStep step);
// Every byte the play cursor of the device's buffers has passed, in order.
std::vector<uint8_t> LoopbackForTesting(const GUID& guid);
// The microphone line's volume (0 to 65,535).
uint32_t MixerVolumeForTesting(const GUID& guid);
// The rate of the device's last buffer, 0 when none was made.
uint32_t BufferRateForTesting(const GUID& guid);
uint32_t BufferBytesForTesting(const GUID& guid);
bool BufferRunningForTesting(const GUID& guid);
void SetVersionForTesting(uint32_t major, uint32_t minor);
// Removes every device and clears every scripted failure; version 6.1.
void ResetForTesting();

}  // namespace media::ring
