// The endpoint service over a PulseAudio server.
//
// One threaded main loop serves the whole process; every call takes its
// lock, starts an operation and waits for the answer at most kWaitMs (a
// time event wakes the waiter when the server stays silent, and an
// unanswered operation is cancelled so its callback never runs on a dead
// frame). The loop keeps one context: the device lists and the defaults are
// read once on connecting and then followed through the context's
// subscription, so listing is a read of that copy. Notices go through a
// queue to the service's own thread, which calls the registered clients
// outside every lock, as the synthetic service does.
#include "pulse/PulseEndpoint.h"

#include "AudioNotices.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace media::audio::pulse {
namespace {

// Limits one single wait, not a whole call: a call that starts several operations in turn can last
// several times as long.
constexpr int kWaitMs = 3000;
// The capture fragment and the playback target the back ends expect.
constexpr pa_usec_t kFragmentUs = 10000;
// At 48000 Hz this is 1920 frames, and the capture fragment above is 480 frames.
constexpr pa_usec_t kTargetUs = 40000;

// Turns the server's UTF-8 names into the UTF-16 text that ids, properties and notices carry. The
// lead byte gives the sequence length n and the first bits, and each following byte adds six more.
// For example C3 A9 starts with cp = 3 and ends as (3 << 6) | 0x29 = U+00E9.
std::u16string Wide(const std::string& s)
{
    std::u16string out;
    for (size_t i = 0; i < s.size();)
    {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The replacement character stands unless a branch below recognises the lead byte, so a
        // stray byte gives one U+FFFD and the scan moves on by one.
        uint32_t cp = 0xFFFD;
        size_t n = 1;
        if (c < 0x80)
            cp = c;
        else if ((c >> 5) == 0x6)
            cp = c & 0x1F, n = 2;
        else if ((c >> 4) == 0xE)
            cp = c & 0x0F, n = 3;
        else if ((c >> 3) == 0x1E)
            cp = c & 0x07, n = 4;
        if (n > 1)
        {
            // A sequence cut off by the end of the string must not be read past it. Its lead byte
            // becomes U+FFFD and n falls back to 1, so the bytes after it are looked at on their
            // own.
            if (i + n > s.size())
                n = 1, cp = 0xFFFD;
            else
                for (size_t k = 1; k < n; ++k)
                    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        i += n;
        if (cp >= 0x10000)
        {
            // Code points above the 16-bit range need a surrogate pair. U+1F3A7 leaves 0xF3A7,
            // whose upper ten bits give D83C and whose lower ten give DFA7.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        }
        else
            out.push_back(char16_t(cp));
    }
    return out;
}

// One sink or source as last reported by the server. OnSink and OnSource fill it by position, so a
// change in the order of the fields has to be made there too.
struct Device
{
    EDataFlow flow = eRender;
    std::string name;
    std::string description;
    // Unset when the server names no vendor, which GetProperty passes on as an empty value with
    // S_OK.
    std::optional<std::string> vendor;
    pa_sample_spec spec{};
};

// The process's main loop, context and notice queue.
struct Loop
{
    pa_threaded_mainloop* ml = nullptr;
    pa_mainloop_api* api = nullptr;
    // Under the main loop's lock.
    pa_context* ctx = nullptr;
    // Compared with the current setting in ConnectLocked, so a change of the setting leads to a
    // new context on the next connect.
    std::string server;  // the address the context was made for
    // True once the defaults and both device lists have been read in full. Until then Store and
    // OnServer fill the copy without posting, so the devices found on connecting are not announced
    // as new.
    bool listed = false;
    // Keyed by the server's index, because subscription events carry only that, while endpoints
    // and clients look devices up by name. Sinks and sources are numbered separately, hence two
    // maps.
    std::map<uint32_t, Device> sinks, sources;
    std::string defaultSink, defaultSource;
    NoticeQueue notices;
};

// The static is set up once even when several threads get here first, and the loop's thread is
// already running when the first caller gets its reference.
Loop& L()
{
    // Never destroyed: the loop's thread and the notice thread live as long
    // as the process.
    static Loop* loop = [] {
        auto* l = new Loop;
        l->ml = pa_threaded_mainloop_new();
        l->api = pa_threaded_mainloop_get_api(l->ml);
        pa_threaded_mainloop_start(l->ml);
        return l;
    }();
    return *loop;
}

// Holds the main loop's lock for a scope. It is for callers' threads only: the loop's callbacks
// already run with the lock held, and the library does not allow its own thread to take it again
// this way. Methods ending in Locked expect one of these further up.
class PaLock
{
public:
    PaLock() { pa_threaded_mainloop_lock(L().ml); }
    ~PaLock() { pa_threaded_mainloop_unlock(L().ml); }
    PaLock(const PaLock&) = delete;
    PaLock& operator=(const PaLock&) = delete;
};

// Wakes the threads sleeping in WaitUntil, each of which then tests its own condition again. A
// signal with nobody waiting does no harm, so callbacks can send it without knowing whether they
// were awaited.
void Signal()
{
    pa_threaded_mainloop_signal(L().ml, 0);
}

// Waits (the loop's lock held) until done() holds or kWaitMs pass.
template <typename Done>
bool WaitUntil(Done done)
{
    Loop& l = L();
    bool expired = false;
    timeval tv;
    pa_gettimeofday(&tv);
    // The time event takes an absolute time, so the limit is added to the present one: 3000 ms
    // become 3,000,000 microseconds.
    pa_timeval_add(&tv, pa_usec_t(kWaitMs) * 1000);
    pa_time_event* timer = l.api->time_new(
        l.api, &tv,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            *static_cast<bool*>(userdata) = true;
            Signal();
        },
        &expired);
    // The wait gives up the lock while it sleeps, which is what lets the callbacks run. It may
    // wake for someone else's signal, hence the loop, and loop state read before it can have
    // changed afterwards.
    while (!done() && !expired)
        pa_threaded_mainloop_wait(l.ml);
    // The timer holds a pointer to the local flag above, so it has to be freed before this frame
    // ends, whether or not it fired.
    l.api->time_free(timer);
    // Tested once more, so a condition that came true together with the timeout still counts as
    // met.
    return done();
}

// Waits for an operation; an unanswered one is cancelled, so its callback
// (whose data may live on the caller's stack) never runs later.
bool Await(pa_operation* op)
{
    // The library returns no operation when it could not start the request, for example on a
    // context that is no longer connected.
    if (op == nullptr)
        return false;
    bool finished = WaitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // An operation can also stop running because it was cancelled, as happens when its connection
    // ends. That counts as finished but not as done.
    bool done = finished && pa_operation_get_state(op) == PA_OPERATION_DONE;
    if (!finished)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
}

void Post(const Notice& notice)
{
    L().notices.Post(notice);
}

// Any flow other than eCapture gets the sinks.
std::map<uint32_t, Device>& ListOf(EDataFlow flow)
{
    return flow == eCapture ? L().sources : L().sinks;
}

// The pointer leads into the map itself, so it is good only while the lock is held and the entry
// stays. Callers copy what they need from it.
const Device* FindLocked(EDataFlow flow, const std::string& name)
{
    for (auto& [index, device] : ListOf(flow))
        if (device.name == name)
            return &device;
    return nullptr;
}

// A device read from the server: added when new (with a notice once the
// first listing is done), its description followed.
void Store(uint32_t index, Device device)
{
    Loop& l = L();
    auto& list = ListOf(device.flow);
    auto it = list.find(index);
    if (it == list.end())
    {
        // Id and flow are taken out first, because the device is moved into the map before the
        // notices are built.
        std::u16string id = Wide(device.name);
        EDataFlow flow = device.flow;
        list.emplace(index, std::move(device));
        if (l.listed)
        {
            Post(Notice{Notice::StateChanged, flow, id, DEVICE_STATE_ACTIVE});
            Post(Notice{Notice::Added, flow, id, 0});
        }
        return;
    }
    // The server reports a change for many reasons, a new volume among them. The copy is replaced
    // each time, but clients hear of it only when the description differs.
    bool renamed = it->second.description != device.description;
    it->second = std::move(device);
    if (renamed && l.listed)
        Post(Notice{Notice::PropertyChanged, it->second.flow, Wide(it->second.name), 0});
}

// Works from the index alone, since a removed device can no longer be asked for its name; the
// stored entry supplies the id for the notices.
void Forget(EDataFlow flow, uint32_t index)
{
    auto& list = ListOf(flow);
    auto it = list.find(index);
    // An index that was never stored, such as that of a monitor source, which OnSource leaves out,
    // goes without a notice.
    if (it == list.end())
        return;
    std::u16string id = Wide(it->second.name);
    list.erase(it);
    Post(Notice{Notice::StateChanged, flow, id, DEVICE_STATE_UNPLUGGED});
    Post(Notice{Notice::Removed, flow, id, 0});
}

std::optional<std::string> Vendor(pa_proplist* props)
{
    const char* v = pa_proplist_gets(props, "device.vendor.name");
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

// Answers both the first listing and the single queries from OnEvent. The library calls it once
// per sink with eol 0 and then once more with eol set and no sink, or with a negative eol on
// failure. The info lasts only for the call, so its strings are copied.
void OnSink(pa_context*, const pa_sink_info* info, int eol, void*)
{
    if (eol == 0 && info != nullptr)
        Store(info->index, Device{eRender, info->name, info->description ? info->description : "",
                                  Vendor(info->proplist), info->sample_spec});
    Signal();
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void*)
{
    // A monitor source plays back what a sink plays: no microphone.
    if (eol == 0 && info != nullptr && info->monitor_of_sink == PA_INVALID_INDEX)
        Store(info->index, Device{eCapture, info->name, info->description ? info->description : "",
                                  Vendor(info->proplist), info->sample_spec});
    Signal();
}

// Fetches both default names at once, since a server event does not say which of them changed;
// each is compared with the stored name and announced separately.
void OnServer(pa_context*, const pa_server_info* info, void*)
{
    Loop& l = L();
    if (info != nullptr)
    {
        std::string sink = info->default_sink_name ? info->default_sink_name : "";
        std::string source = info->default_source_name ? info->default_source_name : "";
        if (sink != l.defaultSink)
        {
            l.defaultSink = sink;
            if (l.listed)
                Post(Notice{Notice::DefaultChanged, eRender, Wide(sink), 0});
        }
        if (source != l.defaultSource)
        {
            l.defaultSource = source;
            if (l.listed)
                Post(Notice{Notice::DefaultChanged, eCapture, Wide(source), 0});
        }
    }
    Signal();
}

// Lets go of an operation that nobody waits for. Dropping the reference does not cancel it, so its
// callback still comes; that callback must therefore not point at anything on a stack, and those
// started here pass nullptr.
void Detach(pa_operation* op)
{
    if (op != nullptr)
        pa_operation_unref(op);
}

// Runs on the loop's thread, where waiting for an answer would block the very thread that delivers
// it. So it only starts queries, and OnServer, OnSink and OnSource bring the copy up to date
// later.
void OnEvent(pa_context* ctx, pa_subscription_event_type_t type, uint32_t index, void*)
{
    // One value holds both what the event is about and what happened to it; the two masks separate
    // them.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER)
    {
        Detach(pa_context_get_server_info(ctx, OnServer, nullptr));
        return;
    }
    if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE)
        return;
    const EDataFlow flow = facility == PA_SUBSCRIPTION_EVENT_SINK ? eRender : eCapture;
    // New and changed devices are both simply read again. Store tells them apart by whether the
    // index is already known.
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
        Forget(flow, index);
    else if (flow == eRender)
        Detach(pa_context_get_sink_info_by_index(ctx, index, OnSink, nullptr));
    else
        Detach(pa_context_get_source_info_by_index(ctx, index, OnSource, nullptr));
}

// The server went away: every device goes with it.
void OnContextState(pa_context* ctx, void*)
{
    Loop& l = L();
    pa_context_state_t state = pa_context_get_state(ctx);
    // The comparison leaves out any context that is no longer the current one, so its end cannot
    // empty the lists of its successor.
    if (ctx == l.ctx && (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED))
    {
        // Forget erases the entry it is given, so the loop takes the first one anew each time
        // instead of stepping an iterator through the map.
        for (EDataFlow flow : {eCapture, eRender})
            while (!ListOf(flow).empty())
                Forget(flow, ListOf(flow).begin()->first);
        l.defaultSink.clear();
        l.defaultSource.clear();
        // From here ReadyLocked fails, and the next ConnectLocked drops the dead context and makes
        // a new one.
        l.listed = false;
    }
    Signal();
}

// The context being ready is not enough: between that moment and the end of the first listing the
// copy is still incomplete.
bool ReadyLocked()
{
    Loop& l = L();
    return l.ctx != nullptr && l.listed && pa_context_get_state(l.ctx) == PA_CONTEXT_READY;
}

// The server the client library would reach now (its own lookup when unset).
std::string ServerSetting()
{
    const char* server = std::getenv("PULSE_SERVER");
    return server != nullptr ? server : "";
}

// Gives up the context and the copy made from it without posting notices. Streams still open on
// the context end with it, so their clients get AUDCLNT_E_DEVICE_INVALIDATED from then on.
void DropContextLocked()
{
    Loop& l = L();
    if (l.ctx == nullptr)
        return;
    pa_context* ctx = l.ctx;
    // Cleared first, together with the callbacks below, so that the state change caused by the
    // disconnect is not taken for a lost server.
    l.ctx = nullptr;
    l.listed = false;
    l.sinks.clear();
    l.sources.clear();
    l.defaultSink.clear();
    l.defaultSource.clear();
    pa_context_set_state_callback(ctx, nullptr, nullptr);
    pa_context_set_subscribe_callback(ctx, nullptr, nullptr);
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
}

// Connects (the loop's lock held) unless connected: subscribes first, then
// lists, so nothing that changes meanwhile is missed.
bool ConnectLocked()
{
    Loop& l = L();
    // The usual case costs no round trip to the server. A changed server setting fails this test
    // even when the old connection is still good.
    if (ReadyLocked() && l.server == ServerSetting())
        return true;
    DropContextLocked();
    l.server = ServerSetting();
    pa_context* ctx = pa_context_new(l.api, "Sarvo audio devices");
    if (ctx == nullptr)
        return false;
    // Set before the callback and the connect, because OnContextState acts only on the context
    // stored here and DropContextLocked releases only that one.
    l.ctx = ctx;
    pa_context_set_state_callback(ctx, OnContextState, nullptr);
    // Without autospawn, asking whether a server answers does not start one.
    if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    {
        DropContextLocked();
        return false;
    }
    // Both outcomes end the wait: ready, or a state from which the context can no longer become
    // ready. The test after the wait tells them apart.
    auto settled = [ctx] {
        pa_context_state_t s = pa_context_get_state(ctx);
        return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
    };
    if (!WaitUntil(settled) || pa_context_get_state(ctx) != PA_CONTEXT_READY)
    {
        DropContextLocked();
        return false;
    }
    pa_context_set_subscribe_callback(ctx, OnEvent, nullptr);
    const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                             PA_SUBSCRIPTION_MASK_SERVER);
    // Each request is finished before the next is sent, and the first failure gives up the whole
    // connection, so no half-filled copy is ever marked as listed.
    if (!Await(pa_context_subscribe(ctx, mask, nullptr, nullptr)) ||
        !Await(pa_context_get_server_info(ctx, OnServer, nullptr)) ||
        !Await(pa_context_get_sink_info_list(ctx, OnSink, nullptr)) ||
        !Await(pa_context_get_source_info_list(ctx, OnSource, nullptr)))
    {
        DropContextLocked();
        return false;
    }
    l.listed = true;
    return true;
}

// Sample formats -------------------------------------------------------------

std::optional<pa_sample_spec> SpecOf(const WaveFormat& f)
{
    pa_sample_spec ss{};
    ss.rate = f.nSamplesPerSec;
    ss.channels = uint8_t(f.nChannels);
    const bool isFloat = IsFloatFormat(f);
    const bool pcm = f.wFormatTag == WAVE_FORMAT_PCM ||
                     (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    if (isFloat && f.wBitsPerSample == 32)
        ss.format = PA_SAMPLE_FLOAT32LE;
    else if (!pcm)
        return std::nullopt;
    else if (f.wBitsPerSample == 8)
        ss.format = PA_SAMPLE_U8;
    else if (f.wBitsPerSample == 16)
        ss.format = PA_SAMPLE_S16LE;
    else if (f.wBitsPerSample == 24)
        ss.format = PA_SAMPLE_S24LE;
    else if (f.wBitsPerSample == 32)
        ss.format = f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.wValidBitsPerSample == 24 ? PA_SAMPLE_S24_32LE
                                                                                         : PA_SAMPLE_S32LE;
    else
        return std::nullopt;
    // The channel count is tested in its full width, because the cast above keeps eight bits: 258
    // channels would pass as 2. The frame size has to be packed, for instance 2 channels of 24
    // bits must give 6 bytes, since byte and frame counts are converted with it throughout.
    if (f.nChannels == 0 || f.nChannels > PA_CHANNELS_MAX ||
        f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8) || !pa_sample_spec_valid(&ss))
        return std::nullopt;
    return ss;
}

// Describes a device's own format to callers. Rate and channel count are kept; only the encoding
// may differ from the device's.
WaveFormat FormatOf(const pa_sample_spec& ss)
{
    switch (ss.format)
    {
    case PA_SAMPLE_U8:
        return MakeWaveFormat(WAVE_FORMAT_PCM, ss.channels, ss.rate, 8);
    case PA_SAMPLE_S24LE:
        return MakeWaveFormat(WAVE_FORMAT_PCM, ss.channels, ss.rate, 24);
    case PA_SAMPLE_S32LE:
        return MakeWaveFormat(WAVE_FORMAT_PCM, ss.channels, ss.rate, 32);
    case PA_SAMPLE_FLOAT32LE:
        return MakeWaveFormat(WAVE_FORMAT_IEEE_FLOAT, ss.channels, ss.rate, 32);
    default:
        // Every other encoding the server converts to 16-bit integers.
        return MakeWaveFormat(WAVE_FORMAT_PCM, ss.channels, ss.rate, 16);
    }
}

// The audio client -------------------------------------------------------------

class PulseClient : public AudioClient
{
public:
    // Copies the name and format instead of keeping a Device pointer, since the device can vanish
    // while the client lives. Nothing is opened until Initialize.
    PulseClient(EDataFlow flow, std::string device, pa_sample_spec mix)
        : flow_(flow), device_(std::move(device)), mix_(mix)
    {
    }
    ~PulseClient() override
    {
        PaLock lock;
        DropStreamLocked();
    }

    HRESULT GetMixFormat(WaveFormat* format) override
    {
        *format = FormatOf(mix_);
        return S_OK;
    }

    // The server converts every PCM and float format it knows to the
    // device's; anything else gets the mix format as the closest match.
    HRESULT IsFormatSupported(uint32_t shareMode, const WaveFormat& format,
                              std::optional<WaveFormat>* closest) override
    {
        // Cleared first, so that it holds a format only when the answer is S_FALSE.
        closest->reset();
        if (shareMode != AUDCLNT_SHAREMODE_SHARED)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        if (SpecOf(format))
            return S_OK;
        *closest = FormatOf(mix_);
        return S_FALSE;
    }

    HRESULT GetDevicePeriod(int64_t* defaultPeriod, int64_t* minimumPeriod) override
    {
        // Periods are counted in units of 100 ns: 10000 microseconds become 100000, and a quarter
        // of that, 25000 or 2.5 ms, is the minimum. Either pointer may be null.
        if (defaultPeriod != nullptr)
            *defaultPeriod = int64_t(kFragmentUs) * 10;
        if (minimumPeriod != nullptr)
            *minimumPeriod = int64_t(kFragmentUs) * 10 / 4;
        return S_OK;
    }

    HRESULT Initialize(uint32_t shareMode, uint32_t streamFlags, int64_t bufferDuration, int64_t periodicity,
                       const WaveFormat& format) override
    {
        (void)periodicity;
        PaLock lock;
        // One stream per client. A failed attempt further down drops its stream again, so
        // Initialize can then be tried once more.
        if (stream_ != nullptr)
            return AUDCLNT_E_ALREADY_INITIALIZED;
        if (shareMode != AUDCLNT_SHAREMODE_SHARED || (streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) == 0)
            return E_INVALIDARG;
        auto ss = SpecOf(format);
        if (!ss)
            return AUDCLNT_E_UNSUPPORTED_FORMAT;
        Loop& l = L();
        // Initialize does not connect by itself: without a live, fully listed context the device
        // counts as gone.
        if (!ReadyLocked() || FindLocked(flow_, device_) == nullptr)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        pa_stream* s = pa_stream_new(l.ctx, flow_ == eCapture ? "capture" : "playback", &*ss, nullptr);
        if (s == nullptr)
            return E_FAIL;
        // Stored before connecting, so that DropStreamLocked cleans up after any failure below.
        stream_ = s;
        format_ = format;
        pa_stream_set_state_callback(s, [](pa_stream*, void*) { Signal(); }, nullptr);
        pa_stream_set_read_callback(s, &PulseClient::OnData, this);
        pa_stream_set_write_callback(s, &PulseClient::OnData, this);
        pa_buffer_attr attr;
        // The value -1 leaves a field to the server. Only the fragment size for capture and the
        // target length for playback are asked for.
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        int rc;
        if (flow_ == eCapture)
        {
            // For 48000 Hz stereo float, 10 ms are 480 frames of 8 bytes, or 3840 bytes. Started
            // corked, the stream delivers nothing until Start.
            attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentUs, &*ss));
            rc = pa_stream_connect_record(s, device_.c_str(), &attr,
                                          pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED));
        }
        else
        {
            // The whole 40 ms stay the stream's own buffer: with the latency
            // adjusted the server keeps part of it in the sink, and a buffer
            // shorter than two 20 ms writes never reaches its start level
            // once a writer waits for room for a whole write.
            attr.tlength = uint32_t(pa_usec_to_bytes(kTargetUs, &*ss));
            rc = pa_stream_connect_playback(s, device_.c_str(), &attr, PA_STREAM_START_CORKED, nullptr, nullptr);
        }
        auto settled = [s] {
            pa_stream_state_t st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        };
        if (rc < 0 || !WaitUntil(settled) || pa_stream_get_state(s) != PA_STREAM_READY)
        {
            DropStreamLocked();
            return AUDCLNT_E_DEVICE_INVALIDATED;
        }
        const uint32_t block = format.nBlockAlign;
        if (flow_ == eRender)
        {
            // The server may grant another length than the one asked for, so the buffer size
            // reported to the caller comes from its answer.
            const pa_buffer_attr* got = pa_stream_get_buffer_attr(s);
            bufferFrames_ = got != nullptr ? got->tlength / block : uint32_t(pa_usec_to_bytes(kTargetUs, &*ss) / block);
        }
        else
        {
            // A capture buffer holds at least one fragment. With 200000 units (20 ms) at 48000 Hz
            // the result is 48000 * 200000 / 10000000 = 960 frames.
            bufferDuration = std::max<int64_t>(bufferDuration, int64_t(kFragmentUs) * 10);
            bufferFrames_ = uint32_t(int64_t(format.nSamplesPerSec) * bufferDuration / 10000000);
        }
        return S_OK;
    }

    HRESULT GetBufferSize(uint32_t* frames) override
    {
        PaLock lock;
        if (stream_ == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        *frames = bufferFrames_;
        return S_OK;
    }

    HRESULT SetEventHandle(const EventRef& event) override
    {
        PaLock lock;
        if (stream_ == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (!event)
            return E_INVALIDARG;
        ready_ = event;
        // The server may have asked for data before there was an event to set, and OnData then did
        // nothing. The room is announced now, so a writer waiting on the new event gets going.
        SignalRoomLocked();
        return S_OK;
    }

    HRESULT GetCaptureClient() override { return ServiceOf(eCapture); }
    HRESULT GetRenderClient() override { return ServiceOf(eRender); }

    HRESULT GetCurrentPadding(uint32_t* frames) override
    {
        PaLock lock;
        HRESULT hr = UsableLocked();
        if (hr != S_OK)
            return hr;
        const uint32_t block = format_.nBlockAlign;
        // GetBuffer takes a packet out of the stream at once, so the stream no longer counts it.
        // Its frames are added until it is released for good: 480 held and 960 readable give 1440.
        if (flow_ == eCapture)
        {
            *frames = uint32_t(pa_stream_readable_size(stream_) / block) + (holding_ || requeued_ ? heldFrames_ : 0);
            return S_OK;
        }
        // The server can ask for more than the buffer holds, and without the limit the unsigned
        // subtraction would wrap. With 1920 frames in all, room for 960 gives a padding of 960,
        // and room for 2400 gives 0.
        const uint32_t room = std::min<uint32_t>(uint32_t(pa_stream_writable_size(stream_) / block), bufferFrames_);
        *frames = bufferFrames_ - room;
        return S_OK;
    }

    HRESULT Start() override { return Cork(false); }
    HRESULT Stop() override { return Cork(true); }

    HRESULT GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) override
    {
        PaLock lock;
        *frames = 0;
        *flags = 0;
        HRESULT hr = UsableLocked();
        if (hr != S_OK)
            return hr;
        if (flow_ != eCapture)
            return E_NOINTERFACE;
        // One packet at a time: it has to go back through ReleaseBuffer before the next is handed
        // out.
        if (holding_)
            return AUDCLNT_E_OUT_OF_ORDER;
        // A packet given back unread is still in held_ with its frame count and flags, so it is
        // handed out again without touching the stream.
        if (!requeued_)
        {
            const void* bytes = nullptr;
            size_t n = 0;
            if (pa_stream_peek(stream_, &bytes, &n) < 0)
                return AUDCLNT_E_DEVICE_INVALIDATED;
            if (n == 0)
                return AUDCLNT_S_BUFFER_EMPTY;
            // A hole in the stream is silence the server did not send.
            heldFlags_ = bytes == nullptr ? AUDCLNT_BUFFERFLAGS_SILENT : 0;
            // The packet is copied, so the stream's own memory can be dropped at once and the
            // caller can read after the lock is gone. The zeros stay as they are when the packet
            // is a hole.
            held_.assign(n, 0);
            if (bytes != nullptr)
                std::memcpy(held_.data(), bytes, n);
            pa_stream_drop(stream_);
            heldFrames_ = uint32_t(n / format_.nBlockAlign);
        }
        requeued_ = false;
        holding_ = true;
        *data = held_.data();
        *frames = heldFrames_;
        *flags = heldFlags_;
        return S_OK;
    }

    HRESULT ReleaseBuffer(uint32_t frames) override
    {
        PaLock lock;
        if (!holding_)
            return AUDCLNT_E_OUT_OF_ORDER;
        // A packet is released whole or not at all. A wrong count leaves it held, so the caller
        // can still release it properly.
        if (frames != 0 && frames != heldFrames_)
            return AUDCLNT_E_INVALID_SIZE;
        holding_ = false;
        // Releasing nothing of a packet with frames leaves it to be read again.
        requeued_ = frames == 0 && heldFrames_ != 0;
        // The server signals a burst of fragments once, and a reader takes
        // one packet per signal: while packets wait, the event stays set.
        if (ready_ && (requeued_ || pa_stream_readable_size(stream_) > 0))
            SetEvent(ready_);
        return S_OK;
    }

    HRESULT GetRenderBuffer(uint32_t frames, uint8_t** data) override
    {
        PaLock lock;
        HRESULT hr = UsableLocked();
        if (hr != S_OK)
            return hr;
        if (flow_ != eRender)
            return E_NOINTERFACE;
        const uint32_t room = std::min<uint32_t>(uint32_t(pa_stream_writable_size(stream_) / format_.nBlockAlign),
                                                 bufferFrames_);
        if (frames > room)
            return AUDCLNT_E_BUFFER_TOO_LARGE;
        // The caller fills this buffer without the lock, and only ReleaseRenderBuffer passes it to
        // the server.
        scratch_.assign(size_t(frames) * format_.nBlockAlign, 0);
        pendingFrames_ = frames;
        *data = scratch_.data();
        return S_OK;
    }

    HRESULT ReleaseRenderBuffer(uint32_t frames, uint32_t flags) override
    {
        PaLock lock;
        // Fewer frames than were asked for may be released, but not more. A refused count leaves
        // the pending frames in place.
        if (frames > pendingFrames_)
            return AUDCLNT_E_INVALID_SIZE;
        pendingFrames_ = 0;
        HRESULT hr = UsableLocked();
        if (hr != S_OK)
            return hr;
        if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
            std::fill(scratch_.begin(), scratch_.end(), 0);
        if (frames == 0)
            return S_OK;
        // With no free function given, the library copies the data, so scratch_ can be used again
        // for the next write. The zero relative offset appends to what was written before.
        if (pa_stream_write(stream_, scratch_.data(), size_t(frames) * format_.nBlockAlign, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        SignalRoomLocked();
        return S_OK;
    }

private:
    // Serves as both read and write callback. It runs on the loop's thread with the lock held,
    // which is why ready_ can be read here without taking it.
    static void OnData(pa_stream*, size_t, void* userdata)
    {
        auto* self = static_cast<PulseClient*>(userdata);
        if (self->ready_)
            SetEvent(self->ready_);
    }

    // A render client's event means "there is room": the server asks for
    // data only when its request grows, which it does not while the stream
    // is corked or still filling to its start level, so the room left after
    // the connect, the start or a write is announced here.
    void SignalRoomLocked()
    {
        if (flow_ == eRender && ready_ && stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY &&
            pa_stream_writable_size(stream_) >= format_.nBlockAlign)
            SetEvent(ready_);
    }

    // One object plays both parts, so nothing is created: the answer only says whether the
    // client's direction fits the service asked for.
    HRESULT ServiceOf(EDataFlow flow)
    {
        PaLock lock;
        if (stream_ == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        return flow_ == flow ? S_OK : E_NOINTERFACE;
    }

    // Tells a client that was never initialised from one whose stream has ended, for instance
    // because its device or the server went away.
    HRESULT UsableLocked()
    {
        if (stream_ == nullptr)
            return AUDCLNT_E_NOT_INITIALIZED;
        if (pa_stream_get_state(stream_) != PA_STREAM_READY)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        return S_OK;
    }

    HRESULT Cork(bool cork)
    {
        PaLock lock;
        HRESULT hr = UsableLocked();
        if (hr != S_OK)
            return hr;
        // Starting twice is an error, while stopping a stopped stream is allowed and succeeds once
        // the server answers.
        if (!cork && running_)
            return AUDCLNT_E_NOT_STOPPED;
        if (!Await(pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)))
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // Changed only after the operation is done, so a call that failed leaves the earlier
        // state.
        running_ = !cork;
        if (!cork)
            SignalRoomLocked();
        return S_OK;
    }

    void DropStreamLocked()
    {
        if (stream_ == nullptr)
            return;
        // The callbacks go first: the read and write callbacks carry a pointer to this client,
        // which may be on its way out in the destructor.
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        // A stream that never got as far as connecting, or has already failed, has nothing to
        // disconnect and only loses its reference.
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
            pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }

    // Everything below under the loop's lock.
    const EDataFlow flow_;
    const std::string device_;
    const pa_sample_spec mix_;
    pa_stream* stream_ = nullptr;
    WaveFormat format_;
    // For playback the length the server granted, for capture a size worked out from the caller's
    // duration; fixed by Initialize.
    uint32_t bufferFrames_ = 0;
    bool running_ = false;
    EventRef ready_;
    // The captured packet last taken from the stream. With holding_ set it is in the caller's
    // hands, with requeued_ set it waits to be read again; the two are never set together.
    std::vector<uint8_t> held_;
    uint32_t heldFrames_ = 0;
    uint32_t heldFlags_ = 0;
    bool holding_ = false;
    bool requeued_ = false;
    std::vector<uint8_t> scratch_;
    // The frames handed out by GetRenderBuffer, and so the most that ReleaseRenderBuffer accepts;
    // zero again after a release.
    uint32_t pendingFrames_ = 0;
};

// Endpoints ------------------------------------------------------------------

struct VolumeReply
{
    bool found = false;
    pa_cvolume volume{};
};

template <typename Info>
void OnVolume(pa_context*, const Info* info, int eol, void* userdata)
{
    // The info types of sinks and sources share the volume field, so one template reads both. When
    // the device is unknown no entry arrives and found stays false.
    if (eol == 0 && info != nullptr)
    {
        auto* reply = static_cast<VolumeReply*>(userdata);
        reply->found = true;
        reply->volume = info->volume;
    }
    Signal();
}

void OnSuccess(pa_context*, int success, void* userdata)
{
    *static_cast<int*>(userdata) = success;
    Signal();
}

// Holds only direction and name and looks the device up anew in each call that needs it. An
// endpoint whose device is gone therefore reports it as invalidated, and works again once a device
// of that name is listed.
class PulseEndpoint : public Endpoint
{
public:
    PulseEndpoint(EDataFlow flow, std::string name) : flow_(flow), name_(std::move(name)) {}

    HRESULT GetId(std::u16string* id) override
    {
        *id = Wide(name_);
        return S_OK;
    }
    HRESULT OpenPropertyStore() override
    {
        PaLock lock;
        return FindLocked(flow_, name_) != nullptr ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }
    HRESULT GetProperty(PropertyKey key, PropVariant* value) override
    {
        PaLock lock;
        *value = PropVariant();
        const Device* d = FindLocked(flow_, name_);
        if (d == nullptr)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        // Every key other than the friendly name is answered with the vendor.
        const std::optional<std::string> text = key == PropertyKey::FriendlyName ? d->description : d->vendor;
        if (text)
        {
            value->vt = VT_LPWSTR;
            value->text = Wide(*text);
        }
        return S_OK;
    }
    HRESULT ActivateAudioClient(AudioClientRef* client) override
    {
        PaLock lock;
        const Device* d = FindLocked(flow_, name_);
        if (d == nullptr)
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *client = std::make_shared<PulseClient>(flow_, name_, d->spec);
        return S_OK;
    }
    // The channels' average over the server's norm (100 %).
    HRESULT GetMasterVolumeLevelScalar(float* level) override
    {
        PaLock lock;
        VolumeReply reply;
        if (!ReadVolumeLocked(&reply))
            return AUDCLNT_E_DEVICE_INVALIDATED;
        *level = float(double(pa_cvolume_avg(&reply.volume)) / PA_VOLUME_NORM);
        return S_OK;
    }
    HRESULT SetMasterVolumeLevelScalar(float level) override
    {
        // Written as a negated range test so that NaN is refused as well, since it fails both
        // comparisons.
        if (!(level >= 0.0f && level <= 1.0f))
            return E_INVALIDARG;
        PaLock lock;
        VolumeReply reply;
        if (!ReadVolumeLocked(&reply))
            return AUDCLNT_E_DEVICE_INVALIDATED;
        pa_cvolume volume;
        // The volume is read first because the new one needs the device's channel count. All
        // channels get the same value, so a balance between them is evened out; 0.25 becomes 16384
        // of the norm of 65536.
        pa_cvolume_set(&volume, reply.volume.channels, pa_volume_t(std::lround(double(level) * PA_VOLUME_NORM)));
        int success = 0;
        pa_context* ctx = L().ctx;
        pa_operation* op =
            flow_ == eCapture
                ? pa_context_set_source_volume_by_name(ctx, name_.c_str(), &volume, OnSuccess, &success)
                : pa_context_set_sink_volume_by_name(ctx, name_.c_str(), &volume, OnSuccess, &success);
        // Two things have to hold: the server answered in time, and its answer was that the change
        // was made.
        return Await(op) && success != 0 ? S_OK : AUDCLNT_E_DEVICE_INVALIDATED;
    }

private:
    bool ReadVolumeLocked(VolumeReply* reply)
    {
        if (!ReadyLocked() || FindLocked(flow_, name_) == nullptr)
            return false;
        pa_context* ctx = L().ctx;
        // The reply lives in the caller's frame. That works because Await cancels an operation
        // that was not answered, so OnVolume cannot write to it later.
        pa_operation* op =
            flow_ == eCapture
                ? pa_context_get_source_info_by_name(ctx, name_.c_str(), OnVolume<pa_source_info>, reply)
                : pa_context_get_sink_info_by_name(ctx, name_.c_str(), OnVolume<pa_sink_info>, reply);
        return Await(op) && reply->found && reply->volume.channels > 0;
    }

    const EDataFlow flow_;
    const std::string name_;
};

// A fixed snapshot: devices that come or go later do not change its count or order.
class PulseCollection : public EndpointCollection
{
public:
    explicit PulseCollection(std::vector<EndpointRef> items) : items_(std::move(items)) {}
    HRESULT GetCount(uint32_t* count) override
    {
        *count = uint32_t(items_.size());
        return S_OK;
    }
    HRESULT Item(uint32_t index, EndpointRef* endpoint) override
    {
        if (index >= items_.size())
            return E_INVALIDARG;
        *endpoint = items_[index];
        return S_OK;
    }

private:
    std::vector<EndpointRef> items_;
};

// Reads the loop's copy and does not connect by itself. After the server is lost it lists nothing
// until ServerAnswers or CreateEnumerator has connected again.
class PulseEnumerator : public Enumerator
{
public:
    HRESULT EnumAudioEndpoints(EDataFlow flow, uint32_t stateMask,
                               std::unique_ptr<EndpointCollection>* collection) override
    {
        PaLock lock;
        std::vector<EndpointRef> items;
        // The copy holds only devices that are present, so a mask without the active state gives
        // an empty collection and still S_OK.
        if ((stateMask & DEVICE_STATE_ACTIVE) != 0)
            for (auto& [index, device] : ListOf(flow))
                items.push_back(std::make_shared<PulseEndpoint>(flow, device.name));
        *collection = std::make_unique<PulseCollection>(std::move(items));
        return S_OK;
    }
    HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, EndpointRef* endpoint) override
    {
        (void)role;
        PaLock lock;
        Loop& l = L();
        const std::string& name = flow == eCapture ? l.defaultSource : l.defaultSink;
        // The server's default need not be a listed device: a monitor source can be the default,
        // and it is left out of the list. The role plays no part, as the server keeps one default
        // per direction.
        if (FindLocked(flow, name) == nullptr)
            return E_NOTFOUND;
        *endpoint = std::make_shared<PulseEndpoint>(flow, name);
        return S_OK;
    }
    HRESULT RegisterEndpointNotificationCallback(NotificationClient* client) override
    {
        return L().notices.Register(client);
    }
    HRESULT UnregisterEndpointNotificationCallback(NotificationClient* client) override
    {
        return L().notices.Unregister(client);
    }
};

}  // namespace

// Makes the connection if there is none, so a true answer also means that the lists and defaults
// have been read. With a silent server it can block for as long as a wait lasts.
bool ServerAnswers()
{
    PaLock lock;
    return ConnectLocked();
}

HRESULT CreateEnumerator(EnumeratorRef* enumerator)
{
    PaLock lock;
    if (!ConnectLocked())
        return HRESULT(0x80040154u);  // no server: the class is not registered
    *enumerator = std::make_shared<PulseEnumerator>();
    return S_OK;
}

}  // namespace media::audio::pulse
