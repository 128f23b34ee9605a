// The audio endpoint service and its synthetic implementation.
//
// One lock guards the whole service: the endpoint list, the clients'
// device clocks and queues, the events and their waiters. A device acts
// lazily: whoever looks at a client (a wait on its ready event, a padding
// query, a packet call) first brings its clock up to the time source's now,
// producing the capture packets or playing the render periods that are due
// and setting the ready event for them. A thread that waits therefore
// sleeps only until the earlier of its time-out and the next moment one of
// its devices acts, and a test that moves virtual time sees the devices act
// in the waiting threads.
//
// Notices go through a queue to the service's own thread, which calls each
// registered client outside the lock.
#include "media/AudioEndpoint.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "AudioNotices.h"
#include "media/WavFile.h"
#include "pulse/PulseEndpoint.h"
#include "win/Process.h"

namespace media::audio {

// Event refers to this class through a weak pointer before the class is defined, so the name has
// to be declared first.
class SyntheticClient;

// An auto-reset event: WaitForEvents clears the flag when it hands the event to one waiting
// thread. Each member is read and written under the service lock.
class Event
{
public:
    // Several sets before a wait collapse into one, so a reader woken once may find several
    // packets queued and should read until the queue is empty.
    bool signalled = false;
    // Raw pointers to the waiters of threads now asleep in WaitForEvents. Each thread takes its
    // own pointer out again before it returns, so none outlives the thread-local waiter it points
    // to.
    std::vector<Waiter*> waiters;
    // Weak because the client holds the event strongly in ready_; a strong pointer here would keep
    // both alive for good.
    std::weak_ptr<SyntheticClient> source;  // the client whose ready event this is
};

namespace {

// The state behind one synthetic endpoint, shared by the service list, the endpoint objects handed
// out and their clients. It outlives its removal from the list for as long as one of those still
// holds it.
struct EndpointState
{
    EndpointSpec spec;
    // Set when the endpoint leaves the service list. Holders of the state see it and answer
    // AUDCLNT_E_DEVICE_INVALIDATED from the calls that check it.
    bool removed = false;
    bool vanishAfterListing = false;
    float volume = 1.0f;
    // Each successful SetVoiceStage call in order, including one that sets the state the stage
    // already had.
    std::vector<std::pair<VoiceStage, bool>> voiceSwitches;
    // Every byte the render clients have released, in order; it grows for the life of the endpoint
    // and playing a period takes nothing from it.
    std::vector<uint8_t> loopback;
    // Taken from the front, one for each capture period; once they run out, periods fall back to a
    // default script.
    std::deque<PacketScript> scripts;
    EndpointInfo info;
    // Weak, so that listing a client here does not keep it alive; readers have to lock each entry
    // and skip those that are gone.
    std::vector<std::weak_ptr<SyntheticClient>> clients;
};

// The real-time waiter, used when no time source is set. A wake is latched in woken_, so one that
// arrives after the service lock is dropped but before the sleep begins still ends the wait.
class SteadyWaiter : public Waiter
{
public:
    // Returns true when the deadline passed without a wake, and false when woken, in which case
    // the latch is cleared for the next wait. The deadline is in nanoseconds of the steady clock,
    // the same scale NowLocked reports.
    bool WaitUntil(int64_t deadline) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto due = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
        // INT64_MAX stands for no deadline, so it takes the untimed wait rather than being turned
        // into a point in time.
        if (deadline == INT64_MAX)
        {
            cv_.wait(lock, [this] { return woken_; });
        }
        else if (!cv_.wait_until(lock, due, [this] { return woken_; }))
        {
            return true;
        }
        woken_ = false;
        return false;
    }
    // Called with the service lock held, which fixes the order as service lock first, then this
    // mutex. WaitForEvents drops the service lock before it sleeps, so the two are not taken the
    // other way round.
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool woken_ = false;
};

struct Service
{
    std::mutex mu;
    TimeSource* time = nullptr;
    // Goes up with each change of the time source, so that threads notice their cached waiter
    // belongs to an earlier one. It starts at 1 while a thread's own number starts at 0.
    uint64_t timeGeneration = 1;
    std::vector<std::shared_ptr<EndpointState>> endpoints;
    // The default endpoint's id for each flow: index 0 is render, index 1 is capture. An id may
    // name no listed endpoint, in which case looking up the default fails.
    std::u16string defaults[2];
    NoticeQueue notices;
    // For each thread asleep in WaitForEvents, keyed by thread id, the time until which it means
    // to sleep.
    std::map<uint32_t, int64_t> waiting;
    // Results the tests script. Anything but S_OK is returned by the matching call on each use
    // until it is set back.
    HRESULT createResult = S_OK, enumerateResult = S_OK, countResult = S_OK, itemResult = S_OK, defaultResult = S_OK;
    std::optional<bool> available;
    // How many of the coming CreateEvent calls return null; each failure uses one up.
    uint32_t failEvents = 0;
    bool failMmcss = false;
    std::set<std::string> missingLibraries;
    std::vector<std::string> settingsStarted;
    // Starts at 1 because 0 is the handle that reports failure.
    uintptr_t nextMmcss = 1;
};

// Takes the service as a parameter because it runs inside the initialiser of the static in S();
// calling S() from there would enter that same initialisation again.
void AddSettingEndpoints(Service& s);

Service& S()
{
    // Never destroyed: threads of the process may still wait at exit.
    static Service* service = [] {
        auto* made = new Service;
        AddSettingEndpoints(*made);
        return made;
    }();
    return *service;
}

// Nanoseconds from the test's time source if one is set, otherwise from the steady clock. The
// source's Now() runs under the service lock, so it must not call back into a function that takes
// that lock.
int64_t NowLocked(Service& s)
{
    if (s.time != nullptr)
        return s.time->Now();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wakes every waiter although one of them will consume the signal; the others find the flag
// cleared, compute their next deadline and sleep again.
void SetLocked(Event* event)
{
    event->signalled = true;
    for (Waiter* w : event->waiters)
        w->Wake();
}

// Called with the service lock held: notices keep the order of the changes.
void PostLocked(Service& s, const Notice& notice)
{
    s.notices.Post(notice);
}

// Returns the first listed endpoint with this id, or null. Removed endpoints are off the list and
// so are not found, even while clients still hold their state.
std::shared_ptr<EndpointState> FindLocked(Service& s, const std::u16string& id)
{
    for (auto& e : s.endpoints)
        if (e->spec.id == id)
            return e;
    return nullptr;
}

// Compares what defines the samples and leaves out the derived sizes and the valid bits. The tag
// has to match too, so plain PCM and extensible PCM of the same shape count as different; the
// subformat matters just for extensible.
bool SameFormat(const WaveFormat& a, const WaveFormat& b)
{
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample && (a.wFormatTag != WAVE_FORMAT_EXTENSIBLE || a.SubFormat == b.SubFormat);
}

// A format the synthetic device can run: the mix rate and channels, integer
// samples of 16, 24 or 32 bits or 32-bit floats.
bool Acceptable(const WaveFormat& mix, const WaveFormat& f)
{
    if (f.nChannels != mix.nChannels || f.nSamplesPerSec != mix.nSamplesPerSec)
        return false;
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && !(f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) &&
        !(f.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT))
        return false;
    if (f.wFormatTag != WAVE_FORMAT_PCM && f.wFormatTag != WAVE_FORMAT_IEEE_FLOAT &&
        f.wFormatTag != WAVE_FORMAT_EXTENSIBLE)
        return false;
    // Floats must be 32 bits wide because EncodeSample writes exactly four bytes for them; a
    // 64-bit float format is refused here.
    if (IsFloatFormat(f))
        return f.wBitsPerSample == 32;
    return f.wBitsPerSample == 16 || f.wBitsPerSample == 24 || f.wBitsPerSample == 32;
}

// Writes one sample, full scale being -1.0 to 1.0, in a format Acceptable has let through; the
// final branch takes anything that is not 16 or 24 bits to be 32. At 16 bits 0.5 becomes 16384,
// while 1.0 scales to 32768 and is clamped to 32767. Floats are stored unclamped.
void EncodeSample(const WaveFormat& f, double v, uint8_t* out)
{
    if (IsFloatFormat(f))
    {
        float x = float(v);
        std::memcpy(out, &x, 4);
        return;
    }
    // Rounds in 64 bits before clamping, so that a value past full scale saturates instead of
    // wrapping round in the narrower type.
    auto scaled = [&](double full, int64_t lo, int64_t hi) {
        int64_t x = std::llround(v * full);
        return std::clamp<int64_t>(x, lo, hi);
    };
    if (f.wBitsPerSample == 16)
    {
        int16_t x = int16_t(scaled(32768.0, -32768, 32767));
        std::memcpy(out, &x, 2);
    }
    else if (f.wBitsPerSample == 24)
    {
        int32_t x = int32_t(scaled(8388608.0, -8388608, 8388607));
        // Three bytes, lowest first, with no padding byte, which matches the block align of bits /
        // 8 * channels.
        out[0] = uint8_t(x);
        out[1] = uint8_t(x >> 8);
        out[2] = uint8_t(x >> 16);
    }
    else
    {
        int32_t x = int32_t(scaled(2147483648.0, INT32_MIN, INT32_MAX));
        std::memcpy(out, &x, 4);
    }
}

// One captured period as the client will read it. The flags travel with the data, so they are
// reported together with it by GetBuffer.
struct Packet
{
    std::vector<uint8_t> data;
    uint32_t frames = 0;
    uint32_t flags = 0;
};

}  // namespace

// Fills in the derived sizes: 16 bits, 2 channels at 48000 give a block of 16 / 8 * 2 = 4 bytes
// and 192000 bytes a second. The subFormat argument counts only for tags other than plain PCM and
// plain float, whose subformat follows from the tag.
WaveFormat MakeWaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, const GUID& subFormat)
{
    WaveFormat f;
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.wValidBitsPerSample = bits;
    f.nBlockAlign = uint16_t(bits / 8 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    f.SubFormat = tag == WAVE_FORMAT_IEEE_FLOAT ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
                  : tag == WAVE_FORMAT_PCM      ? KSDATAFORMAT_SUBTYPE_PCM
                                                : subFormat;
    return f;
}

bool IsFloatFormat(const WaveFormat& f)
{
    return f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT ||
           (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

// The synthetic audio client ---------------------------------------------------

class SyntheticClient : public AudioClient, public std::enable_shared_from_this<SyntheticClient>
{
public:
    explicit SyntheticClient(std::shared_ptr<EndpointState> endpoint) : ep_(std::move(endpoint)) {}

    // Brings the device clock up to now (the service lock is held); returns
    // the next moment the device acts, or INT64_MAX.
    int64_t Update(int64_t now)
    {
        if (!running_)
            return INT64_MAX;
        const bool capture = ep_->spec.flow == eCapture;
        for (;;)
        {
            // A script's delay is added once, however often Update looks at it before the packet
            // is due; Produce clears the mark when it takes the script. A delay of 30 ms ahead of
            // the first 10 ms period makes that packet due at 40 ms, and later ones stay shifted
            // by the same 30 ms.
            if (capture && !ep_->scripts.empty() && !delayApplied_ && ep_->scripts.front().delayNs > 0)
            {
                stall_ += ep_->scripts.front().delayNs;
                delayApplied_ = true;
            }
            int64_t due = Due(periods_ + 1);
            if (due > now)
                return due;
            periods_++;
            if (capture)
                Produce();
            else
                Play();
            // Set after the period has been handled, still under the service lock, so a woken
            // thread finds the packet or the free space already there.
            if (ready_)
                SetLocked(ready_.get());
        }
    }

    HRESULT GetMixFormat(WaveFormat* format) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (ep_->spec.mixFormatResult != S_OK)
            return ep_->spec.mixFormatResult;
        *format = ep_->spec.mixFormat;
        return S_OK;
    }

    // FormatSupport::Exact takes whatever Acceptable allows, and the other modes apart from Refuse
    // ask for the mix format itself. A shared-mode mismatch returns S_FALSE with the mix format as
    // the closest; an outright refusal leaves closest empty.
    HRESULT IsFormatSupported(uint32_t shareMode, const WaveFormat& format,
                              std::optional<WaveFormat>* closest) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        closest->reset();
        const EndpointSpec& spec = ep_->spec;
        if (shareMode != AUDCLNT_SHAREMODE_SHARED || spec.formatSupport == FormatSupport::Refuse)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        bool ok = spec.formatSupport == FormatSupport::Exact ? Acceptable(spec.mixFormat, format)
                                                             : SameFormat(spec.mixFormat, format);
        if (ok)
            return S_OK;
        *closest = spec.mixFormat;
        return S_FALSE;
    }

    HRESULT GetDevicePeriod(int64_t* defaultPeriod, int64_t* minimumPeriod) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (defaultPeriod != nullptr)
            *defaultPeriod = ep_->spec.period100ns;
        // A quarter of the default: a period of 100000 units of 100 ns, or 10 ms, gives a minimum
        // of 25000, or 2.5 ms.
        if (minimumPeriod != nullptr)
            *minimumPeriod = ep_->spec.period100ns / 4;
        return S_OK;
    }

    // The order of the checks decides which error a caller sees when several apply. A failure
    // changes nothing, so the call may be repeated; after a success a second call is refused.
    // Unlike IsFormatSupported, this accepts any Acceptable format in each mode except Refuse.
    HRESULT Initialize(uint32_t shareMode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                       const WaveFormat& format) override
    {
        (void)periodicity;
        std::lock_guard<std::mutex> lock(S().mu);
        if (initialized_)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (ep_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (ep_->spec.initializeResult != S_OK)
            return ep_->spec.initializeResult;
        if (shareMode != AUDCLNT_SHAREMODE_SHARED || (streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) == 0)
            return E_INVALIDARG;
        if (ep_->spec.formatSupport == FormatSupport::Refuse || !Acceptable(ep_->spec.mixFormat, format))
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        // The buffer holds at least one period, because a shorter request is raised to it.
        if (bufferDuration < ep_->spec.period100ns)
            bufferDuration = ep_->spec.period100ns;
        format_ = format;
        // The product needs 64 bits: 48000 * 200000 is already past 32. Divided by 10000000 it
        // gives 960 frames for 20 ms. Fractions are cut off, so 11025 Hz at 10 ms gives 110
        // frames, not 110.25.
        bufferFrames_ = uint32_t(int64_t(format.nSamplesPerSec) * bufferDuration / 10000000);
        framesPerPeriod_ = uint32_t(int64_t(format.nSamplesPerSec) * ep_->spec.period100ns / 10000000);
        initialized_ = true;
        ep_->info.format = format;
        return S_OK;
    }

    HRESULT GetBufferSize(uint32_t* frames) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        *frames = bufferFrames_;
        return S_OK;
    }

    HRESULT SetEventHandle(const EventRef& event) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!event)
            return E_INVALIDARG;
        ready_ = event;
        // This link lets WaitForEvents bring the device up to date before it tests the event.
        // weak_from_this needs the client to be owned by a shared pointer, as ActivateAudioClient
        // creates it.
        event->source = weak_from_this();
        return S_OK;
    }

    HRESULT GetCaptureClient() override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        return ep_->spec.flow == eCapture ? S_OK : E_NOINTERFACE;
    }

    HRESULT GetRenderClient() override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        return ep_->spec.flow == eRender ? S_OK : E_NOINTERFACE;
    }

    // For capture, the frames waiting to be read, including a packet handed out but not yet
    // released; for render, the frames written but not yet played.
    HRESULT GetCurrentPadding(uint32_t* frames) override
    {
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (ep_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        Update(NowLocked(s));
        if (ep_->spec.flow == eCapture)
        {
            uint32_t n = holding_ ? current_.frames : 0;
            for (const Packet& p : queue_)
                n += p.frames;
            *frames = n;
        }
        else
        {
            *frames = padding_;
        }
        return S_OK;
    }

    // Each start counts periods afresh from now, so the first one acts a full period later. Queued
    // packets, unplayed frames and the position in the source are kept, and the signal goes on
    // where it stopped.
    HRESULT Start() override
    {
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (running_)
            return AUDCLNT_E_NOT_STOPPED;
        if (ep_->spec.startResult != S_OK)
            return ep_->spec.startResult;
        running_ = true;
        t0_ = NowLocked(s);
        stall_ = 0;
        periods_ = 0;
        ep_->info.running = true;
        return S_OK;
    }

    HRESULT Stop() override
    {
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        // Periods that fell due before the stop are carried out first; with running_ already
        // false, Update would return at once and they would be lost.
        if (running_)
            Update(NowLocked(s));
        running_ = false;
        ep_->info.running = false;
        return S_OK;
    }

    // Lends the oldest packet until ReleaseBuffer; a second call before that is out of order. The
    // data pointer leads into current_, so it must not be used after the release. An empty queue
    // returns AUDCLNT_S_BUFFER_EMPTY with zero frames and leaves the data pointer untouched.
    HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override
    {
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        *frames = 0;
        *flags = 0;
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (ep_->spec.flow != eCapture)
            return E_NOINTERFACE;
        if (ep_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (holding_)
            return AUDCLNT_E_OUT_OF_ORDER;
        Update(NowLocked(s));
        if (queue_.empty())
            return AUDCLNT_S_BUFFER_EMPTY;
        current_ = std::move(queue_.front());
        queue_.pop_front();
        holding_ = true;
        *data = current_.data.data();
        *frames = current_.frames;
        *flags = current_.flags;
        return S_OK;
    }

    // A packet is released whole or not at all. For one of 480 frames, 480 consumes it and 0 puts
    // it back; 200 is refused and the packet stays held. A packet of no frames is consumed by
    // releasing 0.
    HRESULT ReleaseBuffer(uint32_t frames) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (!holding_)
            return AUDCLNT_E_OUT_OF_ORDER;
        if (frames != 0 && frames != current_.frames)
            return AUDCLNT_E_INVALID_SIZE;
        holding_ = false;
        // Releasing nothing of a packet with frames leaves it to be read again.
        if (frames == 0 && current_.frames != 0)
            queue_.push_front(std::move(current_));
        return S_OK;
    }

    // Grants space in scratch_, zeroed, to be filled and then released. Asking again before
    // releasing replaces the earlier grant.
    HRESULT GetRenderBuffer(uint32_t frames, uint8_t** data) override
    {
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        if (!initialized_)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (ep_->spec.flow != eRender)
            return E_NOINTERFACE;
        if (ep_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // Playing the due periods first frees their space, so the check below works on the room
        // there is now.
        Update(NowLocked(s));
        // The unsigned subtraction cannot wrap: padding_ grows just by released frames, which
        // never exceed the room granted here, so it stays at or below bufferFrames_. With 960
        // frames and 480 unplayed, 480 more fit and 481 are refused.
        if (frames > bufferFrames_ - padding_)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        scratch_.assign(size_t(frames) * format_.nBlockAlign, 0);
        pendingFrames_ = frames;
        *data = scratch_.data();
        return S_OK;
    }

    // Takes up to the granted number of frames; the rest of the grant is dropped, and releasing 0
    // gives it up entirely. With nothing granted, any other count is refused.
    HRESULT ReleaseRenderBuffer(uint32_t frames, uint32_t flags) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (frames > pendingFrames_)
            return AUDCLNT_E_INVALID_SIZE;
        // Zero bytes are silence in every format Acceptable allows, signed integers and floats
        // alike.
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
            std::fill(scratch_.begin(), scratch_.end(), 0);
        size_t bytes = size_t(frames) * format_.nBlockAlign;
        ep_->loopback.insert(ep_->loopback.end(), scratch_.begin(), scratch_.begin() + bytes);
        padding_ += frames;
        pendingFrames_ = 0;
        return S_OK;
    }

    // The next due time as of the last Update, without bringing the clock forward; the service
    // lock must be held. A stopped client has none.
    std::optional<int64_t> NextTimeLocked()
    {
        if (!running_)
            return std::nullopt;
        return Due(periods_ + 1);
    }

private:
    // The moment of the k-th period since Start. It is computed from t0_ each time rather than
    // added up, so rounding does not build up over a long run. A positive drift makes the device
    // fast: 10 ms with a drift of 0.01 comes to about 9.901 ms.
    int64_t Due(uint64_t k) const
    {
        double periodNs = double(ep_->spec.period100ns) * 100.0 / (1.0 + ep_->spec.drift);
        return t0_ + stall_ + int64_t(double(k) * periodNs);
    }

    // One sample of the endpoint's source at a frame counted over the life of the client, before
    // it is encoded into the client's format.
    double SourceValue(uint64_t frame, uint32_t channel)
    {
        const EndpointSpec& spec = ep_->spec;
        switch (spec.source)
        {
        case Source::Silence:
            return 0;
        case Source::Sine:
            // Reducing the frame by the sample rate keeps the angle small and the sine precise in
            // long runs. The wave joins up at each second because a whole number of hertz
            // completes its cycles there.
            return spec.sineAmplitude *
                   std::sin(2 * M_PI * spec.sineHz * double(frame % format_.nSamplesPerSec) / format_.nSamplesPerSec);
        case Source::Samples:
        {
            if (spec.samples.empty())
                return 0;
            uint32_t sourceChannels = spec.mixFormat.nChannels == 0 ? 1 : spec.mixFormat.nChannels;
            // The samples are interleaved in the mix format's channels and repeat from the start
            // when they run out. In stereo, frame 3 of channel 1 is index 3 * 2 + 1 = 7.
            uint64_t i = frame * sourceChannels + std::min(channel, sourceChannels - 1);
            return spec.samples[i % spec.samples.size()];
        }
        }
        return 0;
    }

    // Makes one period's packet from the next script, or from a default one when none is left. A
    // script may set its own frame count, even zero; the source moves on by exactly that many
    // frames, so the signal has no gap between packets of different sizes.
    void Produce()
    {
        PacketScript script;
        if (!ep_->scripts.empty())
        {
            script = ep_->scripts.front();
            ep_->scripts.pop_front();
            delayApplied_ = false;
        }
        Packet p;
        p.frames = script.frames.value_or(framesPerPeriod_);
        p.flags = script.flags | pendingFlags_;
        pendingFlags_ = 0;
        const uint32_t bytesPerSample = format_.wBitsPerSample / 8;
        p.data.resize(size_t(p.frames) * format_.nBlockAlign);
        for (uint32_t f = 0; f < p.frames; ++f)
            for (uint32_t c = 0; c < format_.nChannels; ++c)
                EncodeSample(format_, SourceValue(sourceFrame_ + f, c),
                             p.data.data() + size_t(f) * format_.nBlockAlign + size_t(c) * bytesPerSample);
        sourceFrame_ += p.frames;
        // A full endpoint buffer overflows: the oldest audio is lost, and the
        // next packet after the gap says so.
        uint32_t queued = 0;
        for (const Packet& q : queue_)
            queued += q.frames;
        // With room for 960 frames and packets of 480, a third packet pushes out the oldest: 960 +
        // 480 is too many, 480 + 480 fits. A packet larger than the buffer empties the queue and
        // is still queued alone.
        while (!queue_.empty() && queued + p.frames > bufferFrames_)
        {
            queued -= queue_.front().frames;
            queue_.pop_front();
            p.flags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        }
        queue_.push_back(std::move(p));
        ep_->info.packetsCaptured++;
    }

    // Plays one period of the written frames. If fewer than a whole period are there, it counts an
    // underrun and what is left is used up; the padding stops at zero instead of wrapping.
    void Play()
    {
        if (padding_ < framesPerPeriod_)
        {
            ep_->info.underruns++;
            padding_ = 0;
        }
        else
        {
            padding_ -= framesPerPeriod_;
        }
    }

    std::shared_ptr<EndpointState> ep_;
    bool initialized_ = false;
    bool running_ = false;
    WaveFormat format_;
    uint32_t bufferFrames_ = 0;
    uint32_t framesPerPeriod_ = 0;
    EventRef ready_;
    int64_t t0_ = 0;
    // The sum of the scripted delays since Start, added to every later due time.
    int64_t stall_ = 0;
    uint64_t periods_ = 0;
    bool delayApplied_ = false;
    // Not reset by Start, unlike the period count.
    uint64_t sourceFrame_ = 0;
    std::deque<Packet> queue_;
    // Owns the bytes GetBuffer lent out while holding_ is true.
    Packet current_;
    bool holding_ = false;
    uint32_t pendingFlags_ = 0;
    uint32_t padding_ = 0;
    // Frames granted by GetRenderBuffer and not yet released; zero means there is no open grant.
    uint32_t pendingFrames_ = 0;
    std::vector<uint8_t> scratch_;
};

namespace {

// A handle on the shared endpoint state. It stays usable after the endpoint is removed: the id and
// names can still be read, while activating a client and the voice stage calls report the lost
// device.
class SyntheticEndpoint : public Endpoint
{
public:
    explicit SyntheticEndpoint(std::shared_ptr<EndpointState> state) : st_(std::move(state)) {}
    HRESULT GetId(std::u16string* id) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (st_->spec.idResult != S_OK)
            return st_->spec.idResult;
        *id = st_->spec.id;
        return S_OK;
    }
    HRESULT OpenPropertyStore() override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        return st_->spec.propertyStoreResult;
    }
    // Any key other than FriendlyName reads the manufacturer. A name that is not set still
    // succeeds, with a default PropVariant, so the caller has to look at vt before it uses the
    // text.
    HRESULT GetProperty(PropertyKey key, PropVariant* value) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        const std::optional<std::u16string>& text =
            key == PropertyKey::FriendlyName ? st_->spec.friendlyName : st_->spec.manufacturer;
        *value = PropVariant();
        if (st_->spec.namesAreNotText)
            value->vt = VT_UI4;
        else if (text)
        {
            value->vt = VT_LPWSTR;
            value->text = *text;
        }
        return S_OK;
    }
    HRESULT ActivateAudioClient(AudioClientRef* client) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (st_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (st_->spec.activateResult != S_OK)
            return st_->spec.activateResult;
        auto c = std::make_shared<SyntheticClient>(st_);
        st_->clients.push_back(c);
        st_->info.clientsActivated++;
        *client = c;
        return S_OK;
    }
    HRESULT GetMasterVolumeLevelScalar(float* level) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (st_->spec.volumeResult != S_OK)
            return st_->spec.volumeResult;
        *level = st_->volume;
        return S_OK;
    }
    HRESULT SetMasterVolumeLevelScalar(float level) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (st_->spec.volumeResult != S_OK)
            return st_->spec.volumeResult;
        // Written as a negated range check so that NaN, for which both comparisons are false, is
        // refused too.
        if (!(level >= 0.0f && level <= 1.0f))
            return E_INVALIDARG;
        st_->volume = level;
        return S_OK;
    }
    HRESULT GetVoiceStage(VoiceStage stage, VoiceStageState* state) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        *state = VoiceStageState();
        if (st_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (st_->spec.voiceStageResult != S_OK)
            return st_->spec.voiceStageResult;
        *state = Stage(stage);
        return S_OK;
    }
    // Changes the state in the spec itself, through the reference Stage returns, so each other
    // handle on this endpoint sees it. A stage that is unsupported or fixed fails and nothing is
    // recorded.
    HRESULT SetVoiceStage(VoiceStage stage, bool on) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (st_->removed)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        if (st_->spec.voiceStageResult != S_OK)
            return st_->spec.voiceStageResult;
        VoiceStageState& state = Stage(stage);
        if (!state.supported || !state.changeable)
            return E_FAIL;
        state.on = on;
        st_->voiceSwitches.emplace_back(stage, on);
        return S_OK;
    }

private:
    VoiceStageState& Stage(VoiceStage stage)
    {
        return stage == VoiceStage::EchoCancellation ? st_->spec.echoCancellation : st_->spec.gainControl;
    }
    std::shared_ptr<EndpointState> st_;
};

// A fixed listing taken at one moment; endpoints added or removed later do not change its count or
// its items.
class SyntheticCollection : public EndpointCollection
{
public:
    explicit SyntheticCollection(std::vector<EndpointRef> items) : items_(std::move(items)) {}
    HRESULT GetCount(uint32_t* count) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (S().countResult != S_OK)
            return S().countResult;
        *count = uint32_t(items_.size());
        return S_OK;
    }
    HRESULT Item(uint32_t index, EndpointRef* endpoint) override
    {
        std::lock_guard<std::mutex> lock(S().mu);
        if (S().itemResult != S_OK)
            return S().itemResult;
        if (index >= items_.size())
            return E_INVALIDARG;
        *endpoint = items_[index];
        return S_OK;
    }

private:
    std::vector<EndpointRef> items_;
};

class SyntheticEnumerator : public Enumerator
{
public:
    HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask,
                               std::unique_ptr<EndpointCollection>* collection) override
    {
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.enumerateResult != S_OK)
            return s.enumerateResult;
        std::vector<EndpointRef> items;
        if ((stateMask & DEVICE_STATE_ACTIVE) != 0)
            for (auto& e : s.endpoints)
                if (e->spec.flow == flow)
                    items.push_back(std::make_shared<SyntheticEndpoint>(e));
        // An endpoint unplugged right after it was listed.
        for (size_t i = 0; i < s.endpoints.size();)
            if (s.endpoints[i]->spec.flow == flow && s.endpoints[i]->vanishAfterListing)
            {
                s.endpoints[i]->removed = true;
                s.endpoints.erase(s.endpoints.begin() + long(i));
            }
            else
                ++i;
        *collection = std::make_unique<SyntheticCollection>(std::move(items));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, EndpointRef* endpoint) override
    {
        (void)role;
        Service& s = S();
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.defaultResult != S_OK)
            return s.defaultResult;
        // The flow is checked again below because the stored default may name an endpoint of the
        // other flow. Every role shares the one default of its flow.
        auto e = FindLocked(s, s.defaults[flow == eCapture ? 1 : 0]);
        if (!e || e->spec.flow != flow)
            return E_NOTFOUND;
        *endpoint = std::make_shared<SyntheticEndpoint>(e);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(NotificationClient* client) override
    {
        // The service lock is not taken here: the queue guards itself, and its thread calls
        // clients outside that lock.
        return S().notices.Register(client);
    }
    HRESULT UnregisterEndpointNotificationCallback(NotificationClient* client) override
    {
        return S().notices.Unregister(client);
    }
};

// One waiter for each thread, reused between waits and destroyed when the thread ends.
thread_local std::unique_ptr<Waiter> t_waiter;
thread_local uint64_t t_waiterGeneration = 0;

// Returns this thread's waiter, making a new one when the time source has changed. The service
// lock is dropped while NewWaiter runs, so the caller must not rely on state it read before this
// call.
Waiter* ThreadWaiter(Service& s, std::unique_lock<std::mutex>& lock)
{
    if (t_waiter && t_waiterGeneration == s.timeGeneration)
        return t_waiter.get();
    TimeSource* source = s.time;
    uint64_t generation = s.timeGeneration;
    lock.unlock();
    t_waiter = source != nullptr ? source->NewWaiter() : std::make_unique<SteadyWaiter>();
    // Marked with the generation read together with the source. If the source changes while the
    // lock is dropped, the numbers differ and the next call makes a new waiter.
    t_waiterGeneration = generation;
    lock.lock();
    return t_waiter.get();
}

}  // namespace

// Events ---------------------------------------------------------------------

EventRef CreateEvent()
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.failEvents > 0)
    {
        s.failEvents--;
        return nullptr;
    }
    return std::make_shared<Event>();
}

// Safe to call with a null event, such as one CreateEvent failed to make; it then does nothing.
void SetEvent(const EventRef& event)
{
    if (!event)
        return;
    std::lock_guard<std::mutex> lock(S().mu);
    SetLocked(event.get());
}

// Returns the index of a signalled event and clears it, or WAIT_TIMEOUT. When several are
// signalled the lowest index wins and the others stay set for later calls. Null entries are
// skipped but keep their index. A time-out of 0 brings the devices up to date, tests once and
// returns.
uint32_t WaitForEvents(const EventRef* events, uint32_t count, uint32_t timeoutMs)
{
    Service& s = S();
    const uint32_t tid = win::GetCurrentThreadId();
    std::unique_lock<std::mutex> lock(s.mu);
    Waiter* waiter = ThreadWaiter(s, lock);
    const int64_t start = NowLocked(s);
    // Milliseconds to nanoseconds, widened first: 5000 ms is 5000000000 ns, more than 32 bits
    // hold.
    const int64_t deadline = timeoutMs == INFINITE ? INT64_MAX : start + int64_t(timeoutMs) * 1000000;
    for (;;)
    {
        const int64_t now = NowLocked(s);
        int64_t next = deadline;
        // Devices come before the test of the flags because Update may be what sets them. It also
        // narrows the sleep: with a deadline 100 ms away and a period due in 10 ms, the thread
        // sleeps 10 ms and looks again.
        for (uint32_t i = 0; i < count; ++i)
            if (events[i])
                if (auto source = events[i]->source.lock())
                    next = std::min(next, source->Update(now));
        for (uint32_t i = 0; i < count; ++i)
            if (events[i] && events[i]->signalled)
            {
                events[i]->signalled = false;
                return i;
            }
        // Tested after the events, so one that is signalled right at the deadline is still
        // returned.
        if (now >= deadline)
            return WAIT_TIMEOUT;
        // Registered before the lock is dropped, so a SetEvent that comes in between finds this
        // waiter. An event listed twice is registered twice, and the removal below takes out one
        // entry for each listing.
        for (uint32_t i = 0; i < count; ++i)
            if (events[i])
                events[i]->waiters.push_back(waiter);
        s.waiting[tid] = next;
        lock.unlock();
        // The result is not needed, since the loop tests time and events anew. A wake left over
        // from an earlier round costs at most one extra pass.
        waiter->WaitUntil(next);
        lock.lock();
        s.waiting.erase(tid);
        for (uint32_t i = 0; i < count; ++i)
            if (events[i])
            {
                auto& w = events[i]->waiters;
                auto it = std::find(w.begin(), w.end(), waiter);
                if (it != w.end())
                    w.erase(it);
            }
    }
}

// Lets a test that moves virtual time see that a thread is asleep and until when. INT64_MAX means
// neither a time-out nor a running device will wake it.
std::optional<int64_t> WaitingUntilForTesting(uint32_t tid)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.waiting.find(tid);
    if (it == s.waiting.end())
        return std::nullopt;
    return it->second;
}

// The pointer is kept, not owned, so the source must live until it is replaced. Threads pick up a
// waiter of the new source at their next WaitForEvents call.
void SetTimeSource(TimeSource* source)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    s.time = source;
    s.timeGeneration++;
}

// The service ----------------------------------------------------------------

namespace {

enum class Backend
{
    Default,
    Synthetic,
    Pulse,
    Unknown
};

// Read from the environment at each call. An unset and an empty variable mean the same, and the
// names must match exactly, in lower case; anything else is Unknown, which makes the service
// unavailable unless a test overrides that.
Backend ChosenBackend()
{
    const char* setting = std::getenv("QUORVEL_MEDIA_BACKEND");
    if (setting == nullptr || *setting == '\0')
        return Backend::Default;
    if (std::strcmp(setting, "synthetic") == 0)
        return Backend::Synthetic;
    if (std::strcmp(setting, "pulse") == 0)
        return Backend::Pulse;
    return Backend::Unknown;
}

}  // namespace

// A test's override wins over the backend. The lock is released before the server is asked, so a
// slow answer does not hold up the devices and waiting threads.
bool EndpointServiceAvailable()
{
    Service& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (s.available)
            return *s.available;
    }
    switch (ChosenBackend())
    {
    case Backend::Synthetic:
    case Backend::Default:
        return true;
    case Backend::Pulse:
        return pulse::ServerAnswers();
    case Backend::Unknown:
        break;
    }
    return false;
}

HRESULT CreateEnumerator(EnumeratorRef* enumerator)
{
    if (!EndpointServiceAvailable())
        return HRESULT(0x80040154u);  // the class is not registered
    const Backend backend = ChosenBackend();
    // By default a running server's devices, never a server started for it;
    // without one the synthetic endpoints keep their place.
    if (backend == Backend::Pulse)
        return pulse::CreateEnumerator(enumerator);
    // Failure here is not reported: any result other than S_OK falls through to the synthetic
    // endpoints, whereas the explicit pulse choice above returns its error.
    if (backend == Backend::Default && pulse::CreateEnumerator(enumerator) == S_OK)
        return S_OK;
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.createResult != S_OK)
        return s.createResult;
    *enumerator = std::make_shared<SyntheticEnumerator>();
    return S_OK;
}

// Returns a handle, or 0 for a failure. Nothing is changed about the calling thread; successive
// successes just get successive numbers.
uintptr_t AvSetMmThreadCharacteristics(const char* task, uint32_t* taskIndex)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.failMmcss || task == nullptr)
        return 0;
    if (taskIndex != nullptr)
        *taskIndex = 1;
    return s.nextMmcss++;
}

bool AvRevertMmThreadCharacteristics(uintptr_t handle)
{
    return handle != 0;
}

bool SystemLibraryAvailable(const std::string& name)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    return s.missingLibraries.count(name) == 0;
}

// With no program configured this counts as success and records nothing. A program that fails to
// start returns false and is not recorded either.
bool OpenSoundSettings()
{
    const char* program = std::getenv("QUORVEL_SOUND_SETTINGS_PROGRAM");
    if (program == nullptr || *program == '\0')
        return true;
    std::string path(program);
    std::shared_ptr<win::ChildProcess> child = win::ChildProcess::Start(path, {path});
    if (!child)
        return false;
    {
        std::lock_guard<std::mutex> lock(S().mu);
        S().settingsStarted.push_back(path);
    }
    // The settings program runs on by itself; its exit is collected aside.
    std::thread([child] { child->Wait(); }).detach();
    return true;
}

// Test hooks -----------------------------------------------------------------

bool PlayWavFileForTesting(EndpointSpec* spec, const std::string& path, std::string* error)
{
    wav::Header header;
    std::vector<int16_t> samples;
    if (!wav::ReadFile(path, &header, &samples, error))
        return false;
    spec->source = Source::Samples;
    spec->mixFormat = MakeWaveFormat(WAVE_FORMAT_PCM, header.channels, header.sampleRate, 16);
    spec->samples.clear();
    spec->samples.reserve(samples.size());
    // s / 32768 comes back as exactly s when a 16-bit client reads it.
    for (int16_t s : samples)
        spec->samples.push_back(float(s) / 32768.0f);
    return true;
}

void AddEndpointForTesting(const EndpointSpec& spec, bool notify)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = std::make_shared<EndpointState>();
    e->spec = spec;
    e->volume = spec.volume;
    s.endpoints.push_back(e);
    std::u16string& def = s.defaults[spec.flow == eCapture ? 1 : 0];
    // Asked after the endpoint is in the list. If the default id already names the new endpoint,
    // it is found and no change is announced; if the default names nothing listed, the new
    // endpoint takes over.
    bool becomesDefault = !FindLocked(s, def);
    if (becomesDefault)
        def = spec.id;
    if (notify)
    {
        PostLocked(s, Notice{Notice::Added, spec.flow, spec.id, DEVICE_STATE_ACTIVE});
        PostLocked(s, Notice{Notice::StateChanged, spec.flow, spec.id, DEVICE_STATE_ACTIVE});
        if (becomesDefault)
            PostLocked(s, Notice{Notice::DefaultChanged, spec.flow, spec.id, 0});
    }
}

// Open clients keep the state and find it marked as removed. When the default goes, the first
// endpoint left of the same flow takes its place, or the id is cleared if there is none. The
// default notice comes last, after the removal it follows from.
void RemoveEndpointForTesting(const std::u16string& id, bool notify)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    if (!e)
        return;
    e->removed = true;
    s.endpoints.erase(std::find(s.endpoints.begin(), s.endpoints.end(), e));
    EDataFlow flow = e->spec.flow;
    std::u16string& def = s.defaults[flow == eCapture ? 1 : 0];
    bool wasDefault = def == id;
    if (wasDefault)
    {
        def.clear();
        for (auto& other : s.endpoints)
            if (other->spec.flow == flow)
            {
                def = other->spec.id;
                break;
            }
    }
    if (notify)
    {
        PostLocked(s, Notice{Notice::StateChanged, flow, id, DEVICE_STATE_UNPLUGGED});
        PostLocked(s, Notice{Notice::Removed, flow, id, 0});
        if (wasDefault)
            PostLocked(s, Notice{Notice::DefaultChanged, flow, def, 0});
    }
}

void RenameEndpointForTesting(const std::u16string& id, const std::optional<std::u16string>& friendlyName,
                              bool notify)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto e = FindLocked(s, id))
    {
        e->spec.friendlyName = friendlyName;
        if (notify)
            PostLocked(s, Notice{Notice::PropertyChanged, e->spec.flow, id, 0});
    }
}

// The id is not checked. One that names no endpoint, or one of the other flow, makes
// GetDefaultAudioEndpoint return E_NOTFOUND.
void SetDefaultEndpointForTesting(EDataFlow flow, const std::u16string& id, bool notify)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    s.defaults[flow == eCapture ? 1 : 0] = id;
    if (notify)
        PostLocked(s, Notice{Notice::DefaultChanged, flow, id, 0});
}

// Repeats the notice for the present default without changing it.
void SendDefaultDeviceNoticesForTesting(EDataFlow flow, uint32_t count)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    for (uint32_t i = 0; i < count; ++i)
        PostLocked(s, Notice{Notice::DefaultChanged, flow, s.defaults[flow == eCapture ? 1 : 0], 0});
}

void VanishAfterNextListingForTesting(const std::u16string& id)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto e = FindLocked(s, id))
        e->vanishAfterListing = true;
}

void ScriptPacketsForTesting(const std::u16string& id, const std::vector<PacketScript>& packets)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    if (auto e = FindLocked(s, id))
        e->scripts.insert(e->scripts.end(), packets.begin(), packets.end());
}

// A copy taken under the lock, so render clients may go on writing. A removed endpoint is no
// longer found and gives an empty result, so read this before removing it.
std::vector<uint8_t> LoopbackForTesting(const std::u16string& id)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    return e ? e->loopback : std::vector<uint8_t>();
}

EndpointInfo EndpointInfoForTesting(const std::u16string& id)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    return e ? e->info : EndpointInfo();
}

VoiceStageState VoiceStageForTesting(const std::u16string& id, VoiceStage stage)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    if (!e)
        return VoiceStageState();
    return stage == VoiceStage::EchoCancellation ? e->spec.echoCancellation : e->spec.gainControl;
}

// Replaces the whole state, including whether the stage is supported, and leaves the record of
// switches as it is.
void SetVoiceStageForTesting(const std::u16string& id, VoiceStage stage, const VoiceStageState& state)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    if (e)
        (stage == VoiceStage::EchoCancellation ? e->spec.echoCancellation : e->spec.gainControl) = state;
}

std::vector<std::pair<VoiceStage, bool>> VoiceStageSwitchesForTesting(const std::u16string& id)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    return e ? e->voiceSwitches : std::vector<std::pair<VoiceStage, bool>>();
}

float VolumeForTesting(const std::u16string& id)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    return e ? e->volume : 0.0f;
}

// The earliest due time among the endpoint's running clients, or nothing when none runs. It does
// not run the devices, so the time may already be past.
std::optional<int64_t> NextDeviceTimeForTesting(const std::u16string& id)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    auto e = FindLocked(s, id);
    if (!e)
        return std::nullopt;
    std::optional<int64_t> next;
    for (auto& weak : e->clients)
        if (auto c = weak.lock())
            if (auto t = c->NextTimeLocked())
                next = next ? std::min(*next, *t) : *t;
    return next;
}

void FlushNoticesForTesting()
{
    S().notices.Flush();
}

void SetEnumerationResultsForTesting(HRESULT create, HRESULT enumerate, HRESULT count, HRESULT item,
                                     HRESULT defaultEndpoint)
{
    Service& s = S();
    std::lock_guard<std::mutex> lock(s.mu);
    s.createResult = create;
    s.enumerateResult = enumerate;
    s.countResult = count;
    s.itemResult = item;
    s.defaultResult = defaultEndpoint;
}

// Passing nullopt hands the decision back to the chosen backend.
void SetEndpointServiceAvailableForTesting(std::optional<bool> available)
{
    std::lock_guard<std::mutex> lock(S().mu);
    S().available = available;
}

void FailEventCreationForTesting(uint32_t count)
{
    std::lock_guard<std::mutex> lock(S().mu);
    S().failEvents = count;
}

void FailMmThreadCharacteristicsForTesting(bool fail)
{
    std::lock_guard<std::mutex> lock(S().mu);
    S().failMmcss = fail;
}

void SetSystemLibraryMissingForTesting(const std::string& name, bool missing)
{
    std::lock_guard<std::mutex> lock(S().mu);
    if (missing)
        S().missingLibraries.insert(name);
    else
        S().missingLibraries.erase(name);
}

std::vector<std::string> SoundSettingsStartedForTesting()
{
    std::lock_guard<std::mutex> lock(S().mu);
    return S().settingsStarted;
}

void ResetForTesting()
{
    Service& s = S();
    // Flushed before the lock is taken: the notices are delivered on the service's own thread, and
    // a client that calls into the service there would wait for this lock while the flush waited
    // for the client.
    s.notices.Flush();
    std::unique_lock<std::mutex> lock(s.mu);
    // Clients and endpoint objects that tests still hold keep their state, so they have to be told
    // their device is gone. The time source, its generation and the registered notice clients are
    // not touched.
    for (auto& e : s.endpoints)
        e->removed = true;
    s.endpoints.clear();
    s.defaults[0].clear();
    s.defaults[1].clear();
    s.createResult = s.enumerateResult = s.countResult = s.itemResult = s.defaultResult = S_OK;
    s.available.reset();
    s.failEvents = 0;
    s.failMmcss = false;
    s.missingLibraries.clear();
    s.settingsStarted.clear();
}

namespace {

// QUORVEL_SYNTHETIC_DEVICES naming "microphone" and "speaker": a program run
// outside the tests (the main road) starts with a microphone playing a
// 1 kHz tone and a speaker whose output is only kept, both the defaults.
void AddSettingEndpoints(Service& s)
{
    const char* setting = std::getenv("QUORVEL_SYNTHETIC_DEVICES");
    const std::string wanted = setting != nullptr ? setting : "";
    // Adds without the lock and without notices, which is enough here: the service is still being
    // built, so no other thread can reach it and no client is registered.
    auto add = [&](const EndpointSpec& spec) {
        auto e = std::make_shared<EndpointState>();
        e->spec = spec;
        e->volume = spec.volume;
        s.endpoints.push_back(e);
        s.defaults[spec.flow == eCapture ? 1 : 0] = spec.id;
    };
    // A substring search, so the names may come in any order and with any separator.
    if (wanted.find("microphone") != std::string::npos)
    {
        EndpointSpec mic;
        mic.flow = eCapture;
        mic.id = u"{0.0.1.00000000}.{synthetic-microphone}";
        mic.friendlyName = u"Synthetic Microphone";
        mic.source = Source::Sine;
        mic.sineHz = 1000;
        mic.sineAmplitude = 0.25;
        add(mic);
    }
    if (wanted.find("speaker") != std::string::npos)
    {
        EndpointSpec speaker;
        speaker.flow = eRender;
        speaker.id = u"{0.0.0.00000000}.{synthetic-speaker}";
        speaker.friendlyName = u"Synthetic Speaker";
        speaker.mixFormat = MakeWaveFormat(WAVE_FORMAT_PCM, 2, 48000, 16);
        add(speaker);
    }
}

}  // namespace

}  // namespace media::audio
