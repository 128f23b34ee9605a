#include "PwListenerLifecycle.h"

#include <chrono>
#include <thread>

#include "PwSonicPipeline.h"
#include "PwSonicSDK.h"

namespace PwSonicCore {

PwListenerLifecycleImp::PwListenerLifecycleImp(CPwSonicSDK* owner) : owner_(owner)
{
    pipeline_ = new PwSonicPipeline(this, bufferSize, sampleRate, bitsPerSample, channels);
}

PwListenerLifecycleImp::~PwListenerLifecycleImp()
{
    delete pipeline_;
}

void PwListenerLifecycleImp::Start()
{
    // A device that failed to open or start is tried again at the next
    // start, even while the pipeline still runs from the last one.
    if (!pipeline_->Start() && !captureRunning_)
        BeginCapture();
}

void PwListenerLifecycleImp::Stop()
{
    const bool deviceOpen = device_ != nullptr;
    if (deviceOpen)
    {
        captureRunning_ = false;
        device_->Stop();
        // Every queued buffer comes back marked done; OnWaveData ignores
        // them now that capture is no longer running.
        device_->Reset();
    }
    pipeline_->Stop();
    if (deviceOpen)
    {
        // Lets a device driver's late callbacks drain before the close.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        device_->Close();
        device_.reset();
    }
}

uint32_t PwListenerLifecycleImp::BeginCapture()
{
    if (!captureRunning_ && device_ == nullptr && bufferSize > 0 && sampleRate > 0 && bitsPerSample > 0 &&
        channels > 0)
    {
        format_.formatTag = WAVE_FORMAT_PCM;
        format_.channels = uint16_t(channels);
        format_.samplesPerSec = uint32_t(sampleRate);
        format_.bitsPerSample = uint16_t(bitsPerSample);
        format_.blockAlign = uint16_t(channels * bitsPerSample / 8);
        format_.avgBytesPerSec = format_.samplesPerSec * format_.blockAlign;
        format_.extraSize = 0;
        for (int i = 0; i < 3; ++i)
        {
            blocks_[i] = std::make_unique<char[]>(size_t(bufferSize));
            headers_[i] = WaveHeader{};
            headers_[i].data = blocks_[i].get();
            headers_[i].bufferLength = uint32_t(bufferSize);
        }
        const uint32_t opened = OpenDefaultWaveIn(&device_, format_, &WaveInCallback, uintptr_t(this));
        if (opened != MMSYSERR_NOERROR)
        {
            device_.reset();
            return opened;
        }
        for (WaveHeader& header : headers_)
        {
            device_->Prepare(&header);
            device_->AddBuffer(&header);
        }
    }
    if (device_ == nullptr)
        return MMSYSERR_INVALHANDLE;
    // Marked running before the device starts, so that its first buffer is
    // not ignored; cleared again when it does not start.
    captureRunning_ = true;
    const uint32_t started = device_->Start();
    if (started != MMSYSERR_NOERROR)
    {
        captureRunning_ = false;
        device_->Reset();
        for (WaveHeader& header : headers_)
            device_->Unprepare(&header);
        const uint32_t closed = device_->Close();
        device_.reset();
        return closed != MMSYSERR_NOERROR ? closed : started;
    }
    return 0;
}

void PwListenerLifecycleImp::EndCapture()
{
    // The device was reset before the pipeline stopped: no header is queued.
    if (device_ != nullptr)
        for (WaveHeader& header : headers_)
            device_->Unprepare(&header);
    for (auto& block : blocks_)
        block.reset();
    owner_->OnDetectTokenStop();
}

void PwListenerLifecycleImp::WaveInCallback(WaveInDevice* device, uint32_t message, uintptr_t instance,
                                            WaveHeader* header)
{
    if (message != WIM_DATA || header == nullptr || instance == 0)
        return;
    reinterpret_cast<PwListenerLifecycleImp*>(instance)->OnWaveData(device, header);
}

void PwListenerLifecycleImp::OnWaveData(WaveInDevice* device, WaveHeader* header)
{
    if (header->bytesRecorded == 0 || header->flags != (WHDR_DONE | WHDR_PREPARED) || !captureRunning_)
        return;
    device->Unprepare(header);
    pipeline_->PushCapture(header->data, int(header->bytesRecorded));
    device->Prepare(header);
    device->AddBuffer(header);
}

void PwListenerLifecycleImp::OnTokenBegin()
{
    owner_->onDetectTokenBegin();
}

void PwListenerLifecycleImp::OnTokenChar(int value)
{
    if (value < 0 || value > 63 || tokenCount_ >= kMaxTokenChars)
        return;
    tokenText_[tokenCount_++] = kTokenAlphabet[value];
    tokenText_[tokenCount_] = '\0';
}

void PwListenerLifecycleImp::OnTokenEnd(int result)
{
    (void)result;
    // The alphabet is plain ASCII, so each character widens as it stands.
    wchar_t text[256] = {};
    for (int i = 0; i < tokenCount_; ++i)
        text[i] = wchar_t(tokenText_[i]);
    owner_->onDetectTokenEnd(text);
    tokenText_[0] = '\0';
    tokenCount_ = 0;
}

}  // namespace PwSonicCore
