// The ring-buffer audio service over scripted devices.
//
// A buffer's position is a count of bytes moved since it was made: while it
// runs, the time source's progress (less any stall) at the format's byte
// rate, rounded down to whole blocks. Its cursors are that count modulo the
// ring size. Capture rings are filled from the source at lock time for the
// range the count has passed; playback rings append every byte the count
// passes to the loopback before any call can change the ring.
#include "media/RingAudio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace media::ring {

namespace {

std::mutex g_mutex;
TimeSource* g_time = nullptr;

int64_t NowLocked()
{
    if (g_time != nullptr)
        return g_time->Now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class RingBuffer;

struct Device
{
    RingDeviceSpec spec;
    std::vector<std::weak_ptr<RingBuffer>> buffers;
    uint32_t failReads = 0;
    uint32_t failLocks = 0;
    std::vector<uint8_t> loopback;
    uint32_t waveInVolume = 65535;
    uint32_t lastRate = 0;
    uint32_t lastBytes = 0;
};
using DeviceRef = std::shared_ptr<Device>;

std::vector<DeviceRef> g_devices;
std::map<DataFlow, GUID> g_defaults;
PropertySetStep g_failPropertySet = PropertySetStep::None;
uint32_t g_versionMajor = 6, g_versionMinor = 1;
std::map<HMIXER, std::weak_ptr<Device>> g_mixers;
HMIXER g_nextMixer = 1;

DeviceRef FindLocked(const GUID& guid)
{
    for (const DeviceRef& d : g_devices)
        if (d->spec.guid == guid)
            return d;
    return nullptr;
}

class RingBuffer : public Buffer
{
public:
    RingBuffer(DeviceRef device, const PcmFormat& format, uint32_t bytes)
        : device_(std::move(device)), format_(format), ring_(bytes, 0)
    {
        uint32_t align = format_.blockAlign == 0 ? 1 : format_.blockAlign;
        lead_ = uint32_t(uint64_t(format_.avgBytesPerSec) * device_->spec.cursorLeadMs / 1000) / align * align;
    }

    HRESULT GetCurrentPosition(uint32_t* first, uint32_t* second) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (device_->failReads > 0)
        {
            device_->failReads--;
            return DSERR_BUFFERLOST;
        }
        uint64_t total = UpdateLocked();
        uint64_t size = ring_.size();
        if (Capture())
        {
            *first = uint32_t(total % size);
            *second = uint32_t((total >= lead_ ? total - lead_ : 0) % size);
        }
        else
        {
            *first = uint32_t(total % size);
            *second = uint32_t((total + lead_) % size);
        }
        return S_OK;
    }

    HRESULT Lock(uint32_t offset, uint32_t bytes, uint8_t** region1, uint32_t* bytes1, uint8_t** region2,
                 uint32_t* bytes2) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (device_->failLocks > 0)
        {
            device_->failLocks--;
            return DSERR_INVALIDCALL;
        }
        uint32_t size = uint32_t(ring_.size());
        if (offset >= size || bytes > size || bytes == 0 || locked_)
            return DSERR_INVALIDCALL;
        uint64_t total = UpdateLocked();
        *region1 = ring_.data() + offset;
        *bytes1 = std::min(bytes, size - offset);
        *region2 = *bytes1 < bytes ? ring_.data() : nullptr;
        *bytes2 = bytes - *bytes1;
        if (Capture())
            FillCaptureLocked(total, offset, bytes);
        locked_ = true;
        return S_OK;
    }

    HRESULT Unlock(uint8_t*, uint32_t, uint8_t*, uint32_t) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!locked_)
            return DSERR_INVALIDCALL;
        locked_ = false;
        return S_OK;
    }

    HRESULT Start(uint32_t) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!running_)
        {
            running_ = true;
            t0_ = NowLocked();
            stalls_.clear();
        }
        return S_OK;
    }

    HRESULT Stop() override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        base_ = UpdateLocked();
        running_ = false;
        return S_OK;
    }

    HRESULT SetCurrentPosition(uint32_t offset) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Capture() || offset >= ring_.size())
            return DSERR_INVALIDCALL;
        uint64_t total = UpdateLocked();
        base_ = total - total % ring_.size() + offset;
        played_ = base_;
        t0_ = NowLocked();
        stalls_.clear();
        return S_OK;
    }

    void StallLocked(int64_t ns)
    {
        if (!running_)
            return;
        int64_t now = NowLocked();
        int64_t from = stalls_.empty() ? now : std::max(now, stalls_.back().second);
        stalls_.emplace_back(from, from + ns);
    }

    bool RunningLocked() const { return running_; }

private:
    bool Capture() const { return device_->spec.dataFlow == DataFlowCapture; }

    // The byte count now; a playback buffer's passed bytes go to the
    // loopback first.
    uint64_t UpdateLocked()
    {
        uint64_t total = base_;
        if (running_)
        {
            int64_t now = NowLocked();
            int64_t active = now - t0_;
            for (const auto& s : stalls_)
                active -= std::max<int64_t>(0, std::min(now, s.second) - std::max(t0_, s.first));
            if (active > 0)
            {
                uint32_t align = format_.blockAlign == 0 ? 1 : format_.blockAlign;
                uint64_t moved = uint64_t((__int128)active * format_.avgBytesPerSec / 1000000000);
                total += moved / align * align;
            }
        }
        if (!Capture())
        {
            for (; played_ < total; ++played_)
                device_->loopback.push_back(ring_[played_ % ring_.size()]);
        }
        return total;
    }

    // The bytes at offset as captured: the latest absolute position with
    // that offset that the capture cursor has reached.
    void FillCaptureLocked(uint64_t total, uint32_t offset, uint32_t bytes)
    {
        uint64_t size = ring_.size();
        uint64_t start = total - total % size + offset;
        if (start >= total && start >= size)
            start -= size;
        const std::vector<int16_t>& source = device_->spec.samples;
        for (uint32_t i = 0; i < bytes; ++i)
        {
            uint64_t at = start + i;
            int16_t sample = source.empty() ? 0 : source[(at / 2) % source.size()];
            ring_[at % size] = uint8_t(at % 2 == 0 ? uint16_t(sample) & 0xFF : uint16_t(sample) >> 8);
        }
    }

    DeviceRef device_;
    PcmFormat format_;
    std::vector<uint8_t> ring_;
    uint32_t lead_ = 0;
    bool running_ = false;
    bool locked_ = false;
    int64_t t0_ = 0;
    uint64_t base_ = 0;    // bytes moved before the current run
    uint64_t played_ = 0;  // bytes appended to the loopback
    std::vector<std::pair<int64_t, int64_t>> stalls_;
};

HRESULT CheckFormat(const DeviceRef& device, const PcmFormat& format, uint32_t bufferBytes)
{
    if (format.formatTag != 1 || format.channels == 0 || format.bitsPerSample == 0 || bufferBytes == 0 ||
        format.blockAlign != format.channels * format.bitsPerSample / 8 ||
        format.avgBytesPerSec != format.samplesPerSec * format.blockAlign)
        return DSERR_INVALIDCALL;
    if (device->spec.refusedRates.count(format.samplesPerSec) != 0)
        return DSERR_BADFORMAT;
    return S_OK;
}

HRESULT MakeBuffer(const DeviceRef& device, const PcmFormat& format, uint32_t bufferBytes, BufferRef* buffer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    HRESULT hr = CheckFormat(device, format, bufferBytes);
    if (hr != S_OK)
        return hr;
    auto made = std::make_shared<RingBuffer>(device, format, bufferBytes);
    device->buffers.push_back(made);
    device->lastRate = format.samplesPerSec;
    device->lastBytes = bufferBytes;
    *buffer = made;
    return S_OK;
}

class RingCaptureDevice : public CaptureDevice
{
public:
    explicit RingCaptureDevice(DeviceRef device) : device_(std::move(device)) {}
    HRESULT CreateCaptureBuffer(const PcmFormat& format, uint32_t bufferBytes, BufferRef* buffer) override
    {
        return MakeBuffer(device_, format, bufferBytes, buffer);
    }

private:
    DeviceRef device_;
};

class RingPlaybackDevice : public PlaybackDevice
{
public:
    explicit RingPlaybackDevice(DeviceRef device) : device_(std::move(device)) {}
    HRESULT SetCooperativeLevel(uintptr_t, uint32_t level) override
    {
        return level == DSSCL_PRIORITY ? S_OK : DSERR_INVALIDCALL;
    }
    HRESULT CreateSoundBuffer(const PcmFormat& format, uint32_t, uint32_t bufferBytes, BufferRef* buffer) override
    {
        return MakeBuffer(device_, format, bufferBytes, buffer);
    }

private:
    DeviceRef device_;
};

DeviceDescription DescribeLocked(const Device& d)
{
    DeviceDescription out;
    out.type = d.spec.type;
    out.dataFlow = d.spec.dataFlow;
    out.deviceId = d.spec.guid;
    out.description = std::string(d.spec.description.begin(), d.spec.description.end());
    out.module = "ringaudio.sys";
    out.interfacePath = d.spec.interfacePath;
    out.waveDeviceId = d.spec.waveDeviceId;
    return out;
}

class RingPropertySet : public PropertySet
{
public:
    HRESULT GetDescription(const GUID& device, uint32_t requestBytes, DeviceDescription* data, uint32_t bufferBytes,
                           uint32_t* returnedBytes) override
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        *returnedBytes = 0;
        if (requestBytes < kDescriptionRequestBytes)
            return E_INVALIDARG;
        DeviceRef d = FindLocked(device);
        if (d == nullptr)
            return E_INVALIDARG;
        // A fixed part and the three texts with their terminators.
        uint32_t needed = kDescriptionRequestBytes + uint32_t(d->spec.interfacePath.size() + 1) +
                          uint32_t(d->spec.description.size() + 1) + 14;
        if (data == nullptr)
        {
            *returnedBytes = needed;
            return S_OK;
        }
        if (bufferBytes < needed)
            return E_INVALIDARG;
        *data = DescribeLocked(*d);
        *returnedBytes = needed;
        return S_OK;
    }
    HRESULT Enumerate(bool (*callback)(const DeviceDescription& device, void* context), void* context) override
    {
        std::vector<DeviceDescription> all;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const DeviceRef& d : g_devices)
                all.push_back(DescribeLocked(*d));
        }
        for (const DeviceDescription& d : all)
            if (!callback(d, context))
                break;
        return S_OK;
    }
};

HRESULT EnumerateFlow(DataFlow flow, EnumerateCallback callback, void* context)
{
    std::vector<std::pair<GUID, std::u16string>> all;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const DeviceRef& d : g_devices)
            if (d->spec.dataFlow == flow)
                all.emplace_back(d->spec.guid, d->spec.description);
    }
    const std::u16string primary = flow == DataFlowCapture ? u"Primary Sound Capture Driver" : u"Primary Sound Driver";
    if (!callback(nullptr, primary, u"", context))
        return S_OK;
    for (const auto& [guid, description] : all)
        if (!callback(&guid, description, u"ringaudio.sys", context))
            break;
    return S_OK;
}

DeviceRef MixerDeviceLocked(HMIXER mixer)
{
    auto it = g_mixers.find(mixer);
    return it == g_mixers.end() ? nullptr : it->second.lock();
}

// Destination 0: speakers with a line-in source; destination 1: wave-in
// with a line-in and a microphone source. Line ids: destination d is
// 0xFFFF0000 + d, source s of d is d * 0x100 + s; control ids are the line
// id times 2 (mute) and times 2 plus 1 (volume).
constexpr uint32_t kWaveInLine = 0xFFFF0001;
constexpr uint32_t kMicrophoneLine = 0x101;

uint32_t* ControlValueLocked(Device& d, uint32_t controlId, uint32_t* scratch)
{
    if (controlId % 2 == 0)
    {
        *scratch = 0;  // mutes read as off and ignore writes
        return scratch;
    }
    uint32_t line = controlId / 2;
    if (line == kMicrophoneLine)
        return &d.spec.mixerVolume;
    if (line == kWaveInLine)
        return &d.waveInVolume;
    *scratch = 65535;
    return scratch;
}

}  // namespace

HRESULT CreatePropertySet(PropertySetRef* set, PropertySetStep* failedStep)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    *failedStep = g_failPropertySet;
    if (g_failPropertySet != PropertySetStep::None)
        return g_failPropertySet == PropertySetStep::CreateInstance ? E_NOINTERFACE : E_FAIL;
    *set = std::make_shared<RingPropertySet>();
    return S_OK;
}

HRESULT DirectSoundCaptureEnumerate(EnumerateCallback callback, void* context)
{
    return EnumerateFlow(DataFlowCapture, callback, context);
}

HRESULT DirectSoundEnumerate(EnumerateCallback callback, void* context)
{
    return EnumerateFlow(DataFlowRender, callback, context);
}

HRESULT GetDeviceID(const GUID& alias, GUID* device)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (alias == DSDEVID_DefaultCapture || alias == DSDEVID_DefaultPlayback)
    {
        auto it = g_defaults.find(alias == DSDEVID_DefaultCapture ? DataFlowCapture : DataFlowRender);
        if (it == g_defaults.end() || FindLocked(it->second) == nullptr)
            return DSERR_NODRIVER;
        *device = it->second;
        return S_OK;
    }
    if (FindLocked(alias) == nullptr)
        return DSERR_NODRIVER;
    *device = alias;
    return S_OK;
}

HRESULT DirectSoundCaptureCreate8(const GUID& device, CaptureDeviceRef* object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(device);
    if (d == nullptr || d->spec.dataFlow != DataFlowCapture)
        return DSERR_NODRIVER;
    *object = std::make_shared<RingCaptureDevice>(d);
    return S_OK;
}

HRESULT DirectSoundCreate(const GUID& device, PlaybackDeviceRef* object)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(device);
    if (d == nullptr || d->spec.dataFlow != DataFlowRender)
        return DSERR_NODRIVER;
    *object = std::make_shared<RingPlaybackDevice>(d);
    return S_OK;
}

uint32_t MixerOpen(HMIXER* mixer, uint32_t waveInDeviceId)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const DeviceRef& d : g_devices)
        if (d->spec.dataFlow == DataFlowCapture && d->spec.waveDeviceId == waveInDeviceId && d->spec.hasMixer)
        {
            *mixer = g_nextMixer++;
            g_mixers[*mixer] = d;
            return MMSYSERR_NOERROR;
        }
    return MMSYSERR_BADDEVICEID;
}

uint32_t MixerClose(HMIXER mixer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_mixers.erase(mixer) == 1 ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

uint32_t MixerGetDevCaps(HMIXER mixer, MixerCaps* caps)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (MixerDeviceLocked(mixer) == nullptr)
        return MMSYSERR_INVALHANDLE;
    caps->destinations = 2;
    return MMSYSERR_NOERROR;
}

uint32_t MixerGetDestination(HMIXER mixer, uint32_t destination, MixerLine* line)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (MixerDeviceLocked(mixer) == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (destination > 1)
        return MIXERR_INVALLINE;
    line->lineId = 0xFFFF0000 + destination;
    line->componentType = destination == 0 ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    line->connections = destination == 0 ? 1 : 2;
    return MMSYSERR_NOERROR;
}

uint32_t MixerGetSource(HMIXER mixer, uint32_t destination, uint32_t source, MixerLine* line)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (MixerDeviceLocked(mixer) == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (destination > 1 || source >= (destination == 0 ? 1u : 2u))
        return MIXERR_INVALLINE;
    line->lineId = destination * 0x100 + source;
    line->componentType = destination == 1 && source == 1 ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE
                                                          : MIXERLINE_COMPONENTTYPE_SRC_LINE;
    line->connections = 0;
    return MMSYSERR_NOERROR;
}

uint32_t MixerGetLineControls(HMIXER mixer, uint32_t lineId, std::vector<MixerControl>* controls)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (MixerDeviceLocked(mixer) == nullptr)
        return MMSYSERR_INVALHANDLE;
    controls->clear();
    controls->push_back({lineId * 2, MIXERCONTROL_CONTROLTYPE_MUTE, MIXERCONTROL_CONTROLF_UNIFORM});
    controls->push_back({lineId * 2 + 1, MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLF_UNIFORM});
    return MMSYSERR_NOERROR;
}

uint32_t MixerGetControlDetails(HMIXER mixer, uint32_t controlId, uint32_t* value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = MixerDeviceLocked(mixer);
    if (d == nullptr)
        return MMSYSERR_INVALHANDLE;
    uint32_t scratch = 0;
    *value = *ControlValueLocked(*d, controlId, &scratch);
    return MMSYSERR_NOERROR;
}

uint32_t MixerSetControlDetails(HMIXER mixer, uint32_t controlId, uint32_t value)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = MixerDeviceLocked(mixer);
    if (d == nullptr)
        return MMSYSERR_INVALHANDLE;
    uint32_t scratch = 0;
    *ControlValueLocked(*d, controlId, &scratch) = std::min<uint32_t>(value, 65535);
    return MMSYSERR_NOERROR;
}

bool GetVersionEx(uint32_t* major, uint32_t* minor)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    *major = g_versionMajor;
    *minor = g_versionMinor;
    return true;
}

void SetTimeSource(TimeSource* source)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_time = source;
}

void AddDeviceForTesting(const RingDeviceSpec& spec)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto d = std::make_shared<Device>();
    d->spec = spec;
    g_devices.push_back(d);
    if (g_defaults.find(spec.dataFlow) == g_defaults.end() || FindLocked(g_defaults[spec.dataFlow]) == nullptr)
        g_defaults[spec.dataFlow] = spec.guid;
}

void RemoveDeviceForTesting(const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices.erase(std::remove_if(g_devices.begin(), g_devices.end(),
                                   [&](const DeviceRef& d) { return d->spec.guid == guid; }),
                    g_devices.end());
}

void SetDefaultDeviceForTesting(DataFlow flow, const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_defaults[flow] = guid;
}

void StallForTesting(const GUID& guid, int64_t ns)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(guid);
    if (d == nullptr)
        return;
    for (auto& weak : d->buffers)
        if (auto buffer = weak.lock())
            buffer->StallLocked(ns);
}

void FailPositionReadsForTesting(const GUID& guid, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (DeviceRef d = FindLocked(guid))
        d->failReads = count;
}

void FailLocksForTesting(const GUID& guid, uint32_t count)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (DeviceRef d = FindLocked(guid))
        d->failLocks = count;
}

void FailPropertySetForTesting(PropertySetStep step)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_failPropertySet = step;
}

std::vector<uint8_t> LoopbackForTesting(const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(guid);
    return d == nullptr ? std::vector<uint8_t>() : d->loopback;
}

uint32_t MixerVolumeForTesting(const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(guid);
    return d == nullptr ? 0 : d->spec.mixerVolume;
}

uint32_t BufferRateForTesting(const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(guid);
    return d == nullptr ? 0 : d->lastRate;
}

uint32_t BufferBytesForTesting(const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(guid);
    return d == nullptr ? 0 : d->lastBytes;
}

bool BufferRunningForTesting(const GUID& guid)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    DeviceRef d = FindLocked(guid);
    if (d == nullptr)
        return false;
    for (auto& weak : d->buffers)
        if (auto buffer = weak.lock())
            if (buffer->RunningLocked())
                return true;
    return false;
}

void SetVersionForTesting(uint32_t major, uint32_t minor)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_versionMajor = major;
    g_versionMinor = minor;
}

void ResetForTesting()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_devices.clear();
    g_defaults.clear();
    g_mixers.clear();
    g_failPropertySet = PropertySetStep::None;
    g_versionMajor = 6;
    g_versionMinor = 1;
}

}  // namespace media::ring
