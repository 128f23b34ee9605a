// The camera service stand-in (see media/CameraService.h).
#include "media/CameraService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace media {
namespace {

// A wake-up is remembered in woken_, so a Wake that comes before the wait begins is not lost: the
// next WaitUntil returns at once and uses it up.
class SteadyWaiter : public Waiter
{
public:
    bool WaitUntil(int64_t deadlineNs) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
        // The predicate form ignores spurious wake-ups and gives false only when the deadline
        // passes with woken_ still unset. The result is negated on return: true means the time
        // came, false means Wake was called.
        bool woken = wake_.wait_until(lock, deadline, [this] { return woken_; });
        woken_ = false;
        return !woken;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
};

// Now counts from the same steady_clock epoch that SteadyWaiter uses for deadlines, so Now() +
// 33333300 is a valid deadline about 33 ms ahead.
class SteadyTimeSource : public TimeSource
{
public:
    int64_t Now() override
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::unique_ptr<Waiter> NewWaiter() override { return std::make_unique<SteadyWaiter>(); }
};

SteadyTimeSource g_steady;
// Not null at any time, since SetTimeSource puts g_steady back for a null source. A camera loads
// the pointer once in Run and keeps it for the whole stream, so a source must outlive the streams
// started with it.
std::atomic<TimeSource*> g_timeSource{&g_steady};

bool IsDvSubtype(const GUID& subtype)
{
    // The match is exact, case included. The last code is "dv" filled up with two spaces, as a
    // FourCC has four characters.
    static const uint32_t kDv[] = {MakeFourcc('d', 'v', 's', 'd'), MakeFourcc('d', 'v', 'h', 'd'),
                                   MakeFourcc('d', 'v', 's', 'l'), MakeFourcc('d', 'v', '2', '5'),
                                   MakeFourcc('d', 'v', '5', '0'), MakeFourcc('d', 'v', 'h', '1'),
                                   MakeFourcc('d', 'v', ' ', ' ')};
    for (uint32_t code : kDv)
        if (subtype == FourccSubtype(code))
            return true;
    return false;
}

// A smooth picture that moves with the frame number, so JPEG keeps it
// recognisable and consecutive frames differ.
std::vector<uint8_t> PatternRgb(int width, int height, uint32_t frame)
{
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            // The casts keep the low eight bits, so the values wrap. Red rises by 4 a pixel and 8
            // a frame, which shifts its ramp two pixels each frame: x = 2 in frame 0 and x = 0 in
            // frame 1 both give 8.
            uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(x * 4 + frame * 8);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t((x + y) * 2 + frame);
        }
    return rgb;
}

// Raw bytes of any uncompressed format: the frame number in the first four
// bytes (little-endian), then a ramp that starts at it.
// The ramp repeats every 256 bytes: one period is made in local memory,
// which ThreadSanitizer leaves unchecked, and copied in whole, one checked
// copy a period instead of a check a byte.
__attribute__((no_sanitize("thread"))) void RampPeriod(uint32_t frame, uint8_t* period)
{
    // Only the low byte of the frame number matters here: frame 300 starts the ramp at 44.
    for (size_t i = 0; i < 256; ++i)
        period[i] = uint8_t(i + frame);
}

void FillRaw(std::vector<uint8_t>* out, size_t size, uint32_t frame)
{
    out->resize(size);
    uint8_t period[256];
    RampPeriod(frame, period);
    // The last copy is cut to what is left: a size of 600 is filled with 256, 256 and 88 bytes.
    for (size_t at = 0; at < size; at += sizeof period)
        std::memcpy(out->data() + at, period, std::min(sizeof period, size - at));
    // Written after the ramp because it replaces the ramp's first bytes: frame 258 gives 2, 1, 0,
    // 0. A buffer shorter than four bytes gets only the low ones.
    for (size_t i = 0; i < 4 && i < size; ++i)
        (*out)[i] = uint8_t(frame >> (8 * i));
}

size_t RawSize(const VideoInfo& v)
{
    if (v.biSizeImage != 0)
        return v.biSizeImage;
    // Height is negative in a bitmap header whose rows run top down, so magnitudes are used. A
    // 640x360 picture of 16 bits takes 640 * 360 * 16 / 8 = 460800 bytes.
    return size_t(std::abs(int64_t(v.biWidth))) * size_t(std::abs(int64_t(v.biHeight))) * v.biBitCount / 8;
}

// One camera, played by a thread of its own between Run and Stop. The calls build on each other:
// SetFormat (optional, the first mode is the default), RenderStream, Run, Stop. Stop also
// disconnects, so another Run needs another RenderStream. mutex_ guards the state that changes,
// while the modes and frames of spec_ are read without it and must stay as they were at
// construction.
class CameraImpl : public Camera, public std::enable_shared_from_this<CameraImpl>
{
public:
    explicit CameraImpl(const CameraSpec& spec) : spec_(spec), script_(spec.script) {}
    // Joins the streaming thread, so the last reference must not be dropped by the sink, nor under
    // a lock the sink may want.
    ~CameraImpl() override { Stop(); }

    HRESULT Bind() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        binds_++;
        return script_.bindFails ? E_FAIL : S_OK;
    }
    HRESULT FindPin(const GUID& category) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (category == PIN_CATEGORY_CAPTURE)
            return script_.noCapturePin ? E_FAIL : S_OK;
        if (category == PIN_CATEGORY_PREVIEW)
            return script_.hasPreviewPin ? S_OK : E_FAIL;
        return E_FAIL;
    }
    HRESULT QueryStreamConfig() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return script_.streamConfigFails ? E_NOINTERFACE : S_OK;
    }
    int GetNumberOfCapabilities() override { return int(spec_.modes.size()); }
    HRESULT GetStreamCaps(int index, MediaType* type, StreamCaps* caps) override
    {
        // S_FALSE is a success code, yet type and caps stay unset here, so callers must compare
        // with S_OK.
        if (index < 0 || size_t(index) >= spec_.modes.size())
            return S_FALSE;
        const Mode& mode = spec_.modes[size_t(index)];
        if (mode.queryFails)
            return E_FAIL;
        *type = mode.type;
        *caps = mode.caps;
        return S_OK;
    }
    HRESULT SetFormat(const MediaType& type) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The format is fixed while streaming: Stream works from a copy taken when it starts and
        // would not see a change.
        if (script_.setFormatFails || running_)
            return E_FAIL;
        // The camera takes a type of one of its own subtypes only.
        bool known = false;
        // Only the subtype is compared. Size and rate are taken as given and need not equal those
        // of a mode; a camera without modes refuses every type.
        for (const Mode& mode : spec_.modes)
            known = known || mode.type.subtype == type.subtype;
        if (!known || type.formattype != FORMAT_VideoInfo || !type.hasFormat)
            return E_FAIL;
        format_ = type;
        return S_OK;
    }
    HRESULT RenderStream(const GUID& category, const GUID& grabberSubtype) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared first, so that a failed attempt also undoes an earlier connection.
        connected_ = false;
        if (!format_ && !spec_.modes.empty())
            format_ = spec_.modes[0].type;
        // The grabber may ask for the camera's own subtype or for none in particular (GUID_NULL).
        // Beyond that, two conversions pass: MJPG to RGB32 and DV to YUY2. MakeFrame has a branch
        // for each, so a new pair allowed here needs one there.
        HRESULT hr = S_OK;
        if (!format_ || script_.noCapturePin)
            hr = VFW_E_CANNOT_CONNECT;
        else if (!(grabberSubtype == GUID_NULL || grabberSubtype == format_->subtype ||
                   (grabberSubtype == MEDIASUBTYPE_RGB32 && format_->subtype == MEDIASUBTYPE_MJPG) ||
                   (grabberSubtype == MEDIASUBTYPE_YUY2 && IsDvSubtype(format_->subtype))))
            hr = VFW_E_CANNOT_CONNECT;
        else if (category == PIN_CATEGORY_PREVIEW && !script_.hasPreviewPin)
            hr = VFW_S_NOPREVIEWPIN;  // the capture pin was split
        // VFW_S_NOPREVIEWPIN is a success code, so a preview taken from the capture pin counts as
        // connected too.
        if (Succeeded(hr))
        {
            connected_ = true;
            grabber_ = grabberSubtype;
        }
        // The scripted result replaces only the returned code. connected_ and grabber_ follow the
        // computed hr, so Run may still accept a connection that was reported as failed.
        return script_.renderStreamResult ? *script_.renderStreamResult : hr;
    }
    HRESULT Run(SampleSink sink) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ || !connected_)
            return E_FAIL;
        // Returns before anything has changed, so the camera stays connected and Run can be tried
        // again.
        if (!Succeeded(script_.runResult))
            return script_.runResult;
        running_ = true;
        stopping_ = false;
        state_ = script_.stateAfterRun;
        TimeSource* time = g_timeSource.load();
        // The waiter comes from the same source the thread asks for the time, so deadlines and Now
        // share one clock.
        waiter_ = time->NewWaiter();
        sink_ = std::move(sink);
        // The thread begins by taking mutex_, which is held here, so it cannot go on before
        // thread_ is assigned and Run returns.
        thread_ = std::thread([this, time] { Stream(time); });
        return script_.runResult;
    }
    HRESULT RunWithBufferCallback(BufferSink sink) override
    {
        // The grabber calls back with the time and the bytes of the very
        // sample the sample callback would have been given.
        return Run([sink = std::move(sink)](const Sample& s) { sink(s.sampleTime, s.buffer, s.length); });
    }
    // Answers at once and ignores the first argument. The state is written even when the scripted
    // result is a failure.
    HRESULT GetState(uint32_t, FilterState* state) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *state = state_;
        return script_.getStateResult;
    }
    HRESULT Stop() override
    {
        // The thread is moved out and joined without mutex_, because Stream takes that lock for
        // each frame and could otherwise never finish. The sink must not call Stop, as a thread
        // cannot join itself.
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_ = FilterState::Stopped;
            connected_ = false;
            if (!running_)
                return S_OK;
            // Set before Wake: a thread woken first could still read false here and go back to
            // waiting for its frame.
            stopping_ = true;
            waiter_->Wake();
            thread = std::move(thread_);
        }
        thread.join();
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        // Must follow the join, since Stream holds a plain pointer to the waiter and calls sink_
        // without the lock.
        waiter_.reset();
        sink_ = nullptr;
        return S_OK;
    }

    HRESULT GetPropertyPages(std::vector<GUID>* pages) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (script_.noPropertyPages)
            return E_NOINTERFACE;
        if (!Succeeded(script_.getPagesResult))
            return script_.getPagesResult;
        *pages = spec_.propertyPages;
        return S_OK;
    }
    HRESULT QueryFilterInfo(std::u16string* name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Succeeded(script_.queryFilterInfoResult))
            return script_.queryFilterInfoResult;
        *name = spec_.filterName;
        return S_OK;
    }

    // Stream copies the script before each frame, so sample settings change from the next frame
    // on, while the scripted results act at the next call that reads them.
    void SetScript(const CameraScript& script) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = script;
    }
    int BindCountForTesting() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return binds_;
    }
    bool IsRunningForTesting() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_;
    }
    // Holds the JPEGs as encoded, oldest first, also when the grabber was given decoded RGB32, so
    // a test can compare a picture with its source.
    std::vector<std::vector<uint8_t>> SentJpegsForTesting() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::vector<std::vector<uint8_t>>(sentJpegs_.begin(), sentJpegs_.end());
    }
    std::optional<MediaType> CurrentFormatForTesting() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return format_;
    }

    // Hands out the reference without mutex_. friendlyName is changed and read through it under
    // Service::mutex, so other uses of that field must hold that lock.
    CameraSpec& Spec() { return spec_; }

private:
    // Makes frame number `frame` in the grabber's format; false when the
    // camera's own data cannot be turned into it.
    bool MakeFrame(uint32_t frame, const MediaType& format, const GUID& grabber, std::vector<uint8_t>* out)
    {
        const VideoInfo& v = format.video;
        int width = std::abs(v.biWidth), height = std::abs(v.biHeight);
        if (format.subtype == MEDIASUBTYPE_MJPG)
        {
            std::vector<uint8_t> rgb = PatternRgb(width, height, frame);
            std::vector<uint8_t> jpeg = EncodeJpeg(rgb.data(), width, height);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                sentJpegs_.push_back(jpeg);
                // Bounds the memory of a long stream: the 17th picture pushes out the first.
                if (sentJpegs_.size() > 16)
                    sentJpegs_.pop_front();
            }
            if (grabber == MEDIASUBTYPE_RGB32)
                return DecodeJpegToBottomUpBgra(jpeg.data(), jpeg.size(), width, height, out);
            *out = std::move(jpeg);
            return true;
        }
        if (IsDvSubtype(format.subtype) && grabber == MEDIASUBTYPE_YUY2)
        {
            // The DV data is not decoded; a ramp of the decoded size takes its place. YUY2 has two
            // bytes a pixel, so 720x480 gives 691200 bytes.
            FillRaw(out, size_t(width) * height * 2, frame);
            return true;
        }
        // The pictures play in a loop: with three of them, frame 7 shows number 7 % 3 = 1. They go
        // out at their own length, whatever the format's image size says.
        if (!spec_.frames.empty())
        {
            *out = spec_.frames[frame % spec_.frames.size()];
            return true;
        }
        FillRaw(out, RawSize(v), frame);
        return true;
    }

    void Stream(TimeSource* time)
    {
        MediaType format;
        GUID grabber;
        CameraScript script;
        Waiter* waiter;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // format_ has a value here: Run demands connected_, which RenderStream sets only when
            // there is a format, and nothing empties format_ later.
            format = *format_;
            grabber = grabber_;
            waiter = waiter_.get();
        }
        // AvgTimePerFrame is in units of 100 ns, hence the factor. Zero or a negative value falls
        // back to 333333, that is 33333300 ns or about 30 frames a second.
        int64_t interval = (format.video.AvgTimePerFrame > 0 ? format.video.AvgTimePerFrame : 333333) * 100;
        int64_t start = time->Now();
        std::vector<uint8_t> buffer;
        for (uint32_t frame = 0;; ++frame)
        {
            // Counted from the start and not from the previous frame, so delays do not add up:
            // frame 2 is due at start + 3 intervals however late frame 1 was. Overdue frames
            // follow each other without a wait.
            int64_t due = start + int64_t(frame + 1) * interval;
            // A wake-up without stopping_ set resumes the wait for the same frame.
            while (!stopping_.load() && !waiter->WaitUntil(due))
            {
            }
            if (stopping_.load())
                return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                script = script_;
            }
            // A frame that cannot be made still uses up its number and its time slot, so
            // mediaStart shows a gap.
            if (!MakeFrame(frame, format, grabber, &buffer))
                continue;
            // Read after the frame is made, so a late frame carries its real time and not the
            // planned one.
            int64_t streamTime = time->Now() - start;
            Sample sample;
            sample.sampleTime = script.zeroSampleTime ? 0.0 : double(streamTime) / 1e9;
            sample.getTimeResult = script.getTimeResult;
            // In units of 100 ns, while sampleTime is in seconds: 33333300 ns becomes 333333 here
            // and 0.0333333 there.
            sample.start = streamTime / 100;
            sample.getMediaTimeResult = script.getMediaTimeResult;
            sample.mediaStart = frame;
            // The buffer is used again for the next frame, so the sink must copy what it wants to
            // keep.
            sample.buffer = buffer.data();
            uint32_t length = uint32_t(buffer.size());
            // The test keeps the unsigned subtraction from wrapping: 100 bytes shortened by 120
            // give 0. Only the stated length shrinks; the data stays whole.
            sample.length = length > script.shortenSamplesBy ? length - script.shortenSamplesBy : 0;
            // Called without mutex_, so the sink may query the camera from inside the call.
            sink_(sample);
        }
    }

    CameraSpec spec_;
    std::mutex mutex_;
    CameraScript script_;
    int binds_ = 0;
    std::optional<MediaType> format_;
    GUID grabber_ = GUID_NULL;
    bool connected_ = false;
    bool running_ = false;
    std::atomic<bool> stopping_{false};
    FilterState state_ = FilterState::Stopped;
    std::unique_ptr<Waiter> waiter_;
    SampleSink sink_;
    std::thread thread_;
    std::deque<std::vector<uint8_t>> sentJpegs_;
};

// The state shared by the free functions below, guarded by mutex. The HRESULT fields are what
// those functions report, S_OK until a test sets them.
struct Service
{
    std::mutex mutex;
    std::vector<std::shared_ptr<CameraImpl>> cameras;
    HRESULT enumerationResult = S_OK;
    std::vector<RunningObject> runningObjects;
    uint32_t lastRegistration = 0;
    HRESULT getTableResult = S_OK;
    HRESULT createMonikerResult = S_OK;
    HRESULT registerResult = S_OK;
    std::vector<PropertyFrameCall> propertyFrames;
    HRESULT propertyFrameResult = S_OK;
};

std::shared_ptr<CameraImpl> SettingCamera();

// Made on first use, once even when threads race for it, and never deleted, so code running at
// process exit still finds it. SettingCamera runs inside this initialisation and must not call
// TheService itself.
Service& TheService()
{
    static Service* service = [] {
        auto* made = new Service;
        // QUORVEL_SYNTHETIC_DEVICES naming "camera": a program run outside
        // the tests (the main road) starts with one pattern camera.
        if (std::shared_ptr<CameraImpl> camera = SettingCamera())
            made->cameras.push_back(camera);
        return made;
    }();
    return *service;
}

}  // namespace

Mode MakeMode(uint32_t fourcc, int32_t width, int32_t height, int64_t minInterval100ns, int64_t maxInterval100ns)
{
    struct Known
    {
        uint32_t code;
        GUID subtype;
        uint16_t bits;
        uint32_t compression;  // BI_RGB (0) for the RGB subtypes
    };
    const Known known[] = {
        {MakeFourcc('B', 'G', 'R', 'A'), MEDIASUBTYPE_RGB32, 32, 0},
        {MakeFourcc('2', '4', 'B', 'G'), MEDIASUBTYPE_RGB24, 24, 0},
        {MakeFourcc('M', 'J', 'P', 'G'), MEDIASUBTYPE_MJPG, 24, MakeFourcc('M', 'J', 'P', 'G')},
        {MakeFourcc('Y', 'U', 'Y', '2'), MEDIASUBTYPE_YUY2, 16, MakeFourcc('Y', 'U', 'Y', '2')},
        {MakeFourcc('U', 'Y', 'V', 'Y'), FourccSubtype(MakeFourcc('U', 'Y', 'V', 'Y')), 16, MakeFourcc('U', 'Y', 'V', 'Y')},
        {MakeFourcc('I', '4', '2', '0'), FourccSubtype(MakeFourcc('I', '4', '2', '0')), 12, MakeFourcc('I', '4', '2', '0')},
        {MakeFourcc('N', 'V', '1', '2'), FourccSubtype(MakeFourcc('N', 'V', '1', '2')), 12, MakeFourcc('N', 'V', '1', '2')},
        {MakeFourcc('d', 'v', 's', 'd'), FourccSubtype(MakeFourcc('d', 'v', 's', 'd')), 24, MakeFourcc('d', 'v', 's', 'd')},
    };
    Mode mode;
    // Defaults for a code the table lacks: a subtype formed from the code itself and 16 bits a
    // pixel, so 640x480 gives 614400 bytes. A table entry replaces all three values; for BGRA the
    // compression becomes 0.
    mode.type.subtype = FourccSubtype(fourcc);
    mode.type.video.biCompression = fourcc;
    mode.type.video.biBitCount = 16;
    for (const Known& k : known)
        if (k.code == fourcc)
        {
            mode.type.subtype = k.subtype;
            mode.type.video.biBitCount = k.bits;
            mode.type.video.biCompression = k.compression;
        }
    mode.type.video.biWidth = width;
    mode.type.video.biHeight = height;
    // The shortest interval is also the mode's own rate: a range of 333333 to 666666 streams at
    // about 30 frames a second unless SetFormat says otherwise.
    mode.type.video.AvgTimePerFrame = minInterval100ns;
    // DV frames have a fixed size that the formula would miss: 720 * 480 * 24 / 8 is 1036800. For
    // MJPG the formula gives the size of the unpacked picture, not of the JPEGs sent.
    if (fourcc == MakeFourcc('d', 'v', 's', 'd'))
        mode.type.video.biSizeImage = 120000;  // one NTSC DV frame
    else
        mode.type.video.biSizeImage =
            uint32_t(int64_t(std::abs(width)) * std::abs(height) * mode.type.video.biBitCount / 8);
    mode.type.lSampleSize = mode.type.video.biSizeImage;
    mode.caps.MinFrameInterval = minInterval100ns;
    mode.caps.MaxFrameInterval = maxInterval100ns;
    return mode;
}

HRESULT EnumerateVideoInputDevices(std::vector<DeviceEntry>* devices)
{
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Cleared before the result is checked, so a failure leaves no stale entries behind.
    devices->clear();
    if (!Succeeded(s.enumerationResult))
        return s.enumerationResult;
    for (const auto& camera : s.cameras)
    {
        const CameraSpec& spec = camera->Spec();
        devices->push_back(DeviceEntry{spec.friendlyName, spec.devicePath, spec.description, spec.bagBinds, camera});
    }
    // S_FALSE is a success code: a caller testing only for failure must be ready for an empty
    // list.
    return devices->empty() ? S_FALSE : S_OK;
}

HRESULT RegisterRunningObject(const CameraRef& object, const std::u16string& delimiter, const std::u16string& item,
                              uint32_t* registration)
{
    if (!object || registration == nullptr)
        return E_POINTER;
    *registration = 0;
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The three scripted results are checked in the order of the steps they stand for, and the
    // first failure wins. The key is already 0 by then.
    if (!Succeeded(s.getTableResult))
        return s.getTableResult;
    if (!Succeeded(s.createMonikerResult))
        return s.createMonikerResult;
    if (!Succeeded(s.registerResult))
        return s.registerResult;
    // Keys are never 0 and not reused while the process lives.
    if (++s.lastRegistration == 0)
        ++s.lastRegistration;
    s.runningObjects.push_back(RunningObject{s.lastRegistration, object, delimiter, item});
    *registration = s.lastRegistration;
    return S_OK;
}

HRESULT RevokeRunningObject(uint32_t registration)
{
    CameraRef released;  // let go outside the lock: the last reference stops the camera
    Service& s = TheService();
    // Must be declared after released: locals are destroyed in reverse order, so the mutex is free
    // again before the camera reference goes.
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.runningObjects.begin(); it != s.runningObjects.end(); ++it)
        if (it->registration == registration)
        {
            released = std::move(it->object);
            s.runningObjects.erase(it);
            return S_OK;
        }
    // Reached for a key that was never given out, 0 included, and for one already revoked.
    return E_INVALIDARG;
}

std::vector<RunningObject> RunningObjectsForTesting()
{
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.runningObjects;
}

void SetRunningObjectResultsForTesting(HRESULT getTable, HRESULT createMoniker, HRESULT registerObject)
{
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.getTableResult = getTable;
    s.createMonikerResult = createMoniker;
    s.registerResult = registerObject;
}

HRESULT OleCreatePropertyFrame(win::HWND parent, int x, int y, const std::u16string& caption, const CameraRef& object,
                               const std::vector<GUID>& pages, uint32_t locale)
{
    if (!object)
        return E_POINTER;
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    // No window is opened. The call is recorded even when the scripted result is a failure.
    s.propertyFrames.push_back(PropertyFrameCall{parent, x, y, caption, object, pages, locale});
    return s.propertyFrameResult;
}

std::vector<PropertyFrameCall> PropertyFramesForTesting()
{
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.propertyFrames;
}

void SetPropertyFrameResultForTesting(HRESULT result)
{
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.propertyFrameResult = result;
}

void SetTimeSource(TimeSource* source) { g_timeSource.store(source != nullptr ? source : &g_steady); }

void SendDeviceChangeForTesting(win::UINT event, const GUID& interfaceClass, const std::string& name)
{
    // The struct already has room for the first character of the name, so name.size() more bytes
    // also fit the terminator: "abc" needs 4 bytes, one inside the struct and three after it.
    std::vector<unsigned char> block(sizeof(win::DEV_BROADCAST_DEVICEINTERFACE_A) + name.size());
    auto* header = reinterpret_cast<win::DEV_BROADCAST_DEVICEINTERFACE_A*>(block.data());
    header->dbcc_size = uint32_t(block.size());
    header->dbcc_devicetype = win::DBT_DEVTYP_DEVICEINTERFACE;
    header->dbcc_classguid = interfaceClass;
    std::memcpy(header->dbcc_name, name.c_str(), name.size() + 1);
    win::BroadcastDeviceChangeForTesting(event, reinterpret_cast<const win::DEV_BROADCAST_HDR*>(block.data()));
}

namespace {
// Notices carry narrow names, so each UTF-16 unit outside ASCII becomes '?', and a surrogate pair
// becomes two. A camera without a device path gives an empty name.
std::string NoticeName(const CameraSpec& spec)
{
    std::string name;
    if (spec.devicePath)
        for (char16_t c : *spec.devicePath)
            name.push_back(c < 0x80 ? char(c) : '?');
    return name;
}
}  // namespace

CameraRef AddCameraForTesting(const CameraSpec& spec, bool notify)
{
    auto camera = std::make_shared<CameraImpl>(spec);
    {
        Service& s = TheService();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.cameras.push_back(camera);
    }
    // Sent once the camera is listed and the lock is free, so a handler that enumerates devices on
    // this notice does not block and finds the new camera.
    if (notify)
        SendDeviceChangeForTesting(win::DBT_DEVICEARRIVAL, win::KSCATEGORY_VIDEO, NoticeName(spec));
    return camera;
}

// Takes the camera off the list without stopping it: a holder of a reference can go on streaming.
// A camera not on the list is ignored and sends no notice.
void RemoveCameraForTesting(const CameraRef& camera, bool notify)
{
    std::string name;
    {
        Service& s = TheService();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = std::find(s.cameras.begin(), s.cameras.end(), camera);
        if (it == s.cameras.end())
            return;
        name = NoticeName((*it)->Spec());
        s.cameras.erase(it);
    }
    if (notify)
        SendDeviceChangeForTesting(win::DBT_DEVICEREMOVECOMPLETE, win::KSCATEGORY_VIDEO, name);
}

void RenameCameraForTesting(const CameraRef& camera, const std::optional<std::u16string>& friendlyName)
{
    std::string name;
    {
        Service& s = TheService();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = std::find(s.cameras.begin(), s.cameras.end(), camera);
        if (it == s.cameras.end())
            return;
        (*it)->Spec().friendlyName = friendlyName;
        name = NoticeName((*it)->Spec());
    }
    // The device path stays the same, so a rename is announced as another arrival, which tells
    // listeners to look at the list again.
    SendDeviceChangeForTesting(win::DBT_DEVICEARRIVAL, win::KSCATEGORY_VIDEO, name);
}

void SetEnumerationResultForTesting(HRESULT result)
{
    Service& s = TheService();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.enumerationResult = result;
}

void ResetForTesting()
{
    // These outlive the lock below, so cameras are destroyed after it is released. Their
    // destructors join streaming threads, and a sink waiting for the service mutex would otherwise
    // block that join for good.
    std::vector<std::shared_ptr<CameraImpl>> gone;
    std::vector<RunningObject> revoked;
    std::vector<PropertyFrameCall> frames;
    {
        Service& s = TheService();
        std::lock_guard<std::mutex> lock(s.mutex);
        gone.swap(s.cameras);
        revoked.swap(s.runningObjects);
        frames.swap(s.propertyFrames);
        // lastRegistration is left alone so that old keys stay unused. The time source also stays,
        // and the camera from the environment setting does not come back.
        s.enumerationResult = S_OK;
        s.getTableResult = s.createMonikerResult = s.registerResult = S_OK;
        s.propertyFrameResult = S_OK;
    }
}

namespace {

std::shared_ptr<CameraImpl> SettingCamera()
{
    const char* setting = std::getenv("QUORVEL_SYNTHETIC_DEVICES");
    // A plain substring test: "camera" may stand anywhere in the value, and case counts.
    if (setting == nullptr || std::string(setting).find("camera") == std::string::npos)
        return nullptr;
    CameraSpec spec;
    spec.friendlyName = u"Synthetic Camera";
    spec.devicePath = u"\\\\?\\synthetic#camera#0";
    spec.description = u"pattern with a frame counter";
    spec.modes = {MakeMode(MakeFourcc('Y', 'U', 'Y', '2'), 640, 360, 333333, 333333),
                  MakeMode(MakeFourcc('Y', 'U', 'Y', '2'), 320, 240, 333333, 333333)};
    // QUORVEL_SYNTHETIC_CAMERA_FRAMES naming a file of 640x360 YUY2 pictures
    // back to back: the camera plays them in a loop in that one mode.
    const char* file = std::getenv("QUORVEL_SYNTHETIC_CAMERA_FRAMES");
    if (file != nullptr && *file != '\0')
    {
        constexpr size_t kPicture = size_t(640) * 360 * 2;
        std::vector<std::vector<uint8_t>> frames;
        if (FILE* in = std::fopen(file, "rb"))
        {
            std::vector<uint8_t> picture(kPicture);
            // A short read ends the loop, so an incomplete last picture is dropped: 1000000 bytes
            // hold two pictures of 460800, and the remaining 78400 are ignored.
            while (std::fread(picture.data(), 1, kPicture, in) == kPicture)
                frames.push_back(picture);
            std::fclose(in);
        }
        // A file that cannot be opened or holds no whole picture leaves the pattern camera with
        // both its modes.
        if (!frames.empty())
        {
            spec.frames = std::move(frames);
            // Keeps only the 640x360 mode, the one size the pictures fit.
            spec.modes.resize(1);
            spec.description = u"pictures of a file";
        }
    }
    return std::make_shared<CameraImpl>(spec);
}

}  // namespace

}  // namespace media
