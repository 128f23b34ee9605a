// The audio endpoint service: the machine's microphones and speakers as the
// audio back ends read them, call by call, without emulating the objects the
// system hands out.
//
// An enumerator lists the active endpoints of a direction (a collection with
// a count and items, each step able to fail), gives the default endpoint of a
// direction and role, and delivers endpoint notices to registered clients on
// the service's own thread. An endpoint has an id, a property store with a
// friendly name and a manufacturer (either missing or not a text), an audio
// client and a master volume scalar. An audio client answers the shared-mode
// calls one by one: mix format, format support (accepted, closest match or
// refused), device period, initialise, buffer size, ready event, capture and
// render packets with their flags and padding, start and stop.
//
// Events are the kernel's auto-reset events: Set, and WaitForEvents on
// several at once with a time-out. Every wait measures time on a time source
// the user installs (the engine installs its own clock, so devices follow
// test time); without one, the steady clock.
//
// Implementations: "synthetic" (the default, chosen by the setting
// QUORVEL_MEDIA_BACKEND) plays what the tests script: endpoints added,
// removed, renamed and made default; capture from silence, a sine, given
// samples or a 16-bit PCM WAV file, with drift, delayed, empty and oversized packets and packet
// flags, in 16-, 24- and 32-bit integer and 32-bit float formats; render
// into a loopback that keeps exactly the bytes written, with underruns
// counted. A program run outside the tests gets a default microphone playing
// a 1 kHz sine and a default speaker when the setting
// QUORVEL_SYNTHETIC_DEVICES names "microphone" and "speaker". A ready event
// of a synthetic client is set at each period of the
// device's own clock; the device's clock runs only while the client is
// started. Thread-safe throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/CameraService.h"
#include "win/Guid.h"

namespace media::audio {

inline constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = HRESULT(0x88890001u);
inline constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = HRESULT(0x88890002u);
inline constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = HRESULT(0x88890004u);
inline constexpr HRESULT AUDCLNT_E_NOT_STOPPED = HRESULT(0x88890005u);
inline constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = HRESULT(0x88890008u);
inline constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = HRESULT(0x88890006u);
inline constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = HRESULT(0x88890007u);
inline constexpr HRESULT AUDCLNT_E_INVALID_SIZE = HRESULT(0x88890009u);
inline constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = 0x08890001;
inline constexpr HRESULT E_NOTFOUND = HRESULT(0x80070490u);

enum EDataFlow : uint32_t
{
    eRender = 0,
    eCapture = 1
};
enum ERole : uint32_t
{
    eConsole = 0,
    eMultimedia = 1,
    eCommunications = 2
};
inline constexpr uint32_t DEVICE_STATE_ACTIVE = 1;
inline constexpr uint32_t DEVICE_STATE_UNPLUGGED = 8;

inline constexpr uint32_t AUDCLNT_SHAREMODE_SHARED = 0;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_EVENTCALLBACK = 0x00040000;
inline constexpr uint32_t AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY = 0x1;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
inline constexpr uint32_t AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR = 0x4;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010,
                                                         {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A wave format with its extensible part (meaningful for tag 0xFFFE).
struct WaveFormat
{
    uint16_t wFormatTag = WAVE_FORMAT_PCM;
    uint16_t nChannels = 1;
    uint32_t nSamplesPerSec = 32000;
    uint32_t nAvgBytesPerSec = 64000;
    uint16_t nBlockAlign = 2;
    uint16_t wBitsPerSample = 16;
    uint16_t wValidBitsPerSample = 16;
    uint32_t dwChannelMask = 0;
    GUID SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
};
// A format with the derived fields filled in.
WaveFormat MakeWaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                          const GUID& subFormat = KSDATAFORMAT_SUBTYPE_PCM);
// The sample encoding a format stands for: tag 1, 3, or 0xFFFE with its
// sub-format.
bool IsFloatFormat(const WaveFormat& format);

// A property value: a wide text (VT_LPWSTR), nothing (VT_EMPTY) or another
// type the reader does not take as text.
inline constexpr uint16_t VT_EMPTY = 0;
inline constexpr uint16_t VT_UI4 = 19;
inline constexpr uint16_t VT_LPWSTR = 31;
struct PropVariant
{
    uint16_t vt = VT_EMPTY;
    std::u16string text;
};
enum class PropertyKey
{
    FriendlyName,
    Manufacturer
};

// Events ---------------------------------------------------------------------

class Event;
using EventRef = std::shared_ptr<Event>;
// CreateEventExA: an auto-reset event, not signalled. Null when a test made
// creation fail.
EventRef CreateEvent();
void SetEvent(const EventRef& event);
inline constexpr uint32_t WAIT_TIMEOUT = 0x102;
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;
// Waits until one of the events is set (the first set one in order is
// taken and reset; its index is returned) or timeoutMs milliseconds have
// passed (WAIT_TIMEOUT).
uint32_t WaitForEvents(const EventRef* events, uint32_t count, uint32_t timeoutMs);
// Test hook: the time the kernel thread tid waits in WaitForEvents until
// (its time-out, or the next moment a device it waits on acts), or nothing
// while it is not waiting there.
std::optional<int64_t> WaitingUntilForTesting(uint32_t tid);

// Time source of every wait and device clock (not owned); null restores the
// steady clock. Install it while no device runs.
void SetTimeSource(TimeSource* source);

// Audio clients ----------------------------------------------------------------

class AudioClient
{
public:
    virtual ~AudioClient() = default;
    virtual HRESULT GetMixFormat(WaveFormat* format) = 0;
    // S_OK, S_FALSE with a closest match, or AUDCLNT_E_UNSUPPORTED_FORMAT.
    virtual HRESULT IsFormatSupported(uint32_t shareMode, const WaveFormat& format,
                                      std::optional<WaveFormat>* closest) = 0;
    // 100-ns units.
    virtual HRESULT GetDevicePeriod(int64_t* defaultPeriod, int64_t* minimumPeriod) = 0;
    virtual HRESULT Initialize(uint32_t shareMode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                               const WaveFormat& format) = 0;
    virtual HRESULT GetBufferSize(uint32_t* frames) = 0;
    virtual HRESULT SetEventHandle(const EventRef& event) = 0;
    // The capture or render client service; E_NOINTERFACE for the other
    // direction's.
    virtual HRESULT GetCaptureClient() = 0;
    virtual HRESULT GetRenderClient() = 0;
    // Capture: frames queued (the packet being read included). Render:
    // frames written and not yet played.
    virtual HRESULT GetCurrentPadding(uint32_t* frames) = 0;
    virtual HRESULT Start() = 0;
    virtual HRESULT Stop() = 0;
    // Capture packets: the oldest queued packet (AUDCLNT_S_BUFFER_EMPTY with
    // 0 frames when none), released with its frame count.
    virtual HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) = 0;
    virtual HRESULT ReleaseBuffer(uint32_t frames) = 0;
    // Render packets: room for frames, then committed.
    virtual HRESULT GetRenderBuffer(uint32_t frames, uint8_t** data) = 0;
    virtual HRESULT ReleaseRenderBuffer(uint32_t frames, uint32_t flags) = 0;
};
using AudioClientRef = std::shared_ptr<AudioClient>;

// The system's voice processing of a capture endpoint, one state per stage:
// whether the device offers the stage, whether it can be switched, and
// whether it is on.
enum class VoiceStage
{
    EchoCancellation,
    GainControl
};
struct VoiceStageState
{
    bool supported = false;
    bool changeable = false;
    bool on = false;
};

class Endpoint
{
public:
    virtual ~Endpoint() = default;
    // E_NOTIMPL from an endpoint without voice processing; a switch of a
    // stage that is not offered or not switchable is E_FAIL.
    virtual HRESULT GetVoiceStage(VoiceStage stage, VoiceStageState* state)
    {
        (void)stage;
        *state = VoiceStageState();
        return com::E_NOTIMPL;
    }
    virtual HRESULT SetVoiceStage(VoiceStage stage, bool on)
    {
        (void)stage;
        (void)on;
        return com::E_NOTIMPL;
    }
    virtual HRESULT GetId(std::u16string* id) = 0;
    virtual HRESULT OpenPropertyStore() = 0;
    virtual HRESULT GetProperty(PropertyKey key, PropVariant* value) = 0;
    virtual HRESULT ActivateAudioClient(AudioClientRef* client) = 0;
    virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
    virtual HRESULT SetMasterVolumeLevelScalar(float level) = 0;
};
using EndpointRef = std::shared_ptr<Endpoint>;

class EndpointCollection
{
public:
    virtual ~EndpointCollection() = default;
    virtual HRESULT GetCount(uint32_t* count) = 0;
    virtual HRESULT Item(uint32_t index, EndpointRef* endpoint) = 0;
};

// The notification client's slots, in the order the system calls them
// through. The service holds a reference while the client is registered.
class NotificationClient
{
public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual HRESULT OnDeviceStateChanged(const std::u16string& id, uint32_t state) = 0;
    virtual HRESULT OnDeviceAdded(const std::u16string& id) = 0;
    virtual HRESULT OnDeviceRemoved(const std::u16string& id) = 0;
    virtual HRESULT OnDefaultDeviceChanged(EDataFlow flow, ERole role, const std::u16string& id) = 0;
    virtual HRESULT OnPropertyValueChanged(const std::u16string& id, PropertyKey key) = 0;

protected:
    virtual ~NotificationClient() = default;
};
inline constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr GUID IID_IMMNotificationClient = {0x7991EEC9, 0x7E89, 0x4D85,
                                                   {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

class Enumerator
{
public:
    virtual ~Enumerator() = default;
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask,
                                       std::unique_ptr<EndpointCollection>* collection) = 0;
    virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, EndpointRef* endpoint) = 0;
    // Unregistering waits for a notice being delivered to the client, unless
    // it is called from that delivery.
    virtual HRESULT RegisterEndpointNotificationCallback(NotificationClient* client) = 0;
    virtual HRESULT UnregisterEndpointNotificationCallback(NotificationClient* client) = 0;
};
using EnumeratorRef = std::shared_ptr<Enumerator>;

// Whether the endpoint service opens (the setting names an implementation
// that exists here).
bool EndpointServiceAvailable();
// A device enumerator; a failure when the service does not open or a test
// made creation fail.
HRESULT CreateEnumerator(EnumeratorRef* enumerator);

// The multimedia class scheduler: joins the calling thread to a task class.
// A non-zero handle, or 0 when a test made it fail.
uintptr_t AvSetMmThreadCharacteristics(const char* task, uint32_t* taskIndex);
bool AvRevertMmThreadCharacteristics(uintptr_t handle);
// Whether a system library of the audio back ends ("avrt", "kernel32") is
// present; every one is unless a test removed it.
bool SystemLibraryAvailable(const std::string& name);

// The system's "open sound settings" action: starts the program the setting
// QUORVEL_SOUND_SETTINGS_PROGRAM names (an absolute path), with only its own
// name as argument and no shell. Nothing is started without one. True unless
// a configured program cannot be started.
bool OpenSoundSettings();

// Test hooks: the synthetic endpoints -----------------------------------------

enum class Source
{
    Silence,
    Sine,     // sineHz at sineAmplitude (full scale 1.0) on every channel
    Samples,  // samples, interleaved in the endpoint's channel count, looped
};

enum class FormatSupport
{
    Exact,         // the mix format's rate and channels at 16, 24 or 32 bits, integer or float
    ClosestMatch,  // any other answer is S_FALSE with the mix format
    Refuse,        // AUDCLNT_E_UNSUPPORTED_FORMAT for everything
};

struct EndpointSpec
{
    EDataFlow flow = eCapture;
    std::u16string id;
    std::optional<std::u16string> friendlyName;  // nothing: the property is empty
    std::optional<std::u16string> manufacturer;
    bool namesAreNotText = false;  // both properties hold a number
    WaveFormat mixFormat = MakeWaveFormat(WAVE_FORMAT_PCM, 1, 32000, 16);
    int64_t period100ns = 100000;
    FormatSupport formatSupport = FormatSupport::Exact;
    Source source = Source::Silence;
    double sineHz = 1000;
    double sineAmplitude = 0.1;
    std::vector<float> samples;
    // The device's clock runs this fraction fast (+0.005: 0.5 % more samples
    // per second of the time source).
    double drift = 0;
    float volume = 1.0f;
    // Scripted failures of single calls.
    HRESULT idResult = S_OK;
    HRESULT propertyStoreResult = S_OK;
    HRESULT activateResult = S_OK;
    HRESULT mixFormatResult = S_OK;
    HRESULT initializeResult = S_OK;
    HRESULT startResult = S_OK;
    HRESULT volumeResult = S_OK;
    // The voice processing stages (capture endpoints) and a scripted
    // failure of their calls.
    VoiceStageState echoCancellation;
    VoiceStageState gainControl;
    HRESULT voiceStageResult = S_OK;
};

// What the next capture packets look like, taken one per packet in order.
struct PacketScript
{
    uint32_t flags = 0;
    int64_t delayNs = 0;  // the device stalls this long before the packet (and every later one)
    std::optional<uint32_t> frames;  // 0: an empty packet; more than a period: an oversized one
};

struct EndpointInfo
{
    uint64_t clientsActivated = 0;
    uint64_t packetsCaptured = 0;
    uint64_t underruns = 0;
    bool running = false;
    std::optional<WaveFormat> format;  // of the last initialised client
};

// Makes a synthetic capture endpoint play the samples of a 16-bit PCM WAV file in a
// loop, in the file's own rate and channel count (which become the mix
// format). False, with the reason, when the file is not one the WAV reader
// takes (media/WavFile.h).
bool PlayWavFileForTesting(EndpointSpec* spec, const std::string& path, std::string* error);

// Adds an endpoint; it becomes the default of its direction when there is
// none. With notify, the registered clients hear of it.
void AddEndpointForTesting(const EndpointSpec& spec, bool notify = true);
void RemoveEndpointForTesting(const std::u16string& id, bool notify = true);
// A new friendly name (none when empty); with notify, a property notice.
void RenameEndpointForTesting(const std::u16string& id, const std::optional<std::u16string>& friendlyName,
                              bool notify = true);
void SetDefaultEndpointForTesting(EDataFlow flow, const std::u16string& id, bool notify = true);
// Sends count default-device notices for the current default (a burst).
void SendDefaultDeviceNoticesForTesting(EDataFlow flow, uint32_t count);
// The endpoint disappears (without notices) right after the next listing of
// its direction that includes it.
void VanishAfterNextListingForTesting(const std::u16string& id);
void ScriptPacketsForTesting(const std::u16string& id, const std::vector<PacketScript>& packets);
// The bytes written to the endpoint's render clients, in write order.
std::vector<uint8_t> LoopbackForTesting(const std::u16string& id);
EndpointInfo EndpointInfoForTesting(const std::u16string& id);
float VolumeForTesting(const std::u16string& id);
// A voice stage's state now, a test's change of it (no notice), and every
// switch the endpoint was asked for, in order.
VoiceStageState VoiceStageForTesting(const std::u16string& id, VoiceStage stage);
void SetVoiceStageForTesting(const std::u16string& id, VoiceStage stage, const VoiceStageState& state);
std::vector<std::pair<VoiceStage, bool>> VoiceStageSwitchesForTesting(const std::u16string& id);
// The next moment at which a running client of the endpoint acts (a packet
// or a period), or nothing.
std::optional<int64_t> NextDeviceTimeForTesting(const std::u16string& id);
// Returns once every notice sent so far has been delivered.
void FlushNoticesForTesting();
// Results of service-wide calls (S_OK: they succeed).
void SetEnumerationResultsForTesting(HRESULT create, HRESULT enumerate, HRESULT count, HRESULT item,
                                     HRESULT defaultEndpoint);
void SetEndpointServiceAvailableForTesting(std::optional<bool> available);  // nothing: the setting decides
void FailEventCreationForTesting(uint32_t count);     // the next count events fail
void FailMmThreadCharacteristicsForTesting(bool fail);
void SetSystemLibraryMissingForTesting(const std::string& name, bool missing);
// The sound settings programs started, oldest first.
std::vector<std::string> SoundSettingsStartedForTesting();
// Removes every endpoint without notices and clears every scripted result;
// registered clients stay registered.
void ResetForTesting();

}  // namespace media::audio
