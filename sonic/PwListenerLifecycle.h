// The detector's lifecycle: the microphone capture over the wave-in
// protocol (three 6144-byte device buffers re-queued after each use), the
// pipeline it feeds, and the token reports that end at the host.
//
// Created by CPwSonicSDK and never destroyed while the process runs. The
// host's thread calls BeginCapture and EndCapture (through the pipeline's
// start and stop); the device's callback thread runs OnWaveData; the
// analysis thread makes the token reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "WaveIn.h"

class CPwSonicSDK;

namespace PwSonicCore {

class PwSonicPipeline;

class IPwListenerLifecycle
{
public:
    virtual ~IPwListenerLifecycle() = default;
    virtual void SetCore(PwSonicPipeline* pipeline) = 0;
    // 0, or the device's error code.
    virtual uint32_t BeginCapture() = 0;
    virtual void EndCapture() = 0;
    virtual void OnTokenBegin() = 0;
    // A 6-bit character value.
    virtual void OnTokenChar(int value) = 0;
    // The decode result (-1 for a failure); not passed to the host.
    virtual void OnTokenEnd(int result) = 0;

    int32_t bufferSize = 6144;
    int32_t sampleRate = 48000;
    int32_t bitsPerSample = 16;
    int32_t channels = 1;
};

// The 64 characters of the 6-bit token values.
inline constexpr char kTokenAlphabet[] = "abcdefghijklmnopqrstuvwxyz@_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The longest token the code carries.
inline constexpr int kMaxTokenChars = 25;

class PwListenerLifecycleImp : public IPwListenerLifecycle
{
public:
    explicit PwListenerLifecycleImp(CPwSonicSDK* owner);
    ~PwListenerLifecycleImp() override;

    void SetCore(PwSonicPipeline* pipeline) override { pipeline_ = pipeline; }
    uint32_t BeginCapture() override;
    void EndCapture() override;
    void OnTokenBegin() override;
    void OnTokenChar(int value) override;
    void OnTokenEnd(int result) override;

    // CPwSonicSDK's start and stop.
    void Start();
    void Stop();

    bool CaptureRunning() const { return captureRunning_; }
    PwSonicPipeline* Pipeline() const { return pipeline_; }

private:
    static void WaveInCallback(WaveInDevice* device, uint32_t message, uintptr_t instance, WaveHeader* header);
    void OnWaveData(WaveInDevice* device, WaveHeader* header);

    WaveFormat format_;
    WaveHeader headers_[3];
    std::unique_ptr<char[]> blocks_[3];
    std::unique_ptr<WaveInDevice> device_;
    std::atomic<bool> captureRunning_{false};
    // The text of the token being received; one more for the terminator.
    char tokenText_[kMaxTokenChars + 1] = {};
    int32_t tokenCount_ = 0;
    CPwSonicSDK* owner_;
    PwSonicPipeline* pipeline_ = nullptr;
};

}  // namespace PwSonicCore
