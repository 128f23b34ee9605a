#include "WaveIn.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "media/AudioEndpoint.h"
#include "media/WavFile.h"

namespace PwSonicCore {
namespace {

namespace ma = media::audio;

struct TestSettings
{
    std::mutex mu;
    std::string wavPath;
    bool unlimited = true;
    uint32_t failOpens = 0;
    uint32_t failStarts = 0;
    WaveInStats stats;
};

TestSettings& Settings()
{
    static TestSettings* settings = new TestSettings;
    return *settings;
}

// Where the samples come from. Read blocks for a short, bounded while at
// most, so that the device thread notices a stop soon.
class SampleSource
{
public:
    virtual ~SampleSource() = default;
    virtual uint32_t Start() = 0;
    virtual void Stop() = 0;
    // Up to room samples into out; *ended when no sample will ever follow.
    virtual uint32_t Read(int16_t* out, uint32_t room, bool* ended) = 0;
};

class EndpointSource : public SampleSource
{
public:
    uint32_t Open(const WaveFormat& format)
    {
        ma::EnumeratorRef enumerator;
        ma::EndpointRef endpoint;
        if (ma::CreateEnumerator(&enumerator) != media::S_OK ||
            enumerator->GetDefaultAudioEndpoint(ma::eCapture, ma::eConsole, &endpoint) != media::S_OK || !endpoint)
            return MMSYSERR_NODRIVER;
        if (endpoint->ActivateAudioClient(&client_) != media::S_OK || !client_)
            return MMSYSERR_NODRIVER;
        const ma::WaveFormat wanted =
            ma::MakeWaveFormat(ma::WAVE_FORMAT_PCM, format.channels, format.samplesPerSec, format.bitsPerSample);
        std::optional<ma::WaveFormat> closest;
        if (client_->IsFormatSupported(ma::AUDCLNT_SHAREMODE_SHARED, wanted, &closest) != media::S_OK)
            return WAVERR_BADFORMAT;
        // 40 ms of device buffer: the detector's own buffers hold 64 ms each.
        if (client_->Initialize(ma::AUDCLNT_SHAREMODE_SHARED, ma::AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 400000, 0,
                                wanted) != media::S_OK)
            return MMSYSERR_ERROR;
        ready_ = ma::CreateEvent();
        if (!ready_ || client_->SetEventHandle(ready_) != media::S_OK || client_->GetCaptureClient() != media::S_OK)
            return MMSYSERR_ERROR;
        carry_.reserve(48000);
        return MMSYSERR_NOERROR;
    }

    uint32_t Start() override { return client_->Start() == media::S_OK ? MMSYSERR_NOERROR : MMSYSERR_ERROR; }
    void Stop() override { client_->Stop(); }

    uint32_t Read(int16_t* out, uint32_t room, bool* ended) override
    {
        *ended = false;
        if (carry_.empty())
        {
            ma::WaitForEvents(&ready_, 1, 20);
            const uint8_t* data = nullptr;
            uint32_t frames = 0, flags = 0;
            while (client_->GetBuffer(&data, &frames, &flags) == media::S_OK && frames > 0)
            {
                const size_t at = carry_.size();
                carry_.resize(at + frames);
                if ((flags & ma::AUDCLNT_BUFFERFLAGS_SILENT) != 0 || data == nullptr)
                    std::fill(carry_.begin() + long(at), carry_.end(), int16_t(0));
                else
                    std::memcpy(carry_.data() + at, data, size_t(frames) * sizeof(int16_t));
                client_->ReleaseBuffer(frames);
            }
        }
        const uint32_t n = uint32_t(std::min<size_t>(room, carry_.size()));
        std::memcpy(out, carry_.data(), size_t(n) * sizeof(int16_t));
        carry_.erase(carry_.begin(), carry_.begin() + n);
        return n;
    }

private:
    ma::AudioClientRef client_;
    ma::EventRef ready_;
    std::vector<int16_t> carry_;
};

class FileSource : public SampleSource
{
public:
    FileSource(std::string path, bool unlimited) : path_(std::move(path)), unlimited_(unlimited) {}

    uint32_t Open(const WaveFormat& format)
    {
        media::wav::Header header;
        std::string error;
        if (!media::wav::ReadFile(path_, &header, &samples_, &error))
            return MMSYSERR_NODRIVER;
        if (header.channels != format.channels || header.sampleRate != format.samplesPerSec ||
            format.bitsPerSample != 16)
            return WAVERR_BADFORMAT;
        rate_ = format.samplesPerSec;
        return MMSYSERR_NOERROR;
    }

    uint32_t Start() override
    {
        // Real time counts from this start, as a microphone's would.
        startedAt_ = std::chrono::steady_clock::now();
        startedPosition_ = position_;
        return MMSYSERR_NOERROR;
    }
    void Stop() override {}

    uint32_t Read(int16_t* out, uint32_t room, bool* ended) override
    {
        uint64_t allowed = samples_.size() - position_;
        if (!unlimited_)
        {
            auto now = std::chrono::steady_clock::now();
            auto due = [&] {
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - startedAt_).count();
                return startedPosition_ + uint64_t(ns) * rate_ / 1000000000u;
            };
            if (due() <= position_)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                now = std::chrono::steady_clock::now();
            }
            allowed = std::min<uint64_t>(allowed, due() > position_ ? due() - position_ : 0);
        }
        const uint32_t n = uint32_t(std::min<uint64_t>(room, allowed));
        std::memcpy(out, samples_.data() + position_, size_t(n) * sizeof(int16_t));
        position_ += n;
        *ended = position_ >= samples_.size();
        return n;
    }

private:
    std::string path_;
    bool unlimited_;
    std::vector<int16_t> samples_;
    size_t position_ = 0;
    uint32_t rate_ = 48000;
    std::chrono::steady_clock::time_point startedAt_;
    size_t startedPosition_ = 0;
};

// The queue of buffers and the callback thread, shared by both back ends.
class QueuedWaveIn : public WaveInDevice
{
public:
    QueuedWaveIn(std::unique_ptr<SampleSource> source, bool isFile, WaveInCallback callback, uintptr_t instance)
        : source_(std::move(source)), isFile_(isFile), callback_(callback), instance_(instance)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~QueuedWaveIn() override
    {
        Shutdown();
    }

    uint32_t Prepare(WaveHeader* header) override
    {
        if (header == nullptr || header->data == nullptr || header->bufferLength == 0)
            return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> lock(mu_);
        header->flags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }
    uint32_t Unprepare(WaveHeader* header) override
    {
        if (header == nullptr)
            return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> lock(mu_);
        if (header->flags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        header->flags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }
    uint32_t AddBuffer(WaveHeader* header) override
    {
        if (header == nullptr)
            return MMSYSERR_INVALPARAM;
        std::lock_guard<std::mutex> lock(mu_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        if (!(header->flags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (header->flags & WHDR_INQUEUE)
            return MMSYSERR_INVALPARAM;
        header->flags = (header->flags & ~WHDR_DONE) | WHDR_INQUEUE;
        header->bytesRecorded = 0;
        queue_.push_back(header);
        {
            std::lock_guard<std::mutex> s(Settings().mu);
            ++Settings().stats.queued;
        }
        cv_.notify_all();
        return MMSYSERR_NOERROR;
    }
    uint32_t Start() override
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (closed_)
            return MMSYSERR_INVALHANDLE;
        if (started_)
            return MMSYSERR_NOERROR;
        {
            std::lock_guard<std::mutex> s(Settings().mu);
            if (Settings().failStarts > 0)
            {
                --Settings().failStarts;
                return MMSYSERR_ERROR;
            }
        }
        const uint32_t result = source_->Start();
        if (result != MMSYSERR_NOERROR)
            return result;
        started_ = true;
        cv_.notify_all();
        return MMSYSERR_NOERROR;
    }
    uint32_t Stop() override
    {
        std::unique_lock<std::mutex> lock(mu_);
        Pause(lock);
        // The buffer being filled comes back with what it holds.
        std::vector<WaveHeader*> done;
        if (!queue_.empty() && queue_.front()->bytesRecorded > 0)
            done.push_back(Finish(queue_.front()));
        lock.unlock();
        Deliver(done);
        return MMSYSERR_NOERROR;
    }
    uint32_t Reset() override
    {
        std::unique_lock<std::mutex> lock(mu_);
        Pause(lock);
        std::vector<WaveHeader*> done;
        while (!queue_.empty())
            done.push_back(Finish(queue_.front()));
        lock.unlock();
        Deliver(done);
        return MMSYSERR_NOERROR;
    }
    uint32_t Close() override
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!queue_.empty())
                return WAVERR_STILLPLAYING;
            if (closed_)
                return MMSYSERR_INVALHANDLE;
            if (std::this_thread::get_id() == thread_.get_id())
                return MMSYSERR_ERROR;  // the callback thread cannot end itself
        }
        Shutdown();
        std::lock_guard<std::mutex> s(Settings().mu);
        ++Settings().stats.closes;
        return MMSYSERR_NOERROR;
    }

private:
    void Shutdown()
    {
        {
            std::unique_lock<std::mutex> lock(mu_);
            if (closed_)
                return;
            Pause(lock);
            closed_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> s(Settings().mu);
        Settings().stats.queued -= uint32_t(queue_.size());
    }

    // Stops filling and waits for the device thread to leave the buffer it
    // fills and the callback it runs (unless this is that thread).
    void Pause(std::unique_lock<std::mutex>& lock)
    {
        if (started_)
            source_->Stop();
        started_ = false;
        if (std::this_thread::get_id() != thread_.get_id())
            cv_.wait(lock, [&] { return !busy_; });
    }

    WaveHeader* Finish(WaveHeader* header)
    {
        queue_.pop_front();
        header->flags = (header->flags & ~WHDR_INQUEUE) | WHDR_DONE;
        std::lock_guard<std::mutex> s(Settings().mu);
        --Settings().stats.queued;
        return header;
    }

    void Deliver(const std::vector<WaveHeader*>& done)
    {
        for (WaveHeader* header : done)
        {
            {
                std::lock_guard<std::mutex> s(Settings().mu);
                ++Settings().stats.delivered;
                Settings().stats.samplesDelivered += header->bytesRecorded / 2;
            }
            callback_(this, WIM_DATA, instance_, header);
        }
    }

    void Run()
    {
        std::vector<int16_t> chunk(48000);
        std::unique_lock<std::mutex> lock(mu_);
        while (true)
        {
            cv_.wait(lock, [&] { return closed_ || (started_ && !queue_.empty() && !ended_); });
            if (closed_)
                return;
            WaveHeader* header = queue_.front();
            busy_ = true;
            const uint32_t room = std::min<uint32_t>((header->bufferLength - header->bytesRecorded) / 2,
                                                     uint32_t(chunk.size()));
            lock.unlock();
            bool ended = false;
            const uint32_t got = source_->Read(chunk.data(), room, &ended);
            lock.lock();
            // Reset and Stop wait while busy, so the header is still ours.
            std::memcpy(header->data + header->bytesRecorded, chunk.data(), size_t(got) * 2);
            header->bytesRecorded += got * 2;
            std::vector<WaveHeader*> done;
            if (header->bufferLength - header->bytesRecorded < 2 || (ended && header->bytesRecorded > 0))
                done.push_back(Finish(header));
            if (ended)
            {
                ended_ = true;
                if (isFile_)
                {
                    std::lock_guard<std::mutex> s(Settings().mu);
                    Settings().stats.fileFinished = true;
                }
            }
            lock.unlock();
            Deliver(done);
            lock.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }

    std::unique_ptr<SampleSource> source_;
    const bool isFile_;
    WaveInCallback callback_;
    uintptr_t instance_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<WaveHeader*> queue_;
    bool started_ = false;
    bool busy_ = false;
    bool ended_ = false;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace

uint32_t OpenDefaultWaveIn(std::unique_ptr<WaveInDevice>* device, const WaveFormat& format, WaveInCallback callback,
                           uintptr_t instance)
{
    if (device == nullptr || callback == nullptr)
        return MMSYSERR_INVALPARAM;
    if (format.formatTag != WAVE_FORMAT_PCM || format.channels == 0 || format.samplesPerSec == 0 ||
        format.bitsPerSample != 16 || format.blockAlign != format.channels * 2)
        return WAVERR_BADFORMAT;
    std::string path;
    bool unlimited = true;
    {
        std::lock_guard<std::mutex> s(Settings().mu);
        if (Settings().failOpens > 0)
        {
            --Settings().failOpens;
            return MMSYSERR_NODRIVER;
        }
        path = Settings().wavPath;
        unlimited = Settings().unlimited;
    }
    std::unique_ptr<SampleSource> source;
    uint32_t result;
    if (path.empty())
    {
        auto endpoint = std::make_unique<EndpointSource>();
        result = endpoint->Open(format);
        source = std::move(endpoint);
    }
    else
    {
        auto file = std::make_unique<FileSource>(path, unlimited);
        result = file->Open(format);
        source = std::move(file);
    }
    if (result != MMSYSERR_NOERROR)
        return result;
    *device = std::make_unique<QueuedWaveIn>(std::move(source), !path.empty(), callback, instance);
    std::lock_guard<std::mutex> s(Settings().mu);
    ++Settings().stats.opens;
    Settings().stats.fileFinished = false;
    return MMSYSERR_NOERROR;
}

void PlayWavFileForTesting(const std::string& path, bool unlimited)
{
    std::lock_guard<std::mutex> s(Settings().mu);
    Settings().wavPath = path;
    Settings().unlimited = unlimited;
}

void FailOpensForTesting(uint32_t count)
{
    std::lock_guard<std::mutex> s(Settings().mu);
    Settings().failOpens = count;
}

void FailStartsForTesting(uint32_t count)
{
    std::lock_guard<std::mutex> s(Settings().mu);
    Settings().failStarts = count;
}

WaveInStats WaveInStatsForTesting()
{
    std::lock_guard<std::mutex> s(Settings().mu);
    return Settings().stats;
}

void ResetWaveInForTesting()
{
    std::lock_guard<std::mutex> s(Settings().mu);
    const uint32_t queued = Settings().stats.queued;
    Settings().stats = WaveInStats{};
    Settings().stats.queued = queued;
    Settings().wavPath.clear();
    Settings().unlimited = true;
    Settings().failOpens = 0;
    Settings().failStarts = 0;
}

}  // namespace PwSonicCore
